// The monitor's settings checked once, for every caller: the tool's options,
// Python's Monitor.fit, the scikit-learn estimator and the monitor file all
// refuse a setting with the same words, each front only naming the setting
// its own way ("--window", "window").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor/monitor.hpp"

namespace symdyn {

// The settings a monitor is fitted with.
enum class monitor_setting { alphabet_size, window, step, false_alarm_rate, score, floor };

// The setting's name as Python spells it ("false_alarm_rate"); the tool's
// option is "--" with '-' for '_'.
const char* setting_name(monitor_setting which);
std::string option_name(monitor_setting which);

// The most symbols a window (and a step) may span: the scorer keeps a ring of
// one window (12 bytes a symbol) and a table of W logarithms (8 bytes), so a
// window of this size takes about 84 MB, which a monitor file cannot declare
// beyond.
constexpr std::size_t max_monitor_window = std::size_t{1} << 22;
// The alphabet sizes of the equal-frequency partition.
constexpr unsigned min_monitor_alphabet = 2;
constexpr unsigned max_monitor_alphabet = 256;

// A setting refused: what() is "expected <what it can be>, got '<as given>'".
class setting_error : public monitor_error {
 public:
  setting_error(monitor_setting which, const std::string& given);
  monitor_setting which;
};

// What the setting can be: "a whole number in 1..4194304", "a number strictly
// between 0 and 1", "combined, glr, excess-cross-entropy or state-distance".
std::string setting_expectation(monitor_setting which);

// Throws setting_error unless `value` is a value `which` can take; `given` is
// the value as the caller had it (the tool's text, Python's str()).
void check_whole_setting(monitor_setting which, long long value, const std::string& given);
void check_real_setting(monitor_setting which, double value, const std::string& given);
// For a value the caller could not read as the setting's kind at all.
[[noreturn]] void refuse_setting(monitor_setting which, const std::string& given);

// The shortest text that reads back as `x` ("0.001", "1.5", "1e+300").
std::string shortest_text(double x);

}  // namespace symdyn
