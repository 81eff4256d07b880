// The progress line of a long symdyn-quantize run on standard error, drawn
// from the search's events and the scoring's counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "quantizer/scoring.hpp"
#include "search/events.hpp"

namespace symdyn::quantize_tool {

// Whether a run shows its progress line: as asked by --progress or
// --no-progress, otherwise when standard error is a terminal and the run is
// not verbose.
bool progress_wanted(std::optional<bool> asked, bool verbose);

// One self-updating line, redrawn a few times a second from a thread of its
// own while the search runs:
//   combination 2/4  candidate 3/6  pairs 41200  elapsed 0:12  left ~0:31
// The counts come from the scoring's progress record, which the display
// registers while it lives. `finish` draws the last state and ends the line
// with a newline; it is called before the run's last output and again, to no
// effect, by the destructor. A display made disabled shows nothing, starts no
// thread and registers nothing (a process that must stay silent, such as a
// non-root rank of a distributed run, makes it so).
class progress_display {
 public:
  progress_display(bool enabled, std::ostream& err);
  ~progress_display();
  progress_display(const progress_display&) = delete;
  progress_display& operator=(const progress_display&) = delete;

  bool enabled() const { return enabled_; }

  // Takes the search's state from its events: the combination it runs, and
  // the rounds of its ranking stages, after which the line shows the stage's
  // round and estimates the time left from the distances the round may need.
  // Other events leave it as it is.
  void show(const search::search_event& event);

  // The event sink that feeds the display (empty when it is disabled).
  search::event_sink sink();

  void finish();

  // The line for the given state (without the leading carriage return);
  // `left` is empty while nothing is known to estimate from.
  static std::string line(std::size_t combination, std::size_t combinations, std::uint32_t candidate,
                          std::uint32_t candidates, std::uint64_t pairs, double elapsed_seconds,
                          std::optional<double> left_seconds);

  // The line of a ranking stage's round:
  //   race round 2  candidates 23/56  pairs ...
  //   race screening round 2  candidates 23/56  pairs ...
  //   estimate round 2  undecided 23/56  widest +-0.0312  pairs ...
  static std::string round_line(const search::round_started& round, std::uint64_t pairs, double elapsed_seconds,
                                std::optional<double> left_seconds);

  // m:ss, or h:mm:ss from an hour on.
  static std::string clock_text(double seconds);

 private:
  void draw();
  void tick();

  bool enabled_;
  std::ostream& err_;
  scoring_progress counts_;
  std::chrono::steady_clock::time_point start_;
  std::size_t combination_ = 0;
  std::size_t combinations_ = 1;
  // The ranking, once it runs: its round as last reported, and the pairs
  // counted when that round and the ranking began, and when the ranking began.
  std::optional<search::round_started> round_;
  std::uint64_t round_pairs_start_ = 0;
  std::uint64_t ranking_pairs_start_ = 0;
  std::chrono::steady_clock::time_point ranking_start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool finished_ = false;
  std::thread ticker_;
};

}  // namespace symdyn::quantize_tool
