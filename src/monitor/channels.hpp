// Several channels watched together: one monitor per column of a table (a
// plant logs many sensors per line), read row by row, and one alarm across
// them whose false-alarm rate per window is shared out among the channels.
//
// The channels file:
//
//   symdyn-monitor-channels 1
//   channels <C>
//   false-alarm-rate <asked rate of the combined alarm per window>
//   calibration <held-out windows> <of them, windows with a channel above its threshold>
//   channel <column, from 1> <name>
//   <the channel's monitor file, from 'symdyn-monitor N' to its 'end'>
//   ... (C channels)
//
// Each channel's monitor is a whole monitor file of its own, so every version
// a single monitor reads is read inside it too; a single monitor file loads as
// one channel (load_channels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/fit.hpp"
#include "monitor/monitor.hpp"
#include "monitor/monitor_file.hpp"

namespace symdyn {

// The version of the channels file this build writes and reads.
constexpr int channels_file_version = 1;

// The most channels a monitor watches (a bound on what a file may ask for).
constexpr std::size_t max_channels = 4096;

struct channels_model {
  std::vector<std::string> names;    // each channel's name: its column's header, or its number
  std::vector<std::size_t> columns;  // each channel's column in the fitted table, from 1
  std::vector<monitor_model> channels;
  // The asked false-alarm rate of the combined alarm (some channel above its
  // threshold) per window; each channel's threshold is calibrated at
  // channel_false_alarm_rate of it.
  double false_alarm_rate = 0.0;
  // The held-out rows' windows and those where some channel was above its
  // threshold: the combined alarm's realized rate.
  std::size_t calibration_windows = 0;
  std::size_t calibration_alarms = 0;
  // True when the model came from a single monitor file (one channel, no
  // column): the tool then reads its input as plain values.
  bool single = false;
};

// The share of the combined rate each of `channels` channels is calibrated
// at: Bonferroni's rate / C. The union bound keeps the combined rate at or
// below `rate` whatever the dependence between the channels (sensors of one
// plant are seldom independent); Sidak's 1 - (1 - rate)^(1/C), exact only
// for independent channels, is larger by a factor below 1 + rate.
double channel_false_alarm_rate(double rate, std::size_t channels);

// Fits one monitor per column (each a nominal series in time; its first
// half fits, its second half calibrates, as fit_monitor does with one
// series) with the settings `s` at channel_false_alarm_rate of
// s.false_alarm_rate, and counts the combined alarm's held-out windows.
// `names` and `columns` label the columns. A partition that removes values
// (a band) is refused: every channel's windows must end at the same rows.
// Throws what fit_monitor throws, the monitor_error naming the channel.
channels_model fit_channels(const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                            const std::vector<std::size_t>& column_numbers, const fit_settings& s,
                            std::vector<fit_summary>* summaries = nullptr);

// Throws monitor_error unless the channels can run together: at least one,
// names unique, every channel's monitor checked (check_monitor_model), and
// windows that end at the same rows on every channel (the same window, step
// and differencing passes, no band removed).
void check_channels(const channels_model& m);

void write_channels(std::ostream& out, const channels_model& m);

// Reads a channels file, or a single monitor file as one channel named
// "value" (`single` set); throws monitor_file_error on the line that breaks it.
channels_model read_channels(std::istream& in);
channels_model load_channels(const std::string& path);

// One window of every channel: the rows read when it ended, each channel's
// window (score, alarm, terms) and the combined alarm.
struct channels_window {
  std::uint64_t end = 0;
  bool alarm = false;
  std::vector<window_result> channels;
};

class channels_monitor {
 public:
  // Checks `m` (check_channels).
  explicit channels_monitor(channels_model m);

  // Reads `rows` rows of channels() values each, row by row (every value
  // finite; otherwise monitor_error naming the row and channel, and nothing
  // is read); appends the windows they complete.
  void update(const double* values, std::size_t rows, std::vector<channels_window>& out);
  void reset();

  // With `on`, each channel's windows above its threshold leave their
  // explanations (monitor::explain_alarms); take them per channel.
  void explain_alarms(bool on);
  void take_explanations(std::size_t channel, std::vector<window_explanation>& out) {
    monitors_[channel].take_explanations(out);
  }

  std::size_t channels() const { return monitors_.size(); }
  const channels_model& settings() const { return model_; }
  std::uint64_t rows_read() const { return rows_; }

 private:
  channels_model model_;
  std::vector<monitor> monitors_;
  std::vector<double> column_;
  std::vector<std::vector<window_result>> found_;
  std::uint64_t rows_ = 0;
};

}  // namespace symdyn
