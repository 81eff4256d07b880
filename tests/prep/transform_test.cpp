// Differencing and normalization, in place and as copies.
#include "prep/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Series = std::vector<double>;

TEST(Detrend, DifferencesPassByPass) {
  struct Case {
    Series input;
    std::uint32_t passes;
    Series expected;
  };
  const Case cases[] = {
      {{1, 4, 9, 16}, 1, {3, 5, 7}},
      {{1, 4, 9, 16}, 2, {2, 2}},
      {{1, 4, 9, 16}, 0, {1, 4, 9, 16}},
      {{1, 4, 9, 16}, 6, {}},  // more passes than values: empty, not an error
      {{5}, 1, {}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) {
    Series in_place = c.input;
    detrend_inplace(in_place, c.passes);
    EXPECT_EQ(in_place, c.expected);
    EXPECT_EQ(detrend(c.input, c.passes), c.expected);
  }
  Series single = {1, 4, 9, 16};
  detrend_inplace(single);
  EXPECT_EQ(single, (Series{3, 5, 7}));
}

TEST(Detrend, DatasetFormsTreatEverySeriesAndCopiesLeaveTheInput) {
  const std::vector<Series> data = {{1, 4, 9, 16}, {1, 2}, {}};
  const std::vector<Series> once = {{3, 5, 7}, {1}, {}};
  EXPECT_EQ(detrend(data, 1), once);
  EXPECT_EQ(data[0], (Series{1, 4, 9, 16}));
  std::vector<Series> copy = data;
  detrend_inplace(copy, 1);
  EXPECT_EQ(copy, once);
}

TEST(Normalize, CentresAndScalesByTheSampleDeviation) {
  struct Case {
    Series input;
    Series expected;
  };
  const double r = 1 / std::sqrt(2.0);
  const Case cases[] = {
      {{1, 2, 3}, {-1, 0, 1}},  // mean 2, sample variance (1 + 0 + 1) / 2 = 1
      // mean 5, sample variance 32 / 7: (2 - 5) / sqrt(32 / 7) = -1.40312
      {{2, 4, 4, 4, 5, 5, 7, 9}, {-1.4031215, -0.4677072, -0.4677072, -0.4677072, 0, 0, 0.9354143, 1.8708287}},
      // mean 1e9 + 0.25, deviation sqrt(0.125): a one-pass sum of squares
      // would lose the spread to rounding at 1e18.
      {{1e9, 1e9 + 0.5}, {-r, r}},
      // Nothing to scale: the series is centred, which leaves zeros.
      {{}, {}},
      {{5}, {0}},
      {{0.1, 0.1, 0.1}, {0, 0, 0}},
      {{-3, -3}, {0, 0}},
  };
  for (const Case& c : cases) {
    const Series out = normalize(c.input);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6) << i;
    Series in_place = c.input;
    normalize_inplace(in_place);
    EXPECT_EQ(in_place, out);
  }
}

TEST(Normalize, DatasetFormsUseEachSeriesOwnMoments) {
  const std::vector<Series> data = {{1, 2, 3}, {10, 30}, {4}};
  // (10, 30): mean 20, sample deviation sqrt(200) = 14.142; (4): zero.
  const std::vector<Series> expected = {{-1, 0, 1}, {-10 / std::sqrt(200.0), 10 / std::sqrt(200.0)}, {0}};
  EXPECT_EQ(normalize(data), expected);
  EXPECT_EQ(data[1], (Series{10, 30}));
  std::vector<Series> copy = data;
  normalize_inplace(copy);
  EXPECT_EQ(copy, expected);
}

}  // namespace
