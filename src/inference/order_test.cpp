// The Markov order by Pearson's chi-square tests of homogeneity and the
// candidate built from the contexts of that order.
#include "inference/order_test.hpp"

#include <gsl/gsl_cdf.h>

#include <cmath>

#include "inference/estimation.hpp"

namespace symdyn {

namespace {

// A^e, or 0 when it exceeds `limit`.
std::uint64_t power_within(std::uint32_t A, unsigned e, std::uint64_t limit) {
  std::uint64_t p = 1;
  for (unsigned i = 0; i < e; ++i) {
    if (A != 0 && p > limit / A) return 0;
    p *= A;
  }
  return p;
}

}  // namespace

tested_order markov_order(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                          double family_level) {
  return markov_order(streams, streams, A, A, family_level);
}

tested_order markov_order(const std::vector<const std::vector<symbol>*>& contexts,
                          const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W,
                          double family_level) {
  tested_order result;
  result.A = A;
  result.W = W;
  if (A == 0 || W == 0) return result;
  double total = 0.0;
  for (std::size_t m = 0; m < contexts.size() && m < emitted.size(); ++m)
    total += static_cast<double>(std::min(contexts[m]->size(), emitted[m]->size()));
  // The deepest order D - 1 tested: A^D contexts of length D with
  // order_counts_per_context counts each on average.
  const auto budget = static_cast<std::uint64_t>(total / order_counts_per_context);
  unsigned D = 0;
  while (A > 1 && D < 24 && power_within(A, D + 1, budget) != 0) ++D;
  // Counts of the contexts of length D, each position from D on in its stream;
  // a context symbol outside the alphabet starts the context afresh, an
  // emitted one outside its alphabet is not counted.
  const std::uint64_t width = power_within(A, D, budget == 0 ? 1 : budget);
  std::vector<std::vector<std::uint64_t>> level_counts(D + 1), level_moves(D + 1);
  level_counts[D].assign(static_cast<std::size_t>(width) * W, 0);
  level_moves[D].assign(static_cast<std::size_t>(width) * A, 0);
  for (std::size_t m = 0; m < contexts.size() && m < emitted.size(); ++m) {
    const std::vector<symbol>& s = *contexts[m];
    const std::vector<symbol>& e = *emitted[m];
    std::uint64_t code = 0;
    unsigned have = 0;
    for (std::size_t j = 0; j < s.size() && j < e.size(); ++j) {
      const std::uint32_t x = s[j].value;
      if (x >= A) {
        have = 0;
        code = 0;
        continue;
      }
      if (have >= D) {
        if (e[j].value < W) level_counts[D][code * W + e[j].value] += 1;
        level_moves[D][code * A + x] += 1;
      }
      code = D == 0 ? 0 : (code * A + x) % width;
      if (have < D) ++have;
    }
  }
  // Shorter contexts by summing over the oldest symbol.
  for (unsigned L = D; L-- > 0;) {
    const std::uint64_t w = width / power_within(A, D - L, width);
    level_counts[L].assign(static_cast<std::size_t>(w) * W, 0);
    level_moves[L].assign(static_cast<std::size_t>(w) * A, 0);
    for (std::uint64_t a = 0; a < A; ++a)
      for (std::uint64_t c = 0; c < w; ++c) {
        for (std::uint32_t y = 0; y < W; ++y) level_counts[L][c * W + y] += level_counts[L + 1][(a * w + c) * W + y];
        for (std::uint32_t x = 0; x < A; ++x) level_moves[L][c * A + x] += level_moves[L + 1][(a * w + c) * A + x];
      }
  }
  // Each order L against L + 1, every test at family_level / D so that the D
  // tests together reject a true order with probability at most
  // `family_level` (Bonferroni). The order
  // is one more than the deepest L rejected: memory that shows only several
  // symbols deeper than a test that passed is not cut off there.
  result.order = 0;
  for (unsigned L = 0; L < D; ++L) {
    const std::vector<std::uint64_t>& parent = level_counts[L];
    const std::vector<std::uint64_t>& child = level_counts[L + 1];
    const std::uint64_t w = parent.size() / W;
    double X = 0.0;
    double df = 0.0;
    for (std::uint64_t c = 0; c < w; ++c) {
      double n_c = 0.0;
      int symbols = 0;
      for (std::uint32_t y = 0; y < W; ++y) {
        n_c += static_cast<double>(parent[c * W + y]);
        symbols += parent[c * W + y] > 0 ? 1 : 0;
      }
      if (n_c <= 0.0) continue;
      // The children a c: one more symbol into the past, the most significant
      // digit of the longer context. A context enters the test only when
      // every cell expects at least min_expected counts, where the
      // statistic follows its chi-square law; rarer contexts are left out
      // (they would reject a true order by a single stray count).
      int children = 0;
      double part = 0.0;
      bool sparse = false;
      for (std::uint64_t a = 0; a < A && !sparse; ++a) {
        const std::uint64_t ac = a * w + c;
        double n_ac = 0.0;
        for (std::uint32_t y = 0; y < W; ++y) n_ac += static_cast<double>(child[ac * W + y]);
        if (n_ac <= 0.0) continue;
        ++children;
        for (std::uint32_t y = 0; y < W; ++y) {
          const double expected = n_ac * static_cast<double>(parent[c * W + y]) / n_c;
          if (expected <= 0.0) continue;
          if (expected < min_expected) sparse = true;
          const double d = static_cast<double>(child[ac * W + y]) - expected;
          part += d * d / expected;
        }
      }
      if (sparse) continue;
      X += part;
      df += static_cast<double>((children - 1) * (symbols - 1));
    }
    if (df > 0.0 && gsl_cdf_chisq_Q(X, df) < family_level / D) result.order = L + 1;
  }
  // The deepest order rejected against the one above it: no order the
  // counts can test bounds the memory.
  result.finite = result.order < D;
  result.counts = std::move(level_counts[result.order]);
  result.moves = std::move(level_moves[result.order]);
  return result;
}

Trevane::aut_table order_candidate(Trevane& t, const tested_order& order, phase_route& out) {
  const std::uint32_t A = order.A;
  const std::uint32_t W = order.W;
  const std::size_t contexts = A == 0 ? 0 : order.moves.size() / A;
  // The contexts seen, numbered in the order of their codes.
  std::vector<int> state_of(contexts, -1);
  std::vector<std::size_t> code_of;
  for (std::size_t c = 0; c < contexts; ++c) {
    std::uint64_t n = 0;
    for (std::uint32_t x = 0; x < A; ++x) n += order.moves[c * A + x];
    if (n == 0) continue;
    state_of[c] = static_cast<int>(code_of.size());
    code_of.push_back(c);
  }
  const std::size_t n = code_of.size();
  phase_route route;
  state_counts emit(n, W);
  state_counts use(n, A);
  for (std::size_t q = 0; q < n; ++q) {
    const std::size_t c = code_of[q];
    auto& row = route.lead[static_cast<int>(q)];
    for (std::uint32_t y = 0; y < W; ++y) emit.count[q * W + y] = order.counts[c * W + y];
    for (std::uint32_t x = 0; x < A; ++x) {
      // A transition is taken as often as its symbol follows the context.
      const std::uint64_t seen = order.moves[c * A + x];
      use.count[q * A + x] = seen;
      row[symbol(x)] = seen == 0 ? -1 : state_of[(c * A + x) % contexts];
    }
    emit.seen[q] = 1;
    use.seen[q] = 1;
    route.to_state.push_back(static_cast<int>(q));
  }
  out = phase_route{};
  out.order = order.order;
  out.state_of_context = state_of;
  if (n <= 1) return route.lead;
  const Trevane::aut_table merged = merge_indistinguishable(route.lead, A, route, emit, use, merge_level);
  std::vector<std::uint64_t> visits(merged.size(), 0);
  for (std::size_t q = 0; q < n; ++q) {
    const int m = route.to_state[q];
    if (m < 0) continue;
    for (std::uint32_t x = 0; x < A; ++x) visits[static_cast<std::size_t>(m)] += use.count[q * A + x];
  }
  phase_route part;
  Trevane::aut_table T = recurrent_part(t, merged, visits, route.to_state, part);
  // recurrent_part maps each context's state onto the part (-1 outside it);
  // a one-state part stands for every context, and without parts the merged
  // table is the candidate.
  for (int& q : out.state_of_context) {
    if (q < 0) continue;
    const auto f = static_cast<std::size_t>(q);
    q = T.size() == 1 ? 0 : part.to_state.empty() ? route.to_state[f] : part.to_state[f];
  }
  return T;
}

Trevane::aut_table cycle_candidate(unsigned period, std::uint32_t A) {
  Trevane::aut_table C;
  for (unsigned q = 0; q < period; ++q) {
    auto& row = C[static_cast<int>(q)];
    for (std::uint32_t x = 0; x < A; ++x) row[symbol(x)] = static_cast<int>((q + 1) % period);
  }
  return C;
}

bool contexts_act_as_states(const tested_order& order, std::size_t states) {
  std::size_t seen = 0;
  for (std::size_t c = 0; order.A > 0 && c < order.moves.size() / order.A; ++c) {
    std::uint64_t n = 0;
    for (std::uint32_t x = 0; x < order.A; ++x) n += order.moves[c * order.A + x];
    seen += n > 0 ? 1 : 0;
  }
  return order.finite && 4 * states >= 3 * seen;
}

state_counts count_by_context(const phase_route& route, const flat_transitions& own, std::uint32_t A,
                              const std::vector<const std::vector<symbol>*>& streams) {
  return count_by_context(route, own, A, streams, streams);
}

state_counts count_by_context(const phase_route& route, const flat_transitions& own, std::uint32_t W,
                              const std::vector<const std::vector<symbol>*>& contexts,
                              const std::vector<const std::vector<symbol>*>& emitted) {
  const std::size_t n = own.n;
  const std::uint32_t A = own.A;
  state_counts counts(n, W);
  const std::size_t width = route.state_of_context.size();
  const unsigned L = route.order;
  if (width == 0 || n == 0) return counts;
  for (std::size_t m = 0; m < contexts.size() && m < emitted.size(); ++m) {
    const std::vector<symbol>& s = *contexts[m];
    const std::vector<symbol>& e = *emitted[m];
    std::uint64_t code = 0;
    unsigned have = 0;
    int cur = -1;  // the candidate state, once read from a context
    for (std::size_t j = 0; j < s.size() && j < e.size(); ++j) {
      const std::uint32_t x = s[j].value;
      if (x >= A) {
        have = 0;
        code = 0;
        cur = -1;
        continue;
      }
      if (cur < 0 && have >= L) cur = route.state_of_context[code];
      if (cur >= 0 && static_cast<std::size_t>(cur) < n) {
        const int next = own.next(static_cast<std::size_t>(cur), x);
        if (next >= 0 && e[j].value < W) {
          counts.count[static_cast<std::size_t>(cur) * W + e[j].value] += 1;
          counts.seen[static_cast<std::size_t>(cur)] = 1;
        }
        cur = next;
      } else {
        cur = -1;
      }
      code = L == 0 ? 0 : (code * A + x) % width;
      if (have < L) ++have;
    }
  }
  return counts;
}

}  // namespace symdyn
