// The candidates' ranking and the text of a distance matrix.
#include "search/results.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <vector>

using namespace symdyn::search;

namespace {

// Ratios are keyed by candidate id and the result lists ids in rank order. NaN compares false with
// everything, so it needs its own place: the second case puts infinity ahead of both NaNs, and
// those fall back to ascending id, giving 4, 1, 3, 0, 2.
TEST(Results, RankingIsSmallestRatioFirstAndFullyDetermined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::map<unsigned, double> ratios;
    std::vector<unsigned> expected;
  };
  const Case cases[] = {
      {{{0, 0.8}, {1, 0.2}, {2, 0.5}}, {1, 2, 0}},
      {{{0, nan}, {1, 0.9}, {2, nan}, {3, inf}, {4, 0.1}}, {4, 1, 3, 0, 2}},  // undefined ratios last
      {{{0, 0.5}, {1, 0.5}, {2, 0.1}, {3, 0.5}}, {2, 0, 1, 3}},               // ties keep ascending id
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rank_candidates(c.ratios), c.expected);
}

TEST(Results, MatrixText) {
  // Values chosen for six significant digits: 1234567 becomes 1.23457e+06 and 1.0 / 3 becomes
  // 0.333333.
  const distance_matrix dist{
      {0, {{0, 0.5}, {1, 1e-7}, {2, 2}}}, {1, {{0, 1.0 / 3}, {1, 0}, {2, 1234567}}}, {2, {{0, 3}, {1, 4}, {2, 5}}}};
  std::ostringstream out;
  write_matrix(out, dist);
  EXPECT_EQ(out.str(), "0.5 1e-07 2\n0.333333 0 1.23457e+06\n3 4 5\n");
}

}  // namespace
