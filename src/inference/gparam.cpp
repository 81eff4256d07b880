// Reading the inference parameters from a keyed parameter file.
#include "inference/gparam.hpp"

#include <cmath>
#include <limits>

#include "util/config.hpp"

gParam::gParam(std::string file, unsigned int evaluation_depth) : EVALUATION_DEPTH(evaluation_depth) {
  const CONFIG cfg(std::move(file));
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
}
