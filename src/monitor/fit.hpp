// Fitting a monitor to nominal series: the partition, the model of normal
// behaviour and the threshold at a requested false-alarm rate per window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor.hpp"

namespace symdyn {

struct fit_settings {
  // The partition; without one, equal-frequency cuts for `alphabet_size`
  // symbols on the normalized fitting values (recipe "D0N1[...]").
  std::optional<partition_recipe> recipe;
  unsigned alphabet_size = 3;
  std::size_t window = 200;
  std::size_t step = 0;  // 0: the window (windows side by side)
  double false_alarm_rate = 1e-3;
  window_score score = window_score::glr;
  double floor = default_floor;
  std::optional<std::uint64_t> seed;  // makes the inference reproducible
};

// What the fitting found, beside the monitor itself.
struct fit_summary {
  std::size_t fitting_series = 0;
  std::size_t fitting_symbols = 0;
  std::size_t calibration_series = 0;
  std::size_t calibration_symbols = 0;
  // -1 for the inferred model; otherwise the order d of the Markov chain
  // used instead (the largest d with K^d <= 64), because the inference found
  // no model or the chain has the smaller information criterion on the
  // fitting symbols (-2 ln L + ln N per free probability).
  int chain_order = -1;
};

// The model: the multi-stream inference on the fitting symbols, or the
// fixed-order chain when that explains them better (see fit_summary).
//
// The split of the nominal data: with one series, its first half (in time)
// fits the partition and the model and its second half calibrates the
// threshold; with several, the first ceil(n/2) series fit and the others
// calibrate, each read as a series of its own.
//
// The threshold is the smallest held-out window score t such that at most
// floor(rate * N) of the N held-out windows score above t (an alarm is a
// score above the threshold); the realized rate is their share. With fewer
// than 1/rate windows, t is the largest held-out score.
//
// Throws setting_error for a setting outside its range (check_fit_settings),
// and monitor_error for nominal data it cannot fit: none, a value that is not
// finite, values that are all equal or take too few distinct values for the
// cuts, held-out data that give fewer than min_calibration_windows windows
// (refused before anything of the window's size is made), and state-distance
// on a model of one state (every window would score 0).
// The Markov chain of order d over K symbols as a unifilar model: a state is
// the last d symbols (the newest last, as a base-K number), each row the
// frequencies of the symbols that followed that context in the streams; a
// context never seen emits every symbol alike. The fitting falls back on it.
PFSA markov_chain_model(const std::vector<std::vector<symbol>>& streams, std::size_t K, unsigned d);

// The fewest held-out windows a threshold is calibrated on: with N, a nominal
// window scores above the largest of them with probability 1/(N + 1), so
// fewer than 10 leave that chance above 9 % whatever rate was asked.
constexpr std::size_t min_calibration_windows = 10;

// Throws setting_error (monitor/settings_check.hpp) for the first setting of
// `s` outside what it can be.
void check_fit_settings(const fit_settings& s);

// Empty, or the note that `m`'s asked rate is not certified: fewer held-out
// windows than 1/rate. The tool prints it as "note: ...", Python warns with it.
std::string uncertified_rate_note(const monitor_model& m);

monitor_model fit_monitor(const std::vector<std::vector<double>>& nominal, const fit_settings& s,
                          fit_summary* summary = nullptr);

// The threshold rule above on held-out window scores; `alarms` gets the
// number of scores above the threshold.
double calibrated_threshold(std::vector<double> scores, double rate, std::size_t& alarms);

}  // namespace symdyn
