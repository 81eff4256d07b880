// Frequent-value range detection, removal of its runs, and pruning.
#include "prep/frequent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Series = std::vector<double>;

// n values a, a + step, ...
Series ramp(double a, double step, int n) {
  Series s;
  for (int i = 0; i < n; ++i) s.push_back(a + step * i);
  return s;
}

Series concat(std::vector<Series> parts) {
  Series s;
  for (const Series& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// With min 0 and max 100 the 201 bins are w = 100 / 201 = 0.497512 wide.
const double w = 100.0 / 201;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(GetFreqValRange, FindsTheBandAndPrintsItsThreeLines) {
  struct Case {
    const char* name;
    Series values;
    double threshold;
    bool found;
    double lower;
    double upper;
    std::string printed;
  };
  const Case cases[] = {
      // 70 zeros and 30 values from 13 to 100: bin 0 alone holds 0.7.
      {"zeros", concat({Series(70, 0.0), ramp(100, -3, 30)}), 0.6, true, 0, w,
       "lower = 0\nupper = 0.497512\nconcentration = 0.7\n"},
      // Bins 0 and 8 (4 / w = 8.04) hold 0.4 + 0.3 and lie within 10 bins;
      // the range covers bins 0 ... 8, up to 9w = 4.47761.
      {"near bins", concat({Series(40, 0.0), Series(30, 4.0), ramp(71, 1, 30)}), 0.6, true, 0, 9 * w,
       "lower = 0\nupper = 4.47761\nconcentration = 0.7\n"},
      // Bin 0 (0.4) and bin 200 (0.3) are too far apart: nothing found.
      {"far bins", concat({Series(40, 0.0), Series(30, 100.0), ramp(20, 1, 30)}), 0.6, false, 0, 0, ""},
      // Bins 0 and 200 hold 0.45 each: the lower bin index is taken first.
      {"tie", concat({Series(45, 0.0), Series(45, 100.0), ramp(20, 5, 10)}), 0.4, true, 0, w,
       "lower = 0\nupper = 0.497512\nconcentration = 0.45\n"},
      // The largest value counts in the top bin; the range ends at max.
      {"top bin", concat({Series(70, 100.0), ramp(0, 1, 30)}), 0.6, true, 200 * w, 201 * w,
       "lower = 99.5025\nupper = 100\nconcentration = 0.7\n"},
      // Evenly spread: 9 bins hold at most 9 of 200 values.
      {"even", ramp(0, 1, 200), 0.6, false, 0, 0, ""},
      // Non-finite values are not counted: 3 of the 4 finite values lie in
      // bin 0 of width 4 / 201.
      {"non-finite",
       {nan, 1, 1, 1, 5, inf},
       0.6,
       true,
       1,
       1 + 4.0 / 201,
       "lower = 1\nupper = 1.0199\nconcentration = 0.75\n"},
      // One value holds everything; the half-open range still contains it.
      {"all equal", {3, 3, 3}, 0.6, true, 3, std::nextafter(3.0, 4.0), "lower = 3\nupper = 3\nconcentration = 1\n"},
      {"all equal, threshold above 1", {3, 3, 3}, 1.5, false, 0, 0, ""},
      {"empty", {}, 0.6, false, 0, 0, ""},
      {"only NaN", {nan, nan}, 0.6, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    const freq_val_range r = get_freq_val_range(c.values, 0.05, c.threshold, out);
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_NEAR(r.lower, c.lower, 1e-12) << c.name;
    EXPECT_NEAR(r.upper, c.upper, 1e-12) << c.name;
    EXPECT_EQ(out.str(), c.printed) << c.name;
  }
}

TEST(GetFreqValRange, DatasetPoolsAllSeries) {
  const std::vector<Series> data = {Series(30, 0.0), concat({ramp(100, -3, 30), Series(40, 0.0)}), {}};
  std::ostringstream pooled_out;
  std::ostringstream series_out;
  const freq_val_range pooled = get_freq_val_range(data, 0.05, 0.6, pooled_out);
  const freq_val_range series = get_freq_val_range(concat(data), 0.05, 0.6, series_out);
  EXPECT_TRUE(pooled.found);
  EXPECT_EQ(pooled.lower, series.lower);
  EXPECT_EQ(pooled.upper, series.upper);
  EXPECT_EQ(pooled_out.str(), series_out.str());
  EXPECT_FALSE(get_freq_val_range(std::vector<Series>{{}, {}}, 0.05, 0.6, pooled_out).found);
}

TEST(GetFreqValRange, ResolutionWithoutAUsableHistogramFindsNothing) {
  std::ostringstream out;
  for (double resolution : {0.0, -1.0, nan, 1e-300}) {
    EXPECT_FALSE(get_freq_val_range(Series{0, 0, 0, 1}, resolution, 0.6, out).found) << resolution;
  }
  EXPECT_EQ(out.str(), "");
}

// Values near both ends of the double range: the span max - min overflows.
// The band is still found where the values gather, with finite bounds.
TEST(GetFreqValRange, SpanBeyondTheLargestDoubleGivesFiniteBounds) {
  std::vector<double> values(60, 0.0);
  values.push_back(1e308);
  values.push_back(-1e308);
  std::ostringstream out;
  const freq_val_range r = get_freq_val_range(values, 0.05, 0.6, out);
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(std::isfinite(r.lower) && std::isfinite(r.upper));
  EXPECT_LE(r.lower, 0.0);
  EXPECT_GT(r.upper, 0.0);
}

TEST(RemoveFreqVal, DropsRunsInTheHalfOpenRangeLongEnough) {
  // Positions 0-1, 3-7 and 9 are runs of 2, 5 and 1 values in [0, 0.5);
  // 0.5 itself lies outside.
  const Series s = {0, 0, 1, 0, 0, 0, 0, 0, 0.5, 0};
  struct Case {
    double fraction;
    Series expected;
  };
  const Case cases[] = {
      {0.0, {1, 0.5}},           // every run goes
      {0.5, {0, 0, 1, 0.5, 0}},  // only runs of at least 0.5 * 10 = 5 values
      {0.6, s},                  // no run reaches 6
  };
  for (const Case& c : cases) EXPECT_EQ(remove_freq_val(s, {0, 0.5}, c.fraction), c.expected) << c.fraction;
}

TEST(RemoveFreqVal, DatasetMeasuresRunsAgainstEachSeriesLength) {
  // Fraction 0.25: at least 1 value of the first series (4 values), at
  // least 2 of the second (8 values), whose single 0 stays.
  const std::vector<Series> data = {{0, 0, 0, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
  const std::vector<Series> expected = {{1}, {0, 1, 1, 1, 1, 1, 1, 1}};
  EXPECT_EQ(remove_freq_val(data, {0, 0.5}, 0.25), expected);
}

TEST(PruneInplace, RemovesAFoundRangeAndLeavesOtherDataAlone) {
  std::ostringstream out;
  std::vector<Series> data = {concat({Series(70, 0.0), ramp(100, -3, 30)})};
  const freq_val_range found = prune_inplace(data, 0.05, 0.6, 0.0, out);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(data, std::vector<Series>{ramp(100, -3, 30)});
  EXPECT_EQ(out.str(), "lower = 0\nupper = 0.497512\nconcentration = 0.7\n");

  Series even = ramp(0, 1, 200);
  out.str("");
  const freq_val_range none = prune_inplace(even, 0.05, 0.6, 0.0, out);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.lower, 0);
  EXPECT_EQ(none.upper, 0);
  EXPECT_EQ(even, ramp(0, 1, 200));
  EXPECT_EQ(out.str(), "");

  // All values equal: the whole series is the band and goes.
  Series flat = {2, 2, 2, 2};
  EXPECT_TRUE(prune_inplace(flat, 0.05, 0.6, 0.0, out).found);
  EXPECT_TRUE(flat.empty());
}

}  // namespace
