// The parameter set of the inference family: one public member per key of the
// parameter file, filled with defaults and then read through CONFIG.
#pragma once

#include <string>

class gParam {
 public:
  // Every member at its default (EVALUATION_DEPTH at `evaluation_depth`),
  // then one lookup per key in the file. Missing keys keep their defaults; a
  // value that does not parse leaves the reader's failure value (0, false).
  gParam(std::string file, unsigned int evaluation_depth);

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
  // candidates and a selection preferring the fewest states within noise.
  // 0 gives the plain inference (with counting kept in phase).
  bool NOISE_AWARE_ = true;
  // Set when the file gave MIN_DEV_SYNC_SEARCH_.
  bool sync_threshold_given = false;
};
