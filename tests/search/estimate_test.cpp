// The estimated ranking's pieces: the pair strata, the random order, the
// per-look levels and the interval of a ratio.
#include "search/estimate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace symdyn::search;

TEST(PairStrata, EveryPairOfEachStratumExactlyOnce) {
  const std::vector<std::vector<std::int32_t>> cases = {
      {0, 1},
      {0, 0, 1, 1, 1},
      {2, 0, 1, 0, 2, 1, 1},  // labels not grouped in the sample
      {0, 1, 2, 3, 4, 5},     // every series its own label (kind 0)
  };
  for (const auto& labels : cases) {
    const pair_strata strata(labels);
    const std::size_t n = labels.size();
    std::set<std::pair<std::size_t, std::size_t>> same, different;
    for (std::uint64_t t = 0; t < strata.same_pairs(); ++t) {
      const auto [h, k] = strata.same(t);
      ASSERT_LE(h, k);
      ASSERT_LT(k, n);
      EXPECT_EQ(labels[h], labels[k]);
      EXPECT_TRUE(same.insert({h, k}).second) << h << " " << k;
    }
    for (std::uint64_t t = 0; t < strata.all_off_diagonal(); ++t) {
      const auto [h, k] = strata.off_diagonal(t);
      ASSERT_LT(h, k);
      ASSERT_LT(k, n);
      if (!strata.same_label(h, k)) {
        EXPECT_TRUE(different.insert({h, k}).second);
      }
    }
    // By hand: pairs h <= k of equal labels, and h < k of different ones.
    std::size_t want_same = 0, want_different = 0;
    for (std::size_t h = 0; h < n; ++h) {
      for (std::size_t k = h; k < n; ++k) ++(labels[h] == labels[k] ? want_same : want_different);
    }
    EXPECT_EQ(same.size(), want_same);
    EXPECT_EQ(strata.same_pairs(), want_same);
    EXPECT_EQ(different.size(), want_different);
    EXPECT_EQ(strata.different_pairs(), want_different);
  }
}

TEST(RandomOrder, IsAPermutationThatDependsOnTheKey) {
  for (const std::uint64_t size : {1ULL, 2ULL, 5ULL, 17ULL, 64ULL, 1000ULL}) {
    const random_order order(size, 42);
    std::set<std::uint64_t> seen;
    for (std::uint64_t t = 0; t < size; ++t) {
      const std::uint64_t x = order.at(t);
      EXPECT_LT(x, size);
      seen.insert(x);
    }
    EXPECT_EQ(seen.size(), size);
  }
  const random_order a(1000, 1), b(1000, 2);
  std::size_t equal = 0;
  for (std::uint64_t t = 0; t < 1000; ++t) equal += a.at(t) == b.at(t) ? 1 : 0;
  EXPECT_LT(equal, 20U);  // about 1 expected by chance
}

TEST(Estimate, LooksShareTheFamilyWiseLevel) {
  // 10 candidates at 0.99: look k of one gets 0.01 / (10 k (k + 1)).
  EXPECT_DOUBLE_EQ(look_confidence(0.99, 10, 1), 1 - 0.01 / 20);
  EXPECT_DOUBLE_EQ(look_confidence(0.99, 10, 3), 1 - 0.01 / 120);
  double error = 0;
  for (std::size_t k = 1; k <= 100000; ++k) error += 1 - look_confidence(0.99, 10, k);
  EXPECT_LE(error * 10, 0.01 + 1e-12);
}

TEST(Estimate, IntervalIsExactOnceBothStrataAreDrawnWhole) {
  estimate_entry e;
  e.same.population = 3;
  e.different.population = 4;
  for (const double v : {1.0, 2.0, 3.0}) e.same.add(v);
  for (const double v : {4.0, 4.0}) e.different.add(v);
  bound_estimate(e, 0.99);
  // Different stratum half drawn with no spread: only the same stratum
  // varies, and it is drawn whole.
  EXPECT_DOUBLE_EQ(e.estimate, 0.5);
  EXPECT_DOUBLE_EQ(e.sae / e.discr, e.estimate);
  EXPECT_EQ(e.low, e.high);
  e.different.add(8.0);
  bound_estimate(e, 0.99);
  EXPECT_LT(e.low, e.estimate);
  EXPECT_GT(e.high, e.estimate);
  e.different.add(0.0);
  bound_estimate(e, 0.99);
  EXPECT_EQ(e.low, e.high);
}

// The running sums of a stratum against the two-pass sums of its values.
TEST(Estimate, StratumSumsAreTheMoments) {
  const std::vector<std::vector<double>> cases = {
      {0, 0, 0, 3}, {1, 2, 3, 4, 5}, {2.5, 2.5}, {10, -3, 7.25, 0.5, 0.5, 100}};
  for (const auto& values : cases) {
    stratum_sums s;
    s.population = 1000;
    double mean = 0;
    for (const double v : values) {
      s.add(v);
      mean += v / static_cast<double>(values.size());
    }
    double squares = 0, cubes = 0;
    for (const double v : values) {
      squares += (v - mean) * (v - mean);
      cubes += (v - mean) * (v - mean) * (v - mean);
    }
    EXPECT_NEAR(s.mean, mean, 1e-12 * (1 + std::fabs(mean)));
    EXPECT_NEAR(s.squares, squares, 1e-9 * (1 + squares));
    EXPECT_NEAR(s.cubes, cubes, 1e-9 * (1 + std::fabs(cubes)));
  }
}

// Same stratum drawn whole, so only D varies: D = 6 from 3 of 50 pairs. With
// symmetric values (4, 6, 8) the interval is R -+ t sd, t Student's at 2
// degrees of freedom, sd = R sqrt(Var D) / D, Var D = (1 - 3/50) 4 / 3. With
// values skewed to the right (4, 4, 10: D too often drawn low) the interval
// keeps t sd below R and reaches further above it.
TEST(Estimate, IntervalWidensTheSideTheSkewnessPointsTo) {
  const double t = 9.924843200918279;  // Student's t, 2 degrees of freedom, 0.995
  auto entry = [](std::vector<double> different) {
    estimate_entry e;
    e.same.population = 3;
    e.different.population = 50;
    for (const double v : {1.0, 2.0, 3.0}) e.same.add(v);
    for (const double v : different) e.different.add(v);
    bound_estimate(e, 0.99);
    return e;
  };
  const estimate_entry even = entry({4, 6, 8});
  const double sd = (1.0 / 3) * std::sqrt(0.94 * 4 / 3) / 6;
  EXPECT_NEAR(even.estimate, 1.0 / 3, 1e-15);
  EXPECT_NEAR(even.estimate - even.low, t * sd, 1e-12);
  EXPECT_NEAR(even.high - even.estimate, t * sd, 1e-12);
  // D's skewness is that of (4, 4, 10), so R's points the other way: R is
  // read too high when D is drawn low.
  const estimate_entry skewed = entry({4, 4, 10});
  const double sd_skewed = (1.0 / 3) * std::sqrt(0.94 * 12 / 3) / 6;
  EXPECT_NEAR(skewed.high - skewed.estimate, t * sd_skewed, 1e-12);
  EXPECT_GT(skewed.estimate - skewed.low, 1.2 * t * sd_skewed);
}

}  // namespace
