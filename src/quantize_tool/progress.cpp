// The progress line: a ticker thread redraws it from the scoring's counts.
#include "quantize_tool/progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace symdyn::quantize_tool {

using search::combination_started;
using search::event_sink;
using search::ranking_stage;
using search::round_started;
using search::search_event;

namespace {

// The longest wait between two redraws, about four a second. It does not delay the end of a run,
// because finish() wakes the ticker early.
constexpr std::chrono::milliseconds kRedraw{250};

}  // namespace

// An explicit request wins over both other conditions, so --progress shows the line in a verbose
// run or when standard error is redirected.
bool progress_wanted(std::optional<bool> asked, bool verbose) {
  if (asked) return *asked;
  // Verbose runs print a line per combination and candidate on standard
  // output, which in a terminal would break into the redrawn line; they show
  // it only when asked.
  return !verbose && ::isatty(STDERR_FILENO) == 1;
}

progress_display::progress_display(bool enabled, std::ostream& err)
    : enabled_(enabled), err_(err), start_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  // The counts are registered before the ticker starts. The thread comes last because it draws at
  // once and reads the members set above.
  set_scoring_progress(&counts_);
  ticker_ = std::thread([this] { tick(); });
}

// Covers a search that ends by an exception: the ticker must be joined before its std::thread is
// destroyed, or the process terminates, and the scoring must not keep a pointer to counts_.
progress_display::~progress_display() { finish(); }

// Only records state under the mutex shared with the ticker; the change becomes visible at the
// next redraw.
void progress_display::show(const search_event& event) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto* c = std::get_if<combination_started>(&event)) {
    combination_ = c->index;
    // draw() divides by this number, so zero is replaced by 1.
    combinations_ = c->combinations == 0 ? 1 : c->combinations;
    // Left in place, the last combination's counts would be added to the new one: 6 of 6
    // candidates done would make it look finished at its start. The pair count is kept, as it runs
    // over the whole search.
    counts_.candidates.store(0);
    counts_.candidates_done.store(0);
    counts_.candidate_pairs.store(0);
  } else if (const auto* r = std::get_if<round_started>(&event)) {
    // Taken at the first round only, so the measuring rate averages over the ranking so far, while
    // the pairs at the start of the round are taken anew each time.
    if (!round_) {
      ranking_start_ = std::chrono::steady_clock::now();
      ranking_pairs_start_ = counts_.pairs.load();
    }
    round_ = *r;
    round_pairs_start_ = counts_.pairs.load();
  }
}

event_sink progress_display::sink() {
  // The sink holds a pointer to this display, so it must not be called after the display is gone.
  if (!enabled_) return {};
  return [this](const search_event& event) { show(event); };
}

void progress_display::finish() {
  if (!enabled_) return;
  {
    // Setting stop_ under the mutex keeps the ticker from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    stop_ = true;
  }
  wake_.notify_all();
  // The lock is released by now: the ticker needs the mutex to leave its wait, and joining while
  // holding it would deadlock. Once joined, no redraw can follow the final newline.
  if (ticker_.joinable()) ticker_.join();
  set_scoring_progress(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  draw();
  err_ << '\n' << std::flush;
}

void progress_display::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    draw();
    // The wait gives up the mutex, so show() and finish() can get in between redraws. It ends
    // after the interval or as soon as stop_ is set.
    wake_.wait_for(lock, kRedraw, [this] { return stop_; });
  }
}

// Called with mutex_ held.
void progress_display::draw() {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // round_ is never cleared, so after the first ranking round the line keeps this form until the
  // run ends.
  if (round_) {
    // The distances the ranking may still measure, at the rate it has
    // measured so far: an upper bound that shrinks as candidates are dropped.
    const std::uint64_t pairs = counts_.pairs.load();
    const double ranking = std::chrono::duration<double>(now - ranking_start_).count();
    // Taking the minimum first keeps the unsigned subtraction from wrapping to a huge number; the
    // differences below are guarded the same way.
    const std::uint64_t ranked = pairs - std::min(pairs, ranking_pairs_start_);
    const std::uint64_t since_round = pairs - std::min(pairs, round_pairs_start_);
    const std::uint64_t left_pairs = round_->distances_left - std::min(round_->distances_left, since_round);
    std::optional<double> left;
    if (finished_) {
      left = 0.0;
    } else if (ranked > 0 && ranking >= 1.0) {
      // With 1,000,000 pairs ranked in 20 seconds and 500,000 left, this gives 10 seconds. No
      // estimate is made in the first second, when the rate would rest on too little.
      left = static_cast<double>(left_pairs) * ranking / static_cast<double>(ranked);
    }
    // The carriage return rewrites the line in place, and the escape sequence erases what remains
    // of a longer earlier one.
    err_ << '\r' << round_line(*round_, pairs, elapsed, left) << "\x1b[K" << std::flush;
    return;
  }
  const std::uint32_t candidates = counts_.candidates.load();
  // The counters are loaded one by one while scoring may be changing them, so the done count is
  // capped to stay consistent with the total.
  const std::uint32_t done = std::min(counts_.candidates_done.load(), candidates);
  const std::uint64_t pairs = counts_.pairs.load();
  // Share of the run done: whole combinations, then within this one whole
  // candidates and the pairs of the candidate being scored.
  double within = 0;
  if (candidates > 0) {
    double current = 0;
    const std::uint64_t of = counts_.candidate_pairs.load();
    const std::uint64_t since = pairs - std::min(pairs, counts_.candidate_pairs_start.load());
    if (of > 0 && done < candidates) current = std::min(1.0, static_cast<double>(since) / static_cast<double>(of));
    within = (done + current) / candidates;
  }
  // In the second of 4 combinations (combination_ is 1), with 2 of 6 candidates done and the third
  // half scored, within is 2.5 / 6 and the share about 0.354. After 12 seconds that leaves about
  // 22.
  const double share = (static_cast<double>(combination_) + within) / static_cast<double>(combinations_);
  std::optional<double> left;
  if (finished_) {
    left = 0.0;
  } else if (share > 0.0 && elapsed >= 1.0) {
    left = elapsed * (1.0 - share) / share;
  }
  // Both positions are shown counting from 1 and capped at their totals, so a finished combination
  // reads 6/6 and not 7/6.
  const std::size_t shown = std::min(combination_ + 1, combinations_);
  err_ << '\r' << line(shown, combinations_, std::min(done + 1, candidates), candidates, pairs, elapsed, left)
       << "\x1b[K" << std::flush;
}

std::string progress_display::clock_text(double seconds) {
  // Rounding comes before the split into units, so 59.7 seconds reads 1:00 and not 0:60; negative
  // input reads 0:00. 3725 seconds gives 1:02:05.
  const auto total = static_cast<long long>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string progress_display::round_line(const round_started& round, std::uint64_t pairs, double elapsed_seconds,
                                         std::optional<double> left_seconds) {
  std::string text = std::string(stage_name(round.stage)) + " round " + std::to_string(round.round);
  if (round.stage == ranking_stage::estimate) {
    char width[32];
    std::snprintf(width, sizeof width, "%.3g", round.widest);
    text += "  undecided " + std::to_string(round.open) + "/" + std::to_string(round.candidates) + "  widest +-" +
            (std::isfinite(round.widest) ? width : "inf");
  } else {
    text += "  candidates " + std::to_string(round.open) + "/" + std::to_string(round.candidates);
  }
  text += "  pairs " + std::to_string(pairs) + "  elapsed " + clock_text(elapsed_seconds) + "  left ";
  text += left_seconds ? "~" + clock_text(*left_seconds) : std::string("?");
  return text;
}

std::string progress_display::line(std::size_t combination, std::size_t combinations, std::uint32_t candidate,
                                   std::uint32_t candidates, std::uint64_t pairs, double elapsed_seconds,
                                   std::optional<double> left_seconds) {
  std::string text = "combination " + std::to_string(combination) + "/" + std::to_string(combinations) +
                     "  candidate " + std::to_string(candidate) + "/" + std::to_string(candidates) + "  pairs " +
                     std::to_string(pairs) + "  elapsed " + clock_text(elapsed_seconds) + "  left ";
  text += left_seconds ? "~" + clock_text(*left_seconds) : std::string("?");
  return text;
}

}  // namespace symdyn::quantize_tool
