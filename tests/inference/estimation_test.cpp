// Probability estimation, the two model selections, the constructors' refusal
// of symbols outside the alphabet, the colour wrapper and the chain text.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "helpers.hpp"
#include "inference/estimation.hpp"
#include "inference/trevane.hpp"

namespace {

using namespace inference_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Rows normalized in single precision match the exact fractions to 1e-7.
void expect_near(const pit_table& got, const pit_table& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& row : want) {
    const auto& g = got.at(row.first);
    ASSERT_EQ(g.size(), row.second.size()) << "row " << row.first;
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], row.second[i], 1e-7) << "row " << row.first;
  }
}

TEST(Estimation, ProbabilityTables) {
  struct Case {
    const char* name;
    std::vector<symbol> stream;
    std::uint32_t A;
    aut_table T;
    pit_table expected;
    const char* message;
  };
  // The synchronizing string is [1, 0]: each pass starts in state 0 where
  // its first occurrence ends and, after a symbol without a transition,
  // goes on from state 0 where the next occurrence ends.
  const Case cases[] = {
      // Counting starts at position 3 (0 1 0 | 1 0 ...): rows [0, 1] and
      // [1, 0].
      {"alternating from 0", repeated({0, 1}, 10), 2, transitions({{-1, 1}, {0, -1}}), probabilities({{0, 1}, {1, 0}}),
       ""},
      {"alternating from 1", repeated({1, 0}, 10), 2, transitions({{-1, 1}, {0, -1}}), probabilities({{0, 1}, {1, 0}}),
       ""},
      // The even process (state 1 must emit 1) on a stream that starts in
      // state 1: 1 | 1 0 | 1 1 0 0 1 1. From state 0 at position 0 every 1
      // would be counted in the wrong state (both rows [0, 1]); the pass
      // starts at position 3 instead: 0:[2,2] 1:[0,2].
      {"out of phase at the start", symbols({1, 1, 0, 1, 1, 0, 0, 1, 1}), 2, transitions({{0, 1}, {-1, 0}}),
       probabilities({{0.5, 0.5}, {0, 1}}), ""},
      // 1 0 | 1 0 0 1 0 1 1 0: from position 2, 1 (0:[0,1]) leads to state
      // 1, whose 0 has no transition: the pass goes on in state 0 at
      // position 4, where the next [1, 0] ends: 0 1 (0:[1,2]), then 0 in
      // state 1 again, on at position 7: 1 1 0 (0:[1,3] 1:[0,1] 0:[2,3]).
      {"phase regained", symbols({1, 0, 1, 0, 0, 1, 0, 1, 1, 0}), 2, transitions({{0, 1}, {-1, 0}}),
       probabilities({{0.4, 0.6}, {0, 1}}), ""},
      // [1, 0] never occurs: nothing is counted; each state gets 1 / k on its
      // k defined transitions, and the mismatch line with the table.
      {"never in phase", symbols({0, 0, 0}), 3, transitions({{0, 1, 1}, {-1, 0, 1}}),
       probabilities({{1.0 / 3, 1.0 / 3, 1.0 / 3}, {0, 0.5, 0.5}}),
       "EXCEPTION: aut and pit size mismatch # aut size = 2 Tcount size 0 sync 1 0  0 1 1 \n-1 0 1 \n\n"},
      {"one state", symbols({0, 1, 1, 2}), 3, transitions({{0, 0, 0}}), probabilities({{0.25, 0.5, 0.25}}), ""},
      // A symbol outside the alphabet is skipped and never widens a table.
      {"symbol outside the alphabet", symbols({0, 5, 1}), 2, transitions({{0, 0}}), probabilities({{0.5, 0.5}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trevane t;
    t.params.NOISE_AWARE_ = false;
    t.stream = c.stream;
    t.alphabet_size = c.A;
    t.sync = symbols({1, 0});
    t.candidates = given({c.T});
    CaptureStdout();
    t.getPit();
    EXPECT_EQ(GetCapturedStdout(), c.message);
    ASSERT_EQ(t.candidates.size(), 1u);
    expect_near(t.candidates[0].pit, c.expected);
    EXPECT_EQ(t.candidates[0].aut, c.T);
  }

  Trevane none;
  none.no_candidate = true;
  none.candidates = given({transitions({{0}})});
  none.getPit();
  EXPECT_TRUE(none.candidates[0].pit.empty());
}

TEST(Estimation, CallersCandidateCountedInPhaseOnItself) {
  // Under NOISE_AWARE_ a candidate that did not come from the structure
  // search is counted as it is: the pass follows the set of states the stream
  // can be in until one remains, and after a symbol without a transition
  // starts again from the successors of every state on it.
  struct Case {
    const char* name;
    std::vector<symbol> stream;
    aut_table T;
    pit_table expected;
    bool mismatch;  // a state without a counted row
  };
  const Case cases[] = {
      // 0 fixes state 0 (position 0 is not counted); from anywhere 0 leads to
      // state 0 and 1 to state 1: state 0 reads positions 1, 4, 5, 9
      // ([1, 3]), state 1 positions 2, 3, 6, 7, 8 ([2, 3]); state 2 is
      // never entered.
      {"three states, stream 0110011101", symbols({0, 1, 1, 0, 0, 1, 1, 1, 0, 1}),
       transitions({{0, 1}, {0, 1}, {0, 1}}), probabilities({{0.25, 0.75}, {0.4, 0.6}, {0.5, 0.5}}), true},
      // The even process from state 1: 1 1 leave {0, 1} as it is, 0 fixes
      // state 0; from position 3: 0:[2, 2], 1:[0, 2].
      {"out of phase at the start", symbols({1, 1, 0, 1, 1, 0, 0, 1, 1}), transitions({{0, 1}, {-1, 0}}),
       probabilities({{0.5, 0.5}, {0, 1}}), false},
      // Golden mean with 1 1 at positions 4-5: the second 1 has no transition
      // in state 1; only state 0 goes on 1, so the pass resumes in state 1.
      // 0:[2, 3] (1, 3, 4, 7, 9), 1:[3, 0] (2, 6, 8).
      {"forbidden symbol mid-stream", symbols({0, 1, 0, 0, 1, 1, 0, 1, 0, 0}), transitions({{0, 1}, {0, -1}}),
       probabilities({{0.4, 0.6}, {1, 0}}), false},
      // A period-2 cycle whatever the symbol never gets in phase: the passes
      // from state 0 on, as with the key off.
      {"never synchronizing", repeated({0, 1}, 6), transitions({{1, 1}, {0, 0}}), probabilities({{1, 0}, {0, 1}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trevane t;
    t.stream = c.stream;
    t.alphabet_size = 2;
    t.candidates = given({c.T});
    CaptureStdout();
    t.getPit();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("EXCEPTION: aut and pit size mismatch", 0) == 0, c.mismatch) << out;
    ASSERT_EQ(t.candidates.size(), 1u);
    expect_near(t.candidates[0].pit, c.expected);
    EXPECT_EQ(t.candidates[0].aut, c.T);  // not minimized
  }
}

TEST(Estimation, StateFloor) {
  // A golden-mean stream (no two 1s in a row). Candidates: its true 2-state
  // structure, and 3- and 5-cycles that ignore the symbols and so emit 1
  // after 1 about a third of the time.
  const fixed_seeds seeds(11);
  const PFSA golden = source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}});
  const Symbolic_string_ s = sample(golden, 20000, 2, 5);
  struct Case {
    int min_state_size;
    std::size_t fewest, most;  // states of the selected model
  };
  // Floor 0 scores all three and keeps the true structure; floor 3 skips
  // it; 9 exceeds the largest candidate, so the floor is 5.
  const Case cases[] = {{0, 2, 2}, {3, 3, 5}, {9, 5, 5}};
  for (const Case& c : cases) {
    Trevane t;
    t.params.NOISE_AWARE_ = false;
    t.stream = s.sequence;
    t.alphabet_size = 2;
    t.params.ANN_TEST_LEN_ = 20000;
    t.params.EVALUATION_DEPTH = 2;
    t.sync = t.getSync();
    t.candidates = given({transitions({{0, 1}, {0, -1}}), transitions({{1, 1}, {2, 2}, {0, 0}}),
                          transitions({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 0}})});
    t.getPit();
    symdyn::select_by_statistics(t, 1, c.min_state_size, false);
    EXPECT_GE(t.model.aut.size(), c.fewest) << c.min_state_size;
    EXPECT_LE(t.model.aut.size(), c.most) << c.min_state_size;
  }
}

TEST(Estimation, SelectionEdgeCases) {
  const fixed_seeds seeds(12);
  const PFSA golden = source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}});
  const Symbolic_string_ s = sample(golden, 5000, 2, 6);
  gParam p = defaults(2);
  p.EPS_MIN_ = 0.05;
  p.EPS_MAX_ = 0.1;
  p.EPS_STEP_ = 0.05;
  p.ANN_TEST_LEN_ = 5000;

  // Scores of 0 / 0 are not a number and never select.
  p.NUM_EACH = 0;
  const Trevane nan_scores(s, p);
  EXPECT_FALSE(nan_scores.no_candidate);
  EXPECT_TRUE(nan_scores.model.aut.empty());
  EXPECT_EQ(nan_scores.best_score, 10000);

  // A negative count draws nothing: every score is -0 and the first
  // candidate is kept.
  p.NUM_EACH = -1;
  const Trevane zero_scores(s, p);
  ASSERT_FALSE(zero_scores.candidates.empty());
  EXPECT_EQ(zero_scores.best_score, 0.0);
  EXPECT_EQ(zero_scores.model.aut, zero_scores.candidates.front().aut);
  // best_eps is the kept candidate's tolerance, NaN for one no tolerance grew.
  const double first_eps = zero_scores.candidates.front().eps;
  EXPECT_TRUE(zero_scores.best_eps == first_eps || (std::isnan(first_eps) && std::isnan(zero_scores.best_eps)));

  // A stream of one symbol: every candidate has one state emitting symbol 0
  // for certain, which the skip test removes. No model.
  const Trevane constant(Symbolic_string_(repeated({0}, 500)), defaults(2));
  EXPECT_FALSE(constant.no_candidate);
  EXPECT_TRUE(constant.model.aut.empty());
  EXPECT_EQ(constant.best_score, 10000);

  // EPS_MIN_ above EPS_MAX_ with the tolerance grid as the structure search:
  // no tolerance, no candidate, nothing selected.
  gParam grid_only(data_file("high_eps_min.param"), 2);
  grid_only.STRUCTURE_TEST_ = false;
  const Trevane empty_grid(s, grid_only);
  EXPECT_TRUE(empty_grid.no_candidate);
  EXPECT_TRUE(empty_grid.candidates.empty());
  EXPECT_TRUE(empty_grid.model.pit.empty());
  EXPECT_EQ(empty_grid.best_score, 10000);
}

TEST(Estimation, SymbolsOutsideTheAlphabetAreRefused) {
  // Three distinct symbols 0, 1, 3 give the string alphabet size 3, so 3 is
  // outside it; the quick constructor is told A = 2 and meets a 2.
  CaptureStdout();
  const Trevane counted(Symbolic_string_(symbols({0, 1, 3, 0, 1})), defaults(2));
  std::vector<symbol> stream = symbols({0, 1, 2, 1});
  const Trevane quick(stream, 2);
  EXPECT_EQ(GetCapturedStdout(),
            "EXCEPTION: stream symbol 3 outside the alphabet of 3 symbols; no model inferred\n"
            "EXCEPTION: stream symbol 2 outside the alphabet of 2 symbols; no model inferred\n");
  for (const Trevane* t : {&counted, &quick}) {
    EXPECT_TRUE(t->no_candidate);
    EXPECT_TRUE(t->candidates.empty());
    EXPECT_TRUE(t->model.aut.empty());
    EXPECT_EQ(t->best_score, 10000);
  }
}

TEST(Estimation, QuickConstructor) {
  // Built-in parameters, with depth 3 and colour on for the two the quick
  // constructor does not take; the selection keeps a model of more than one
  // state, here the golden mean's two.
  const fixed_seeds seeds(13);
  const PFSA golden = source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}});
  std::vector<symbol> stream = sample(golden, 20000, 2, 7).sequence;
  const Trevane t(stream, 2);
  EXPECT_EQ(t.params.EVALUATION_DEPTH, 3u);
  EXPECT_TRUE(t.params.COL_PRINT);
  EXPECT_EQ(t.params.EPS_MIN_, 0.02);
  EXPECT_EQ(t.params.EPS_STEP_, 0.02);
  EXPECT_EQ(t.params.ANN_TEST_LEN_, 10000u);
  EXPECT_EQ(t.params.LOOP_COUNT_SYNC_SEARCH_, 5u);
  // After a 0 the source is in its first state for certain: [0] is
  // accepted, its deviation being sampling noise under the threshold derived
  // from the counts.
  EXPECT_EQ(t.sync, symbols({0}));
  ASSERT_EQ(t.model.aut.size(), 2u);
  EXPECT_LT(t.best_score, 10000);
}

TEST(Estimation, ColourAndChainText) {
  Trevane t;
  t.params.COL_PRINT = false;
  EXPECT_EQ(t._color("x"), "x");
  t.params.COL_PRINT = true;
  EXPECT_EQ(t._color("x"), "\x1b[0;30;47mx\x1b[0m");

  std::ostringstream empty;
  empty << t;
  EXPECT_EQ(empty.str(), "");

  t.model.pit = probabilities({{0.25, 0.75}});
  t.model.aut = transitions({{0, 0}});
  std::ostringstream one;
  one << std::hex << t;  // integers in decimal whatever the stream's base
  EXPECT_EQ(one.str(), "%PITILDE: size(1)\n#PITILDE\n0.25 0.75 \n%CONNX: size(1)\n#CONNX\n0 0 \n");

  // Read back as chain text: "%" lines are comments.
  t.model.pit = probabilities({{0.5, 0.5}, {1, 0}});
  t.model.aut = transitions({{0, 1}, {0, -1}});
  const std::string path = ::testing::TempDir() + "symdyn_inference_model.chain";
  {
    std::ofstream out(path);
    out << t;
  }
  const PFSA back = SCC_UTIL__::read_mc(path, "PFSA");
  EXPECT_EQ(back.pit, t.model.pit);
  EXPECT_EQ(back.aut, t.model.aut);
}

}  // namespace
