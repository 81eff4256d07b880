// The parameter set of the inference family: one public member per key of the
// parameter file, filled with defaults and then read through CONFIG.
#pragma once

#include <istream>
#include <string>

class CONFIG;

class gParam {
 public:
  // Every member at its default (EVALUATION_DEPTH at `evaluation_depth`),
  // then one lookup per key in the file. Missing keys keep their defaults; a
  // value that does not parse leaves the reader's failure value (0, false).
  //
  // Values that would make the inference run without bound keep their
  // defaults: a tolerance grid that is not finite or would hold
  // max_tolerance_points values or more (EPS_MIN_, EPS_MAX_ and EPS_STEP_
  // together), ANN_TEST_LEN_ above max_test_length, SYN_PREF_LENGTH_ above
  // max_sync_candidates, NUM_EACH above max_repetitions, a MIN_DEV_SYNC_SEARCH_
  // that is not finite; an EVALUATION_DEPTH above max_evaluation_depth falls
  // back to the constructor's argument (itself capped there).
  gParam(std::string file, unsigned int evaluation_depth);
  // The same from parameter text read to the end of `in`.
  gParam(std::istream& in, unsigned int evaluation_depth);
  // Every member at its default, EVALUATION_DEPTH 0.
  gParam() = default;

  // The built-in parameters of the constructors that take no parameter set:
  // a coarser tolerance grid (0.02 to 0.2 by 0.02), shorter test sequences
  // (10000 symbols), LOOP_COUNT_SYNC_SEARCH_ 5, EVALUATION_DEPTH
  // symdyn::quick_evaluation_depth and COL_PRINT symdyn::quick_col_print;
  // the others at their defaults.
  static gParam quick();

  static constexpr double max_tolerance_points = 100000;
  static constexpr unsigned int max_test_length = 1U << 24;
  static constexpr unsigned int max_sync_candidates = 1U << 16;
  static constexpr unsigned int max_evaluation_depth = 32;
  static constexpr int max_repetitions = 10000;

  double MIN_DEV_SYNC_SEARCH_ = 0.001;
  unsigned int LOOP_COUNT_SYNC_SEARCH_ = 1;
  unsigned int SYN_PREF_LENGTH_ = 4;
  double EPS_MIN_ = 0.001;
  double EPS_MAX_ = 0.05;
  double EPS_STEP_ = 0.001;
  unsigned int ANN_TEST_LEN_ = 100000;
  bool COL_PRINT = true;
  unsigned int EVALUATION_DEPTH = 0;
  bool EXTREMELY_SHORT_ = true;
  int NUM_EACH = 1;
  int MIN_STATE_SIZE = 0;
  bool USE_GAMMA = true;
  // Noise-aware inference (on by default): a synchronizing threshold derived
  // from the counts when MIN_DEV_SYNC_SEARCH_ is not set, minimization of the
  // candidates and a selection preferring, within noise, the lowest cost on
  // the stream.
  // 0 gives the plain inference (with counting kept in phase).
  bool NOISE_AWARE_ = true;
  // Under NOISE_AWARE_ (on by default): the structure search by tests of the
  // next-symbol counts at a stated level in place of the tolerance grid and
  // the selection among its candidates. 0 keeps the grid and the selection.
  bool STRUCTURE_TEST_ = true;
  // Set when the file gave MIN_DEV_SYNC_SEARCH_.
  bool sync_threshold_given = false;

 private:
  gParam(const CONFIG& cfg, unsigned int evaluation_depth);
  void bound(unsigned int evaluation_depth);
};

namespace symdyn {

// The inference depth and colour setting of the constructors that take no
// parameter file: depth 3 keeps the enumerated norm to a^3 words while the
// deeper levels, weighted by a^(-2i), would add little; colour as gParam's
// default.
inline constexpr unsigned int quick_evaluation_depth = 3;
inline constexpr bool quick_col_print = true;

}  // namespace symdyn
