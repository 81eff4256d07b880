// The settings of one symdyn-monitor run, as the command line fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace symdyn::monitor_tool {

enum class command { help, version, fit, watch };

struct settings {
  command what = command::help;
  // fit
  std::string data;                      // nominal series: one per line, or one value per line
  std::optional<std::string> partition;  // a candidate name or a file holding one
  unsigned alphabet = 3;                 // without a partition: equal-frequency bins
  std::size_t window = 200;
  std::size_t step = 0;  // 0: the window
  double false_alarm_rate = 1e-3;
  std::string score = "combined";
  double floor = 1e-4;
  double cusum_allowance = 0.5;
  std::optional<std::uint64_t> seed;
  std::string output;  // the monitor file written
  std::string columns;  // with a table: the channels ("all" or names and numbers); empty: one series
  // watch
  std::string monitor;        // the monitor file read
  std::string input = "-";    // values: a file, or "-" for standard input
  std::optional<int> listen;  // values (or with `symbols` symbols) from a client on this port
  bool symbols = false;       // with listen: symbols through the stream server
  std::string report;         // the page written, empty for none
  bool explain = false;       // a line of explanation after each alarm
  std::string log;            // with listen: the received symbols' log, empty for none
  double idle_timeout = 0;    // seconds without input that end the watch, 0 for none
  std::optional<std::pair<std::size_t, std::size_t>> alarm_after;  // K of the last N windows raise the alarm
  bool alarms_only = false;                                        // write only the windows where it stands
  bool time_column = false;     // input lines hold a time and a value
  std::optional<double> start;  // with rate: value i taken at start + (i - 1) / rate seconds
  std::optional<double> rate;
};

}  // namespace symdyn::monitor_tool
