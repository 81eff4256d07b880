// Level sets, bisection, entropies, group counts and grouped partitions.
#include "quantizer/partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Levels = std::vector<double>;
using LevelSets = std::vector<Levels>;

std::string printed(const LevelSets& sets) {
  std::ostringstream out;
  for (const Levels& l : sets) print_vec_with_bracket(l, out);
  return out.str();
}

TEST(GetQuantiles, DefaultSizesGiveTwelveLevelVectors) {
  // Per size k: k vectors at fraction 0.9 (favoured symbol 0 first), k at
  // 0.95, then the uniform one. With p from bisection and q = (1 - p) / (k - 1):
  //   k = 2: p(0.9) = 0.68408203125, p(0.95) = 0.630859375; (p), (q) each.
  //   k = 3: p(0.9) = 0.56233724, q = 0.21883138; p(0.95) = 0.494140625,
  //          q = 0.2529296875; vectors (p, p+q), (q, q+p), (q, 2q).
  const LevelSets sets = get_quantiles(2, 3, 0.9, 1.0, 3);
  ASSERT_EQ(sets.size(), 12u);
  EXPECT_DOUBLE_EQ(sets[0][0], 0.68408203125);
  EXPECT_DOUBLE_EQ(sets[1][0], 0.31591796875);
  EXPECT_DOUBLE_EQ(sets[2][0], 0.630859375);
  EXPECT_DOUBLE_EQ(sets[3][0], 0.369140625);
  EXPECT_DOUBLE_EQ(sets[4][0], 0.5);
  EXPECT_DOUBLE_EQ(sets[11][0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(sets[11][1], 2.0 / 3);
  EXPECT_EQ(printed(sets),
            "[0.6841]\n[0.3159]\n[0.6309]\n[0.3691]\n[0.5000]\n"
            "[0.5623, 0.7812]\n[0.2188, 0.7812]\n[0.2188, 0.4377]\n"
            "[0.4941, 0.7471]\n[0.2529, 0.7471]\n[0.2529, 0.5059]\n"
            "[0.3333, 0.6667]\n");
}

TEST(GetQuantiles, DegenerateSettingsEndAndSkipWhatHasNoPartition) {
  struct Case {
    const char* name;
    LevelSets actual;
    LevelSets expected;
  };
  const Case cases[] = {
      {"low above high", get_quantiles(4, 3, 0.9, 1.0, 3), {}},
      {"no steps", get_quantiles(2, 3, 0.9, 1.0, 0), {}},
      // Sizes 0 and 1 have no partition and contribute nothing.
      {"sizes below 2", get_quantiles(0, 2, 0.9, 1.0, 3), get_quantiles(2, 2, 0.9, 1.0, 3)},
      {"only size 1", get_quantiles(1, 1, 0.9, 1.0, 3), {}},
      // One step uses the first fraction alone.
      {"one step", get_quantiles(2, 2, 0.9, 1.0, 1), {{0.68408203125}, {0.31591796875}}},
      {"one step at 1", get_quantiles(2, 2, 1.0, 0.5, 1), {{0.5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

  // Fractions above 1 have no one-favoured split; they are clamped to 1, so
  // the search ends with the near-uniform share found for 1.
  const LevelSets above = get_quantiles(2, 2, 1.5, 2.0, 2);
  ASSERT_EQ(above.size(), 4u);
  EXPECT_DOUBLE_EQ(above[0][0], bin_search(2, 1.0));
}

TEST(Entropy, OneFavouredEntropyAndBisection) {
  EXPECT_DOUBLE_EQ(highlight_one_entropy(3, 1.0 / 3), std::log(3.0));
  EXPECT_DOUBLE_EQ(highlight_one_entropy(2, 0.5), std::log(2.0));
  EXPECT_EQ(highlight_one_entropy(4, 1.0), 0.0);                   // 0 * ln 0 counts as 0
  EXPECT_DOUBLE_EQ(highlight_one_entropy(3, 0.0), std::log(2.0));  // the two others share everything
  EXPECT_EQ(highlight_one_entropy(1, 1.0), 0.0);

  struct Case {
    std::uint32_t k;
    double x;
    double expected;
  };
  const Case cases[] = {
      {3, 1.0, 0.33854166666666663},  // 1/3 + (2/3) / 2^7: 7 halvings
      {2, 0.9, 0.68408203125},
      {2, 0.95, 0.630859375},
      {1, 0.5, 1.0},  // one symbol takes everything
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(bin_search(c.k, c.x), c.expected) << c.k << " " << c.x;

  // Fractions outside [0, 1] end; below 0 behaves as 0, above 1 as 1.
  EXPECT_EQ(bin_search(2, -0.5), bin_search(2, 0.0));
  EXPECT_EQ(bin_search(3, 7.0), bin_search(3, 1.0));
  EXPECT_LT(highlight_one_entropy(2, bin_search(2, 0.0)), 1e-4);
  EXPECT_LT(bin_search(2, 0.0), 1.0);
}

TEST(Entropy, OfLevelVectorsAndPickedFractions) {
  EXPECT_DOUBLE_EQ(entropy_quantile(Levels{0.5}), std::log(2.0));
  EXPECT_DOUBLE_EQ(entropy_quantile(Levels{1.0 / 3, 2.0 / 3}), std::log(3.0));
  EXPECT_EQ(entropy_quantile(Levels{}), 0.0);
  EXPECT_EQ(entropy_quantile(Levels{1.0}), 0.0);  // a zero share adds nothing

  const Levels f = {0.5, 0.75, 0.875};
  EXPECT_DOUBLE_EQ(entropy_quantile(f, {0}), std::log(2.0));
  EXPECT_EQ(entropy_quantile(f, {}), 0.0);
  // Shares 0.5, 0.375, 0.125.
  EXPECT_DOUBLE_EQ(entropy_quantile(f, {0, 2}),
                   -(0.5 * std::log(0.5) + 0.375 * std::log(0.375) + 0.125 * std::log(0.125)));
}

TEST(GetCounts, GroupsFromEachGroupsFirstValue) {
  struct Case {
    Levels sorted;
    double eps;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {{1.0, 1.004, 1.02, 2.0}, 0.01, {2, 1, 1}},
      {{1.0, 1.004, 1.02, 2.0}, 0.05, {3, 1}},
      // Each group is measured from its first value, not from its last:
      // 0, 0.6 and 1.2 are 0.6 apart, so 1.2 starts a new group.
      {{0, 0.6, 1.2}, 1.0, {2, 1}},
      {{0, 0.5}, 0.5, {2}},  // a value exactly eps away joins the group
      {{1, 1, 2}, 0.0, {2, 1}},
      {{1, 1, 2}, -1.0, {2, 1}},  // a negative eps still joins equal values
      {{}, 0.01, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(get_counts(c.sorted, c.eps), c.expected) << c.eps;
}

TEST(GetCounts, AgreesWithAnOrderedMapUnderEpsilonComp) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (double eps : {-1.0, 0.0, 0.001, 0.01, 0.1}) {
    for (int trial = 0; trial < 20; ++trial) {
      Levels sorted(200);
      for (double& x : sorted) x = std::round(value(gen) * 300) / 300;  // many exact repeats
      std::sort(sorted.begin(), sorted.end());
      std::map<double, std::uint32_t, epsilonComp> groups{epsilonComp(eps)};
      for (double x : sorted) ++groups[x];
      std::vector<std::uint32_t> expected;
      for (const auto& g : groups) expected.push_back(g.second);
      ASSERT_EQ(get_counts(sorted, eps), expected) << eps << " trial " << trial;
    }
  }
}

TEST(GetPartition, ChoosesTheBoundariesClosestInEntropy) {
  struct Case {
    const char* name;
    Levels sorted;
    Levels levels;
    bool found;
    Levels cuts;
  };
  const Case cases[] = {
      // Groups 1 (x3), 2, 3, 4; fractions 0.5, 0.667, 0.833. Level 0.5:
      // below -1, above 0; only [0] is queued; cut = smallest value of group 1.
      {"single level", {1, 1, 1, 2, 3, 4}, {0.5}, true, {2}},
      // Values 1 ... 10, fractions 0.1 ... 0.9. Level 0.25: boundaries 1, 2;
      // level 0.5: 3, 4. Lists [1 3] [1 4] [2 3] [2 4] with shares
      // (.2 .2 .6) (.2 .3 .5) (.3 .1 .6) (.3 .2 .5); target shares
      // (.25 .25 .5). [1 4] and [2 4] tie; the earlier list wins: cuts at
      // positions cum(1) = 2 and cum(4) = 5.
      {"tie keeps the earlier list", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0.25, 0.5}, true, {3, 6}},
      // Values 1 ... 4, fractions .25 .5 .75; levels .3 and .35 share the
      // boundaries 0 and 1: [0] -> [0 1]; [1] cannot grow.
      {"shared boundaries", {1, 2, 3, 4}, {0.3, 0.35}, true, {2, 3}},
      // Both levels lie beyond the last fraction: only [2] starts and
      // nothing can follow it, so the queue empties.
      {"queue empties", {1, 2, 3, 4}, {0.9, 0.95}, false, {}},
      // 2 groups for 3 symbols.
      {"too few groups", {1, 1, 1, 2}, {1.0 / 3, 2.0 / 3}, false, {}},
      {"no values", {}, {0.5}, false, {}},
      {"no levels", {1, 2}, {}, true, {}},
  };
  for (const Case& c : cases) {
    const auto [found, cuts] = get_partition(c.sorted, c.levels, 0.01);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(cuts, c.cuts) << c.name;
  }
}

TEST(GetPartition, RefusesAlphabetsWhoseSearchWouldExplode) {
  Levels sorted;
  for (int i = 0; i < 100; ++i) sorted.push_back(i);
  const LevelSets largest = get_quantiles(max_grouped_alphabet_size, max_grouped_alphabet_size, 1.0, 1.0, 1);
  ASSERT_EQ(largest.size(), 1u);
  const auto [found, cuts] = get_partition(sorted, largest[0], 0.01);
  EXPECT_TRUE(found);
  EXPECT_EQ(cuts.size(), max_grouped_alphabet_size - 1);

  const LevelSets too_large = get_quantiles(17, 17, 1.0, 1.0, 1);
  try {
    get_partition(sorted, too_large[0], 0.01);
    FAIL() << "no length_error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(),
                 "a grouped partition of 17 symbols would search up to 2^16 boundary lists; "
                 "alphabet sizes up to 16 are supported");
  }
}

TEST(PrintVecWithBracket, FourDecimalsBetweenBrackets) {
  struct Case {
    Levels values;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "["},
      {{0.5}, "[0.5000]\n"},
      {{1, -2.25, 1.0 / 3}, "[1.0000, -2.2500, 0.3333]\n"},
      {{1e20}, "[100000000000000000000.0000]\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    print_vec_with_bracket(c.values, out);
    EXPECT_EQ(out.str(), c.expected);
  }
}

}  // namespace
