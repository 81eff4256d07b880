// A condition monitor: a partition recipe, a model of normal behaviour, a
// window, a step and a threshold; values or symbols go in, in chunks of any
// size, and every window they complete comes out with its score and alarm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/recipe_stream.hpp"
#include "monitor/threshold_fit.hpp"
#include "monitor/window_scorer.hpp"
#include "pfsa/pfsa.hpp"
#include "pfsa/stationary.hpp"
#include "quantizer/partition_recipe.hpp"

namespace symdyn {

// Input a monitor refuses (a setting, a value, a symbol); the message says
// what and where.
class monitor_error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What a monitor is made of, as its file holds it.
struct monitor_model {
  partition_recipe recipe;
  // The normalization of a normalized recipe, fixed when the monitor was
  // fitted (mean and sample deviation of the prepared fitting values).
  double mean = 0.0;
  double deviation = 1.0;
  PFSA model;
  std::size_t window = 200;
  std::size_t step = 200;
  double threshold = 0.0;
  window_score score = window_score::glr;
  double floor = default_floor;
  // The combined score's lags, pair tables and term scales.
  detection_terms terms;
  // The calibration the threshold came from (informative): the asked rate
  // of false alarms per window, the held-out windows and how many of them
  // the threshold leaves above it; the tail fitted to their scores (none
  // for an empirical quantile) and the 90 % interval of the rate the
  // threshold gives ([0, 1] when unknown, as for files without it).
  double false_alarm_rate = 0.0;
  std::size_t calibration_windows = 0;
  std::size_t calibration_alarms = 0;
  score_tail tail;
  double rate_low = 0.0;
  double rate_high = 1.0;
  // The window and step the threshold was calibrated with (0: not recorded,
  // as in files written before they were); a monitor whose window or step
  // differs from them is refused, since the threshold means nothing there.
  std::size_t calibrated_window = 0;
  std::size_t calibrated_step = 0;
};

// The most states a monitor's model may have: up to this many the long-run
// distribution the scores use is solved exactly (pfsa/stationary.hpp: dense
// squaring up to 128 states, elimination above for an irreducible chain, as
// the inference's models are), so building a monitor takes a bounded time,
// tens of milliseconds at most, however slowly the model's chain mixes (a
// reducible model above 128 states, which only a file written by hand can
// give, is iterated and may take seconds). Fitting keeps the inference's
// best candidate within the bound when its selected model has more states,
// and otherwise falls back on the fixed-order chain (at most 64 states).
constexpr std::size_t max_monitor_states = exact_long_run_states;

// Throws monitor_error unless `m` can run: a model with states whose rows
// hold one probability (in [0, 1], summing to 1 within 1e-6) and one
// successor (-1 or a state; -1 only with probability 0) per symbol of the
// recipe, window and step at least 1, a finite threshold, a floor in (0, 1)
// and, for a normalized recipe, a finite mean and a positive finite deviation;
// at most max_monitor_states states.
void check_monitor_model(const monitor_model& m);

// Throws monitor_error unless every setting of `m` means what a fitted
// monitor's does: a threshold that the score can exceed and that does not
// alarm on every window (glr in [0, 2 W ln((1 + K f) / f)), state-distance in
// [0, sqrt 2), excess-cross-entropy in [-ln K, ln((1 + K f) / f))), window
// and step in 1..max_monitor_window and, where recorded, the ones the
// threshold was calibrated with, an asked rate in (0, 1), and no
// state-distance on a model of one state.
void check_monitor_meaning(const monitor_model& m);

class monitor {
 public:
  // Checks `m` (check_monitor_model).
  explicit monitor(monitor_model m);

  // Reads `n` values (every one finite; otherwise monitor_error naming the
  // value's index in the chunk, and nothing is read). Appends the windows
  // they complete to `out`, their ends counted in values.
  void update(const double* values, std::size_t n, std::vector<window_result>& out);
  // Reads `n` symbols (every one below the recipe's alphabet size; otherwise
  // monitor_error, nothing read), the ends counted in symbols.
  void update_symbols(const symbol* symbols, std::size_t n, std::vector<window_result>& out);

  // Forgets everything read: the next value starts a new series.
  void reset();

  // With `on`, each window that alarms leaves its explanation (see
  // window_explanation) for take_explanations.
  void explain_alarms(bool on) { scorer_.explain_alarms(on); }
  void take_explanations(std::vector<window_explanation>& out) { scorer_.take_explanations(out); }

  const monitor_model& settings() const { return model_; }
  std::uint64_t values_read() const { return values_.values_read(); }
  std::uint64_t symbols_read() const { return scorer_.symbols_read(); }
  const window_scorer& scorer() const { return scorer_; }

 private:
  monitor_model model_;
  recipe_stream values_;
  window_scorer scorer_;
  std::vector<symbol> symbols_;
  std::vector<std::uint64_t> ends_;
};

// The scores of every window of `values` read as one series by a fresh copy
// of `m`'s monitor.
std::vector<window_result> score_series(const monitor_model& m, const std::vector<double>& values);

}  // namespace symdyn
