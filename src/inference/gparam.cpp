// Reading the inference parameters from a keyed parameter file.
#include "inference/gparam.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "util/config.hpp"

gParam::gParam(std::string file, unsigned int evaluation_depth) : gParam(CONFIG(std::move(file)), evaluation_depth) {}

gParam::gParam(std::istream& in, unsigned int evaluation_depth)
    : gParam(CONFIG::from_text(std::string(std::istreambuf_iterator<char>(in), {})), evaluation_depth) {}

gParam::gParam(const CONFIG& cfg, unsigned int evaluation_depth) : EVALUATION_DEPTH(evaluation_depth) {
  // The lookups' results are not needed: a missing key keeps its default and
  // a bad value leaves the failure value in the member.
  cfg.set(EPS_MIN_, "EPS_MIN_");
  cfg.set(EPS_MAX_, "EPS_MAX_");
  cfg.set(EPS_STEP_, "EPS_STEP_");
  cfg.set(ANN_TEST_LEN_, "ANN_TEST_LEN_");
  cfg.set(COL_PRINT, "COL_PRINT");
  cfg.set(EVALUATION_DEPTH, "EVALUATION_DEPTH");
  cfg.set(SYN_PREF_LENGTH_, "SYN_PREF_LENGTH_");
  cfg.set(LOOP_COUNT_SYNC_SEARCH_, "LOOP_COUNT_SYNC_SEARCH_");
  // A NaN left in place tells that the file does not set the threshold.
  const double default_threshold = MIN_DEV_SYNC_SEARCH_;
  MIN_DEV_SYNC_SEARCH_ = std::numeric_limits<double>::quiet_NaN();
  cfg.set(MIN_DEV_SYNC_SEARCH_, "MIN_DEV_SYNC_SEARCH_");
  sync_threshold_given = !std::isnan(MIN_DEV_SYNC_SEARCH_);
  if (!sync_threshold_given) MIN_DEV_SYNC_SEARCH_ = default_threshold;
  cfg.set(EXTREMELY_SHORT_, "EXTREMELY_SHORT_");
  cfg.set(NUM_EACH, "NUM_EACH");
  cfg.set(MIN_STATE_SIZE, "MIN_STATE_SIZE");
  cfg.set(USE_GAMMA, "USE_GAMMA");
  cfg.set(NOISE_AWARE_, "NOISE_AWARE_");
  cfg.set(STRUCTURE_TEST_, "STRUCTURE_TEST_");
  bound(evaluation_depth);
}

void gParam::bound(unsigned int evaluation_depth) {
  const gParam defaults;
  // The tolerance grid: finite ends, and a step that reaches the upper end in
  // at most max_tolerance_points values (a step of 0 or below, or one too
  // small, would make the grid endless).
  const double points = (EPS_MAX_ - EPS_MIN_) / EPS_STEP_;
  const bool finite = std::isfinite(EPS_MIN_) && std::isfinite(EPS_MAX_) && std::isfinite(EPS_STEP_);
  if (!finite || (EPS_MIN_ <= EPS_MAX_ && !(EPS_STEP_ > 0 && points < max_tolerance_points))) {
    EPS_MIN_ = defaults.EPS_MIN_;
    EPS_MAX_ = defaults.EPS_MAX_;
    EPS_STEP_ = defaults.EPS_STEP_;
  }
  if (ANN_TEST_LEN_ > max_test_length) ANN_TEST_LEN_ = defaults.ANN_TEST_LEN_;
  if (SYN_PREF_LENGTH_ > max_sync_candidates) SYN_PREF_LENGTH_ = defaults.SYN_PREF_LENGTH_;
  if (EVALUATION_DEPTH > max_evaluation_depth) EVALUATION_DEPTH = std::min(evaluation_depth, max_evaluation_depth);
  if (NUM_EACH > max_repetitions) NUM_EACH = defaults.NUM_EACH;
  if (!std::isfinite(MIN_DEV_SYNC_SEARCH_)) MIN_DEV_SYNC_SEARCH_ = defaults.MIN_DEV_SYNC_SEARCH_;
}


gParam gParam::quick() {
  gParam p;
  p.MIN_DEV_SYNC_SEARCH_ = 0.001;
  p.LOOP_COUNT_SYNC_SEARCH_ = 5;
  p.SYN_PREF_LENGTH_ = 4;
  p.EPS_MIN_ = 0.02;
  p.EPS_MAX_ = 0.2;
  p.EPS_STEP_ = 0.02;
  p.ANN_TEST_LEN_ = 10000;
  p.COL_PRINT = symdyn::quick_col_print;
  p.EVALUATION_DEPTH = symdyn::quick_evaluation_depth;
  return p;
}
