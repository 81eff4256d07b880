// The recipe of one candidate: names read back byte for byte, malformed names
// refused where they stop making sense, the bin rule against the quantizer's,
// and what becomes of series that end empty or cannot be normalized.
#include "quantizer/partition_recipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quantizer/quantizer.hpp"

namespace {

using symdyn::partition_recipe;
using symdyn::recipe_name;
using symdyn::recipe_parse_error;
using symdyn::recipe_prefix;
using symdyn::series_status;
using ::testing::HasSubstr;

std::vector<std::uint32_t> values_of(const std::vector<symbol>& s) {
  std::vector<std::uint32_t> v;
  for (const symbol x : s) v.push_back(x.value);
  return v;
}

// Names as the search builds them, from values of every magnitude the data
// can hold: tiny ones that print as (-)0.000000, long fractions, values
// beyond 2^53 and the full-length "%f" form of 1e300.
// Names built by hand from a band, a differencing count and cut points.
TEST(PartitionRecipe, CandidateNames) {
  EXPECT_EQ(recipe_prefix(std::nullopt, 0, false), "D0N0");
  EXPECT_EQ(recipe_prefix(std::nullopt, 1, true), "D1N1");
  const std::string prefix = recipe_prefix(std::make_pair(-0.125, 0.375), 1, false);
  EXPECT_EQ(prefix, "R[-0.125000 0.375000]D1N0");
  EXPECT_EQ(recipe_name(prefix, {-0.03125, 0.44}), "R[-0.125000 0.375000]D1N0[-0.031250 0.440000]");
  EXPECT_EQ(recipe_name("D0N0", {}), "D0N0[]");
}

TEST(PartitionRecipe, NamesReadBackByteForByte) {
  const double big = std::numeric_limits<double>::max() / 2;
  std::vector<std::vector<double>> value_sets = {
      {0.0},
      {-0.0, 1e-7},
      {-1e-7, 0.0000005, 0.0000015},
      {-0.0572507125, 0.00414876},
      {-9876543210.123456789, 123456.7890125, 9007199254740993.0},
      {1e15 + 0.3, 1e300, 7e300},
      {-big, big},
  };
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> exponent(-9, 300), mantissa(-1, 1);
  for (int n = 0; n < 300; ++n) {
    std::vector<double> v(1 + n % 5);
    for (double& x : v) x = mantissa(gen) * std::pow(10.0, exponent(gen));
    std::sort(v.begin(), v.end());
    value_sets.push_back(v);
  }
  for (const auto& v : value_sets) {
    for (const bool banded : {false, true}) {
      std::optional<std::pair<double, double>> band;
      if (banded) band = std::make_pair(v.front(), v.back());
      const std::string name = recipe_name(recipe_prefix(band, banded ? 1 : 0, banded), v);
      const partition_recipe r = partition_recipe::parse(name);
      EXPECT_EQ(r.name(), name);
      ASSERT_EQ(r.cuts.size(), v.size()) << name;
      EXPECT_EQ(r.band.has_value(), banded) << name;
      EXPECT_EQ(r.passes, banded ? 1U : 0U) << name;
      EXPECT_EQ(r.normalized, banded) << name;
      for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(r.cuts[i], std::stod(symdyn::fixed_text(v[i]))) << name;
    }
  }
  const auto r = partition_recipe::parse("R[-0.057251 0.004149]D12N1[-0.634966 0.673421]");
  EXPECT_EQ(r.band, std::make_pair(-0.057251, 0.004149));
  EXPECT_EQ(r.passes, 12U);
  EXPECT_EQ(r.cuts, (std::vector<double>{-0.634966, 0.673421}));
  EXPECT_EQ(r.alphabet_size(), 3U);
}

TEST(PartitionRecipe, MalformedNamesAreRefusedWhereTheyStop) {
  struct Case {
    std::string text;
    std::size_t offset;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", 0, "'D'"},
      {"X0N0[0.500000]", 0, "'D'"},
      {"R(0.100000 0.200000)D0N0[0.500000]", 1, "'['"},
      {"R[0.100000]D0N0[0.500000]", 10, "one space"},
      {"R[0.200000 0.100000]D0N0[0.500000]", 2, "lower bound"},
      {"D01N0[0.500000]", 1, "leading zeros"},
      {"D4294967296N0[0.500000]", 1, "at most 64 differencing passes"},
      {"D4294967295N0[0.500000]", 1, "at most 64 differencing passes"},
      {"R[0.100000 0.200000]D65N0[0.500000]", 21, "at most 64 differencing passes"},
      {"DN0[0.500000]", 1, "differencing passes"},
      {"D0N2[0.500000]", 3, "'0' or '1'"},
      {"D0N0", 4, "'['"},
      {"D0N0[]", 5, "at least one cut"},
      {"D0N0[0.5]", 7, "six digits"},
      {"D0N0[0.5000000]", 7, "six digits"},
      {"D0N0[+0.500000]", 5, "%f form"},
      {"D0N0[00.500000]", 5, "leading zeros"},
      {"D0N0[1e5]", 6, "%f form"},
      {"D0N0[nan]", 5, "%f form"},
      {"D0N0[0.500000 0.400000]", 14, "ascending"},
      {"D0N0[0.500000  0.600000]", 14, "%f form"},
      {"D0N0[0.500000", 13, "one space before the next cut, or ']'"},
      {"D0N0[0.500000]x", 14, "end of the name"},
      {"D0N0[12345678901234567890.000001]", 5, "nearest double prints as 12345678901234567168.000000"},
  };
  for (const auto& c : cases) {
    try {
      (void)partition_recipe::parse(c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const recipe_parse_error& e) {
      EXPECT_EQ(e.offset, c.offset) << c.text << ": " << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.expected)) << c.text;
      EXPECT_THAT(e.what(), HasSubstr("'" + c.text + "'"));
      EXPECT_THAT(e.what(), HasSubstr("at offset " + std::to_string(c.offset)));
    }
  }
}

// The fast counting forms (1 to 4 cuts) and the binary search (more) give the
// quantizer's symbol for every value: below, on and above each cut, equal
// neighbouring cuts (two cuts that print alike), infinities and NaN.
TEST(PartitionRecipe, BinRuleIsTheQuantizers) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-3, 3);
  for (std::size_t m = 1; m <= 9; ++m) {
    partition_recipe r;
    for (std::size_t j = 0; j < m; ++j) r.cuts.push_back(u(gen));
    std::sort(r.cuts.begin(), r.cuts.end());
    if (m > 2) r.cuts[1] = r.cuts[2];
    std::vector<double> x = {std::nan(""), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity()};
    for (const double c : r.cuts) x.insert(x.end(), {c, std::nextafter(c, -10.0), std::nextafter(c, 10.0)});
    for (int i = 0; i < 200; ++i) x.push_back(u(gen));
    std::vector<symbol> got(x.size());
    r.bin(x.data(), x.size(), got.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(got[i].value, Quantizer::_get_symbol(x[i], r.cuts).value) << m << " cuts, value " << x[i];
    }
  }
}

TEST(PartitionRecipe, ApplyPreparesAndTellsWhatBecameOfEachSeries) {
  struct Case {
    const char* name;
    std::vector<double> series;
    std::vector<std::uint32_t> symbols;
    series_status status;
  };
  const std::vector<Case> cases = {
      {"D0N0[0.500000]", {0.2, 0.5, 0.7}, {0, 1, 1}, series_status::ok},
      {"D0N0[0.500000]", {}, {}, series_status::empty},
      {"D1N0[0.000000]", {3}, {}, series_status::empty},
      {"D2N0[0.000000]", {1, 4, 9, 16}, {1, 1}, series_status::ok},
      // One value, or all values equal: all zeros, as the search leaves them.
      {"D0N1[0.000000]", {4}, {1}, series_status::not_normalizable},
      {"D0N1[0.100000]", {2, 2, 2}, {0, 0, 0}, series_status::not_normalizable},
      {"D0N1[-0.500000 0.500000]", {1, 2, 3}, {0, 1, 2}, series_status::ok},
      // [0, 1) removed: nothing left, or (3, 1, 7) -> (-2, 6) -> (-0.71, 0.71).
      {"R[0.000000 1.000000]D0N0[5.000000]", {0.5, 0.2, 0}, {}, series_status::empty},
      {"R[0.000000 1.000000]D1N1[0.000000]", {0, 3, 0.5, 1, 7}, {0, 1}, series_status::ok},
  };
  std::vector<std::vector<double>> all;
  for (const auto& c : cases) {
    const auto r = partition_recipe::parse(c.name);
    const auto got = r.apply(c.series);
    EXPECT_EQ(values_of(got.symbols), c.symbols) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    all.push_back(c.series);
  }
  // The list form is the single form on each series.
  const auto r = partition_recipe::parse("R[0.000000 1.000000]D1N1[0.000000]");
  const auto many = r.apply(all);
  ASSERT_EQ(many.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(values_of(many[i].symbols), values_of(r.apply(all[i]).symbols));
    EXPECT_EQ(many[i].status, r.apply(all[i]).status);
  }
  EXPECT_STREQ(symdyn::to_string(series_status::not_normalizable), "not normalizable");
}

}  // namespace
