// The race's statistics: the order rows are scored in, the bounds of a
// ratio from some of its rows, and the schedule of rounds and tests.
#include "search/race_statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "quantizer/scoring.hpp"

using namespace symdyn::search;

namespace {

// Two labels of 4 and 8 rows.
const std::vector<std::int32_t> kLabels = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};

TEST(RaceOrder, InterleavesTheLabelsAndDependsOnTheSeed) {
  // Every prefix of 3 rows holds both labels in about their shares; the
  // order is a permutation.
  const auto order = race_order(kLabels, 5);
  std::vector<std::size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
  for (std::size_t prefix = 3; prefix <= order.size(); prefix += 3) {
    const auto zeros = std::count_if(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(prefix),
                                     [&](std::size_t r) { return kLabels[r] == 0; });
    EXPECT_EQ(static_cast<std::size_t>(zeros), prefix / 3) << prefix;
  }
  EXPECT_NE(race_order(kLabels, 6), order);
}

TEST(RaceBounds, ContainTheExactRatioAndNarrowToItOnceEveryRowIsIn) {
  const auto order = race_order(kLabels, 5);
  std::vector<double> sums;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    sums.push_back(1.0 + 0.1 * static_cast<double>(i % 3));
    sums.push_back(4.0 + 0.2 * static_cast<double>(i % 5));
  }
  const auto [sae, discr] = means_from_row_sums(sums, kLabels);
  double width = std::numeric_limits<double>::infinity();
  for (std::size_t m = 2; m <= kLabels.size(); ++m) {
    const std::vector<std::size_t> rows(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(m));
    const auto b = bound_ratio(sums, kLabels, rows, 0.999);
    // The estimate is the ratio of the two estimated means it comes with.
    EXPECT_DOUBLE_EQ(b.estimate, b.sae / b.discr) << m;
    EXPECT_LE(b.low, sae / discr) << m;
    EXPECT_GE(b.high, sae / discr) << m;
    if (m == kLabels.size()) {
      EXPECT_EQ(b.low, sae / discr);
      EXPECT_EQ(b.high, sae / discr);
    }
    width = b.high - b.low;
  }
  EXPECT_EQ(width, 0.0);
  // One row bounds nothing.
  const auto one = bound_ratio(sums, kLabels, {order[0]}, 0.999);
  EXPECT_EQ(one.low, -std::numeric_limits<double>::infinity());
}

TEST(RaceSchedule, RowsAfterEachRoundTestsAndTheirLevel) {
  EXPECT_EQ(race_rows_after(0, 100), 8U);
  EXPECT_EQ(race_rows_after(1, 100), 12U);
  EXPECT_EQ(race_rows_after(3, 100), 27U);
  EXPECT_EQ(race_rows_after(9, 100), 100U);
  EXPECT_EQ(race_rows_after(0, 3), 3U);
  // Tests the race can make on 100 rows: after 8, 12, 18, 27, 41, 62 and 93
  // rows; none on 3 rows (all scored in the first round).
  EXPECT_EQ(race_tests(100), 7U);
  EXPECT_EQ(race_tests(3), 0U);
  // 1000 tests sharing 0.99: each at 1 - 0.01 / 1000.
  EXPECT_DOUBLE_EQ(race_test_confidence(0.99, 1000), 1.0 - 1e-5);
}

}  // namespace
