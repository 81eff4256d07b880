// Context counts, cache trimming and the three norm families, against small
// hand-derived cases and plain recomputations written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "symbolic/context_levels.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"
#include "words.hpp"

namespace {

// Successor counts of every context of length i that occurs followed by a
// symbol, by direct scanning.
std::map<word, std::map<std::uint32_t, std::uint64_t>> windows(const word& s, std::size_t i) {
  std::map<word, std::map<std::uint32_t, std::uint64_t>> counts;
  for (std::size_t p = 0; p + i < s.size(); ++p) ++counts[word(s.begin() + p, s.begin() + p + i)][s[p + i].value];
  return counts;
}

double context_deviation(const std::map<std::uint32_t, std::uint64_t>& c, std::uint32_t a) {
  std::uint64_t k = 0;
  for (const auto& e : c) k += e.second;
  double d = 0.0;
  for (std::uint32_t j = 0; j < a; ++j) {
    const auto it = c.find(j);
    const double f = it == c.end() ? 0.0 : static_cast<double>(it->second) / static_cast<double>(k);
    d = std::max(d, std::fabs(f - 1.0 / a));
  }
  return d;
}

// ((a-1)/a) * sum over i <= L of a^(-2i) * sum over occurring contexts w of
// length i of max_j |P(j | w) - 1/a|.
double plain_norm_new(const word& s, std::uint32_t a, unsigned L) {
  double norm = 0.0;
  for (std::size_t i = 0; i <= L; ++i) {
    double sum = 0.0;
    for (const auto& w : windows(s, i)) sum += context_deviation(w.second, a);
    norm += sum / std::pow(a, 2.0 * i);
  }
  return norm * (a - 1) / a;
}

// ((a-1)/a) * sum over every word w of length <= L over 0..a-1 of
// a^(-2|w|) * max_j |U - P(j | w)|, P in single precision, and P = 0 (so the
// deviation is U) for a word never followed by a symbol. An empty string has
// no counts at all and deviates nowhere.
double plain_norm_all(const word& s, std::uint32_t a, unsigned L) {
  double norm = 0.0;
  if (s.empty()) return 0.0;
  const double U = 1.0 / a;
  std::vector<word> level{word{}};
  for (std::size_t i = 0; i <= L; ++i) {
    const auto counts = windows(s, i);
    std::vector<word> longer;
    for (const word& w : level) {
      double D = U;
      const auto it = counts.find(w);
      if (it != counts.end()) {
        float total = 0.0f;
        for (const auto& e : it->second) total += static_cast<float>(e.second);
        D = 0.0;
        for (std::uint32_t j = 0; j < a; ++j) {
          const auto c = it->second.find(j);
          const double P = c == it->second.end() ? 0.0 : static_cast<float>(c->second) * (1.0f / total);
          D = std::max(D, std::fabs(U - P));
        }
      }
      norm += D / std::pow(a, 2.0 * i);
      for (std::uint32_t x = 0; x < a; ++x) {
        longer.push_back(w);
        longer.back().emplace_back(x);
      }
    }
    level.swap(longer);
  }
  return norm * (a - 1) / a;
}

TEST(ContextCounts, GenPhiOfAlternatingString) {
  Symbolic_string_ s(W({0, 1, 0, 1}), 2);
  s.gen_Phi(W({0, 1}));
  // [0] occurs at 0 and 2, both followed by 1; [1] at 1 (followed by 0) and at
  // 3 (at the end); [0,1] at 0 (followed by 0) and at 2 (at the end).
  using counts = std::map<symbol, std::uint32_t>;
  EXPECT_EQ(s.Phi[W({})], (counts{{0, 2}, {1, 2}}));
  EXPECT_EQ(s.Phi[W({0})], (counts{{0, 0}, {1, 2}}));
  EXPECT_EQ(s.Phi[W({0, 1})], (counts{{0, 1}, {1, 0}}));
  EXPECT_EQ(s.Datapin[W({})][1], (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(s.Datapin[W({0})][1], (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(s.Datapin[W({0, 1})][0], (std::vector<std::uint32_t>{0}));
  s.gen_Phi(W({1}));
  EXPECT_EQ(s.Phi[W({1})], (counts{{0, 1}, {1, 0}}));
  EXPECT_EQ(s.Datapin[W({1})][0], (std::vector<std::uint32_t>{1}));
}

TEST(ContextCounts, GenPhiMatchesScanning) {
  // Symbols 0, 1, 2 are split by counting; mapped to 0, 7 and 4000000000 the
  // successors are sorted instead.
  const word small = uniform_word(400, 3, 8);
  word large = small;
  const std::uint32_t big[] = {0, 7, 4000000000u};
  for (symbol& x : large) x = big[x.value];
  for (const word& seq : {small, large}) {
    Symbolic_string_ s(seq, 3);
    for (word w : {W({2, 0, 1}), W({1, 1}), W({0, 2, 2, 2})}) {
      for (symbol& x : w) x = seq == large ? big[x.value] : x.value;
      s.gen_Phi(w);
      std::map<symbol, std::uint32_t> counts;
      for (std::uint32_t x = 0; x < 3; ++x) counts[seq == large ? big[x] : x] = 0;
      std::map<symbol, std::vector<std::uint32_t>> positions;
      for (std::size_t p = 0; p + w.size() < seq.size(); ++p) {
        if (std::equal(w.begin(), w.end(), seq.begin() + p)) {
          ++counts[seq[p + w.size()]];
          positions[seq[p + w.size()]].push_back(static_cast<std::uint32_t>(p));
        }
      }
      EXPECT_EQ(s.Phi[w], counts);
      EXPECT_EQ(s.Datapin[w], positions);
    }
  }
}

TEST(ContextCounts, GenPhiFastNeedsItsPrefix) {
  Symbolic_string_ s(W({0, 1, 0, 1}), 2);
  EXPECT_FALSE(s.gen_Phi_FAST(W({0})));     // [] not counted yet
  EXPECT_TRUE(s.gen_Phi_FAST(W({})));       // counted now
  EXPECT_TRUE(s.gen_Phi_FAST(W({0})));      // from []
  EXPECT_FALSE(s.gen_Phi_FAST(W({1, 1})));  // [1] not counted
  EXPECT_FALSE(s.gen_Phi_FAST(W({0, 0})));  // [0] is never followed by 0
  EXPECT_TRUE(s.gen_Phi_FAST(W({0, 1})));
  EXPECT_EQ(s.Phi[W({0, 1})], (std::map<symbol, std::uint32_t>{{0, 1}, {1, 0}}));
  EXPECT_TRUE(s.gen_Phi_FAST(W({0, 1})));  // already there
}

TEST(ContextCounts, CleanErasesBeforeFirstLongerWord) {
  struct Case {
    unsigned n;
    std::vector<word> kept;
  };
  // Key order: [] [0] [0,0] [0,1] [1] [1,0] [1,1].
  const Case cases[] = {
      {0, {W({0}), W({0, 0}), W({0, 1}), W({1}), W({1, 0}), W({1, 1})}},
      {1, {W({0, 0}), W({0, 1}), W({1}), W({1, 0}), W({1, 1})}},
      {2, {W({}), W({0}), W({0, 0}), W({0, 1}), W({1}), W({1, 0}), W({1, 1})}},
  };
  for (const auto& c : cases) {
    Symbolic_string_ s(W({0, 1, 1, 0, 0, 1}), 2);
    s.get_norm(2);
    s.Phi_clean(c.n);
    s.Datapin_clean(c.n);
    std::vector<word> phi_keys;
    for (const auto& e : s.Phi) phi_keys.push_back(e.first);
    EXPECT_EQ(phi_keys, c.kept) << "n = " << c.n;
    ASSERT_FALSE(s.Datapin.empty());
    EXPECT_EQ(s.Datapin.begin()->first, c.kept.front()) << "n = " << c.n;
  }
}

TEST(Norms, FrequencyNorm) {
  struct Case {
    word s;
    std::uint32_t a;
    double expected;
  };
  const Case cases[] = {
      {W({0, 1, 0, 1}), 2, 0.0},
      {W({}), 2, 10.0},
      // Frequencies 3/4 and 1/4: sqrt(2 * (1/4)^2).
      {W({0, 0, 0, 1}), 2, std::sqrt(2.0) / 4},
      // Symbol 2 never occurs: sqrt(2 * (1/2 - 1/3)^2 + (1/3)^2) = sqrt(1/6).
      {W({0, 1}), 3, std::sqrt(1.0 / 6)},
      // A symbol outside the alphabet counts in n only: sqrt(2 * (1/3 - 1/2)^2).
      {W({0, 1, 5}), 2, std::sqrt(2.0) / 6},
  };
  for (const auto& c : cases) {
    Symbolic_string_ s(c.s, c.a);
    s.get_norm();
    EXPECT_DOUBLE_EQ(s.norm, c.expected);
  }
}

struct NormCase {
  word s;
  std::uint32_t a;
};

std::vector<NormCase> norm_cases() {
  return {
      {W({0, 1, 0, 1}), 2},
      {W({0, 0, 2, 0, 2, 2, 0}), 3},  // symbol 1 absent
      {W({0, 0, 0}), 1},
      {W({}), 2},
      {W({1}), 2},
      {uniform_word(60, 3, 40), 3},
      {uniform_word(300, 3, 41), 3},
      {uniform_word(200, 40, 42), 40},
      {uniform_word(3000, 2, 43), 2},
  };
}

TEST(Norms, ContextNormOverOccurringContexts) {
  // The alternating string: level 0 deviates 0, [0] and [1] deviate 1/2 each:
  // (1/2) * (0 + (1/2 + 1/2) / 4).
  Symbolic_string_ alternating(W({0, 1, 0, 1}), 2);
  alternating.get_norm_new(1);
  EXPECT_DOUBLE_EQ(alternating.norm, 0.125);
  EXPECT_TRUE(alternating.Phi.empty() && alternating.Datapin.empty());

  for (const auto& c : norm_cases()) {
    for (unsigned L : {0u, 1u, 2u, 4u, 8u}) {
      Symbolic_string_ s(c.s, c.a);
      s.get_norm_new(L);
      EXPECT_DOUBLE_EQ(s.norm, plain_norm_new(c.s, c.a, L)) << "n = " << c.s.size() << " a = " << c.a << " L = " << L;
    }
  }
}

TEST(Norms, ContextNormOverAllWords) {
  for (const auto& c : norm_cases()) {
    if (c.a > 3) continue;  // all a^L words are enumerated
    for (unsigned L : {0u, 1u, 3u}) {
      Symbolic_string_ s(c.s, c.a);
      s.get_norm(L);
      EXPECT_NEAR(s.norm, plain_norm_all(c.s, c.a, L), 1e-12) << "n = " << c.s.size() << " a = " << c.a << " L = " << L;
    }
  }
}

TEST(Norms, ContextNormOfOutOfRangeSymbolsStaysInBounds) {
  // a = 2 with a 5: level 0 counts 0, 1, 5 (k = 3): max(|1/3 - 1/2|) = 1/6;
  // level 1: [0] -> 1 deviates 1/2, [1] -> 5 has no j < 2 and deviates 1/2;
  // level 2: [0,1] -> 5 deviates 1/2. (1/2)(1/6 + 1/4 + 1/32).
  Symbolic_string_ s(W({0, 1, 5}), 2);
  s.get_norm_new(2);
  EXPECT_DOUBLE_EQ(s.norm, 0.5 * (1.0 / 6 + 0.25 + 1.0 / 32));
}

// The context norm sizes its vectors by the alphabet, never by the largest
// symbol: a symbol file holding 4294967295 has an alphabet of 2 symbols and
// would otherwise ask for a vector of 2^32 entries.
TEST(Norms, ContextNormOfTheLargestSymbolStaysSmall) {
  std::istringstream in("0\n4294967295\n");
  Symbolic_string_ s = Symbolic_string_::read_symbols(in);
  ASSERT_EQ(s.alphabet_size, 2U);
  s.get_norm(1);
  // Level 0: counts 0 -> 1, 4294967295 -> 1 (shares over both): P = (1/2, 0),
  // D = 1/2, weight 1. Level 1, weight 1/a^2 = 1/4: [0] -> 4294967295 once,
  // P = (0, 0), D = 1/2; [1] holds only zero counts, P = (0, 0), D = 1/2.
  // Norm (1/2)(1/2 + 1/8 + 1/8).
  EXPECT_DOUBLE_EQ(s.norm, 0.5 * (0.5 + 0.125 + 0.125));
}

TEST(Norms, ReflectedNormMergesEachWordWithItsReflection) {
  // 0 0 0 1, a = 2, L = 1. Counts: [] {3,1}, [0] {2,1}, [1] {0,0}. The walk:
  // [] is its own reflection -> {6,2}; [0] with [1] -> both {2,1}; [1] with
  // [0] -> both {4,2}. Deviations 1/4, 1/6, 1/6:
  // (1/2) * (1/4 + (1/6 + 1/6) / 4) = 1/6.
  Symbolic_string_ s(W({0, 0, 0, 1}), 2);
  s.get_reflected_norm(1);
  EXPECT_NEAR(s.norm, 1.0 / 6, 1e-7);
  using counts = std::map<symbol, std::uint32_t>;
  EXPECT_EQ(s.Phi[W({})], (counts{{0, 6}, {1, 2}}));
  EXPECT_EQ(s.Phi[W({0})], (counts{{0, 4}, {1, 2}}));
  EXPECT_EQ(s.Phi[W({1})], (counts{{0, 4}, {1, 2}}));
}

TEST(Norms, EmptyAlphabetGivesZero) {
  Symbolic_string_ s(W({0, 0}), 0);
  for (auto run : {+[](Symbolic_string_& t) { t.get_norm(2); }, +[](Symbolic_string_& t) { t.get_norm_new(2); },
                   +[](Symbolic_string_& t) { t.get_reflected_norm(2); }, +[](Symbolic_string_& t) { t.get_norm(); }}) {
    s.norm = 1.0;
    run(s);
    EXPECT_EQ(s.norm, 0.0);
  }
}

// Counting into flat arrays and sorting positions must agree bit for bit,
// level by level.
TEST(ContextLevels, FlatAndSortedGroupingAgree) {
  struct Case {
    std::size_t n;
    std::uint32_t a;
  };
  const Case cases[] = {{1, 2}, {2, 2}, {500, 2}, {500, 3}, {800, 5}, {300, 8}, {50, 16}};
  for (const auto& c : cases) {
    const word s = uniform_word(c.n, c.a, 60 + c.n + c.a);
    const auto sorted = symdyn::context_deviation_sums(s, c.a, 8, 0);
    const auto flat = symdyn::context_deviation_sums(s, c.a, 8, std::size_t{1} << 20);
    const auto mixed = symdyn::context_deviation_sums(s, c.a, 8, c.a * c.a * c.a);
    EXPECT_EQ(sorted.size(), std::min<std::size_t>(9, c.n));
    EXPECT_EQ(sorted, flat) << "n = " << c.n << " a = " << c.a;
    EXPECT_EQ(sorted, mixed) << "n = " << c.n << " a = " << c.a;
  }
}

// Contexts whose base-a codes agree modulo 2^32 are still counted apart. With
// a = 65537, the level-2 contexts [65536, 0] and [0, 65536] both have the
// 32-bit code 65536 (65536 * 65537 = 2^32 + 65536).
TEST(ContextLevels, ContextsWithWrappingCodesStayApart) {
  const std::uint32_t a = 65537;
  const word s = W({65536, 0, 5, 0, 65536, 7});
  ASSERT_EQ(static_cast<std::uint32_t>(65536u * a + 0u), static_cast<std::uint32_t>(0u * a + 65536u));
  // Level 2 holds four distinct contexts, each seen once: each deviates
  // 1 - 1/a. Merged, the two colliding ones would give 1/2 - 1/a instead.
  const auto sums = symdyn::context_deviation_sums(s, a, 2, symdyn::default_flat_limit(s.size()));
  ASSERT_EQ(sums.size(), 3u);
  EXPECT_DOUBLE_EQ(sums[2], 4 * (1 - 1.0 / a));
}

}  // namespace
