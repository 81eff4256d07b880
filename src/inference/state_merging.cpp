// The fixed-order chains and the contexts grouped into states by their
// futures, as candidates read by their contexts.
#include "inference/state_merging.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pfsa/components.hpp"

namespace symdyn {

namespace {

// A^e, or 0 when it exceeds `limit`.
std::uint64_t power_within(std::uint32_t A, unsigned e, std::uint64_t limit) {
  std::uint64_t p = 1;
  for (unsigned i = 0; i < e; ++i) {
    if (A == 0 || p > limit / A) return 0;
    p *= A;
  }
  return p;
}

double total_symbols(const std::vector<const std::vector<symbol>*>& streams) {
  double n = 0.0;
  for (const auto* s : streams) n += static_cast<double>(s->size());
  return n;
}

// Largest word count the tables below may hold: 2^22 cells.
constexpr std::uint64_t max_cells = std::uint64_t{1} << 22;

// The table of a candidate whose states are `group_of` contexts of L symbols
// (codes 0..contexts-1, -1 for a context without a group), moving group g on x
// to the group that most of its contexts' successors on x belong to, weighted
// by `follow[c * A + x]`; cut to the most visited strongly connected part,
// whose states are renumbered 0, 1, ... in order. `group_of` is mapped onto
// the part (-1 outside it).
Trevane::aut_table table_of_groups(std::vector<int>& group_of, std::size_t groups, std::uint32_t A,
                                   const std::vector<std::uint64_t>& follow) {
  const std::size_t contexts = group_of.size();
  std::vector<std::uint64_t> votes(groups * A * groups, 0);
  std::vector<std::uint64_t> visits(groups, 0);
  for (std::size_t c = 0; c < contexts; ++c) {
    const int g = group_of[c];
    if (g < 0) continue;
    for (std::uint32_t x = 0; x < A; ++x) {
      const std::uint64_t n = follow[c * A + x];
      if (n == 0) continue;
      visits[static_cast<std::size_t>(g)] += n;
      const int h = group_of[(c * A + x) % contexts];
      if (h >= 0) votes[(static_cast<std::size_t>(g) * A + x) * groups + static_cast<std::size_t>(h)] += n;
    }
  }
  std::vector<int> next(groups * A, -1);
  for (std::size_t g = 0; g < groups; ++g)
    for (std::uint32_t x = 0; x < A; ++x) {
      const std::uint64_t* v = &votes[(g * A + x) * groups];
      const auto best = std::max_element(v, v + groups);
      if (*best > 0) next[g * A + x] = static_cast<int>(best - v);
    }
  int count = 0;
  const std::vector<int> component = strong_component_numbers(next, groups, A, count);
  std::vector<std::uint64_t> weight(static_cast<std::size_t>(count), 0);
  for (std::size_t g = 0; g < groups; ++g) weight[static_cast<std::size_t>(component[g])] += visits[g];
  const auto kept = static_cast<int>(std::max_element(weight.begin(), weight.end()) - weight.begin());
  std::vector<int> renumber(groups, -1);
  int n = 0;
  for (std::size_t g = 0; g < groups; ++g)
    if (component[g] == kept) renumber[g] = n++;
  Trevane::aut_table T;
  for (std::size_t g = 0; g < groups; ++g) {
    if (renumber[g] < 0) continue;
    auto& row = T[renumber[g]];
    for (std::uint32_t x = 0; x < A; ++x) {
      const int t = next[g * A + x];
      row[symbol(x)] = t >= 0 ? renumber[static_cast<std::size_t>(t)] : -1;
    }
  }
  for (int& g : group_of)
    if (g >= 0) g = renumber[static_cast<std::size_t>(g)];
  return T;
}

// n ln(n / total) summed over a row of counts.
double row_loglik(const double* n, std::size_t width) {
  double total = 0.0;
  for (std::size_t i = 0; i < width; ++i) total += n[i];
  double ll = 0.0;
  for (std::size_t i = 0; i < width; ++i)
    if (n[i] > 0.0) ll += n[i] * std::log(n[i] / total);
  return ll;
}

// The G statistic of homogeneity of two rows of counts: twice the
// log-likelihood lost by describing both with their pooled distribution.
double g_statistic(const double* a, const double* b, std::size_t width, std::vector<double>& pooled) {
  for (std::size_t i = 0; i < width; ++i) pooled[i] = a[i] + b[i];
  return 2.0 * (row_loglik(a, width) + row_loglik(b, width) - row_loglik(pooled.data(), width));
}

}  // namespace

std::vector<std::uint64_t> word_counts(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                       unsigned length) {
  const std::uint64_t width = power_within(A, length, max_cells);
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(width), 0);
  if (width == 0) return counts;
  // The code rolls forward by dropping the oldest symbol's digit (its value
  // times A^(length-1)) and appending the new one, without a division.
  const std::uint64_t top = length == 0 ? 0 : width / A;
  for (const auto* s : streams) {
    const symbol* data = s->data();
    std::uint64_t code = 0;
    unsigned have = 0;
    for (std::size_t j = 0; j < s->size(); ++j) {
      const std::uint32_t x = data[j].value;
      if (x >= A) {
        code = 0;
        have = 0;
        continue;
      }
      if (length == 0) {
        ++counts[0];
        continue;
      }
      if (have == length) code -= static_cast<std::uint64_t>(data[j - length].value) * top;
      code = code * A + x;
      if (have < length) ++have;
      if (have == length) ++counts[static_cast<std::size_t>(code)];
    }
  }
  return counts;
}

double chain_cost(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A, unsigned k) {
  return chain_cost(streams, streams, A, A, k);
}

namespace {

// counts[code * W + y]: how often the k driving symbols of the given code
// were followed by the emitted symbol y (a driving symbol outside its alphabet
// starts the context afresh), for every order k = 0..K at once: the counts of
// order K from one pass, those of each lower order by summing over the oldest
// symbol, plus the positions that only the lower orders read (the first
// after a context's start, where k but not k + 1 driving symbols precede).
std::vector<std::vector<std::uint64_t>> chain_counts(const std::vector<const std::vector<symbol>*>& contexts,
                                                     const std::vector<const std::vector<symbol>*>& emitted,
                                                     std::uint32_t A, std::uint32_t W, unsigned K) {
  std::vector<std::vector<std::uint64_t>> counts(K + 1);
  std::vector<std::uint64_t> width(K + 1, 1);
  for (unsigned k = 1; k <= K; ++k) width[k] = width[k - 1] * A;
  counts[K].assign(static_cast<std::size_t>(width[K]) * W, 0);
  // The positions read by the lower orders only: (order, code, emitted).
  struct head {
    unsigned k;
    std::uint64_t code;
    std::uint32_t y;
  };
  std::vector<head> heads;
  const std::uint64_t top = K == 0 ? 0 : width[K - 1];
  for (std::size_t m = 0; m < contexts.size() && m < emitted.size(); ++m) {
    const symbol* s = contexts[m]->data();
    const symbol* e = emitted[m]->data();
    const std::size_t length = std::min(contexts[m]->size(), emitted[m]->size());
    std::uint64_t code = 0;
    unsigned have = 0;
    for (std::size_t j = 0; j < length; ++j) {
      if (e[j].value < W) {
        if (have == K) {
          ++counts[K][static_cast<std::size_t>(code * W + e[j].value)];
        } else {
          heads.push_back({have, code, e[j].value});
        }
      }
      const std::uint32_t x = s[j].value;
      if (x >= A) {
        code = 0;
        have = 0;
        continue;
      }
      if (K == 0) continue;
      if (have == K) code -= static_cast<std::uint64_t>(s[j - K].value) * top;
      code = code * A + x;
      if (have < K) ++have;
    }
  }
  for (unsigned k = K; k-- > 0;) {
    counts[k].assign(static_cast<std::size_t>(width[k]) * W, 0);
    const std::vector<std::uint64_t>& deeper = counts[k + 1];
    for (std::size_t c = 0; c < deeper.size() / W; ++c)
      for (std::uint32_t y = 0; y < W; ++y) counts[k][(c % width[k]) * W + y] += deeper[c * W + y];
  }
  // A head of order h is read by every order k <= h, as its last k symbols.
  for (const head& h : heads)
    for (unsigned k = 0; k <= h.k; ++k) ++counts[k][static_cast<std::size_t>((h.code % width[k]) * W + h.y)];
  return counts;
}

// minus the log-likelihood of the counts under their own rows plus ln N per
// free probability.
double cost_of_counts(const std::vector<std::uint64_t>& counts, std::uint32_t W, double N) {
  double ll = 0.0, params = 0.0;
  std::vector<double> row(W);
  for (std::size_t c = 0; c < counts.size() / W; ++c) {
    int seen = 0;
    for (std::uint32_t y = 0; y < W; ++y) {
      row[y] = static_cast<double>(counts[c * W + y]);
      seen += row[y] > 0 ? 1 : 0;
    }
    if (seen == 0) continue;
    ll += row_loglik(row.data(), W);
    params += seen - 1;
  }
  return -ll + params * std::log(std::max(1.0, N));
}

double common_positions(const std::vector<const std::vector<symbol>*>& contexts,
                        const std::vector<const std::vector<symbol>*>& emitted) {
  double N = 0.0;
  for (std::size_t m = 0; m < contexts.size() && m < emitted.size(); ++m)
    N += static_cast<double>(std::min(contexts[m]->size(), emitted[m]->size()));
  return N;
}

}  // namespace

double chain_cost(const std::vector<const std::vector<symbol>*>& contexts,
                  const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W,
                  unsigned k) {
  const std::uint64_t width = power_within(A, k, max_cells / std::max<std::uint32_t>(W, 1));
  if (width == 0 || W == 0) return std::numeric_limits<double>::infinity();
  return cost_of_counts(chain_counts(contexts, emitted, A, W, k)[k], W, common_positions(contexts, emitted));
}

std::vector<double> chain_costs(const std::vector<const std::vector<symbol>*>& contexts,
                                const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A,
                                std::uint32_t W, unsigned deepest) {
  if (W == 0 || power_within(A, deepest, max_cells / W) == 0)
    return std::vector<double>(deepest + 1, std::numeric_limits<double>::infinity());
  const double N = common_positions(contexts, emitted);
  std::vector<double> costs;
  for (const auto& counts : chain_counts(contexts, emitted, A, W, deepest)) costs.push_back(cost_of_counts(counts, W, N));
  return costs;
}

unsigned best_chain_order(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A) {
  return best_chain_order(streams, streams, A, A);
}

unsigned best_chain_order(const std::vector<const std::vector<symbol>*>& contexts,
                          const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W) {
  if (W == 0) return 0;
  const double N = common_positions(contexts, emitted);
  unsigned deepest = 0;
  for (unsigned k = 1; k <= max_chain_order && A > 1; ++k) {
    const std::uint64_t cells = power_within(A, k, max_cells / W);
    if (cells == 0 || static_cast<double>(cells) * min_counts_per_chain_context > N) break;
    deepest = k;
  }
  const std::vector<double> costs = chain_costs(contexts, emitted, A, W, deepest);
  return static_cast<unsigned>(std::min_element(costs.begin(), costs.end()) - costs.begin());
}

Trevane::aut_table chain_candidate(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                   unsigned k, phase_route& route) {
  const std::vector<std::uint64_t> follow = word_counts(streams, A, k + 1);
  const std::size_t contexts = follow.size() / std::max<std::uint32_t>(A, 1);
  std::vector<int> group_of(contexts, -1);
  std::size_t groups = 0;
  for (std::size_t c = 0; c < contexts; ++c) {
    std::uint64_t n = 0;
    for (std::uint32_t x = 0; x < A; ++x) n += follow[c * A + x];
    if (n > 0) group_of[c] = static_cast<int>(groups++);
  }
  route = phase_route{};
  route.order = k;
  Trevane::aut_table T = table_of_groups(group_of, groups, A, follow);
  route.state_of_context = std::move(group_of);
  return T;
}

Trevane::aut_table grouped_context_candidate(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                             unsigned L, unsigned F, double alpha, phase_route& route) {
  route = phase_route{};
  route.order = L;
  const std::vector<std::uint64_t> words = word_counts(streams, A, L + F);
  const std::uint64_t futures = power_within(A, F, max_cells);
  if (words.empty() || futures == 0) return {};
  const std::size_t contexts = words.size() / futures;
  const std::size_t width = static_cast<std::size_t>(futures);
  // How often each context is followed by each symbol: its futures summed
  // over all but their first symbol.
  std::vector<std::uint64_t> follow(contexts * A, 0);
  const std::size_t tail = width / A;
  for (std::size_t c = 0; c < contexts; ++c)
    for (std::size_t f = 0; f < width; ++f) follow[c * A + f / tail] += words[c * width + f];
  std::vector<double> total(contexts, 0.0);
  std::vector<std::size_t> order;
  for (std::size_t c = 0; c < contexts; ++c) {
    for (std::size_t f = 0; f < width; ++f) total[c] += static_cast<double>(words[c * width + f]);
    if (total[c] > 0.0) order.push_back(c);
  }
  std::stable_sort(order.begin(), order.end(), [&total](std::size_t a, std::size_t b) { return total[a] > total[b]; });
  const double critical = gsl_cdf_chisq_Qinv(alpha, static_cast<double>(width - 1));
  std::vector<double> sums;  // the futures of each group, width per group
  std::vector<double> own(width), pooled(width);
  std::vector<int> group_of(contexts, -1);
  std::size_t groups = 0;
  auto closest = [&](std::size_t c, double& g_best) {
    for (std::size_t f = 0; f < width; ++f) own[f] = static_cast<double>(words[c * width + f]);
    int best = -1;
    g_best = std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < groups; ++g) {
      const double G = g_statistic(own.data(), &sums[g * width], width, pooled);
      if (G < g_best) {
        g_best = G;
        best = static_cast<int>(g);
      }
    }
    return best;
  };
  for (const std::size_t c : order) {
    double G = 0.0;
    int g = closest(c, G);
    if (g < 0 || G > critical) {
      g = static_cast<int>(groups++);
      sums.resize(groups * width, 0.0);
    }
    group_of[c] = g;
    for (std::size_t f = 0; f < width; ++f) sums[static_cast<std::size_t>(g) * width + f] += own[f];
  }
  // Each context once more to the group whose futures give its own the
  // highest likelihood, the groups' futures taken as they stand after the
  // first pass (half a count in every cell, so that no future is impossible).
  std::vector<double> log_p(groups * width);
  for (std::size_t g = 0; g < groups; ++g) {
    double n = 0.0;
    for (std::size_t f = 0; f < width; ++f) n += sums[g * width + f] + 0.5;
    for (std::size_t f = 0; f < width; ++f) log_p[g * width + f] = std::log((sums[g * width + f] + 0.5) / n);
  }
  for (const std::size_t c : order) {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < groups; ++g) {
      double ll = 0.0;
      for (std::size_t f = 0; f < width; ++f) ll += static_cast<double>(words[c * width + f]) * log_p[g * width + f];
      if (ll > best) {
        best = ll;
        group_of[c] = static_cast<int>(g);
      }
    }
  }
  Trevane::aut_table T = table_of_groups(group_of, groups, A, follow);
  route.state_of_context = std::move(group_of);
  return T;
}

unsigned future_depth(std::uint32_t A) {
  unsigned F = 1;
  while (A > 1 && power_within(A, F + 1, max_future_cells) != 0) ++F;
  return F;
}

std::vector<unsigned> grouping_lengths(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                       unsigned chain_order) {
  std::vector<unsigned> lengths;
  if (A < 2) return lengths;
  const double N = total_symbols(streams);
  const unsigned F = future_depth(A);
  unsigned deepest = 1;
  while (true) {
    const std::uint64_t cells = power_within(A, deepest + 1 + F, max_cells);
    if (cells == 0 || static_cast<double>(power_within(A, deepest + 1, max_cells)) * min_counts_per_grouped_context > N)
      break;
    ++deepest;
  }
  const unsigned chain = std::max(1u, std::min(chain_order, deepest));
  for (const unsigned L : {chain, (chain + deepest) / 2, deepest})
    if (std::find(lengths.begin(), lengths.end(), L) == lengths.end()) lengths.push_back(L);
  return lengths;
}

}  // namespace symdyn
