// Inference parameters: defaults, file values, unparsable values, and the
// tolerance grid built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "helpers.hpp"
#include "inference/gparam.hpp"
#include "inference/trevane.hpp"

namespace {

using namespace inference_test;

TEST(GParam, DefaultsAndFileValues) {
  struct Case {
    const char* file;
    unsigned int depth;
    double eps_min, eps_max, eps_step, min_dev;
    unsigned int ann, eval, syn, loop;
    bool col, short_, gamma;
    int num_each, min_states;
    bool noise_aware, threshold_given;
    bool structure_test = true;
  };
  const Case cases[] = {
      // An empty file and a missing one keep the table's defaults.
      {"empty.param", 4, 0.001, 0.05, 0.001, 0.001, 100000, 4, 4, 1, true, true, true, 1, 0, true, false},
      {"no_such_file.param", 2, 0.001, 0.05, 0.001, 0.001, 100000, 2, 4, 1, true, true, true, 1, 0, true, false},
      // Headers among comments, blank lines and unknown keys.
      {"grid.param", 3, 0.01, 0.1, 0.01, 0.001, 100000, 3, 4, 1, true, true, true, 3, 0, true, false},
      // EVALUATION_DEPTH from the file beats the argument; "abc" reads 0;
      // a key given twice keeps its last value; the synchronizing threshold
      // is given.
      {"overrides.param", 3, 0.001, 0.05, 0.001, 0.02, 5000, 7, 0, 9, false, false, false, 1, 5, true, true},
      // 'true' does not parse as a boolean: false.
      {"col_print_true.param", 1, 0.001, 0.05, 0.001, 0.001, 100000, 1, 4, 1, false, true, true, 1, 0, true, false},
      // The one key that turns the noise-aware steps off.
      {"plain.param", 3, 0.001, 0.05, 0.001, 0.001, 100000, 3, 4, 1, true, true, true, 1, 0, false, false},
      // The key that keeps the tolerance grid as the structure search.
      {"tolerance_grid.param", 3, 0.001, 0.05, 0.001, 0.001, 100000, 3, 4, 1, true, true, true, 1, 0, true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const gParam p(data_file(c.file), c.depth);
    EXPECT_EQ(p.EPS_MIN_, c.eps_min);
    EXPECT_EQ(p.EPS_MAX_, c.eps_max);
    EXPECT_EQ(p.EPS_STEP_, c.eps_step);
    EXPECT_EQ(p.MIN_DEV_SYNC_SEARCH_, c.min_dev);
    EXPECT_EQ(p.ANN_TEST_LEN_, c.ann);
    EXPECT_EQ(p.EVALUATION_DEPTH, c.eval);
    EXPECT_EQ(p.SYN_PREF_LENGTH_, c.syn);
    EXPECT_EQ(p.LOOP_COUNT_SYNC_SEARCH_, c.loop);
    EXPECT_EQ(p.COL_PRINT, c.col);
    EXPECT_EQ(p.EXTREMELY_SHORT_, c.short_);
    EXPECT_EQ(p.USE_GAMMA, c.gamma);
    EXPECT_EQ(p.NUM_EACH, c.num_each);
    EXPECT_EQ(p.MIN_STATE_SIZE, c.min_states);
    EXPECT_EQ(p.NOISE_AWARE_, c.noise_aware);
    EXPECT_EQ(p.sync_threshold_given, c.threshold_given);
    EXPECT_EQ(p.STRUCTURE_TEST_, c.structure_test);
  }
}

// Values that would make the inference run without bound keep their defaults.
TEST(GParam, ValuesBeyondTheirBoundsKeepTheDefaults) {
  struct Case {
    const char* text;
    double eps_min, eps_max, eps_step;
    unsigned int ann, eval, syn;
    int num_each;
  };
  const Case cases[] = {
      // 0.05 / 1e-300 grid values: the grid falls back to its defaults.
      {"#EPS_MIN_\n0\n#EPS_STEP_\n1e-300\n", 0.001, 0.05, 0.001, 100000, 3, 4, 1},
      {"#EPS_STEP_\n0\n", 0.001, 0.05, 0.001, 100000, 3, 4, 1},
      {"#EPS_STEP_\n-0.01\n", 0.001, 0.05, 0.001, 100000, 3, 4, 1},
      {"#EPS_MIN_\n-1e308\n#EPS_MAX_\n1e308\n", 0.001, 0.05, 0.001, 100000, 3, 4, 1},
      // A step below min > max is harmless: the grid is empty.
      {"#EPS_MIN_\n0.5\n#EPS_STEP_\n0\n", 0.5, 0.05, 0.0, 100000, 3, 4, 1},
      // Up to 99999 grid values pass.
      {"#EPS_MIN_\n0\n#EPS_MAX_\n0.99999\n#EPS_STEP_\n0.00001\n", 0, 0.99999, 0.00001, 100000, 3, 4, 1},
      {"#ANN_TEST_LEN_\n16777217\n#SYN_PREF_LENGTH_\n65537\n#NUM_EACH\n10001\n", 0.001, 0.05, 0.001, 100000, 3,
       4, 1},
      {"#ANN_TEST_LEN_\n16777216\n#SYN_PREF_LENGTH_\n65536\n#NUM_EACH\n10000\n", 0.001, 0.05, 0.001, 16777216, 3,
       65536, 10000},
      {"#EVALUATION_DEPTH\n33\n", 0.001, 0.05, 0.001, 100000, 3, 4, 1},
      {"#EVALUATION_DEPTH\n32\n", 0.001, 0.05, 0.001, 100000, 32, 4, 1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    const gParam p(in, 3);
    EXPECT_EQ(p.EPS_MIN_, c.eps_min) << c.text;
    EXPECT_EQ(p.EPS_MAX_, c.eps_max) << c.text;
    EXPECT_EQ(p.EPS_STEP_, c.eps_step) << c.text;
    EXPECT_EQ(p.ANN_TEST_LEN_, c.ann) << c.text;
    EXPECT_EQ(p.EVALUATION_DEPTH, c.eval) << c.text;
    EXPECT_EQ(p.SYN_PREF_LENGTH_, c.syn) << c.text;
    EXPECT_EQ(p.NUM_EACH, c.num_each) << c.text;
    EXPECT_LE(symdyn::tolerance_grid(p.EPS_MIN_, p.EPS_MAX_, p.EPS_STEP_).size(), 100000U) << c.text;
  }
}

// The one range check: the same setting gives the same message at every
// entry point, named as that entry point names it (the file's key here, the
// params dict's name in Python), and the constructors keep the settings in
// range as the parameter file does.
TEST(GParam, OneRangeCheck) {
  struct Case {
    const char* name;
    void (*set)(gParam&);
    std::uint32_t alphabet;
    std::string message;
  };
  const Case cases[] = {
      {"in range", [](gParam&) {}, 2, ""},
      {"test length", [](gParam& p) { p.ANN_TEST_LEN_ = 16777217; }, 2,
       "ANN_TEST_LEN_ must lie in 0..16777216, got 16777217"},
      {"longest test length", [](gParam& p) { p.ANN_TEST_LEN_ = 16777216; }, 2, ""},
      {"negative tolerance", [](gParam& p) { p.EPS_MIN_ = -0.5; }, 2,
       "EPS_MIN_ must be a finite number at least 0, got -0.5"},
      {"endless grid", [](gParam& p) { p.EPS_STEP_ = 1e-300; }, 2,
       "EPS_STEP_ 1e-300 is too small for the range EPS_MIN_..EPS_MAX_ (at most 100000 tolerances)"},
      {"step of an empty grid", [](gParam& p) { p.EPS_MIN_ = 0.5, p.EPS_STEP_ = 0; }, 2, ""},
      {"threshold not a number", [](gParam& p) { p.MIN_DEV_SYNC_SEARCH_ = std::nan(""); }, 2,
       "MIN_DEV_SYNC_SEARCH_ must be a finite number at least 0, got nan"},
      {"synchronizing candidates", [](gParam& p) { p.SYN_PREF_LENGTH_ = 65537; }, 2,
       "SYN_PREF_LENGTH_ must lie in 0..65536, got 65537"},
      // 2^24 words at depth 24 over two symbols, 256^3 over 256.
      {"deepest binary", [](gParam& p) { p.EVALUATION_DEPTH = 24; }, 2, ""},
      {"too deep for two symbols", [](gParam& p) { p.EVALUATION_DEPTH = 25; }, 2,
       "EVALUATION_DEPTH must lie in 0..24 for an alphabet of 2 symbols (a norm of depth d enumerates 2^d words, at "
       "most 16777216), got 25"},
      {"too deep for 256 symbols", [](gParam& p) { p.EVALUATION_DEPTH = 4; }, 256,
       "EVALUATION_DEPTH must lie in 0..3 for an alphabet of 256 symbols (a norm of depth d enumerates 256^d words, "
       "at most 16777216), got 4"},
      {"alphabet not known", [](gParam& p) { p.EVALUATION_DEPTH = 33; }, 0,
       "EVALUATION_DEPTH must lie in 0..32, got 33"},
      {"repetitions", [](gParam& p) { p.NUM_EACH = 10001; }, 2, "NUM_EACH must be at most 10000, got 10001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gParam p;
    c.set(p);
    EXPECT_EQ(p.out_of_range(c.alphabet), c.message);
    EXPECT_EQ(p.out_of_range(c.alphabet, [](const std::string& key) { return "<" + key + ">"; }).empty(),
              c.message.empty());
    // Kept in range, the setting passes the check.
    p.keep_in_range(c.alphabet, 3);
    EXPECT_EQ(p.out_of_range(c.alphabet), "");
  }
  // An inference constructor keeps its settings in range for its alphabet:
  // depth 30 over three symbols becomes the deepest with 3^d <= 2^24, 15.
  gParam deep = defaults(2);
  deep.EVALUATION_DEPTH = 30;
  deep.STRUCTURE_TEST_ = false;
  deep.EPS_MIN_ = 0.1;
  const Trevane t(Symbolic_string_(repeated({0, 1, 2, 2}, 200), 3), deep);
  EXPECT_EQ(t.params.EVALUATION_DEPTH, 15u);
}

TEST(GParam, ToleranceGrid) {
  // 0.001 + 0.001 added 49 times lands just above 0.05, so the default grid
  // holds 0.001 ... 0.049: 49 values.
  const auto grid = symdyn::tolerance_grid(0.001, 0.05, 0.001);
  ASSERT_EQ(grid.size(), 49u);
  EXPECT_EQ(grid.front(), 0.001);
  EXPECT_NEAR(grid.back(), 0.049, 1e-12);
  EXPECT_GT(grid.back() + 0.001, 0.05);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double min, max, step;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"minimum above maximum", 0.06, 0.05, 0.001, {}}, {"zero step", 0.01, 0.05, 0.0, {0.01}},
      {"negative step", 0.01, 0.05, -0.01, {0.01}},     {"step too small to move the value", 1.0, 2.0, 1e-300, {1.0}},
      {"step not a number", 0.01, 0.05, nan, {0.01}},   {"single value", 0.05, 0.05, 0.01, {0.05}},
  };
  for (const Case& c : cases) EXPECT_EQ(symdyn::tolerance_grid(c.min, c.max, c.step), c.expected) << c.name;
}

}  // namespace
