// The cross-stream variant: statistics of the second stream under contexts of
// the first, its probability tables and the scoring edge cases.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.hpp"
#include "inference/seen_symbols.hpp"
#include "inference/trevane_x.hpp"

namespace {

using namespace inference_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Cross, IdenticalStreamsGiveTheSingleStreamStatistics) {
  // With the structure search by tests and with the tolerance grid alone.
  for (const bool tests : {true, false}) {
    SCOPED_TRACE(tests);
    const fixed_seeds seeds(21);
    const PFSA golden = source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}});
    const Symbolic_string_ s = sample(golden, 3000, 2, 8);
    gParam p = short_grid();
    p.STRUCTURE_TEST_ = tests;
    const Trevane single(s, p);
    const Trevane_x cross(s, s, p);
    EXPECT_FALSE(cross.Phi.empty());
    EXPECT_EQ(cross.Phi, single.Phi);
    EXPECT_EQ(cross.Datapin, single.Datapin);
    EXPECT_EQ(cross.sync, single.sync);
    EXPECT_EQ(tables(cross), tables(single));
    EXPECT_EQ(pits(cross), pits(single));
  }
}

TEST(Cross, ProbabilityTables) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> s1, s2;
    aut_table T;
    pit_table expected;
    const char* message;
  };
  const Case cases[] = {
      // Step 1 of stream1 is undefined: it is skipped together with
      // stream2[1], so the streams stay aligned: counts 0, 2, 2.
      {"aligned after a skipped step",
       {0, 1, 0, 0},
       {0, 1, 2, 2},
       transitions({{0, -1}}),
       probabilities({{1.0 / 3, 0, 2.0 / 3}}),
       ""},
      // The pass ends when stream2 runs out: only 0 and 1 are counted.
      {"shorter second stream", {0, 0, 0, 0}, {0, 1}, transitions({{0, 0}}), probabilities({{0.5, 0.5, 0}}), ""},
      // State 1 is never counted: its row covers the second alphabet, 1 for
      // symbols whose entry is not -1 (symbol 2 has no entry: defined).
      {"state never left",
       {0, 0, 0},
       {2, 2, 1},
       transitions({{0, 1}, {-1, 0}}),
       probabilities({{0, 1.0 / 3, 2.0 / 3}, {0, 0.5, 0.5}}),
       "EXCEPTION: aut and pit size mismatch\n"},
      // An empty second stream counts nothing.
      {"empty second stream",
       {0, 1},
       {},
       transitions({{0, 0}}),
       probabilities({{1.0 / 3, 1.0 / 3, 1.0 / 3}}),
       "EXCEPTION: aut and pit size mismatch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStdout();
    Trevane_x t(Symbolic_string_(symbols(c.s1), 2), Symbolic_string_(symbols(c.s2), 3), short_grid());
    GetCapturedStdout();
    t.params.NOISE_AWARE_ = false;
    t.sync.clear();
    t.candidates = given({c.T});
    t.no_candidate = false;
    t.stream1 = symbols(c.s1);
    t.stream2 = symbols(c.s2);
    t.alphabet_size1 = 2;
    t.alphabet_size2 = 3;
    CaptureStdout();
    t.getPit();
    EXPECT_EQ(GetCapturedStdout(), c.message);
    ASSERT_EQ(t.candidates.size(), 1u);
    const auto& got = t.candidates[0].pit;
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& row : c.expected) {
      ASSERT_EQ(got.at(row.first).size(), row.second.size());
      for (std::size_t i = 0; i < row.second.size(); ++i) EXPECT_NEAR(got.at(row.first)[i], row.second[i], 1e-7);
    }
  }
}

TEST(Cross, StatisticsOverTheCommonLength) {
  // Streams of 100 and 60 symbols: the empty context counts 60 second-stream
  // symbols at positions 0..59.
  const fixed_seeds seeds(22);
  const Symbolic_string_ s1(repeated({0, 1, 1}, 100), 2);
  const Symbolic_string_ s2(repeated({1, 0}, 60), 2);
  const Trevane_x t(s1, s2, short_grid());
  EXPECT_EQ(t.common_length, 60u);
  std::uint32_t total = 0;
  for (const auto& entry : t.Phi.at({})) total += entry.second;
  EXPECT_EQ(total, 60u);
  std::uint32_t last = 0;
  for (const auto& entry : t.Datapin.at({}))
    for (const std::uint32_t p : entry.second) last = std::max(last, p);
  EXPECT_EQ(last, 59u);
}

TEST(Cross, SecondStreamOfOneSymbol) {
  // H2 = 0: the score is the mean norm alone and gamma stays 0.
  const fixed_seeds seeds(23);
  const Symbolic_string_ s1(repeated({0, 1, 1, 0, 1}, 500), 2);
  const Symbolic_string_ s2(repeated({0}, 500), 1);
  const Trevane_x t(s1, s2, short_grid());
  ASSERT_FALSE(t.no_candidate);
  EXPECT_FALSE(t.model.aut.empty());
  EXPECT_EQ(t.gamma, 0.0);
  EXPECT_EQ(t.best_combined, t.best_score);
  EXPECT_EQ(t.mean_entropy, 1000000);
}

TEST(Cross, SymbolsOutsideTheAlphabetsAreRefused) {
  CaptureStdout();
  const Trevane_x t(Symbolic_string_(symbols({0, 1, 0}), 2), Symbolic_string_(symbols({0, 4, 1}), 2), short_grid());
  EXPECT_EQ(GetCapturedStdout(), "EXCEPTION: stream symbol 4 outside the alphabet of 2 symbols; no model inferred\n");
  EXPECT_TRUE(t.no_candidate);
  EXPECT_TRUE(t.model.aut.empty());
  EXPECT_EQ(t.best_combined, 1000000);
}
TEST(Cross, UnequalAlphabets) {
  // States read a fair coin x (two symbols); each predicts y_t = x_(t-1) +
  // x_(t-2) (three symbols), fixed by the last two coin tosses. The model's
  // successors are over x's two symbols, its probabilities over y's three,
  // and every state predicts y for certain.
  const fixed_seeds seeds(24);
  std::vector<symbol> x(20000), y(20000);
  std::uint32_t r = 7;
  for (std::size_t t = 0; t < x.size(); ++t) {
    r = r * 1103515245u + 12345u;
    x[t] = symbol((r >> 16) & 1u);
    y[t] = symbol(t < 2 ? 0 : x[t - 1].value + x[t - 2].value);
  }
  gParam p = defaults(2);
  p.USE_GAMMA = false;
  const Trevane_x t(Symbolic_string_(x, 2), Symbolic_string_(y, 3), p);
  ASSERT_FALSE(t.model.aut.empty());
  EXPECT_GE(t.model.aut.size(), 3u);
  for (const auto& row : t.model.aut) {
    EXPECT_EQ(row.second.size(), 2u);
    for (const auto& cell : row.second) EXPECT_LT(cell.second, static_cast<int>(t.model.aut.size()));
  }
  for (const auto& row : t.model.pit) {
    ASSERT_EQ(row.second.size(), 3u);
    EXPECT_NEAR(*std::max_element(row.second.begin(), row.second.end()), 1.0, 0.01) << row.first;
  }
}

TEST(SeenSymbols, NarrowAndWiden) {
  // Streams showing 3, 7 and 9 of ten symbols: codes 0, 1, 2 in the symbols'
  // order; a model over the codes widens to ten symbols with 0 probability
  // and no transition on the others.
  const std::vector<symbol> a = symbols({9, 3, 9}), b = symbols({7});
  const symdyn::seen_symbols seen = symdyn::symbols_of({&a, &b});
  EXPECT_EQ(seen.symbols, (std::vector<std::uint32_t>{3, 7, 9}));
  EXPECT_EQ(seen.codes(a), symbols({2, 0, 2}));
  PFSA coded;
  coded.pit = probabilities({{0.5, 0.25, 0.25}, {1, 0, 0}});
  coded.aut = transitions({{1, 0, -1}, {0, 0, 0}});
  const PFSA wide = symdyn::widen_model(coded, seen, 10, seen, 10);
  std::vector<double> row0(10, 0.0);
  row0[3] = 0.5;
  row0[7] = row0[9] = 0.25;
  EXPECT_EQ(wide.pit.at(0), row0);
  EXPECT_EQ(wide.aut.at(0).size(), 10u);
  EXPECT_EQ(wide.aut.at(0).at(symbol(3)), 1);
  EXPECT_EQ(wide.aut.at(0).at(symbol(7)), 0);
  EXPECT_EQ(wide.aut.at(0).at(symbol(9)), -1);
  EXPECT_EQ(wide.aut.at(0).at(symbol(0)), -1);
  // A cross model widens its successors and its probabilities each by its own
  // alphabet.
  const std::vector<symbol> second = symbols({0, 4});
  const symdyn::seen_symbols seen2 = symdyn::symbols_of({&second});
  PFSA cross;
  cross.pit = probabilities({{0.5, 0.5}});
  cross.aut = transitions({{0, 0, 0}});
  const PFSA both = symdyn::widen_model(cross, seen, 10, seen2, 5);
  EXPECT_EQ(both.pit.at(0), (std::vector<double>{0.5, 0, 0, 0, 0.5}));
  EXPECT_EQ(both.aut.at(0).size(), 10u);
}

}  // namespace
