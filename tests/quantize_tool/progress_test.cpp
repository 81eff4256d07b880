// The progress line's text and its life on a stream.
#include "quantize_tool/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>

namespace symdyn::quantize_tool {
namespace {

using search::combination_started;
using search::candidate_dropped;
using search::ranking_stage;
using search::round_ended;
using search::round_started;

// The text rounds to the nearest second before it is split into fields, so 59.6 carries over into
// the minutes as 1:00 instead of showing 0:60.
TEST(Progress, ClockText) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 754 is 12 * 60 + 34. The hours field appears from 3600 on and does not wrap into days: 90061
  // is 25 h, 1 min and 1 s. A negative time is shown as zero.
  for (const Case c : {Case{0, "0:00"}, Case{59.4, "0:59"}, Case{59.6, "1:00"}, Case{754, "12:34"},
                       Case{3599, "59:59"}, Case{3600, "1:00:00"}, Case{90061, "25:01:01"}, Case{-3, "0:00"}}) {
    EXPECT_EQ(progress_display::clock_text(c.seconds), c.text) << c.seconds;
  }
}

TEST(Progress, LineText) {
  EXPECT_EQ(progress_display::line(2, 4, 3, 6, 41200, 12.2, 31.0),
            "combination 2/4  candidate 3/6  pairs 41200  elapsed 0:12  left ~0:31");
  // With no estimate yet the remaining time is a bare question mark, without the tilde that marks
  // an estimate.
  EXPECT_EQ(progress_display::line(1, 8, 0, 0, 0, 0.3, std::nullopt),
            "combination 1/8  candidate 0/0  pairs 0  elapsed 0:00  left ?");
}

TEST(Progress, RoundLineOfEachStage) {
  struct Case {
    round_started round;
    std::uint64_t pairs;
    double elapsed;
    std::optional<double> left;
    const char* text;
  };
  // An infinite width stands for a first round that has no interval to show yet; it must print as
  // inf.
  const double inf = std::numeric_limits<double>::infinity();
  // The last member of the round is shown only on estimate lines, as the widest half-width. The
  // race lines leave it out, and the screening stage differs from the row stage just by its
  // wording.
  const Case cases[] = {
      {{ranking_stage::estimate, 2, 23, 56, 0, 0.0312}, 41000, 75.0, 30.0,
       "estimate round 2  undecided 23/56  widest +-0.0312  pairs 41000  elapsed 1:15  left ~0:30"},
      {{ranking_stage::estimate, 1, 56, 56, 0, inf}, 0, 0.2, std::nullopt,
       "estimate round 1  undecided 56/56  widest +-inf  pairs 0  elapsed 0:00  left ?"},
      {{ranking_stage::race_rows, 3, 17, 48, 0, 0}, 52000, 40.0, 70.0,
       "race round 3  candidates 17/48  pairs 52000  elapsed 0:40  left ~1:10"},
      {{ranking_stage::race_rows, 1, 48, 48, 0, 0}, 0, 0.2, std::nullopt,
       "race round 1  candidates 48/48  pairs 0  elapsed 0:00  left ?"},
      {{ranking_stage::race_screening, 2, 30, 48, 0, 0}, 9000, 5.0, 12.0,
       "race screening round 2  candidates 30/48  pairs 9000  elapsed 0:05  left ~0:12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_display::round_line(c.round, c.pairs, c.elapsed, c.left), c.text);
  }
}

TEST(Progress, LastRoundEventDecidesTheLine) {
  // A race's row rounds after its screening's: the line follows the last
  // round reported, whatever its stage.
  std::ostringstream err;
  {
    progress_display display(true, err);
    display.show(combination_started{0, 1});
    display.show(round_started{ranking_stage::race_screening, 1, 40, 48, 100, 0});
    display.show(round_ended{ranking_stage::race_screening, 1, 40, 5, 0, 0, 3, 1.5, 0});
    display.show(round_started{ranking_stage::race_rows, 1, 35, 48, 100, 0});
    display.finish();
  }
  const std::string text = err.str();
  // Each redraw starts with a carriage return, so the text after the last one is what remains
  // visible.
  const std::string last = text.substr(text.rfind('\r') + 1);
  // rfind with position 0 is a prefix test, which leaves the trailing erase sequence and newline
  // out of the comparison. The elapsed 0:00 holds while the block takes less than half a second.
  EXPECT_EQ(last.rfind("race round 1  candidates 35/48  pairs 0  elapsed 0:00  left ~0:00", 0), 0U) << last;
}

TEST(Progress, DisabledDisplayWritesNothing) {
  std::ostringstream err;
  {
    progress_display display(false, err);
    // A disabled display has an empty sink, yet show and finish may still be called on it.
    EXPECT_FALSE(display.sink());
    display.show(combination_started{0, 4});
    display.finish();
  }
  EXPECT_EQ(err.str(), "");
}

TEST(Progress, FinishEndsTheLineOnce) {
  std::ostringstream err;
  {
    progress_display display(true, err);
    // Combinations are counted from zero in the event and from one on the line: index 1 of 2
    // prints as 2/2.
    display.show(combination_started{1, 2});
    display.finish();
    display.finish();  // and once more from the destructor: no effect
  }
  const std::string text = err.str();
  // An empty text has no front or back, so the test stops here in that case.
  ASSERT_GE(text.size(), 2U);
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one newline, at the end
  // The final state: the last of the two combinations, nothing left.
  const std::string last = text.substr(text.rfind('\r') + 1);
  // The escape sequence erases to the end of the line, so no tail of a longer earlier line stays
  // visible.
  EXPECT_EQ(last, "combination 2/2  candidate 0/0  pairs 0  elapsed 0:00  left ~0:00\x1b[K\n");
}

TEST(Progress, AskedOverridesTheTerminalGuess) {
  // The first argument is the user's explicit choice and wins over verbosity when it is set.
  EXPECT_TRUE(progress_wanted(true, true));
  EXPECT_FALSE(progress_wanted(false, false));
  EXPECT_FALSE(progress_wanted(std::nullopt, true));  // verbose runs show it only when asked
}

}  // namespace
}  // namespace symdyn::quantize_tool
