// The statistics of the race: the order in which a sample's rows are scored,
// how many rows each round scores, and the confidence bounds of a ratio from
// the rows scored so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace symdyn::search {

// The unordered pairs {h, k} of a sample by kind: same-label ones h <= k
// (self pairs included) and different-label ones h < k, the pairs whose mean
// distances are sae and discr. The race's bounds and the estimate's strata
// both count them here.
struct label_pair_counts {
  std::uint64_t same = 0;
  std::uint64_t different = 0;
};
label_pair_counts count_label_pairs(const std::vector<std::int32_t>& labels);

// The bounds of one candidate's ratio from the rows it has scored, and the
// two means its estimate is the ratio of (estimate == sae / discr).
struct ratio_bounds {
  double estimate = 0;
  double low = 0;
  double high = 0;
  double sae = 0;
  double discr = 0;
};

// The ratio sae / discr estimated from the label sums of the scored rows
// `rows` of a sample with `labels`, and its two-sided confidence interval at
// `confidence`: the combined ratio estimator of survey sampling (Cochran) for
// rows drawn without replacement within each label, with the
// finite-population correction and a Student t quantile; the rows taken as
// one group while some label has fewer than two scored rows. Every row scored
// gives the exact ratio (an interval of width 0); fewer than two rows, or no
// positive different-label sum, give (-inf, +inf).
ratio_bounds bound_ratio(const std::vector<double>& row_sums, const std::vector<std::int32_t>& labels,
                         const std::vector<std::size_t>& rows, double confidence);

// The order in which the race scores the rows of a sample with `labels`:
// label by label in turn, each label's rows in a random order drawn from
// `seed`, so that every prefix holds every label in about its share.
std::vector<std::size_t> race_order(const std::vector<std::int32_t>& labels, unsigned seed);

// Rows scored after each round of a sample of n rows: a first block of
// max(8, n / 16) rows (at most n), then half as many again each round (8, 12,
// 18, 27, ...), until all n. Each round can rule candidates out, so the
// steps are small enough that a candidate leaves soon after its bound allows
// it; the rounds are few (about log n / log 1.5) and each costs only its pairs.
std::size_t race_rows_after(std::size_t round, std::size_t n);

// The tests the race can make on a candidate whose sample has n rows: one
// after each round that leaves some row unscored (a candidate scored on every
// row has its exact ratio and is never tested).
std::size_t race_tests(std::size_t n);

// The confidence level of each single test when `tests` tests share the
// family-wise level `family_confidence` (Bonferroni: the chance that some
// interval misses its ratio is at most the sum of the single chances,
// (1 - family_confidence) / tests each).
double race_test_confidence(double family_confidence, std::uint64_t tests);

}  // namespace symdyn::search
