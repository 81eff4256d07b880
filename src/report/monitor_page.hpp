// The page of one symdyn-monitor watch: the window scores over time, the
// threshold and the alarms, in the style of the search's report.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace symdyn::report {

// Windows drawn at most; above that, each drawn point is the largest score
// of a stretch of windows (an alarm in the stretch marks the point).
constexpr std::size_t max_windows_drawn = 2000;

struct scored_window {
  double end = 0;  // the window's end in `unit`: a count, or a time
  double score = 0;
  bool alarm = false;
};

// One channel's scores and threshold, drawn in a picture of its own.
struct score_panel {
  std::string name;
  double threshold = 0;
  std::vector<scored_window> windows;
  // Several channels: one picture per channel (the windows then carry the
  // combined alarm, matched by number with each panel's).
  std::vector<score_panel> panels;
};

struct watch_report {
  std::string monitor;                                     // the monitor file
  std::string input;                                       // where the data came from
  std::vector<std::pair<std::string, std::string>> facts;  // name, value
  double threshold = 0;
  std::string unit;  // what `end` counts or measures ("values", "symbols", "s")
  std::vector<scored_window> windows;
  // Several channels: one picture per channel (the windows then carry the
  // combined alarm, matched by number with each panel's).
  std::vector<score_panel> panels;
};

// Writes the page: no script, no outside resource, every text escaped, the
// plot as inline SVG.
void write_watch_report(std::ostream& out, const watch_report& data);

}  // namespace symdyn::report
