// Tests of the value scanning shared by the readers.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "readers/text_scan.hpp"

namespace {

// Real values read by the line cursor agree bit for bit with std::from_chars,
// over random decimal texts of 1 to 20 digits with and without a point, a
// sign and an exponent (fixed seed).
TEST(TextScan, RealValuesMatchFromChars) {
  std::mt19937 gen(5);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (gen() % 3 == 0) text += "-";
    const int digits = 1 + static_cast<int>(gen() % 20);
    const int point = static_cast<int>(gen() % (digits + 2)) - 1;  // -1: none
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + gen() % 10);
    }
    if (gen() % 5 == 0) text += "e" + std::to_string(static_cast<int>(gen() % 40) - 20);
    double expected = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const std::string line = text + " x";
    symdyn::line_cursor c(line);
    double got = 0.0;
    ASSERT_TRUE(c.real(got)) << text;
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
    ASSERT_FALSE(c.real(got)) << text;  // then the "x" is not a number
  }
}

TEST(TextScan, ValuesStopWhereStreamExtractionStops) {
  struct Case {
    const char* text;
    int naturals;  // how many unsigned values read before the first failure
    int reals;     // how many real values
  };
  const Case cases[] = {
      {"1 2 3", 3, 3}, {"+1 -2 3", 1, 3}, {"1.5 2", 1, 2},      {"inf 1", 0, 0}, {"nan", 0, 0},  {"4294967296", 0, 1},
      {"1e3 5", 1, 2}, {"  \t", 0, 0},    {".5 -.5 +.5", 0, 3}, {"+-1", 0, 0},   {"7x 8", 1, 1},
  };
  for (const Case& c : cases) {
    symdyn::line_cursor n(c.text);
    int count = 0;
    for (std::uint32_t v = 0; n.natural(v);) ++count;
    EXPECT_EQ(count, c.naturals) << c.text;
    symdyn::line_cursor r(c.text);
    count = 0;
    for (double x = 0; r.real(x);) ++count;
    EXPECT_EQ(count, c.reals) << c.text;
  }
  EXPECT_EQ(symdyn::token_to_long("12ab"), 12);
  EXPECT_EQ(symdyn::token_to_long("x"), 0);
  EXPECT_EQ(symdyn::token_to_long("-7"), -7);
  EXPECT_EQ(symdyn::token_to_long("99999999999999999999"), LONG_MAX);
}

}  // namespace
