// The parameter set of the inference family: one public member per key of the
// parameter file, filled with defaults and then read through CONFIG.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

class CONFIG;

class gParam {
 public:
  // Every member at its default (EVALUATION_DEPTH at `evaluation_depth`),
  // then one lookup per key in the file. Missing keys keep their defaults; a
  // value that does not parse leaves the reader's failure value (0, false).
  // A setting outside its range (out_of_range) keeps its default: the three
  // of the tolerance grid together, and an EVALUATION_DEPTH above
  // max_evaluation_depth falls back to the constructor's argument (itself
  // capped there).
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

  // The ranges outside of which the inference would not end in bounded time
  // and memory: tolerances in the grid, symbols of a test sequence, candidate
  // strings of the synchronizing search, the evaluation depth (and the words
  // a norm of that depth enumerates, A^depth), scoring repetitions.
  static constexpr double max_tolerance_points = 100000;
  static constexpr unsigned int max_test_length = 1U << 24;
  static constexpr unsigned int max_sync_candidates = 1U << 16;
  static constexpr unsigned int max_evaluation_depth = 32;
  static constexpr double max_evaluation_words = 1U << 24;
  static constexpr int max_repetitions = 10000;

  // How an entry point names a setting, given its parameter-file key.
  using setting_names = std::function<std::string(const std::string& key)>;

  // The one range check of the inference's settings, used by every entry
  // point (the parameter file, the inference constructors, the Python
  // bindings): the first setting outside its range for an inference over
  // `alphabet_size` symbols (0 when not known: the depth's word bound is not
  // checked) as "<setting> must ..., got <value>", each setting named by
  // `name` (its parameter-file key when empty); empty when all lie in range.
  // The ranges: EPS_MIN_, EPS_MAX_ and MIN_DEV_SYNC_SEARCH_ finite and at
  // least 0; when EPS_MIN_ is at most EPS_MAX_, EPS_STEP_ finite and
  // positive and the grid below max_tolerance_points values; ANN_TEST_LEN_
  // at most max_test_length; SYN_PREF_LENGTH_ at most max_sync_candidates;
  // EVALUATION_DEPTH at most deepest_evaluation(alphabet_size); NUM_EACH at
  // most max_repetitions (below 1 it draws nothing, with the consequences the
  // selection states).
  std::string out_of_range(std::uint32_t alphabet_size, const setting_names& name = {}) const;

  // Puts every setting out_of_range names back in range: its default, the
  // tolerance grid's three together, and for EVALUATION_DEPTH the smaller of
  // `fallback_depth` and the deepest the alphabet allows.
  void keep_in_range(std::uint32_t alphabet_size, unsigned int fallback_depth);

  // The deepest evaluation depth whose A^depth words stay within
  // max_evaluation_words (max_evaluation_depth for fewer than 2 symbols).
  static unsigned int deepest_evaluation(std::uint32_t alphabet_size);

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
};

namespace symdyn {

// The inference depth and colour setting of the constructors that take no
// parameter file: depth 3 keeps the enumerated norm to a^3 words while the
// deeper levels, weighted by a^(-2i), would add little; colour as gParam's
// default.
inline constexpr unsigned int quick_evaluation_depth = 3;
inline constexpr bool quick_col_print = true;

}  // namespace symdyn
