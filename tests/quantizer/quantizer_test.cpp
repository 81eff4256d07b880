// The Quantizer's partition search, symbol rule and fitting.
#include "quantizer/quantizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Data = std::vector<std::vector<double>>;
using LevelSets = std::vector<std::vector<double>>;
using Partitions = std::map<std::uint32_t, std::pair<bool, std::vector<double>>>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Every series its own label; two repetitions keep the scoring cheap.
Quantizer make(Data data, double epsilon, const LevelSets& levels, bool verbose, std::ostream& out) {
  std::vector<std::int32_t> labels(data.size());
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int32_t>(i);
  return Quantizer(std::move(data), std::move(labels), epsilon, levels, 1.0, 0, verbose, 8, 2, out);
}

TEST(Quantizer, StoresItsInputsAndPartitionsAtConstruction) {
  std::ostringstream out;
  const Quantizer q(Data{{1, 2}, {3, 4}}, {5, -6}, 0.01, LevelSets{{0.5}}, 1.0, 2, true, 8, 20, out);
  EXPECT_EQ(q.data, (Data{{1, 2}, {3, 4}}));
  EXPECT_EQ(q.labels, (std::vector<std::int32_t>{5, -6}));
  EXPECT_EQ(q.epsilon, 0.01);
  EXPECT_EQ(q.norm_depth, 8u);
  EXPECT_EQ(q.repeats, 20u);
  EXPECT_EQ(q.partitions, (Partitions{{0, {true, {3}}}}));
  // Series {1, 2} never reaches the symbol above the cut 3: scored invalid.
  ASSERT_EQ(q.statistics.size(), 1u);
  EXPECT_FALSE(q.statistics.at(0).first);
  EXPECT_EQ(out.str(), "");
}

TEST(Quantizer, PartitionKeysFollowTheLevelSets) {
  struct Case {
    const char* name;
    Data data;
    double epsilon;
    LevelSets levels;
    bool verbose;
    Partitions expected;
    std::string printed;
  };
  const Case cases[] = {
      // Grouped, values 1 ... 4 (fractions .25 .5 .75): (0.5) and (0.45)
      // both pick boundary 1 (cut 3), so key 1 repeats key 0; (0.9 0.95)
      // gives no partition and no entry; (0.2) picks boundary 0 (cut 2).
      {"repeated cuts",
       {{1, 2}, {3, 4}},
       0.01,
       {{0.5}, {0.45}, {0.9, 0.95}, {0.2}, {0.9, 0.95}},
       false,
       // Key 2 gives no partition; scoring fills it in as invalid because key 3 follows.
       {{0, {true, {3}}}, {1, {false, {}}}, {2, {false, {}}}, {3, {true, {2}}}},
       ""},
      // Plain quantiles of 0 ... 10: positions 2.5, 5, 7.5.
      {"quantiles",
       {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}},
       -1,
       {{0.25, 0.5, 0.75}},
       true,
       {{0, {true, {2.5, 5, 7.5}}}},
       ""},
      // 60 % zeros: the quantiles at 0.25 and 0.5 are both 0; the grouped
      // fallback (groups 0 x6, 1, 2, 3, 4) puts both levels below boundary 0
      // and finds nothing.
      {"fallback fails",
       {{0, 0, 0, 1, 2}, {0, 0, 0, 3, 4}},
       -1,
       {{0.25, 0.5}},
       true,
       {},
       "Data has to grouped to find partition!\n"},
      // Sorted -2 -1 0 0 0 0 0 0 1 2: quantiles at 0.3 and 0.6 are both 0.
      // Groups -2, -1, 0 x6, 1, 2 (fractions .1 .2 .8 .9); both levels lie
      // between boundaries 1 and 2: [1] -> [1 2]; cuts at positions 2 and 8.
      {"fallback finds",
       {{-2, 0, 0, 1}, {0, 0, -1, 0, 2, 0}},
       -1,
       {{0.3, 0.6}},
       true,
       {{0, {true, {0, 1}}}},
       "Data has to grouped to find partition!\n"},
      {"fallback, quiet", {{-2, 0, 0, 1}, {0, 0, -1, 0, 2, 0}}, -1, {{0.3, 0.6}}, false, {{0, {true, {0, 1}}}}, ""},
      // Non-finite values stay out of the pool: the quantile at 0.25 of
      // 1 2 3 4 is at position 0.75, 1.75.
      {"non-finite values", {{nan, 1, 2, inf}, {3, -inf, 4}}, -1, {{0.25}}, false, {{0, {true, {1.75}}}}, ""},
      {"no level vectors", {{1, 2}}, -1, {}, false, {}, ""},
      // 17 symbols on data that needs grouping: beyond what the grouped
      // search supports, so no partition instead of an error.
      {"grouped fallback beyond its size",
       {{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
       -1,
       {{0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8}},
       true,
       {},
       "Data has to grouped to find partition!\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    const Quantizer q = make(c.data, c.epsilon, c.levels, c.verbose, out);
    EXPECT_EQ(q.partitions, c.expected) << c.name;
    EXPECT_EQ(out.str(), c.printed) << c.name;
  }
}

TEST(Quantizer, GetSymbolCountsTheCutsReached) {
  const std::vector<double> cuts = {1.0, 2.0};
  struct Case {
    double x;
    std::vector<double> cuts;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0.5, cuts, 0}, {0.999999, cuts, 0}, {1.0, cuts, 1},  {1.5, cuts, 1}, {1.999999, cuts, 1},
      {2.0, cuts, 2}, {7, cuts, 2},        {-inf, cuts, 0}, {inf, cuts, 2}, {nan, cuts, 0},
      {-5, {}, 0},    {5, {}, 0},          {3, {3}, 1},     {nan, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quantizer::_get_symbol(c.x, c.cuts), symbol(c.expected)) << c.x << " with " << c.cuts.size();
  }
}

TEST(Quantizer, FitNeedsEverySymbolInEverySeries) {
  using Words = std::vector<word>;
  struct Case {
    const char* name;
    Data data;
    std::vector<double> cuts;
    bool ok;
    Words expected;
  };
  const Case cases[] = {
      {"all used", {{0, 1, 2}, {2, 1.5, 0.5, 0}}, {1, 2}, true, {{0, 1, 2}, {2, 1, 0, 0}}},
      // The second series never reaches 2, the top symbol.
      {"top symbol missing", {{0, 1, 2}, {0, 1, 1.5}, {2, 1, 0}}, {1, 2}, false, {}},
      {"bottom symbol missing", {{1, 2}, {0, 1, 2}}, {1, 2}, false, {}},
      {"empty series", {{0, 1, 2}, {}}, {1, 2}, false, {}},
      {"no cuts", {{4, 5}, {6}}, {}, true, {{0, 0}, {0}}},
      {"empty dataset", {}, {1, 2}, true, {}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    const Quantizer q = make(c.data, -1, {}, false, out);
    const auto [ok, sequences] = q._fit(c.cuts);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(sequences, c.expected) << c.name;
  }
}

// The draw mode hands each candidate's sample over instead of scoring it: the
// same positions a scored run samples under the same seed, their symbols as
// _fit gives them, the labels, the alphabet and a pair seed; the means stay
// undefined and no matrix is made.
TEST(Quantizer, DrawModeHandsOverTheSampleAScoredRunWouldScore) {
  const Data data{{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {0, 5, 1, 4, 2, 3}, {3, 3, 0, 5, 1, 4}};
  const std::vector<std::int32_t> labels{0, 0, 1, 1};
  std::ostringstream out;
  const auto build = [&](Quantizer::mode mode) {
    return Quantizer(data, labels, -1, LevelSets{{0.5}, {1.0 / 3, 2.0 / 3}}, 0.5, 2, false, 4, 2, out, 17, {}, true,
                     mode);
  };
  const Quantizer scored = build(Quantizer::mode::score);
  const Quantizer drawn = build(Quantizer::mode::draw);
  ASSERT_EQ(drawn.statistics.size(), scored.statistics.size());
  for (const auto& [key, entry] : drawn.statistics) {
    SCOPED_TRACE(key);
    const auto& other = scored.statistics.at(key);
    ASSERT_EQ(entry.first, other.first);
    if (!entry.first) continue;
    const auto& st = entry.second;
    EXPECT_TRUE(std::isnan(st.sae) && std::isnan(st.discr));
    EXPECT_TRUE(st.dist.empty());
    EXPECT_FALSE(other.second.dist.empty());
    EXPECT_EQ(st.sample, other.second.sample);
    const auto& cuts = drawn.partitions.at(key).second;
    EXPECT_EQ(st.drawn.alphabet, cuts.size() + 1);
    EXPECT_TRUE(st.drawn.seed.has_value());
    const auto fitted = drawn._fit(cuts).second;
    ASSERT_EQ(st.drawn.symbols.size(), st.sample.size());
    for (std::size_t r = 0; r < st.sample.size(); ++r) {
      EXPECT_EQ(st.drawn.labels[r], labels[st.sample[r]]);
      ASSERT_EQ(st.drawn.symbols[r].size(), fitted[st.sample[r]].size());
      for (std::size_t t = 0; t < st.drawn.symbols[r].size(); ++t) {
        EXPECT_EQ(st.drawn.symbols[r][t], fitted[st.sample[r]][t].value);
      }
    }
  }
}

}  // namespace
