// Level sets chosen by entropy, value grouping and grouped cut vectors.
#include "quantizer/partition.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// a * ln(b), with 0 when a is 0 (the limit of p * ln p at 0).
double weighted_log(double a, double b) { return a == 0 ? 0.0 : a * std::log(b); }

// Entropy of the shares cut at fractions[idx[0]], ..., fractions[idx[n - 1]].
double boundary_entropy(const std::vector<double>& fractions, const std::uint32_t* idx, std::size_t n) {
  // Shares are the gaps between neighbouring cumulative fractions: picks of 0.25 and 0.75 give
  // shares 0.25, 0.5 and 0.25, entropy about 1.04. With n of 0 the rest is the whole and the
  // result is 0.
  double h = 0;
  double previous = 0;
  for (std::size_t m = 0; m < n; ++m) {
    const double share = fractions[idx[m]] - previous;
    h -= weighted_log(share, share);
    previous = fractions[idx[m]];
  }
  const double rest = 1 - previous;
  return h - weighted_log(rest, rest);
}

}  // namespace

double highlight_one_entropy(std::uint32_t k, double p) {
  if (k < 2) return 0;
  const double q = 1 - p;
  // The k - 1 equal terms of share q / (k - 1) collapse into one, q * ln(q / (k - 1)). For k = 3
  // and p = 0.5 this is 0.5 * ln 2 + 0.5 * ln 4, about 1.04.
  return -weighted_log(p, p) - weighted_log(q, q / (k - 1));
}

double bin_search(std::uint32_t k, double x) {
  if (k < 2) return 1;
  // The argument order also matters for a NaN: std::max(0.0, x) then returns 0.0, so the search
  // still has a target.
  x = std::min(1.0, std::max(0.0, x));
  const double target = x * std::log(static_cast<double>(k));
  // From 1/k to 1 the entropy falls steadily from ln k to 0, so an entropy above the target moves
  // the lower end up. For k = 2 and x = 0.5 the target is 0.347; p = 0.75 gives 0.562, so the next
  // try is 0.875.
  double lo = 1.0 / k;
  double hi = 1.0;
  double mid = (lo + hi) * 0.5;
  // Within [0, 1] the target is met long before the interval stops shrinking;
  // the bound only guards against a target that cannot be met.
  for (int halvings = 0; halvings < 200; ++halvings) {
    mid = (lo + hi) * 0.5;
    const double h = highlight_one_entropy(k, mid);
    if (std::fabs(h - target) < 0.0001) break;
    if (target < h) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return mid;
}

std::vector<std::vector<double>> get_quantiles(std::uint32_t low, std::uint32_t high, double first, double last,
                                               std::uint32_t steps) {
  std::vector<std::vector<double>> sets;
  if (steps == 0) return sets;
  const double c = steps > 1 ? (last - first) / (steps - 1) : 0.0;
  // A 64-bit k can pass the largest 32-bit `high`, where a 32-bit counter would wrap to 0 and
  // never end the loop.
  for (std::uint64_t k = std::max<std::uint32_t>(low, 2); k <= high; ++k) {
    for (std::uint32_t i = 0; i < steps; ++i) {
      const double d = i * c + first;
      // Near 1 the share p approaches 1/k and the k favoured vectors would nearly coincide, so a
      // single uniform one stands for them.
      if (std::fabs(d - 1) < 0.001) {
        std::vector<double> uniform;
        double sum = 0;
        for (std::uint64_t m = 0; m + 1 < k; ++m) uniform.push_back(sum += 1.0 / k);
        sets.push_back(std::move(uniform));
        break;
      }
      const double p = bin_search(static_cast<std::uint32_t>(k), d);
      const double q = (1 - p) / (k - 1);
      for (std::uint64_t j = 0; j < k; ++j) {
        std::vector<double> levels;
        double sum = 0;
        // Levels are running sums, and the final 1 is left implicit, hence k - 1 entries. With k =
        // 3, p = 0.6 and q = 0.2, j = 0 gives {0.6, 0.8}, j = 1 gives {0.2, 0.8} and j = 2 gives
        // {0.2, 0.4}.
        for (std::uint64_t m = 0; m + 1 < k; ++m) levels.push_back(sum += m == j ? p : q);
        sets.push_back(std::move(levels));
      }
    }
  }
  return sets;
}

double entropy_quantile(const std::vector<double>& levels) {
  double h = 0;
  double previous = 0;
  for (double level : levels) {
    const double share = level - previous;
    h -= weighted_log(share, share);
    previous = level;
  }
  return h - weighted_log(1 - previous, 1 - previous);
}

double entropy_quantile(std::vector<double> fractions, std::vector<std::uint32_t> indices) {
  // Each index must be below fractions.size().
  return boundary_entropy(fractions, indices.data(), indices.size());
}

std::vector<std::uint32_t> get_counts(const std::vector<double>& sorted, double eps) {
  std::vector<std::uint32_t> counts;
  double first = 0;
  for (double v : sorted) {
    // Values are compared with the group's first value, not their neighbour, so a group cannot
    // drift: with eps 0.1, the values 1.0, 1.08, 1.16 form groups of 2 and 1.
    if (counts.empty() || epsilonComp(eps)(first, v)) {
      first = v;
      counts.push_back(1);
    } else {
      ++counts.back();
    }
  }
  return counts;
}

std::pair<bool, std::vector<double>> get_partition(const std::vector<double>& sorted, const std::vector<double>& levels,
                                                   double eps) {
  const std::size_t L = levels.size();
  if (L >= max_grouped_alphabet_size) {
    throw std::length_error("a grouped partition of " + std::to_string(L + 1) + " symbols would search up to 2^" +
                            std::to_string(L) + " boundary lists; alphabet sizes up to " +
                            std::to_string(max_grouped_alphabet_size) + " are supported");
  }
  const std::vector<std::uint32_t> counts = get_counts(sorted, eps);
  const std::size_t G = counts.size();
  // G groups have G - 1 inner boundaries, and L distinct cuts need that many at least. Empty input
  // has G = 0 and leaves here, before cum[G - 1] is read.
  if (G < L + 1) return {false, {}};
  if (L == 0) return {true, {}};

  std::vector<std::size_t> cum(G);
  std::size_t running = 0;
  // cum[g] counts the values in groups 0 to g, which makes it also the index in `sorted` where
  // group g + 1 starts. Counts {2, 3, 1} give cum {2, 5, 6} and fractions {1/3, 5/6}.
  for (std::size_t g = 0; g < G; ++g) cum[g] = running += counts[g];
  const double total = static_cast<double>(cum[G - 1]);
  std::vector<double> fractions(G - 1);
  for (std::size_t g = 0; g + 1 < G; ++g) fractions[g] = static_cast<double>(cum[g]) / total;

  // The boundary just below and just above each level; the position only
  // moves forward across levels.
  const auto last_boundary = static_cast<std::int64_t>(G) - 1;  // boundaries are 0 ... G - 2
  std::vector<std::int64_t> below(L);
  std::vector<std::int64_t> above(L);
  // Levels must ascend, since j never steps back. A `below` of -1 or an `above` of G - 1 marks
  // that no boundary lies on that side. Fractions {1/3, 5/6} and level 0.5 give below 0 and above
  // 1.
  std::int64_t j = 0;
  for (std::size_t l = 0; l < L; ++l) {
    while (j < last_boundary && levels[l] > fractions[static_cast<std::size_t>(j)]) ++j;
    below[l] = j - 1;
    above[l] = j;
  }

  // Breadth-first over strictly increasing boundary lists, kept flat: after
  // level l every list has l + 1 entries, stored one after another in queue order.
  std::vector<std::uint32_t> lists;
  if (below[0] >= 0) lists.push_back(static_cast<std::uint32_t>(below[0]));
  if (above[0] < last_boundary) lists.push_back(static_cast<std::uint32_t>(above[0]));
  std::vector<std::uint32_t> next;
  for (std::size_t l = 1; l < L && !lists.empty(); ++l) {
    next.clear();
    for (std::size_t start = 0; start < lists.size(); start += l) {
      const std::int64_t last = lists[start + l - 1];
      // The last entry is a list's largest, so this test alone keeps the order and also rules out
      // -1. The `above` case needs a second test for its end marker. A list that neither case
      // extends is dropped.
      if (below[l] > last) {
        next.insert(next.end(), lists.begin() + static_cast<std::ptrdiff_t>(start),
                    lists.begin() + static_cast<std::ptrdiff_t>(start + l));
        next.push_back(static_cast<std::uint32_t>(below[l]));
      }
      if (above[l] > last && above[l] < last_boundary) {
        next.insert(next.end(), lists.begin() + static_cast<std::ptrdiff_t>(start),
                    lists.begin() + static_cast<std::ptrdiff_t>(start + l));
        next.push_back(static_cast<std::uint32_t>(above[l]));
      }
    }
    lists.swap(next);
  }
  if (lists.empty()) return {false, {}};

  const double target = entropy_quantile(levels);
  // ln(L + 1) is the greatest entropy L + 1 shares can have, which makes it a starting bound for
  // the difference. The strict comparison below keeps the earliest list on a tie.
  double best = std::log(static_cast<double>(L + 1));
  std::size_t chosen = lists.size();
  for (std::size_t start = 0; start < lists.size(); start += L) {
    const double diff = std::fabs(boundary_entropy(fractions, &lists[start], L) - target);
    if (diff < best) {
      best = diff;
      chosen = start;
    }
  }
  // Only a level vector without a defined entropy leaves every list unchosen.
  if (chosen == lists.size()) return {false, {}};

  std::vector<double> cuts;
  // The cut is the first value of the group above the boundary. For {1, 1, 2, 2, 2, 5}, eps 0 and
  // level 0.5, boundary 0 has entropy 0.637 and boundary 1 has 0.451; the first is closer to ln 2,
  // so the cut is sorted[2] = 2.
  for (std::size_t m = 0; m < L; ++m) cuts.push_back(sorted[cum[lists[chosen + m]]]);
  return {true, cuts};
}

void print_vec_with_bracket(std::vector<double> values, std::ostream& out) {
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // "%.4f" in the C locale, whatever locale the process has set.
    char text[400];
    // The longest finite output, a sign, 309 digits, the point and four decimals, fits the buffer.
    const auto end = std::to_chars(text, text + sizeof text, values[i], std::chars_format::fixed, 4).ptr;
    out << std::string_view(text, static_cast<std::size_t>(end - text)) << (i + 1 < values.size() ? ", " : "]\n");
  }
}
