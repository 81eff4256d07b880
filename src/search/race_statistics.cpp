// The race's statistics: row order, round sizes and the ratio's bounds.
#include "search/race_statistics.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "quantizer/scoring.hpp"
#include "util/rng.hpp"

namespace symdyn::search {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

label_pair_counts count_label_pairs(const std::vector<std::int32_t>& labels) {
  std::map<std::int32_t, std::uint64_t> per_label;
  for (const std::int32_t l : labels) ++per_label[l];
  label_pair_counts counts;
  for (const auto& [label, c] : per_label) counts.same += c * (c + 1) / 2;
  const std::uint64_t n = labels.size();
  counts.different = n * (n + 1) / 2 - counts.same;
  return counts;
}

ratio_bounds bound_ratio(const std::vector<double>& row_sums, const std::vector<std::int32_t>& labels,
                         const std::vector<std::size_t>& rows, double confidence) {
  const std::size_t n = labels.size();
  const std::size_t m = rows.size();
  if (m == n) {
    // Every row: the exact means, added in row order.
    const auto [sae, discr] = means_from_row_sums(row_sums, labels);
    const double ratio = sae / discr;
    return {ratio, ratio, ratio, sae, discr};
  }
  const label_pair_counts counts = count_label_pairs(labels);
  const auto same_pairs = static_cast<double>(counts.same);
  const auto different_pairs = static_cast<double>(counts.different);
  const double scale = different_pairs / same_pairs;
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  ratio_bounds bounds{undefined, -kInfinity, kInfinity, undefined, undefined};
  if (m == 0) return bounds;

  // Strata: the rows of each label. The race scores each label's rows in a
  // random order, a prefix holding about the label's share, so the scored rows
  // of a label are a simple random sample of that label's rows.
  struct stratum {
    double all = 0;  // N_h: the label's rows in the sample
    std::vector<std::size_t> rows;
    double a = 0, b = 0;
  };
  std::map<std::int32_t, stratum> strata;
  for (const std::int32_t l : labels) strata[l].all += 1;
  for (const std::size_t i : rows) {
    stratum& h = strata[labels[i]];
    h.rows.push_back(i);
    h.a += row_sums[2 * i];
    h.b += row_sums[2 * i + 1];
  }
  bool stratified = strata.size() > 1;
  for (const auto& [label, h] : strata) {
    const auto mh = static_cast<double>(h.rows.size());
    stratified = stratified && (h.rows.size() >= 2 || (mh == h.all && mh > 0));
  }

  // The ratio estimator (Cochran, Sampling Techniques, 6.3 and 6.11): with
  // y_i and x_i the same-label and different-label sums of row i, R = sum y /
  // sum x over all rows is estimated by Y / X from the scored rows, and its
  // variance, to first order, by sum_h N_h^2 (1 - m_h / N_h) s_h^2 / (m_h X^2),
  // s_h^2 the sample variance of the residuals y_i - R x_i among the m_h
  // scored rows of stratum h (one stratum of all rows when some label has
  // fewer than two scored rows: the unstratified estimator, whose variance is
  // the larger for rows drawn in proportion to the labels).
  if (!stratified) {
    stratum all;
    all.all = static_cast<double>(n);
    for (auto& [label, h] : strata) {
      all.rows.insert(all.rows.end(), h.rows.begin(), h.rows.end());
      all.a += h.a;
      all.b += h.b;
    }
    strata.clear();
    strata.emplace(0, std::move(all));
  }
  double y = 0, x = 0;
  for (const auto& [label, h] : strata) {
    if (h.rows.empty()) continue;
    const auto mh = static_cast<double>(h.rows.size());
    y += h.all * h.a / mh;
    x += h.all * h.b / mh;
  }
  if (!(x > 0)) return bounds;
  const double r = y / x;
  // y and x estimate the label sums over all pairs, so the two means and
  // their ratio come from the same two numbers: sae / discr is the estimate.
  bounds.sae = y / same_pairs;
  bounds.discr = x / different_pairs;
  bounds.estimate = r * scale;
  if (!std::isfinite(bounds.estimate) || m < 2) return bounds;
  double variance = 0;
  double freedom = 0;
  for (const auto& [label, h] : strata) {
    const auto mh = static_cast<double>(h.rows.size());
    if (mh < 2 || mh >= h.all) continue;
    double mean = 0;
    for (const std::size_t i : h.rows) mean += row_sums[2 * i] - r * row_sums[2 * i + 1];
    mean /= mh;
    double squares = 0;
    for (const std::size_t i : h.rows) {
      const double e = row_sums[2 * i] - r * row_sums[2 * i + 1] - mean;
      squares += e * e;
    }
    variance += h.all * h.all * (1.0 - mh / h.all) * (squares / (mh - 1.0)) / mh;
    freedom += mh - 1.0;
  }
  variance /= x * x;
  if (freedom < 1) freedom = 1;
  // The upper (1 - confidence) / 2 quantile, taken from the tail itself so a
  // level very close to 1 keeps its digits.
  const double t = gsl_cdf_tdist_Qinv((1.0 - confidence) / 2, freedom);
  const double half = t * std::sqrt(variance) * scale;
  if (!std::isfinite(half)) return bounds;
  bounds.low = bounds.estimate - half;
  bounds.high = bounds.estimate + half;
  return bounds;
}

std::vector<std::size_t> race_order(const std::vector<std::int32_t>& labels, unsigned seed) {
  std::map<std::int32_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < labels.size(); ++i) groups[labels[i]].push_back(i);
  gsl_generator g(seed);
  // Place t of a label of c rows gets the key (t + 1/2) / c; sorted by key
  // (ties in a random order), the labels take turns in proportion to their
  // sizes.
  std::vector<std::tuple<double, unsigned long, std::size_t>> keyed;
  for (auto& [label, rows] : groups) {
    for (std::size_t k = rows.size(); k > 1; --k) {
      std::swap(rows[k - 1], rows[gsl_rng_uniform_int(g.get(), k)]);
    }
    const auto c = static_cast<double>(rows.size());
    for (std::size_t t = 0; t < rows.size(); ++t) {
      keyed.emplace_back((static_cast<double>(t) + 0.5) / c, gsl_rng_get(g.get()), rows[t]);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(std::get<2>(k));
  return order;
}

std::size_t race_rows_after(std::size_t round, std::size_t n) {
  std::size_t rows = std::min(n, std::max<std::size_t>(8, (n + 15) / 16));
  for (std::size_t r = 0; r < round && rows < n; ++r) rows = std::min(n, rows + (rows + 1) / 2);
  return rows;
}

std::size_t race_tests(std::size_t n) {
  std::size_t tests = 0;
  while (race_rows_after(tests, n) < n) ++tests;
  return tests;
}

double race_test_confidence(double family_confidence, std::uint64_t tests) {
  if (tests == 0) return family_confidence;
  return 1.0 - (1.0 - family_confidence) / static_cast<double>(tests);
}

}  // namespace symdyn::search
