// The progress line of a long symdyn-quantize run on standard error.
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

namespace symdyn::quantize {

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

  // The search is at combination `index` (0-based) of `combinations`.
  void combination(std::size_t index, std::size_t combinations);

  // The race of the candidates is at `round` (from 1) with `alive` of
  // `candidates` left, which need at most `pairs_left` more pairs; from then
  // on the line shows the round and estimates the time left from those pairs.
  void race_round(std::size_t round, std::size_t alive, std::size_t candidates, std::uint64_t pairs_left);

  // The estimated ranking is at `round` (from 1) with `undecided` of
  // `candidates` still undecided, the widest interval's half-width `widest`
  // (0 before any interval) and about `pairs_left` distances still needed;
  // from then on the line shows them and the time left at the rate so far.
  void estimate_round(std::size_t round, std::size_t undecided, std::size_t candidates, double widest,
                      std::uint64_t pairs_left);

  // A race's screening on pairs is at `round` (from 1) with `screened` of
  // `candidates` still screened; the line reads as a race round's, headed
  // "race screening round".
  void screening_round(std::size_t round, std::size_t screened, std::size_t candidates, std::uint64_t pairs_left);

  void finish();

  // The line for the given state (without the leading carriage return);
  // `left` is empty while nothing is known to estimate from.
  static std::string line(std::size_t combination, std::size_t combinations, std::uint32_t candidate,
                          std::uint32_t candidates, std::uint64_t pairs, double elapsed_seconds,
                          std::optional<double> left_seconds);

  // The line of a race: "race round 2  candidates 23/56  pairs ..."; with
  // `screening`, "race screening round 2  candidates 23/56  pairs ...".
  static std::string race_line(std::size_t round, std::size_t alive, std::size_t candidates, std::uint64_t pairs,
                               double elapsed_seconds, std::optional<double> left_seconds, bool screening = false);

  // The line of an estimated ranking:
  // "estimate round 2  undecided 23/56  widest +-0.0312  pairs ...".
  static std::string estimate_line(std::size_t round, std::size_t undecided, std::size_t candidates, double widest,
                                   std::uint64_t pairs, double elapsed_seconds, std::optional<double> left_seconds);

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
  // The race, once it runs: its round, candidates, the pairs it may still
  // score (as of the round's start) and the pairs and time when it began.
  std::size_t race_round_ = 0;
  std::size_t race_alive_ = 0;
  std::size_t race_candidates_ = 0;
  std::uint64_t race_pairs_left_ = 0;
  std::uint64_t race_pairs_at_round_ = 0;
  std::uint64_t race_pairs_start_ = 0;
  std::chrono::steady_clock::time_point race_start_;
  // An estimated ranking shares the race's counts and adds its widest interval.
  bool estimating_ = false;
  bool screening_ = false;
  double widest_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool finished_ = false;
  std::thread ticker_;
};

// Where a scoring mode (the race, the estimated ranking) reports: its rounds
// and drops to `out` when `verbose` (and `out` is given), its state to
// `progress` when given.
struct scoring_notices {
  bool verbose = false;
  std::ostream* out = nullptr;
  progress_display* progress = nullptr;
};

}  // namespace symdyn::quantize
