// The standing alarm of a watch: K of the last N windows above the threshold
// raise it, and its periods are reported under --alarm-after.
#include "monitor_tool/alarm_tracker.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace symdyn::monitor_tool {
namespace {

TEST(AlarmTracker, StandsWhileKOfTheLastNWindowsAreAboveAndReportsItsPeriods) {
  using after = std::optional<std::pair<std::size_t, std::size_t>>;
  struct row {
    after alarm_after;
    const char* above;     // one window per character, ending at 100, 200, ...
    const char* standing;  // where the alarm stands after each window
    const char* periods;
    const char* at_end;
    const char* summary;
  };
  const row rows[] = {
      // Without --alarm-after every window above alarms, and no period is reported.
      {std::nullopt, "0110100", "0110100", "", "", "7 windows, 3 alarms, the first ending at 200"},
      // 2 of the last 3: raised by the third window, lowered when only one of three is left.
      {after({2, 3}), "0110001", "0011000", "alarm from 300 to 400\n", "", "7 windows, 2 alarms, the first ending at 300"},
      // 1/1 as given: the same windows as without, now with the periods.
      {after({1, 1}), "01101", "01101", "alarm from 200 to 300\n", "alarm from 500, standing at the end\n",
       "5 windows, 3 alarms, the first ending at 200"},
      {after({3, 5}), "1111", "0011", "", "alarm from 300, standing at the end\n",
       "4 windows, 2 alarms, the first ending at 300"},
      {after({2, 2}), "101", "000", "", "", "3 windows, 0 alarms"},
  };
  for (const row& r : rows) {
    alarm_tracker tracker(r.alarm_after);
    std::string standing, periods;
    std::uint64_t end = 0;
    for (const char* c = r.above; *c; ++c) standing += tracker.add(*c == '1', end += 100, periods) ? '1' : '0';
    std::ostringstream at_end;
    tracker.finish(at_end);
    EXPECT_EQ(standing, r.standing) << r.above;
    EXPECT_EQ(periods, r.periods) << r.above;
    EXPECT_EQ(at_end.str(), r.at_end) << r.above;
    EXPECT_EQ(tracker.summary(), r.summary) << r.above;
  }
}

}  // namespace
}  // namespace symdyn::monitor_tool
