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

// Half of a one-deviation shift of a term: the CUSUM's customary allowance
// for detecting such a shift soonest.
constexpr double default_cusum_allowance = 0.5;

struct fit_settings {
  // The partition; without one, equal-frequency cuts for `alphabet_size`
  // symbols on the normalized fitting values (recipe "D0N1[...]").
  std::optional<partition_recipe> recipe;
  unsigned alphabet_size = 3;
  std::size_t window = 200;
  std::size_t step = 0;  // 0: the window (windows side by side)
  double false_alarm_rate = 1e-3;
  window_score score = window_score::combined;
  double floor = default_floor;
  // The combined score's CUSUM allowance (in standardized units); below 0,
  // each window is scored alone.
  double cusum_allowance = default_cusum_allowance;
  std::optional<std::uint64_t> seed;  // makes the inference reproducible
  // The most states the model may have, 1..max_monitor_states: a selected
  // model above it gives way to the inference's best candidate within it
  // (fit_summary::bounded_from), or else to the chain.
  std::size_t max_states = max_monitor_states;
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
  // Why the chain was used when the inference's model could not be: empty
  // when the chain won by the criterion, otherwise "the inference found no
  // model", that it has more states than max_states and no candidate has
  // fewer, or the reason a monitor refused the inferred model.
  std::string chain_because;
  // The states of the model the inference selected when it had more than
  // max_states and the model kept is instead its best candidate within the
  // bound, by the same criterion; 0 otherwise.
  std::size_t bounded_from = 0;
};

// The model: the multi-stream inference on the fitting symbols, or the
// fixed-order chain when that explains them better (see fit_summary).
//
// The split of the nominal data: with one series, its first half (in time)
// fits the partition and the model and its second half calibrates the
// threshold; with several, the first ceil(n/2) series fit and the others
// calibrate, each read as a series of its own.
//
// The combined score's lags: the powers of 2 up to twice the first minimum
// of the fitting symbols' mutual information over lags (at most a quarter
// of the window and 64), each with its pair table from the fitting symbols
// (counts plus one half, rows scaled to sum 1); its terms' centers and
// spreads are the mean and sample deviation of the raw terms (the square
// roots of the likelihood ratios) over the held-out windows.
//
// The threshold comes from the held-out window scores by fit_threshold:
// the empirical quantile with at least 10 held-out windows above it at the
// rate asked, a fitted generalized Pareto tail below that.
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

// Empty, or the note that `m`'s asked rate is not certified: the 90 %
// interval of its rate on fresh nominal windows is not within a factor of 2
// of it. The tool prints it as "note: ...", Python warns with it.
std::string uncertified_rate_note(const monitor_model& m);

monitor_model fit_monitor(const std::vector<std::vector<double>>& nominal, const fit_settings& s,
                          fit_summary* summary = nullptr);

// The lags the combined score reads for these symbols (see fit_monitor).
std::vector<std::size_t> detection_lags(const std::vector<std::vector<symbol>>& streams, std::size_t K,
                                        std::size_t window);

}  // namespace symdyn
