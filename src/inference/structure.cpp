// The structure search of Trevane: context statistics, the synchronizing
// string, the automata grown over the tolerance grid and their strongly
// connected parts.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "inference/trevane.hpp"
#include "pfsa/components.hpp"
#include "util/notice.hpp"

namespace symdyn {

std::vector<double> tolerance_grid(double eps_min, double eps_max, double eps_step) {
  std::vector<double> grid;
  for (double eps = eps_min; eps <= eps_max;) {
    grid.push_back(eps);
    const double next = eps + eps_step;
    // A step that cannot move the value forward would repeat it for ever.
    if (!(next > eps)) break;
    eps = next;
  }
  return grid;
}

long long first_symbol_outside(const std::vector<symbol>& s, std::uint32_t alphabet_size) {
  for (const symbol x : s)
    if (x.value >= alphabet_size) return x.value;
  return -1;
}

void report_symbol_outside(long long value, std::uint32_t alphabet_size) {
  emit_notice(notice_kind::note, "EXCEPTION: stream symbol " + std::to_string(value) + " outside the alphabet of " +
                                     std::to_string(alphabet_size) + " symbols; no model inferred");
}

}  // namespace symdyn

namespace {

// Sum of |a[i] - b[i]| over i < A, entries beyond a vector's end reading 0.
double l1_over_alphabet(const std::vector<double>& a, const std::vector<double>& b, std::uint32_t A) {
  double d = 0.0;
  for (std::uint32_t i = 0; i < A; ++i) {
    const double x = i < a.size() ? a[i] : 0.0;
    const double y = i < b.size() ? b[i] : 0.0;
    d += std::fabs(x - y);
  }
  return d;
}

// Beside the structure search by tests, the grid's automata are minimized by
// the same tests, which merge back the states that finer tolerances split off
// by sampling noise: tolerances closer together than this (or below it) give
// nearly the same minimized candidates at many times the cost (thousands of
// lead states on 10^6 symbols of three letters), so the grid keeps only
// tolerances at least this far apart, from this value on.
constexpr double tested_grid_spacing = 0.01;

std::vector<double> spaced_tolerances(const std::vector<double>& grid) {
  std::vector<double> kept;
  // The margin lets values that repeated addition puts a rounding error
  // short of a multiple of the spacing count as reaching it.
  const double reach = tested_grid_spacing * (1.0 - 1e-9);
  for (const double eps : grid)
    if (kept.empty() ? eps >= reach : eps - kept.back() >= reach) kept.push_back(eps);
  return kept;
}

}  // namespace

Trevane::Trevane() = default;

namespace {

// How many thresholds a word's deviation may reach for the synchronizing
// search to keep it when no word passes (see getSync).
constexpr double sync_fallback_ratio = 3.0;

}  // namespace

double Trevane::sync_threshold(const std::vector<symbol>& x) {
  if (!NOISE_AWARE_ || sync_threshold_given) return MIN_DEV_SYNC_SEARCH_;
  // Were x synchronizing, the frequency of symbol j after s x would differ
  // from its frequency p_j after x only by sampling: the s x occurrences are
  // n_s of the n occurrences of x, so the difference has variance
  // p_j (1 - p_j) (1 / n_s - 1 / n). The deviation sums absolute differences,
  // each about 0.8 of its standard deviation on average; twice the sum of the
  // standard deviations accepts a synchronizing word nearly always, while a
  // real difference grows past it as the counts grow.
  const std::uint32_t A = alphabet_size;
  if (A == 0) return MIN_DEV_SYNC_SEARCH_;
  const auto& counts = Phi[x];
  double n = 0.0;
  for (const auto& c : counts) n += c.second;
  if (n <= 0.0) return MIN_DEV_SYNC_SEARCH_;
  const std::vector<double> p = mk_stochastic(counts);
  double spread = 0.0;
  for (std::uint32_t s = 0; s < A; ++s) {
    std::vector<symbol> y;
    y.reserve(x.size() + 1);
    y.push_back(symbol(s));
    y.insert(y.end(), x.begin(), x.end());
    const auto found = Phi.find(y);
    if (found == Phi.end()) continue;
    double ns = 0.0;
    for (const auto& c : found->second) ns += c.second;
    if (ns <= 0.0) continue;
    const double inverse = std::max(0.0, 1.0 / ns - 1.0 / n);
    for (std::uint32_t j = 0; j < A && j < p.size(); ++j) spread += std::sqrt(p[j] * (1.0 - p[j]) * inverse);
  }
  return 2.0 * spread / (static_cast<double>(A) * A);
}

void Trevane::drop_repeated_candidates() {
  std::vector<aut_table> aut;
  std::vector<pit_table> pit;
  std::vector<double> eps;
  std::vector<symdyn::phase_route> route;
  std::vector<double> loglik, counted;
  for (std::size_t k = 0; k < candidate_aut.size(); ++k) {
    bool seen = false;
    for (const auto& earlier : aut) seen = seen || earlier == candidate_aut[k];
    if (seen) continue;
    aut.push_back(std::move(candidate_aut[k]));
    if (k < candidate_pit.size()) pit.push_back(std::move(candidate_pit[k]));
    if (k < candidate_eps.size()) eps.push_back(candidate_eps[k]);
    if (k < candidate_route.size()) route.push_back(std::move(candidate_route[k]));
    if (k < candidate_loglik.size() && k < candidate_counted.size()) {
      loglik.push_back(candidate_loglik[k]);
      counted.push_back(candidate_counted[k]);
    }
  }
  candidate_aut = std::move(aut);
  candidate_pit = std::move(pit);
  candidate_eps = std::move(eps);
  candidate_route = std::move(route);
  candidate_loglik = std::move(loglik);
  candidate_counted = std::move(counted);
}

void Trevane::getPhi(std::vector<symbol> w) {
  auto& counts = Phi[w];
  if (!counts.empty()) return;
  const std::size_t N = stream.size();
  // Over a small alphabet the symbols are tallied in a flat array first, so
  // that each symbol's list of positions is sized once and the count map
  // written once; a symbol outside the tally takes the map's own path.
  constexpr std::uint32_t flat_alphabet = 256;
  const std::uint32_t width = alphabet_size <= flat_alphabet ? alphabet_size : 0;
  std::vector<std::uint32_t> tally(width, 0);
  std::vector<std::vector<std::uint32_t>*> dest(width, nullptr);
  auto& pins = Datapin[w];
  // Sizes the lists and writes the counts of the tallied symbols.
  auto settle = [&]() {
    for (std::uint32_t v = 0; v < width; ++v) {
      if (tally[v] == 0) continue;
      counts[symbol(v)] += tally[v];
      dest[v] = &pins[symbol(v)];
      dest[v]->reserve(dest[v]->size() + tally[v]);
    }
  };
  auto record = [&](std::uint32_t p, symbol next) {
    if (next.value < width) {
      dest[next.value]->push_back(p);
    } else {
      ++counts[next];
      pins[next].push_back(p);
    }
  };
  if (w.empty()) {
    for (std::size_t i = 0; i < N; ++i)
      if (stream[i].value < width) ++tally[stream[i].value];
    settle();
    for (std::size_t i = 0; i < N; ++i) record(static_cast<std::uint32_t>(i), stream[i]);
    return;
  }
  word prefix(w.begin(), w.end() - 1);
  const symbol last = w.back();
  if (Phi[prefix].empty()) getPhi(prefix);
  // References into the maps stay valid while other keys are inserted.
  const auto& prefix_counts = Phi[prefix];
  const std::vector<std::uint32_t>& starts = Datapin[prefix][last];
  const std::size_t len = w.size();
  for (const std::uint32_t p : starts)
    if (p + len < N && stream[p + len].value < width) ++tally[stream[p + len].value];
  settle();
  for (const std::uint32_t p : starts)
    if (p + len < N) record(p, stream[p + len]);
  for (const auto& entry : prefix_counts) counts.emplace(entry.first, 0u);
}

std::vector<symbol>& Trevane::inc(std::vector<symbol>& w) {
  if (w.empty()) {
    w.push_back(symbol(0));
    return w;
  }
  const std::uint32_t a = w.back().value;
  w.pop_back();
  // Compared as a + 1 < A so that an empty alphabet does not wrap around.
  if (static_cast<std::uint64_t>(a) + 1 < alphabet_size) {
    w.push_back(symbol(a + 1));
  } else {
    inc(w);
    w.push_back(symbol(0));
  }
  return w;
}

std::vector<symbol> Trevane::getSync() {
  Phi.clear();
  std::vector<symbol> x;
  if (SYN_PREF_LENGTH_ == 0) return x;
  const std::uint32_t A = alphabet_size;
  bool exhausted = false;
  // Under NOISE_AWARE_ with the threshold from the counts, the word whose
  // deviation is the smallest multiple of its threshold: a synchronizing word
  // fails its test now and then by chance, and falling back to the empty
  // word would grow every candidate from a context that fixes no state.
  const bool keep_best = NOISE_AWARE_ && !sync_threshold_given;
  std::vector<symbol> best;
  double best_ratio = std::numeric_limits<double>::infinity();
  for (unsigned int t = 1; t <= SYN_PREF_LENGTH_; ++t) {
    getPhi(x);
    const std::vector<double> p = mk_stochastic(Phi[x]);
    double dev = 0.0;
    for (std::uint32_t s = 0; s < A; ++s) {
      std::vector<symbol> y;
      y.reserve(x.size() + 1);
      y.push_back(symbol(s));
      y.insert(y.end(), x.begin(), x.end());
      getPhi(y);
      const auto& counts = Phi[y];
      if (!zero(counts)) {
        dev += l1_over_alphabet(p, mk_stochastic(counts), A);
      } else if (x.size() < 2) {
        // A context one symbol long (or empty) that some symbol never
        // precedes: the search stops here with what it has summed.
        exhausted = true;
        break;
      }
    }
    const double threshold = sync_threshold(x);
    const double mean_dev = dev / (static_cast<double>(A) * A);
    if (mean_dev <= threshold) return x;
    if (keep_best && threshold > 0.0 && mean_dev / threshold < best_ratio) {
      best_ratio = mean_dev / threshold;
      best = x;
    }
    inc(x);
  }
  if (exhausted) return x;
  // The threshold is twice the expected sampling spread of a synchronizing
  // word's deviation, so such a word passes it nearly always and exceeds
  // sync_fallback_ratio thresholds (six times its spread) practically never;
  // a word beyond that differs by more than sampling and fixes no state.
  if (keep_best && best_ratio <= sync_fallback_ratio) return best;
  return {};
}

void Trevane::getAut() {
  const std::uint32_t A = alphabet_size;
  // The contexts met while growing, shared by all tolerances: each is looked
  // up (and counted) once, its distribution made once, and its extensions
  // found by index. Every tolerance grows from the same contexts and differs
  // only in which of them become states.
  struct context {
    word w;
    bool never = true;  // no occurrence with a successor
    std::vector<double> phi;
    std::vector<int> child;
  };
  std::vector<context> contexts;
  auto make = [&](word w) {
    context c;
    auto found = Phi.find(w);
    if (found == Phi.end() || found->second.empty()) {
      getPhi(w);
      found = Phi.find(w);
    }
    c.never = zero(found->second);
    if (!c.never) c.phi = mk_stochastic(found->second);
    c.w = std::move(w);
    c.child.assign(A, -1);
    contexts.push_back(std::move(c));
    return static_cast<int>(contexts.size() - 1);
  };
  auto child = [&](int id, std::uint32_t s) {
    const int known = contexts[static_cast<std::size_t>(id)].child[s];
    if (known >= 0) return known;
    word w = contexts[static_cast<std::size_t>(id)].w;
    w.push_back(symbol(s));
    const int made = make(std::move(w));
    contexts[static_cast<std::size_t>(id)].child[s] = made;
    return made;
  };
  std::vector<double> grid = symdyn::tolerance_grid(EPS_MIN_, EPS_MAX_, EPS_STEP_);
  if (NOISE_AWARE_ && STRUCTURE_TEST_) grid = spaced_tolerances(grid);
  for (const double eps : grid) {
    aut_table T;
    // Distributions within eps of each other are one key. Lookups and
    // insertions go through the map's own lower bound, so which state a
    // distribution joins depends on the order in which states were made.
    std::map<std::vector<double>, int, eps_compare_> M{eps_compare_(eps)};
    std::vector<word> strings;
    getPhi(sync);
    M.emplace(mk_stochastic(Phi[sync]), 0);
    strings.push_back(sync);
    if (contexts.empty()) make(sync);
    std::vector<int> state_context{0};
    // Without symbols no state gets a row and the table stays empty.
    for (std::size_t q = 0; q < state_context.size() && A > 0; ++q) {
      auto& row = T[static_cast<int>(q)];
      for (std::uint32_t s = 0; s < A; ++s) {
        const int c = child(state_context[q], s);
        const context& ctx = contexts[static_cast<std::size_t>(c)];
        if (ctx.never) {
          row[symbol(s)] = -1;
          continue;
        }
        const auto at = M.lower_bound(ctx.phi);
        if (at != M.end() && !M.key_comp()(ctx.phi, at->first)) {
          row[symbol(s)] = at->second;
        } else {
          const int n = static_cast<int>(state_context.size());
          row[symbol(s)] = n;
          M.emplace_hint(at, ctx.phi, n);
          strings.push_back(ctx.w);
          state_context.push_back(c);
        }
      }
    }
    std::vector<std::vector<int>> maps;
    std::vector<aut_table> parts = getComponent(T, maps);
    // The last part of two or more states takes the grown automaton and its
    // contexts; the others copy them.
    std::size_t last_multi = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].size() != 1) last_multi = i;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The one-state part stands for every state; it is walked on its own.
      if (parts[i].size() == 1) {
        candidate_route.push_back({parts[i], {0}, {}, 0, {}});
      } else if (i == last_multi) {
        candidate_route.push_back({std::move(T), std::move(maps[i]), std::move(strings), 0, {}});
      } else {
        candidate_route.push_back({T, std::move(maps[i]), strings, 0, {}});
      }
      candidate_aut.push_back(std::move(parts[i]));
      candidate_eps.push_back(eps);
    }
  }
  no_candidate = candidate_aut.empty();
}

std::vector<Trevane::aut_table> Trevane::getComponent(aut_table aut) {
  std::vector<std::vector<int>> maps;
  return getComponent(std::move(aut), maps);
}

std::vector<Trevane::aut_table> Trevane::getComponent(aut_table aut, std::vector<std::vector<int>>& maps) {
  maps.clear();
  const std::uint32_t A = alphabet_size;
  const int N = static_cast<int>(aut.size());
  // Successor of state q on s; -1 for a forbidden transition and for a
  // target that names no state, so that the graph never grows beyond N.
  auto target = [&](int q, std::uint32_t s) {
    const auto row = aut.find(q);
    if (row == aut.end()) return 0;
    const auto cell = row->second.find(symbol(s));
    const int t = cell == row->second.end() ? 0 : cell->second;
    return (t >= 0 && t < N) ? t : -1;
  };
  std::vector<int> next(static_cast<std::size_t>(N) * A);
  for (int q = 0; q < N; ++q)
    for (std::uint32_t s = 0; s < A; ++s) next[static_cast<std::size_t>(q) * A + s] = target(q, s);
  int K = 0;
  const std::vector<int> component = symdyn::strong_component_numbers(next, static_cast<std::size_t>(N), A, K);

  std::vector<aut_table> parts;
  if (K == 0) return parts;
  if (K == 1) {
    std::vector<int> identity(static_cast<std::size_t>(N));
    for (int q = 0; q < N; ++q) identity[static_cast<std::size_t>(q)] = q;
    maps.push_back(std::move(identity));
    parts.push_back(std::move(aut));
    return parts;
  }
  std::vector<std::vector<int>> members(static_cast<std::size_t>(K));
  for (int q = 0; q < N; ++q) members[static_cast<std::size_t>(component[static_cast<std::size_t>(q)])].push_back(q);
  std::vector<int> renumbered(static_cast<std::size_t>(N), 0);
  bool single = false;
  for (const auto& states : members) {
    if (states.size() < 2) {
      single = true;
      continue;
    }
    for (std::size_t i = 0; i < states.size(); ++i)
      renumbered[static_cast<std::size_t>(states[i])] = static_cast<int>(i);
    const int c = component[static_cast<std::size_t>(states.front())];
    std::vector<int> map(static_cast<std::size_t>(N), -1);
    for (std::size_t i = 0; i < states.size(); ++i) map[static_cast<std::size_t>(states[i])] = static_cast<int>(i);
    maps.push_back(std::move(map));
    aut_table P;
    for (std::size_t i = 0; i < states.size(); ++i) {
      auto& row = P[static_cast<int>(i)];
      for (std::uint32_t s = 0; s < A; ++s) {
        const int t = target(states[i], s);
        // Leaving the part, and a forbidden transition, lead to state 0.
        row[symbol(s)] =
            (t >= 0 && component[static_cast<std::size_t>(t)] == c) ? renumbered[static_cast<std::size_t>(t)] : 0;
      }
    }
    parts.push_back(std::move(P));
  }
  if (single) {
    aut_table one;
    auto& row = one[0];
    for (std::uint32_t s = 0; s < A; ++s) row[symbol(s)] = 0;
    parts.push_back(std::move(one));
    maps.emplace_back(static_cast<std::size_t>(N), 0);
  }
  return parts;
}
