// The symdyn-monitor run: the command line, `fit` and `watch`, callable
// in-process.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "monitor_tool/settings.hpp"

namespace symdyn::monitor_tool {

// What every line the tool prints on failure starts with.
constexpr const char* message_prefix = "symdyn-monitor: ";

// Input the tool refuses; the message says what and where.
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the command line ("fit ..." or "watch MONITOR ...") into `s`.
// Returns false when it asks only for help; `help_text` then holds the usage.
// Throws input_error or the command-line library's exceptions.
bool parse_options(int argc, const char* const* argv, settings& s, std::string& help_text);

// Fits a monitor to the nominal series of `s.data` and writes it to
// `s.output` (whole or not at all); the summary goes to `err`.
void run_fit(const settings& s, std::ostream& err);

// Reads up to `n` bytes into `buffer`; returns how many, 0 at the end.
using byte_source = std::function<std::size_t(char* buffer, std::size_t n)>;

// Watches values from `input` (named `input_name` in messages), or with
// `s.listen` symbols from the stream server: one line per window on `out`
// ("<end> <score> <threshold> <alarm 0|1>", the alarm standing while K of the
// last N windows score above the threshold, K/N from s.alarm_after or 1/1),
// flushed as each read is done, the summary on `err`, and the page when
// `s.report` is set. True when the alarm stood at some window.
bool run_watch(const settings& s, const byte_source& input, const std::string& input_name, std::ostream& out,
               std::ostream& err);

// Asks a watch in progress to end as at the end of its input (summary and
// page written); async-signal-safe. install_stop_signals makes SIGINT and
// SIGTERM ask it (the tool's process only; in-process callers keep theirs).
void request_stop() noexcept;
bool stop_requested() noexcept;
void install_stop_signals();

// The whole tool: parses the command line and runs under one guard. `in_fd`
// is standard input for "-i -". Returns 0 (no alarm), 2 (an alarm stood), or
// 1 after one line "symdyn-monitor: <what>" on `err`.
int monitor_main(int argc, const char* const* argv, int in_fd, std::ostream& out, std::ostream& err);

}  // namespace symdyn::monitor_tool
