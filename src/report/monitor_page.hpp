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

// A window of the alarm table: its end, its score and, for several
// channels, the channels above their threshold.
struct alarm_row {
  double end = 0;
  double score = 0;
  std::string channels;
};

// A watch's windows as its page keeps them, in memory bounded whatever the
// watch's length: every window counted, the first max_table_rows alarms kept
// whole, and the scores as at most 2 * max_windows_drawn points, each the
// largest score of a stretch of stretch() windows (an alarm in the stretch
// marks the point); the stretches double whenever the points fill up.
class window_series {
 public:
  void add(const scored_window& w, const std::string& channels = "");
  // The points, the stretch still open last.
  std::vector<scored_window> points() const;
  // How many points points() returns, without copying them.
  std::size_t point_count() const { return points_.size() + (in_open_ > 0 ? 1 : 0); }
  std::uint64_t windows() const { return windows_; }
  std::uint64_t alarms() const { return alarms_; }
  std::size_t stretch() const { return stretch_; }
  const std::vector<alarm_row>& first_alarms() const { return first_alarms_; }

 private:
  std::vector<scored_window> points_;
  scored_window open_;
  std::size_t in_open_ = 0;
  std::size_t stretch_ = 1;
  std::uint64_t windows_ = 0;
  std::uint64_t alarms_ = 0;
  std::vector<alarm_row> first_alarms_;
};

// One channel's scores and threshold, drawn in a picture of its own.
struct score_panel {
  std::string name;
  double threshold = 0;
  window_series windows;
};

// Why one alarmed window scored as it did, as the page shows it: the score's
// terms (standardized; none for a score without terms) and the one that set
// the score, the (state, symbol) cells whose counts add most to the dynamics
// term, and the states whose visits moved most, each observed against what
// the model expects in a window of nominal data.
struct explained_alarm {
  double end = 0;  // in the page's `unit`
  double score = 0;
  std::string fired;  // the term that set the score, or empty
  std::vector<std::pair<std::string, double>> terms;
  struct cell {
    std::size_t state = 0;
    unsigned symbol = 0;
    std::uint64_t observed = 0;
    double expected = 0;
    double contribution = 0;  // its share of the dynamics term's likelihood ratio
  };
  std::vector<cell> cells;
  struct visits {
    std::size_t state = 0;
    std::uint64_t observed = 0;
    double expected = 0;
  };
  std::vector<visits> states;
};

// Alarmed windows explained on the page at most (the first ones).
constexpr std::size_t max_alarms_explained = 20;

struct watch_report {
  std::string monitor;                                     // the monitor file
  std::string input;                                       // where the data came from
  std::vector<std::pair<std::string, std::string>> facts;  // name, value
  double threshold = 0;
  std::string unit;  // what `end` counts or measures ("values", "symbols", "s")
  // The windows and their alarms; with several channels the combined alarm
  // (its rows naming the channels above), each channel's scores in a panel.
  window_series windows;
  std::vector<score_panel> panels;
  // The first alarmed windows' explanations, in order (at most
  // max_alarms_explained are shown), and how many alarmed windows there were
  // in all.
  std::vector<explained_alarm> explained;
};

// Writes the page: no script, no outside resource, every text escaped, the
// plot as inline SVG.
void write_watch_report(std::ostream& out, const watch_report& data);

}  // namespace symdyn::report
