// The standing alarm of a watch, one or several channels alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace symdyn::monitor_tool {

// The alarm stands while at least K of the last N windows score above the
// threshold (K = N = 1 without --alarm-after). Under --alarm-after its
// periods are reported ("alarm from A to B", window ends).
class alarm_tracker {
 public:
  explicit alarm_tracker(const std::optional<std::pair<std::size_t, std::size_t>>& alarm_after);

  // Counts a window ending at `end`; true while the alarm stands after it.
  // A period that ended with the window before is added to `periods`.
  bool add(bool above, std::uint64_t end, std::string& periods);

  // The period still standing when the watch ends, if any.
  void finish(std::ostream& err) const;

  // "<windows> windows, <alarms> alarm(s)[, the first ending at <end>]",
  // alarms counting the windows where the alarm stands.
  std::string summary() const;

  std::uint64_t alarms() const { return alarms_; }

 private:
  bool reported_;
  std::size_t k_, n_;
  std::deque<bool> recent_;  // the last N windows: above the threshold or not
  std::size_t recent_above_ = 0;
  bool standing_ = false;
  std::uint64_t raised_at_ = 0, last_end_ = 0;
  std::uint64_t windows_ = 0, alarms_ = 0, first_alarm_ = 0;
};

}  // namespace symdyn::monitor_tool
