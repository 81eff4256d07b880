// String helpers, the progress bar, the message line, the fatal exit and seeds.
#include "util/scc_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/rng.hpp"

namespace {

using ::testing::HasSubstr;

// Runs tables of inputs through the text helpers, compares captured console output character by
// character, and checks calls that end the process in child processes. The seed tests work on
// process-wide state: a base seed stays in force until it is cleared, so the test that sets one
// also clears it. The statistical test seeds its generators with fixed numbers, which gives it the
// same outcome on every run.
TEST(SccUtil, Trim) {
  struct Case {
    const char* text;
    const char* chars;
    const char* expected;
  };
  // The second text is a set of characters, not a sequence: "+-" strips "-+" as well. Only the
  // ends are trimmed, so the inner x of "xxaxbxx" stays.
  const Case cases[] = {
      {"  a b  ", " ", "a b"}, {"   ", " ", ""},     {"", " ", ""},
      {"xxaxbxx", "x", "axb"}, {"-+a+-", "+-", "a"}, {"abc", "", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(SCC_UTIL__::trim(c.text, c.chars), c.expected) << '"' << c.text << '"';
}

TEST(SccUtil, ReplaceStringInPlace) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // The search has to resume behind the inserted text: with "a" -> "aa" it would otherwise find a
  // new "a" each time and never end.
  const Case cases[] = {
      {"x.y.z", ".", "..", "x..y..z"}, {"aaa", "a", "aa", "aaaaaa"},  // inserted text is never rescanned
      {"abcabc", "bc", "", "aa"},      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},  // an empty search text changes nothing
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    SCC_UTIL__::ReplaceStringInPlace(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
  }
}

TEST(SccUtil, RemoveSubstrs) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* expected;
    bool removed;
  };
  // Taking the inner "ab" out of "aabb" leaves another "ab"; a single pass would stop there.
  const Case cases[] = {
      {"aabb", "ab", "", true},  // removals create new occurrences, which go too
      {"abc", "x", "abc", false},
      {"xaxbx", "x", "ab", true},
      {"abc", "", "abc", false},  // an empty pattern removes nothing
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(SCC_UTIL__::removeSubstrs(text, c.pattern), c.removed) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(SccUtil, RemoveWhiteSpace) {
  std::string text = "a b\tc\n\v\f\rd";
  // The result is returned and also written back to the argument, so both are checked.
  EXPECT_EQ(SCC_UTIL__::removeSubstrs__(text), "abcd");
  EXPECT_EQ(text, "abcd");
}

TEST(SccUtil, IsOnlyDouble) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Leading white space is accepted, but the number must reach the end of the text: even one
  // trailing blank fails. Infinity, NaN and hexadecimal floats count as numbers.
  const Case cases[] = {
      {"1e5", true}, {"-2.5", true}, {" 3", true},   {"inf", true},    {"nan", true}, {"0x1p3", true},
      {"3 ", false}, {"", false},    {"abc", false}, {"1.2.3", false}, {" ", false},  {"5abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SCC_UTIL__::isOnlyDouble(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_FALSE(SCC_UTIL__::isOnlyDouble(nullptr));
}

TEST(SccUtil, ProgressBar) {
  struct Case {
    float fraction;
    std::string cells;
    std::string percent;
  };
  // The bar has 40 cells, and the ">" takes one of them: 11 + 1 + 28 = 40. At 1.0 the "=" fill
  // them all and leave no room for it. Outside 0..1 the bar stays 40 cells wide while the
  // percentage is printed unclamped.
  const Case cases[] = {
      // 0.29f is slightly below 0.29: 11.6 cells -> 11 "=", and 28.99... -> 28 %.
      {0.29f, std::string(11, '=') + ">" + std::string(28, ' '), "28"},
      {1.0f, std::string(40, '='), "100"},
      {0.0f, ">" + std::string(39, ' '), "0"},
      {1.5f, std::string(40, '='), "150"},
      {-0.5f, std::string(40, ' '), "-50"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    SCC_UTIL__::print_status(c.fraction);
    const std::string out = testing::internal::GetCapturedStdout();
    // The carriage return without a line feed makes the next status overwrite this one.
    EXPECT_EQ(out, "\x1b[0;32;40m[" + c.cells + "] " + c.percent + " %\r\x1b[0m") << c.fraction;
  }
}

TEST(SccUtil, MessageWithoutErrorReturns) {
  testing::internal::CaptureStdout();
  // The printed line contains ERROR, yet the call returns, so a search for that word anywhere in
  // the upper-cased text would break this case.
  SCC_UTIL__::_MESSAGE("an error remark", "void f()");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AN ERROR REMARK in function void f()\n");
}

TEST(SccUtilDeathTest, MessageWithErrorEndsTheProcessWithStatusZero) {
  // The status is 0 even for an error, so it must be given explicitly; the empty pattern accepts
  // any text on stderr.
  EXPECT_EXIT(SCC_UTIL__::_MESSAGE("ERROR not enough variables", "int g(int)"), testing::ExitedWithCode(0), "");
  // The death test's standard output is not captured; check the text in a child that writes it to stderr.
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        std::atexit([] { std::fputs(testing::internal::GetCapturedStdout().c_str(), stderr); });
        SCC_UTIL__::_MESSAGE("ERROR not enough variables", "int g(int)");
      },
      testing::ExitedWithCode(0), "^ERROR NOT ENOUGH VARIABLES in function int g\\(int\\)\n$");
}

TEST(SccUtilDeathTest, ErrorReportsTheSystemErrorAndEndsWithStatusOne) {
  // errno is set inside the child, directly before the call, because other library calls could
  // change it.
  EXPECT_EXIT(
      {
        errno = ENOENT;
        error("opening socket");
      },
      testing::ExitedWithCode(1), "opening socket: No such file or directory");
}

TEST(RandomSeed, NoRepeatsAcrossTwoThreads) {
  constexpr int kPerThread = 100000;
  std::vector<unsigned> a(kPerThread), b(kPerThread);
  std::thread ta([&a] {
    for (auto& s : a) s = random_seed();
  });
  std::thread tb([&b] {
    for (auto& s : b) s = random_seed();
  });
  ta.join();
  tb.join();
  std::unordered_set<unsigned> seen(a.begin(), a.end());
  seen.insert(b.begin(), b.end());
  // Independent 32-bit draws would fail here: 200000 values form about 2 * 10^10 pairs, and
  // divided by 2^32 that makes between 4 and 5 expected repeats. The seeds must therefore be
  // distinct by construction, across threads too.
  EXPECT_EQ(seen.size(), 2U * kPerThread);
  EXPECT_EQ(seen.count(0U), 0U);
}

TEST(RandomSeed, BaseSeedMakesTheSequenceRepeat) {
  auto draw = [] {
    std::vector<unsigned> seeds(1000);
    for (auto& s : seeds) s = random_seed();
    return seeds;
  };
  set_random_base_seed(42);
  EXPECT_TRUE(random_base_seed_is_set());
  const auto first = draw();
  // Setting the same base again restarts the sequence; without this call the next 1000 seeds would
  // continue it.
  set_random_base_seed(42);
  EXPECT_EQ(draw(), first);
  set_random_base_seed(43);
  EXPECT_NE(draw(), first);
  clear_random_base_seed();
  EXPECT_FALSE(random_base_seed_is_set());
  EXPECT_NE(draw(), first);
}

TEST(RandomSeed, DerivedSeedsDependOnEveryPosition) {
  const unsigned s = derive_seed(7, 1, 2, 3);
  EXPECT_EQ(derive_seed(7, 1, 2, 3), s);
  EXPECT_NE(derive_seed(8, 1, 2, 3), s);
  // Swapping 1 and 2 must change the seed, which a plain sum of the arguments would not do.
  EXPECT_NE(derive_seed(7, 2, 1, 3), s);
  EXPECT_NE(derive_seed(7, 1, 2, 4), s);
  EXPECT_NE(derive_seed(0, 0, 0, 0), 0U);
}

TEST(GslGenerator, SameSeedSameDraws) {
  symdyn::gsl_generator a(12345), b(12345);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.uniform_int(7), b.uniform_int(7));
  EXPECT_EQ(global_seed, 1);
}

// Digits cut from generator outputs must be uniform and independent: the
// counts of single digits and of consecutive pairs pass a chi-square test
// (limit: mean + 5 standard deviations of the chi-square statistic).
TEST(UniformDigits, SingleDigitsAndPairsAreUniform) {
  for (const std::uint32_t n : {2U, 3U, 5U, 6U, 10U, 300U}) {
    symdyn::gsl_generator g(1000 + n);
    std::vector<std::uint32_t> draws(200000);
    symdyn::with_uniform_digits(g.get(), n, [&](auto& draw) {
      for (auto& d : draws) d = draw();
    });
    auto chi_square = [](const std::vector<double>& counts, double expected) {
      double chi = 0;
      for (double c : counts) chi += (c - expected) * (c - expected) / expected;
      // A chi-square statistic has mean dof and variance 2 * dof. For the single digits with n =
      // 10, dof is 9 and the limit 9 + 5 * sqrt(18), about 30.2.
      const double dof = static_cast<double>(counts.size() - 1);
      return std::make_pair(chi, dof + 5 * std::sqrt(2 * dof));
    };
    std::vector<double> singles(n, 0), pairs(static_cast<std::size_t>(n) * n, 0);
    for (std::size_t i = 0; i < draws.size(); ++i) {
      // ASSERT and not EXPECT: a digit of n or more would index past the end of the count vectors
      // below.
      ASSERT_LT(draws[i], n);
      singles[draws[i]] += 1;
      // Only odd positions close a pair, so the 100000 pairs share no digit; overlapping pairs
      // would not be independent and the limit would not hold. With n = 10 the pair (3, 7) is
      // counted in cell 37.
      if (i % 2 == 1) pairs[static_cast<std::size_t>(draws[i - 1]) * n + draws[i]] += 1;
    }
    const auto [single_chi, single_limit] = chi_square(singles, draws.size() / static_cast<double>(n));
    EXPECT_LT(single_chi, single_limit) << n;
    // With n = 300 there are 90000 cells for 100000 pairs, about 1.1 per cell, too few for the
    // chi-square approximation. With n = 10 each cell expects 1000.
    if (n <= 10) {
      const auto [pair_chi, pair_limit] = chi_square(pairs, draws.size() / 2.0 / (n * n));
      EXPECT_LT(pair_chi, pair_limit) << n;
    }
  }
  symdyn::gsl_generator g(5);
  // The smallest range: with n = 1 the only possible digit is 0.
  symdyn::with_uniform_digits(g.get(), 1, [](auto& draw) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(draw(), 0U);
  });
}

}  // namespace
