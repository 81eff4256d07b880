// The threshold from held-out scores: the empirical quantile where enough
// scores lie above it, a fitted tail that keeps the asked rate below that,
// and what each says of its own certainty.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "monitor/threshold_fit.hpp"

namespace symdyn {
namespace {

TEST(ThresholdFit, EmpiricalQuantileWhereTenScoresLieAbove) {
  // At most floor(rate * N) scores above the threshold, which is a score.
  struct Case {
    std::vector<double> scores;
    double rate;
    double threshold;
    std::size_t above;
  } cases[] = {
      {{}, 0.01, 990, 10},  // 1..1000: ten allowed, the eleventh largest
      {{}, 0.015, 985, 15},
  };
  for (auto& c : cases) {
    for (int i = 1; i <= 1000; ++i) c.scores.push_back(i);
    const threshold_fit f = fit_threshold(c.scores, c.rate);
    EXPECT_EQ(f.threshold, c.threshold);
    EXPECT_EQ(f.alarms, c.above);
    EXPECT_EQ(f.tail.exceedances, 0U);
    // Wilson's 90 % interval around 10 / 1000 (or 15 / 1000).
    EXPECT_LT(f.rate_low, c.rate);
    EXPECT_GT(f.rate_high, c.rate);
  }
  // Ties: fewer above than allowed.
  std::vector<double> tied(1000, 5.0);
  tied[0] = 9;
  const threshold_fit f = fit_threshold(tied, 0.01);
  EXPECT_EQ(f.threshold, 5.0);
  EXPECT_EQ(f.alarms, 1U);
}

TEST(ThresholdFit, TailKeepsTheRateBelowOneOverTheWindows) {
  // 500 unit exponential scores at rate 1e-3: the true threshold is
  // ln 1000 = 6.91, beyond every held-out score but about one. The tail
  // (50 exceedances, shape near 0) recovers it; over 40 seeds the true rate
  // at the fitted thresholds averages close to 1e-3 and the 90 % interval
  // covers 1e-3 in most draws.
  double mean_rate = 0;
  int covered = 0;
  const int runs = 40;
  for (int seed = 0; seed < runs; ++seed) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
    std::exponential_distribution<double> e(1.0);
    std::vector<double> s(500);
    for (double& x : s) x = e(rng);
    const threshold_fit f = fit_threshold(s, 1e-3);
    ASSERT_EQ(f.tail.exceedances, 50U);
    const double rate = std::exp(-f.threshold);
    mean_rate += rate / runs;
    covered += f.rate_low <= 1e-3 && 1e-3 <= f.rate_high;
  }
  EXPECT_GT(mean_rate, 0.5e-3);
  EXPECT_LT(mean_rate, 2e-3);
  EXPECT_GE(covered, 30);
}

TEST(ThresholdFit, TooFewScoresGiveTheLargestUncertified) {
  const threshold_fit f = fit_threshold({3, 1, 2}, 1e-3);
  EXPECT_EQ(f.threshold, 3.0);
  EXPECT_EQ(f.alarms, 0U);
  EXPECT_FALSE(f.certified);
  EXPECT_EQ(f.rate_high, 1.0);
}

}  // namespace
}  // namespace symdyn
