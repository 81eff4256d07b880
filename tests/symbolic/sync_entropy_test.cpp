// Synchronizing words and entropy rates: hand-derived small cases, a direct
// recount of the ten-context estimate, and validation on streams drawn from
// small automata whose entropy rates are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"
#include "words.hpp"

namespace {

double h2(const std::vector<double>& p) {
  double h = 0.0;
  for (double x : p) {
    if (x > 0.0) h -= x * std::log2(x);
  }
  return h;
}

TEST(GetSync, EdgeCases) {
  // No tries: sync stays, the caches are cleared.
  Symbolic_string_ s(W({0, 1, 1, 0, 1}), 2);
  s.sync = W({1});
  s.gen_Phi(W({0, 1}));
  EXPECT_EQ(s.getSync(0.5, 0), W({1}));
  EXPECT_TRUE(s.Phi.empty() && s.Datapin.empty());

  struct Case {
    const char* name;
    word sequence;
    std::uint32_t a;
    double eps;
    unsigned tries;
    word sync;
  };
  const Case cases[] = {
      // One repeated symbol: the one extension has the same distribution.
      {"a = 1, eps 0", W({0, 0, 0, 0}), 1, 0.0, 10, W({})},
      {"a = 1, eps 0.5", W({0, 0, 0}), 1, 0.5, 10, W({})},
      // Empty string: [x] never occurs, the deviation stays 0.
      {"empty", W({}), 2, 0.0, 10, W({})},
      // a = 0 never passes and never sets the flag: sync stays empty.
      {"a = 0", W({}), 0, 1.0, 10, W({})},
      // [] -> [0] and [1] both occur; [0] -> [0, 0] never occurs with a
      // successor and [0] has one symbol: the flag is set. The 7 tries end
      // at [1, 1]; sync becomes the next word [0, 0, 0].
      {"flag after 7 tries", W({0, 1, 1}), 2, -1.0, 7, W({0, 0, 0})},
      // From [0, 0, 0] on (length 3 = the string's) nothing can change, so the
      // words are stepped over: try 20 is [0, 1, 0, 0], the next [0, 1, 0, 1].
      {"flag after 20 tries", W({0, 1, 1}), 2, -1.0, 20, W({0, 1, 0, 1})},
      // a = 1, one symbol: [0] never occurs followed by a symbol, flag set;
      // the word after try 5 is 0^5.
      {"a = 1, never passes", W({0}), 1, -1.0, 5, W({0, 0, 0, 0, 0})},
      // Alternating: [] deviates, [0] is followed only by 1 whatever precedes it.
      {"alternating", W({0, 1, 0, 1, 0, 1, 0, 1}), 2, 0.01, 10, W({0})},
  };
  for (const auto& c : cases) {
    Symbolic_string_ t(c.sequence, c.a);
    EXPECT_EQ(t.getSync(c.eps, c.tries), c.sync) << c.name;
  }
  // Many tries on a = 1 stay cheap: the word after try 10000 is 0^10000.
  Symbolic_string_ one(W({0}), 1);
  EXPECT_EQ(one.getSync(-1.0, 10000).size(), 10000u);

  // getSync() keeps a word once found.
  Symbolic_string_ kept(W({0, 1, 0, 1, 0, 1}), 2);
  kept.sync = W({1, 1});
  kept.getSync();
  EXPECT_EQ(kept.sync, W({1, 1}));
}

// s = 0 0 1 0 1 1 0 1 with sync = []: the contexts [] (counts 4, 4: P = (1/2, 1/2),
// total 8) and [0] (followed by 0, 1, 1, 1: P = (1/4, 3/4), total 4).
TEST(Entropy, GroupedOverTwoContexts) {
  const word s = W({0, 0, 1, 0, 1, 1, 0, 1});
  const double h_quarter = h2({0.25, 0.75});
  struct Case {
    const char* name;
    double eps;
    int min_count;
    double expected;
  };
  const Case cases[] = {
      {"two groups", 0.0, 0, (8.0 * 1.0 + 4.0 * h_quarter) / 12.0},
      // L1 distance 1/2 <= eps: [0] joins the group of [], whose vector represents it.
      {"one group", 1.0, 0, 1.0},
      // Total 4 does not exceed 4: [0] counts nowhere, not even in T.
      {"min_count drops [0]", 0.0, 4, 1.0},
      {"min_count drops both", 0.0, 8, 0.0},
  };
  for (const auto& c : cases) {
    Symbolic_string_ t(s, 2);
    EXPECT_NEAR(t.entropy(0, c.eps, c.min_count), c.expected, 1e-6) << c.name;
  }
  Symbolic_string_ empty(W({}), 2);
  EXPECT_EQ(empty.entropy(), 0.0);
  EXPECT_EQ(empty.entropy(3, 0.1, 0), 0.0);
}

// entropy() against a direct recount: the ten words from sync in the order of
// inc, each weighted by its number of occurrences followed by a symbol.
TEST(Entropy, TenContextsFromTheSynchronizingWord) {
  const word s = uniform_word(3000, 3, 4);
  Symbolic_string_ t(s, 3);
  t.sync = W({2});  // getSync() keeps it
  const double estimate = t.entropy();
  word w = W({2});
  double H = 0.0, T = 0.0;
  for (int k = 0; k < 10; ++k) {
    std::vector<double> counts(3, 0.0);
    for (std::size_t p = 0; p + w.size() < s.size(); ++p) {
      if (std::equal(w.begin(), w.end(), s.begin() + static_cast<long>(p))) ++counts[s[p + w.size()].value];
    }
    const double total = counts[0] + counts[1] + counts[2];
    for (double& c : counts) c /= total;
    H += total * h2(counts);
    T += total;
    t.inc(w);
  }
  EXPECT_NEAR(estimate, H / T, 1e-6);
}

// A unifilar automaton: state s emits x with probability emit[s][x] and moves
// to next[s][x].
struct machine {
  std::vector<std::vector<double>> emit;
  std::vector<std::vector<int>> next;
};

struct stream {
  word symbols;
  std::vector<int> states;  // states[p]: the state that emits symbols[p]
};

stream draw(const machine& m, std::size_t n, unsigned long seed) {
  symdyn::gsl_generator g(seed);
  stream out;
  int s = 0;
  const std::size_t burn_in = 100;
  for (std::size_t k = 0; k < n + burn_in; ++k) {
    const double u = g.uniform();
    const auto& p = m.emit[static_cast<std::size_t>(s)];
    std::uint32_t x = 0;
    double c = 0.0;
    for (std::uint32_t y = 0; y < p.size(); ++y) {
      if (p[y] <= 0.0) continue;
      x = y;
      c += p[y];
      if (u < c) break;
    }
    if (k >= burn_in) {
      out.symbols.emplace_back(x);
      out.states.push_back(s);
    }
    s = m.next[static_cast<std::size_t>(s)][x];
  }
  return out;
}

// Stationary distribution of the automaton's states.
std::vector<double> stationary(const machine& m) {
  const std::size_t k = m.emit.size();
  std::vector<double> pi(k, 1.0 / k);
  for (int it = 0; it < 2000; ++it) {
    std::vector<double> nxt(k, 0.0);
    for (std::size_t s = 0; s < k; ++s) {
      for (std::size_t x = 0; x < m.emit[s].size(); ++x) {
        if (m.emit[s][x] > 0.0) nxt[static_cast<std::size_t>(m.next[s][x])] += pi[s] * m.emit[s][x];
      }
    }
    // Averaging with the previous step makes periodic chains converge too.
    for (std::size_t s = 0; s < k; ++s) pi[s] = 0.5 * (pi[s] + nxt[s]);
  }
  return pi;
}

// Sum over states of stationary probability times emission entropy.
double entropy_rate(const machine& m) {
  const std::vector<double> pi = stationary(m);
  double h = 0.0;
  for (std::size_t s = 0; s < pi.size(); ++s) h += pi[s] * h2(m.emit[s]);
  return h;
}

// True when every occurrence of w (followed by a symbol) leaves the automaton
// in the same state.
bool synchronizes(const stream& d, const word& w) {
  int state = -1;
  for (std::size_t p = 0; p + w.size() < d.symbols.size(); ++p) {
    if (!std::equal(w.begin(), w.end(), d.symbols.begin() + static_cast<long>(p))) continue;
    const int s = d.states[p + w.size()];
    if (state >= 0 && s != state) return false;
    state = s;
  }
  return state >= 0;
}

// The limits of both estimates, from the exact probabilities of the contexts:
// forward probabilities over the states from the stationary distribution give
// each word's probability pi(w) and its next-symbol distribution. entropy()
// weighs the ten words from `sync` in the order of inc by pi(w); the grouped
// estimate weighs sync + suffix for the depth + 2 first suffixes and joins
// distributions within eps (L1) of a group's first one.
struct limits {
  double ten_contexts;
  double grouped;
};

limits estimate_limits(const machine& m, std::uint32_t a, const word& sync, unsigned depth, double eps) {
  const std::size_t k = m.emit.size();
  const std::vector<double> pi = stationary(m);
  // (pi(w), next-symbol distribution after w)
  auto context = [&](const word& w) {
    std::vector<double> alpha = pi;
    for (symbol x : w) {
      std::vector<double> nxt(k, 0.0);
      for (std::size_t s = 0; s < k; ++s) {
        const double p = m.emit[s][x.value];
        if (p > 0.0) nxt[static_cast<std::size_t>(m.next[s][x.value])] += alpha[s] * p;
      }
      alpha.swap(nxt);
    }
    double total = 0.0;
    for (double v : alpha) total += v;
    std::vector<double> next(a, 0.0);
    for (std::size_t s = 0; s < k; ++s) {
      for (std::uint32_t x = 0; x < a; ++x) next[x] += total > 0.0 ? alpha[s] / total * m.emit[s][x] : 0.0;
    }
    return std::make_pair(total, next);
  };
  const Symbolic_string_ counter(W({}), a);
  limits out{};
  word w = sync;
  double H = 0.0, T = 0.0;
  for (int n = 0; n < 10; ++n, counter.inc(w)) {
    const auto [p, next] = context(w);
    H += p * h2(next);
    T += p;
  }
  out.ten_contexts = H / T;
  std::vector<std::pair<std::vector<double>, double>> groups;
  word suffix;
  T = 0.0;
  for (unsigned n = 0; n < depth + 2; ++n, counter.inc(suffix)) {
    word c = sync;
    c.insert(c.end(), suffix.begin(), suffix.end());
    const auto [p, next] = context(c);
    if (p <= 0.0) continue;
    T += p;
    bool joined = false;
    for (auto& g : groups) {
      double d = 0.0;
      for (std::uint32_t x = 0; x < a; ++x) d += std::fabs(g.first[x] - next[x]);
      if (d <= eps) {
        g.second += p;
        joined = true;
        break;
      }
    }
    if (!joined) groups.emplace_back(next, p);
  }
  H = 0.0;
  for (const auto& g : groups) H += g.second / T * h2(g.first);
  out.grouped = H;
  return out;
}

// Both estimates are count-weighted means of the plug-in entropies of at most
// K = 10 contexts. With T >= N the total count and sigma <= log2(a) the spread
// of one symbol's surprisal, the weighted mean's standard error is at most
// sigma * sqrt(K / T) (Cauchy-Schwarz over the contexts); the tolerance is six
// of those. Both estimates weigh contexts that follow the sync word, not the
// stationary mix of states, and entropy() also takes contexts that do not fix
// the state: they reach the rate when every context they weigh has the rate's
// entropy, and their own limits (computed here) otherwise.
TEST(EntropyValidation, KnownProcesses) {
#ifdef NDEBUG
  const std::size_t N = 1000000;
#else
  const std::size_t N = 100000;  // the sanitizer build
#endif
  const double h25 = h2({0.25, 0.75});
  const double h20 = h2({0.2, 0.8});
  struct Case {
    const char* name;
    std::uint32_t a;
    machine m;
    double rate;
    bool ten_contexts_reach_rate;  // every one of the ten contexts fixes the state
    bool grouped_reaches_rate;     // every state emits with the same entropy
  };
  const Case cases[] = {
      {"biased coin", 2, {{{0.8, 0.2}}, {{0, 0}}}, h20, true, true},
      // Forbids 02, 11 and 21; each symbol fixes the state, both emit with entropy h(0.2).
      {"forbidden words", 3, {{{0.8, 0.2, 0.0}, {0.2, 0.0, 0.8}}, {{0, 1, -1}, {0, -1, 1}}}, h20, true, true},
      // Golden mean, forbids 11: rate pi_A * 1 = 2/3; see GoldenMeanLimits.
      {"golden mean", 2, {{{0.5, 0.5}, {1.0, 0.0}}, {{0, 1}, {0, -1}}}, 2.0 / 3.0, false, false},
      // A: 0 (3/4) -> A, 1 (1/4) -> B; B: 1 (3/4) -> A, 2 (1/4) -> A. A run of 1s
      // alternates A and B, so no finite context fixes the parity: infinite Markov order.
      {"infinite order", 3, {{{0.75, 0.25, 0.0}, {0.0, 0.75, 0.25}}, {{0, 1, -1}, {-1, 0, 0}}}, h25, false, true},
      // Cycle 0 1 2, each step replaced by the noise symbol 3 with probability 0.1.
      {"noisy period 3",
       4,
       {{{0.9, 0.0, 0.0, 0.1}, {0.0, 0.9, 0.0, 0.1}, {0.0, 0.0, 0.9, 0.1}},
        {{1, -1, -1, 1}, {-1, 2, -1, 2}, {-1, -1, 0, 0}}},
       h2({0.9, 0.1}),
       false,
       true},
      {"period 3", 3, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, -1, -1}, {-1, 2, -1}, {-1, -1, 0}}}, 0.0, true, true},
  };
  unsigned long seed = 100;
  for (const auto& c : cases) {
    EXPECT_NEAR(entropy_rate(c.m), c.rate, 1e-9) << c.name;
    const stream d = draw(c.m, N, ++seed);
    const double tol = 6 * std::log2(c.a) * std::sqrt(10.0 / static_cast<double>(N));

    Symbolic_string_ s(d.symbols, c.a);
    s.getSync();
    EXPECT_TRUE(synchronizes(d, s.sync)) << c.name << ": sync of length " << s.sync.size();
    const limits lim = estimate_limits(c.m, c.a, s.sync, 5, 0.05);
    if (c.ten_contexts_reach_rate) {
      EXPECT_NEAR(lim.ten_contexts, c.rate, 1e-9) << c.name;
    }
    if (c.grouped_reaches_rate) {
      EXPECT_NEAR(lim.grouped, c.rate, 1e-9) << c.name;
    }
    EXPECT_NEAR(s.entropy(), lim.ten_contexts, tol) << c.name;
    EXPECT_NEAR(s.entropy(5, 0.05, 100), lim.grouped, tol) << c.name;
  }
}

// The golden mean's limits by hand, with its sync word [0] (state A). The ten
// contexts [0] [1] [00] [01] [10] [11] [000] [001] [010] [011] have stationary
// probabilities 2/3 1/3 1/3 1/3 1/3 0 1/6 1/6 1/3 0; those ending in 0 leave A
// (1 bit), the others B (0 bits): 11/6 of 16/6 = 11/16. The grouped estimate
// sees [0] [00] [01] [000] [001] [010] ([011] never occurs): A weighs 3/2 and
// B 1/2: 3/4. The rate is 2/3.
TEST(EntropyValidation, GoldenMeanLimits) {
  const machine golden{{{0.5, 0.5}, {1.0, 0.0}}, {{0, 1}, {0, -1}}};
  const limits lim = estimate_limits(golden, 2, W({0}), 5, 0.05);
  EXPECT_NEAR(lim.ten_contexts, 11.0 / 16.0, 1e-9);
  EXPECT_NEAR(lim.grouped, 0.75, 1e-9);
}

}  // namespace
