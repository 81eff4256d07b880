// Count-map conversions, distances and the tolerant comparator.
#include "symbolic/stochastic.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using counts = std::map<symbol, unsigned>;

TEST(Stochastic, MkStochastic) {
  struct Case {
    counts in;
    std::vector<double> expected;
  };
  const float third = 1.0f / 3.0f;
  const Case cases[] = {
      {{{1, 2}, {3, 2}}, {0, 0.5, 0, 0.5}},
      {{{0, 0}}, {0}},
      {{}, {}},
      // Single precision: count * (1 / total) in float, widened.
      {{{0, 1}, {1, 2}}, {static_cast<double>(third), static_cast<double>(2.0f * third)}},
  };
  for (const auto& c : cases) EXPECT_EQ(mk_stochastic(c.in), c.expected);

  std::map<word, std::vector<double>> out{{word{symbol(1)}, {1.0}}};
  mk_stochastic(std::map<word, counts>{{word{symbol(0)}, {{0, 1}, {1, 1}}}}, out);
  EXPECT_EQ(out, (std::map<word, std::vector<double>>{{word{symbol(0)}, {0.5, 0.5}}, {word{symbol(1)}, {1.0}}}));
}

TEST(Stochastic, DistancesAndEntropy) {
  EXPECT_EQ(l2dev({{0, 1}}, {{0, 1}, {1, 1}}), -1.0);
  // [1/2, 1/2] against [3/4, 1/4].
  EXPECT_DOUBLE_EQ(l2dev({{0, 1}, {1, 1}}, {{0, 3}, {1, 1}}), 0.125);
  EXPECT_TRUE(zero({}));
  EXPECT_TRUE(zero({{0, 0}, {1, 0}}));
  EXPECT_FALSE(zero({{0, 0}, {1, 2}}));

  struct Case {
    std::vector<double> p;
    double bits;
  };
  const Case entropies[] = {{{}, 0.0}, {{0.5, 0.5}, 1.0}, {{1.0, 0.0}, 0.0}, {{0.25, 0.25, 0.5}, 1.5}};
  for (const auto& c : entropies) EXPECT_DOUBLE_EQ(dist_entropy(c.p), c.bits);

  EXPECT_EQ(vec_distance({0.1, 0.2}, {0.1, 0.2, 0.3}), 100.0);
  EXPECT_EQ(vec_distance({}, {}), 0.0);
  EXPECT_DOUBLE_EQ(vec_distance({0.1, 0.5}, {0.3, 0.4}), 0.2);
}

TEST(Stochastic, EpsCompare) {
  struct Case {
    double eps;
    std::vector<double> x;
    std::vector<double> y;
    bool less;
  };
  const Case cases[] = {
      {0.1, {0.5, 0.5}, {0.52, 0.48}, false},  // within eps: equivalent
      {0.1, {0.52, 0.48}, {0.5, 0.5}, false},
      {0.1, {0.2, 0.8}, {0.5, 0.5}, true},
      {0.1, {0.5, 0.5}, {0.2, 0.8}, false},
      {0.0, {0.5, 0.5}, {0.5, 0.5}, false},
      // y reads 0 beyond its end: distance 0.5 over x's length, then y first.
      {0.1, {0.5, 0.5}, {0.5}, false},
      {0.1, {0.5}, {0.5, 0.5}, false},  // distance 0 over x's one entry
  };
  for (const auto& c : cases) EXPECT_EQ(eps_compare_(c.eps)(c.x, c.y), c.less);

  // As a map order, a vector within eps of a key joins that key.
  std::map<std::vector<double>, int, eps_compare_> groups(eps_compare_(0.1));
  groups[{0.5, 0.5}] += 1;
  groups[{0.52, 0.48}] += 1;
  groups[{0.2, 0.8}] += 1;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first, (std::vector<double>{0.2, 0.8}));
  EXPECT_EQ((std::next(groups.begin())->second), 2);
}

}  // namespace
