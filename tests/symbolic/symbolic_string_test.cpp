// Constructors, files, stream operators, word counter and printers of
// symbolic strings.
#include "symbolic/symbolic_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/rng.hpp"
#include "words.hpp"

namespace {

const std::string data_dir = std::string(SYMDYN_TEST_DATA_DIR) + "/symbolic/";

// Greedy match: q counts the symbols of sub found so far and moves on at the first equal symbol,
// which is enough to decide the question. For sub {1, 2} in {1, 1, 2}, q becomes 1 at p = 0, stays
// there at p = 1 and reaches 2 at p = 2. The test on q in the loop condition keeps sub[q] in
// range, and an empty sub is found in any word.
bool is_subsequence(const word& sub, const word& of) {
  std::size_t q = 0;
  for (std::size_t p = 0; p < of.size() && q < sub.size(); ++p) q += (of[p] == sub[q]) ? 1 : 0;
  return q == sub.size();
}

TEST(SymbolicString, Constructors) {
  struct Case {
    const char* name;
    Symbolic_string_ s;
    word sequence;
    std::uint32_t alphabet;
    std::vector<double> partition;
  };
  // Where the alphabet comes from differs by constructor. Symbol and pair input count the distinct
  // symbols, so a missing file gives 0. Value input uses the number of cuts plus one, so a missing
  // file with two cuts still gives 3. The pair constructor leaves partition empty although it
  // takes cuts.
  const Case cases[] = {
      // Three distinct symbols, although 3 itself is not below 3.
      {"counted", Symbolic_string_(W({0, 1, 1, 3})), W({0, 1, 1, 3}), 3, {}},
      {"counted empty", Symbolic_string_(W({})), W({}), 0, {}},
      {"given alphabet", Symbolic_string_(W({1, 1}), 7), W({1, 1}), 7, {}},
      // A value equal to a cut belongs to the bin above it.
      {"values",
       Symbolic_string_(std::vector<double>{0.2, 0.5, 1.0, 1.5, 7.0}, {0.5, 1.5}),
       W({0, 1, 1, 2, 2}),
       3,
       {0.5, 1.5}},
      {"values without cuts", Symbolic_string_(std::vector<double>{-4.0, 9.0}, {}), W({0, 0}), 1, {}},
      // symbols.txt: 2, blank (repeats 2), 5, "  7 trailing text", "abc" (0),
      // blank (repeats 0), -3 and 2^32 (not unsigned 32-bit numbers: 0), and a
      // last line 4294967295 without a line end. Distinct: 0 2 5 7 2^32-1.
      {"symbol file", Symbolic_string_(data_dir + "symbols.txt"), W({2, 2, 5, 7, 0, 0, 0, 0, 4294967295U}), 5, {}},
      // values.txt: 1.0, blank, "abc" (0.0), blank, 1.5, 7.0, 0.2.
      {"value file", Symbolic_string_(data_dir + "values.txt", {0.5, 1.5}), W({1, 1, 0, 0, 2, 2, 0}), 3, {0.5, 1.5}},
      // pairs.txt under cuts [0] and [0], symbol i + j * 1: (-1,-1) 0, (1,-1) 1,
      // (-1,1) 1, (1,1) 2, blank repeats (1,1), "abc" reads (0,0) -> 1 + 1 = 2,
      // "-2 x" reads (-2,0) -> 0 + 1 = 1. Distinct: 0 1 2.
      {"pair file",
       Symbolic_string_(data_dir + "pairs.txt", std::vector<double>{0.0}, std::vector<double>{0.0}),
       W({0, 1, 1, 2, 2, 2, 1}),
       3,
       {}},
      {"missing symbol file", Symbolic_string_(data_dir + "none.txt"), W({}), 0, {}},
      {"missing value file", Symbolic_string_(data_dir + "none.txt", {1.0, 2.0}), W({}), 3, {1.0, 2.0}},
      {"missing pair file",
       Symbolic_string_(data_dir + "none.txt", std::vector<double>{0.0}, std::vector<double>{}),
       W({}),
       0,
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.sequence, c.sequence) << c.name;
    EXPECT_EQ(c.s.alphabet_size, c.alphabet) << c.name;
    EXPECT_EQ(c.s.partition, c.partition) << c.name;
    EXPECT_TRUE(c.s.Phi.empty() && c.s.Datapin.empty() && c.s.sync.empty() && c.s.norm == 0.0) << c.name;
  }
}

TEST(SymbolicString, CopiesAndMovesCarryOnlySequenceAndAlphabet) {
  Symbolic_string_ s(std::vector<double>{0.0, 1.0, 0.0}, {0.5});
  s.gen_Phi(W({0}));
  s.get_norm();
  s.sync = W({1});
  // Without a filled Phi in the source, the emptiness checks below would pass even if copies
  // carried it along.
  ASSERT_FALSE(s.Phi.empty());

  // The expected values follow from the cut 0.5: 0.0 falls below it and 1.0 above, giving 0, 1, 0,
  // and one cut makes an alphabet of 2.
  const auto fresh = [&](const Symbolic_string_& t, const char* how) {
    EXPECT_EQ(t.sequence, W({0, 1, 0})) << how;
    EXPECT_EQ(t.alphabet_size, 2u) << how;
    EXPECT_TRUE(t.Phi.empty() && t.Datapin.empty() && t.sync.empty() && t.partition.empty()) << how;
    EXPECT_EQ(t.norm, 0.0) << how;
  };
  Symbolic_string_ copy(s);
  fresh(copy, "copy");
  // The target starts with another sequence, another alphabet and a computed norm, so assignment
  // must replace or reset what was there, not just leave defaults alone.
  Symbolic_string_ assigned(W({5}), 9);
  assigned.get_norm();
  assigned = s;
  fresh(assigned, "assignment");
  Symbolic_string_ moved_into(W({5}), 9);
  moved_into.get_norm();
  moved_into = std::move(copy);
  fresh(moved_into, "move assignment");
  // assigned has been checked by now and is not read after this move; copy is likewise left alone
  // once moved from.
  Symbolic_string_ moved(std::move(assigned));
  fresh(moved, "move");
}

TEST(SymbolicString, Agreement) {
  struct Case {
    word left;
    word right;
    word expected;
  };
  // Symbols are compared position by position up to the shorter length and kept where equal. In
  // the first case position 0 agrees on 0, position 1 has 1 against 2 and is dropped, position 2
  // agrees on 2, and the fourth symbol has no partner, which leaves {0, 2}.
  const Case cases[] = {
      {W({0, 1, 2, 2}), W({0, 2, 2}), W({0, 2})},
      {W({0, 1, 2, 2}), W({}), W({})},
      {W({}), W({1}), W({})},
      {W({3, 3, 1}), W({3, 3, 1, 0}), W({3, 3, 1})},
  };
  for (const auto& c : cases) {
    const Symbolic_string_ left(c.left, 4);
    const Symbolic_string_ by_word = left + c.right;
    // The right operand gets a different alphabet size, 2, to show that the result takes the left
    // one's 4.
    const Symbolic_string_ by_string = left + Symbolic_string_(c.right, 2);
    EXPECT_EQ(by_word.sequence, c.expected);
    EXPECT_EQ(by_string.sequence, c.expected);
    EXPECT_EQ(by_word.alphabet_size, 4u);
    EXPECT_EQ(by_string.alphabet_size, 4u);
  }
}

TEST(SymbolicString, IncSteps) {
  struct Case {
    std::uint32_t a;
    word from;
    word to;
  };
  // The word counts up in base a with the last symbol moving fastest. From {1, 2, 2} with a = 3
  // the two trailing 2s wrap to 0 and carry into the 1, giving {2, 0, 0}. When every symbol wraps,
  // the word grows by one and restarts at zeros, which for alphabets 1 and 0 happens at each step
  // shown.
  const Case cases[] = {
      {2, W({}), W({0})},        {2, W({1, 1}), W({0, 0, 0})},    {2, W({0, 1}), W({1, 0})}, {3, W({2}), W({0, 0})},
      {3, W({0, 2}), W({1, 0})}, {3, W({1, 2, 2}), W({2, 0, 0})}, {1, W({0}), W({0, 0})},    {0, W({0}), W({0, 0})},
  };
  for (const auto& c : cases) {
    const Symbolic_string_ s(W({}), c.a);
    word w = c.from;
    // inc changes its argument in place and returns a reference to that same word, not a copy.
    EXPECT_EQ(&s.inc(w), &w);
    EXPECT_EQ(w, c.to) << "a = " << c.a;
  }
}

TEST(SymbolicString, IncEnumeratesEachLengthInOrder) {
  const Symbolic_string_ s(W({}), 3);
  std::vector<word> words;
  // The loop ends only because inc lengthens {2, 2} to a word of three symbols.
  for (word w; w.size() <= 2; s.inc(w)) words.push_back(w);
  // The empty word, the 3 words of length 1 and the 9 of length 2.
  ASSERT_EQ(words.size(), 13u);
  EXPECT_EQ(words[1], W({0}));
  EXPECT_EQ(words[4], W({0, 0}));
  EXPECT_EQ(words[12], W({2, 2}));
  // Starting at 5 compares words of length 2 only. Across lengths the enumeration is not
  // lexicographic: {2} comes before {0, 0}.
  for (std::size_t k = 5; k < words.size(); ++k) EXPECT_LT(words[k - 1], words[k]);
}

TEST(SymbolicString, ThinningKeepsAboutOneInA) {
  struct Case {
    std::uint32_t a;
    unsigned long seed;
  };
  const Case cases[] = {{2, 11}, {4, 12}, {7, 13}};
  const std::size_t n = 20000;
  for (const auto& c : cases) {
    const Symbolic_string_ x(uniform_word(n, c.a, c.seed), c.a);
    symdyn::gsl_generator g(c.seed + 100);
    const Symbolic_string_ t = x.thinned(g);
    // The kept count is Binomial(n, 1/a); allow 5 standard deviations.
    const double p = 1.0 / c.a;
    // For a = 2 the mean is 10000 and sd about 70.7, so the count may be off by about 354. The
    // seeds are fixed, so the outcome does not vary between runs.
    const double sd = std::sqrt(n * p * (1 - p));
    EXPECT_NEAR(static_cast<double>(t.sequence.size()), n * p, 5 * sd) << "a = " << c.a;
    EXPECT_TRUE(is_subsequence(t.sequence, x.sequence)) << "a = " << c.a;
    EXPECT_EQ(t.alphabet_size, c.a);
  }
}

TEST(SymbolicString, ThinningIsReproducibleFromTheCallersGenerator) {
  const Symbolic_string_ x(uniform_word(500, 3, 5), 3);
  symdyn::gsl_generator g1(77);
  symdyn::gsl_generator g2(77);
  // One call passes the wrapper and the other what its get() returns; with equal seeds both must
  // consume the same draws.
  EXPECT_EQ(x.thinned(g1).sequence, x.thinned(g2.get()).sequence);
}

// For a = 2 the inverse stream is the complement of one thinned copy.
TEST(SymbolicString, InverseOfBinaryIsComplementOfOneThinnedCopy) {
  const Symbolic_string_ x(uniform_word(5000, 2, 21), 2);
  symdyn::gsl_generator g1(99);
  symdyn::gsl_generator g2(99);
  const Symbolic_string_ inv = x.inverse_stream(g1);
  const Symbolic_string_ copy = x.thinned(g2);
  ASSERT_EQ(inv.sequence.size(), copy.sequence.size());
  // With a = 2 only one copy is drawn, so equally seeded generators thin the same positions and
  // the symbols can be compared one to one.
  for (std::size_t p = 0; p < inv.sequence.size(); ++p) EXPECT_EQ(inv.sequence[p].value, 1 - copy.sequence[p].value);
  EXPECT_EQ(inv.alphabet_size, 2u);
}

// The inverse stream against a plain rebuild: a - 1 thinned copies drawn in
// turn from the same generator, then at each position below the shortest the
// one symbol no copy holds, if exactly one is left.
TEST(SymbolicString, InverseStreamMatchesPlainRule) {
  for (std::uint32_t a : {3u, 4u, 6u}) {
    const Symbolic_string_ x(uniform_word(3000, a, 30 + a), a);
    symdyn::gsl_generator g1(500 + a);
    symdyn::gsl_generator g2(500 + a);
    const Symbolic_string_ inv = x.inverse_stream(g1);
    std::vector<word> copies;
    std::size_t shortest = x.sequence.size();
    for (std::uint32_t c = 0; c + 1 < a; ++c) {
      // g2 runs on from copy to copy, so the number and order of these draws must match those
      // inside inverse_stream.
      copies.push_back(x.thinned(g2).sequence);
      shortest = std::min(shortest, copies.back().size());
    }
    word expected;
    for (std::size_t p = 0; p < shortest; ++p) {
      std::vector<bool> left(a, true);
      for (const auto& c : copies) left[c[p].value] = false;
      // With a = 3, copies holding 0 and 2 leave only 1, which is appended. If both hold 0, then 1
      // and 2 are left and the position yields nothing.
      if (std::count(left.begin(), left.end(), true) == 1) {
        expected.emplace_back(static_cast<std::uint32_t>(std::find(left.begin(), left.end(), true) - left.begin()));
      }
    }
    EXPECT_EQ(inv.sequence, expected) << "a = " << a;
    // Guards against a match between two empty words, which would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(inv.alphabet_size, a);
  }
}

TEST(SymbolicString, RandomOperatorEdges) {
  struct Case {
    const char* name;
    Symbolic_string_ x;
    std::size_t thinned_size;
    word inverse;
  };
  const Case cases[] = {
      {"empty", Symbolic_string_(W({}), 3), 0, W({})},
      // No symbol matches a draw from an empty alphabet.
      {"alphabet 0", Symbolic_string_(W({0, 0}), 0), 0, W({})},
      // One symbol: thinning keeps everything and the inverse stream holds the
      // one symbol 0 at every position.
      {"alphabet 1", Symbolic_string_(W({0, 0, 0}), 1), 3, W({0, 0, 0})},
  };
  for (const auto& c : cases) {
    // The plain operators take no generator, so only results that do not depend on the draws can
    // be expected here.
    const Symbolic_string_ t = ~c.x;
    EXPECT_EQ(t.sequence.size(), c.thinned_size) << c.name;
    EXPECT_EQ((!c.x).sequence, c.inverse) << c.name;
    EXPECT_EQ((!c.x).alphabet_size, c.x.alphabet_size) << c.name;
  }
}

TEST(SymbolicString, PlainOperatorsDrawFreshSeeds) {
  // Two thinnings of 2000 uniform symbols over 2 agree in every kept position
  // only with vanishing probability when their seeds differ.
  const Symbolic_string_ x(uniform_word(2000, 2, 3), 2);
  EXPECT_NE((~x).sequence, (~x).sequence);
  // The inverse over 2 symbols is the complement of a thinned copy, so the same argument applies
  // to it.
  EXPECT_NE((!x).sequence, (!x).sequence);
}

TEST(Printers, ExactText) {
  // Constness selects the printer: a non-const vector prints one entry per line and then a blank
  // line, a const one prints entries on one line. Adding const here would change the expected
  // text.
  std::vector<double> column{1.5, 2.0};
  const std::vector<double> row{1.5, 2.0};
  struct Case {
    std::string printed;
    std::string expected;
  };
  // The parameter is a const reference, so a vector passed through this helper takes the one-line
  // form. That is why column is written to its own stream below.
  const auto print = [](const auto& value) {
    std::ostringstream out;
    out << value;
    return out.str();
  };
  std::ostringstream column_out;
  column_out << column;
  // Count maps print the counts without their symbols, so {0: 2, 3: 1} gives "2 1 ". Maps keyed by
  // words print in key order, which puts {0, 0} before {1} whatever the order of insertion.
  const Case cases[] = {
      {print(W({1, 12})), "1 12 "},
      {print(std::list<symbol>{symbol(1), symbol(12)}), "1.12."},
      {print(std::map<symbol, unsigned>{{0, 2}, {3, 1}}), "2 1 "},
      {print(std::map<word, std::map<symbol, unsigned>>{{W({0, 1}), {{0, 1}, {1, 3}}}, {W({}), {{0, 4}}}}),
       ": 4 \n0 1 : 1 3 \n"},
      {print(std::map<word, std::vector<double>>{{W({1}), {0.5, 2.0}}, {W({0, 0}), {}}}), "0 0 -->\n1 --> 0.5 2\n"},
      {column_out.str(), "1.5\n2\n\n"},
      {print(row), "1.5 2 "},
      {print(std::vector<double>{0.25}), "0.25 "},
      {print(std::map<unsigned, std::map<unsigned, double>>{{0, {{0, 1.0}, {1, 2.5}}}, {4, {{1, 3.0}}}}),
       "1 2.5 \n3 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(Printers, StringPrintsHexAndLeavesStreamInHex) {
  std::ostringstream out;
  out << Symbolic_string_(W({10, 255, 0}), 256);
  EXPECT_EQ(out.str(), "a ff 0 ");
  // The hex setting stays on the stream, so a plain 255 now prints as ff. Code that writes decimal
  // numbers after a string must set std::dec itself.
  out << 255;
  EXPECT_EQ(out.str(), "a ff 0 ff");
}

}  // namespace
