// One check per monitor setting, with the words every front shows.
#include "monitor/settings_check.hpp"

#include <charconv>
#include <cmath>

namespace symdyn {

// option_name builds the command-line spelling from these words, so changing one changes the
// option too.
const char* setting_name(monitor_setting which) {
  switch (which) {
    case monitor_setting::alphabet_size:
      return "alphabet_size";
    case monitor_setting::window:
      return "window";
    case monitor_setting::step:
      return "step";
    case monitor_setting::false_alarm_rate:
      return "false_alarm_rate";
    case monitor_setting::score:
      return "score";
    case monitor_setting::floor:
      return "floor";
  }
  return "";
}

// false_alarm_rate becomes --false-alarm-rate; the alphabet size is the exception, with a shorter
// name than the rule would give.
std::string option_name(monitor_setting which) {
  if (which == monitor_setting::alphabet_size) return "--alphabet";
  std::string name = std::string("--") + setting_name(which);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

// The ranges named here must agree with those tested in check_whole_setting and
// check_real_setting.
std::string setting_expectation(monitor_setting which) {
  switch (which) {
    case monitor_setting::alphabet_size:
      return "a whole number in " + std::to_string(min_monitor_alphabet) + ".." + std::to_string(max_monitor_alphabet);
    case monitor_setting::window:
    case monitor_setting::step:
      return "a whole number in 1.." + std::to_string(max_monitor_window);
    case monitor_setting::false_alarm_rate:
    case monitor_setting::floor:
      return "a number strictly between 0 and 1";
    case monitor_setting::score:
      return "combined, glr, excess-cross-entropy or state-distance";
  }
  return "";
}

// Being a monitor_error, it is also caught by handlers for that type; `which` tells them the
// setting without reading the message.
setting_error::setting_error(monitor_setting which_, const std::string& given)
    : monitor_error("expected " + setting_expectation(which_) + ", got '" + given + "'"), which(which_) {}

void refuse_setting(monitor_setting which, const std::string& given) { throw setting_error(which, given); }

// `value` is what gets tested, `given` only what the message quotes.
void check_whole_setting(monitor_setting which, long long value, const std::string& given) {
  long long low = 1, high = static_cast<long long>(max_monitor_window);
  if (which == monitor_setting::alphabet_size) {
    low = min_monitor_alphabet;
    high = max_monitor_alphabet;
  } else if (which != monitor_setting::window && which != monitor_setting::step) {
    // Throws, so a setting that is not a whole number never reaches the range test.
    refuse_setting(which, given);
  }
  if (value < low || value > high) refuse_setting(which, given);
}

void check_real_setting(monitor_setting which, double value, const std::string& given) {
  if (which != monitor_setting::false_alarm_rate && which != monitor_setting::floor) refuse_setting(which, given);
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(value > 0.0 && value < 1.0)) refuse_setting(which, given);
}

// Gives the fewest digits that read back to the same double: 0.1 stays "0.1". to_chars writes no
// terminating null, so the end comes from r.ptr.
std::string shortest_text(double x) {
  char buffer[40];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}

}  // namespace symdyn
