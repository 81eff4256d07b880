/*
 * Slides over the last N verdicts with a running count of the true ones, so add can compare it
 * with K without a rescan; windows must come in order, because a period that closes is dated by
 * the previous call's end.
 */
#include "monitor_tool/alarm_tracker.hpp"

namespace symdyn::monitor_tool {

alarm_tracker::alarm_tracker(const std::optional<std::pair<std::size_t, std::size_t>>& alarm_after)
    : reported_(alarm_after.has_value()),
      k_(alarm_after ? alarm_after->first : 1),
      n_(alarm_after ? alarm_after->second : 1) {}

bool alarm_tracker::add(bool above, std::uint64_t end, std::string& periods) {
  ++windows_;
  recent_.push_back(above);
  recent_above_ += above ? 1 : 0;
  if (recent_.size() > n_) {
    recent_above_ -= recent_.front() ? 1 : 0;
    recent_.pop_front();
  }
  const bool now = recent_above_ >= k_;
  if (now && !standing_) raised_at_ = end;
  if (!now && standing_ && reported_) {
    periods += "alarm from " + std::to_string(raised_at_) + " to " + std::to_string(last_end_) + "\n";
  }
  standing_ = now;
  last_end_ = end;
  // Counts windows, not periods; the post-increment yields zero at the first standing window,
  // which alone sets first_alarm_.
  if (now && alarms_++ == 0) first_alarm_ = end;
  return now;
}

void alarm_tracker::finish(std::ostream& err) const {
  if (standing_ && reported_) err << "alarm from " << raised_at_ << ", standing at the end\n";
}

std::string alarm_tracker::summary() const {
  std::string text =
      std::to_string(windows_) + " windows, " + std::to_string(alarms_) + (alarms_ == 1 ? " alarm" : " alarms");
  if (alarms_) text += ", the first ending at " + std::to_string(first_alarm_);
  return text;
}

}  // namespace symdyn::monitor_tool
