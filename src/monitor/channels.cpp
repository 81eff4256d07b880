// Several channels: fitting, the channels file and the combined watch.
#include "monitor/channels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace symdyn {

namespace {

// Fits one monitor per column of a table, stores the set as one text file, and runs the monitors
// side by side with a combined alarm. Fitting divides the asked false-alarm rate among the
// channels, then scores the held-out halves to count the combined alarm's windows. Writing and
// reading use the same fixed order of lines, with each channel's own monitor file nested inside.
// Fitting, reading and constructing the watcher go through one check that windows end at the same
// rows on every channel; the watcher relies on this when it joins the channels' k-th windows into
// one.
[[noreturn]] void refuse(const std::string& what) { throw monitor_error(what); }

// Seventeen significant digits let a double come back from its text unchanged, so a rate written
// to the file reads back as the same value.
std::string real_text(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

// A name is one token of the file: no blank, no control character.
bool plain_name(const std::string& name) {
  // An empty name would leave the 'channel' line one value short, which expect() refuses on
  // reading.
  if (name.empty() || name[0] == '#') return false;
  for (const char c : name) {
    // The cast keeps bytes above 0x7f, such as those of UTF-8 letters, from comparing as negative
    // where char is signed and being taken for control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

double channel_false_alarm_rate(double rate, std::size_t channels) {
  // A combined rate of 0.01 over 4 channels gives each 0.0025; with no channels the rate passes
  // through undivided.
  return channels ? rate / static_cast<double>(channels) : rate;
}

// The counts are checked first because the loop indexes names and columns by channel. The first
// fault found throws, so a normal return means every rule held.
void check_channels(const channels_model& m) {
  const std::size_t C = m.channels.size();
  if (C == 0) refuse("no channels");
  if (C > max_channels) refuse(std::to_string(C) + " channels; a monitor watches at most " + std::to_string(max_channels));
  if (m.names.size() != C || m.columns.size() != C) refuse("each channel needs a name and a column");
  std::set<std::string> seen;
  for (std::size_t c = 0; c < C; ++c) {
    if (!plain_name(m.names[c])) refuse("channel " + std::to_string(c + 1) + ": the name '" + m.names[c] +
                                        "' is empty, starts with '#' or holds a blank");
    if (!seen.insert(m.names[c]).second) refuse("two channels are named '" + m.names[c] + "'");
    try {
      check_monitor_model(m.channels[c]);
    } catch (const monitor_error& e) {
      refuse("channel " + m.names[c] + ": " + e.what());
    }
    // Channel 0 is the yardstick. It also passes through the loop itself, where the comparison is
    // trivial but its own band is still refused.
    const monitor_model& a = m.channels[0];
    const monitor_model& b = m.channels[c];
    if (b.recipe.band) {
      refuse("channel " + m.names[c] + ": its partition removes values (a band), so its windows would not end at "
             "the rows of the other channels'");
    }
    if (b.window != a.window || b.step != a.step || b.recipe.passes != a.recipe.passes) {
      refuse("channel " + m.names[c] + " has window " + std::to_string(b.window) + ", step " + std::to_string(b.step) +
             " and " + std::to_string(b.recipe.passes) + " differencing passes, channel " + m.names[0] + " " +
             std::to_string(a.window) + ", " + std::to_string(a.step) + " and " + std::to_string(a.recipe.passes) +
             ": the windows of all channels must end at the same rows");
    }
  }
}

channels_model fit_channels(const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names,
                            const std::vector<std::size_t>& column_numbers, const fit_settings& s,
                            std::vector<fit_summary>* summaries) {
  const std::size_t C = columns.size();
  if (C == 0) refuse("no channels to fit");
  if (names.size() != C || column_numbers.size() != C) throw std::invalid_argument("fit_channels: names and columns");
  if (s.recipe && s.recipe->band) {
    refuse("the partition removes values (a band): with several channels every channel's windows must end at the "
           "same rows");
  }
  check_fit_settings(s);
  channels_model m;
  m.names = names;
  m.columns = column_numbers;
  m.false_alarm_rate = s.false_alarm_rate;
  // The monitors are calibrated at the divided rate, while the model keeps the combined rate as
  // asked.
  fit_settings each = s;
  each.false_alarm_rate = channel_false_alarm_rate(s.false_alarm_rate, C);
  // Sized before the loop, so the pointer handed to each fit refers to an existing element that no
  // later growth moves.
  if (summaries) summaries->assign(C, fit_summary{});
  for (std::size_t c = 0; c < C; ++c) {
    try {
      m.channels.push_back(fit_monitor({columns[c]}, each, summaries ? &(*summaries)[c] : nullptr));
    } catch (const monitor_error& e) {
      refuse("channel " + names[c] + ": " + e.what());
    }
  }
  // Runs after fitting because it compares the fitted windows, steps and passes; a duplicate name
  // therefore also surfaces only here.
  check_channels(m);
  // The combined alarm on the held-out rows: the windows of each channel's
  // second half, as its threshold was calibrated on them, matched by number.
  std::vector<std::vector<window_result>> held(C);
  // Starts at the largest value so that the first channel's count replaces it; at least one
  // channel is certain by now.
  std::size_t windows = SIZE_MAX;
  for (std::size_t c = 0; c < C; ++c) {
    const std::vector<double>& x = columns[c];
    // With an odd length the middle value stays in the first half: of 7 values the second half
    // starts at index 4 and holds 3.
    const std::vector<double> second(x.begin() + static_cast<std::ptrdiff_t>((x.size() + 1) / 2), x.end());
    held[c] = score_series(m.channels[c], second);
    windows = std::min(windows, held[c].size());
  }
  m.calibration_windows = windows;
  // Columns of different lengths can give different window counts, so only the numbers every
  // channel has are compared.
  for (std::size_t k = 0; k < windows; ++k) {
    bool any = false;
    // Stops at the first channel in alarm: a window where three channels alarm still counts once.
    for (std::size_t c = 0; c < C && !any; ++c) any = held[c][k].alarm;
    m.calibration_alarms += any ? 1 : 0;
  }
  return m;
}

// The order of these lines is the order read_channels expects them in, so a change here needs the
// same change there.
void write_channels(std::ostream& out, const channels_model& m) {
  out << "symdyn-monitor-channels " << channels_file_version << "\n"
      << "channels " << m.channels.size() << "\n"
      << "false-alarm-rate " << real_text(m.false_alarm_rate) << "\n"
      << "calibration " << m.calibration_windows << " " << m.calibration_alarms << "\n";
  for (std::size_t c = 0; c < m.channels.size(); ++c) {
    out << "channel " << m.columns[c] << " " << m.names[c] << "\n";
    write_monitor(out, m.channels[c]);
  }
}

namespace {

// The content lines of a text (neither blank nor a comment) with their
// numbers, split into tokens.
struct text_lines {
  std::vector<std::string> raw;
  // Index of the next unread line. Since it is raised as a line is taken, it then equals that
  // line's number counted from 1.
  std::size_t at = 0;

  bool next(std::vector<std::string>& tokens, std::size_t& number) {
    while (at < raw.size()) {
      const std::string& text = raw[at++];
      std::istringstream words(text);
      tokens.clear();
      std::string w;
      while (words >> w) tokens.push_back(w);
      if (tokens.empty() || tokens[0][0] == '#') continue;
      number = at;
      return true;
    }
    // The end of the text is reported as the line after the last.
    number = raw.size() + 1;
    return false;
  }
};

// The whole token must be digits: from_chars stops at the 'x' of "12x", leaving the pointer short
// of the end, and it accepts no sign or leading blank here. A number too large for the type sets
// the error code and is refused too.
std::size_t whole(const std::string& text, std::size_t line, const std::string& what, std::size_t low,
                  std::size_t high) {
  unsigned long long x = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || x < low || x > high) {
    throw monitor_file_error(line, "expected " + what + " as a whole number in " + std::to_string(low) + ".." +
                                       std::to_string(high) + ", found '" + text + "'");
  }
  return static_cast<std::size_t>(x);
}

// The returned tokens include the key, so the first value is at index 1. `line` is set even when
// this throws.
std::vector<std::string> expect(text_lines& r, const std::string& key, std::size_t values, std::size_t& line) {
  std::vector<std::string> t;
  if (!r.next(t, line)) throw monitor_file_error(line, "expected '" + key + "', found the end of the file");
  if (t[0] != key) throw monitor_file_error(line, "expected '" + key + "', found '" + t[0] + "'");
  if (t.size() != values + 1) {
    throw monitor_file_error(line, "'" + key + "' takes " + std::to_string(values) + " value" +
                                       (values == 1 ? "" : "s") + ", found " + std::to_string(t.size() - 1));
  }
  return t;
}

}  // namespace

channels_model read_channels(std::istream& in) {
  text_lines r;
  for (std::string text; std::getline(in, text);) {
    // Drops the carriage return that a file with CRLF line ends leaves on each line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    r.raw.push_back(std::move(text));
  }
  std::vector<std::string> t;
  std::size_t line = 0;
  channels_model m;
  if (!r.next(t, line) || t[0] != "symdyn-monitor-channels") {
    // A single monitor: one channel.
    std::string whole_text;
    // Every line is put back, comments and blanks included, so line numbers in the monitor
    // reader's errors match the file.
    for (const auto& l : r.raw) whole_text += l + "\n";
    std::istringstream single(whole_text);
    m.channels.push_back(read_monitor(single));
    m.names = {"value"};
    m.columns = {1};
    m.false_alarm_rate = m.channels[0].false_alarm_rate;
    m.calibration_windows = m.channels[0].calibration_windows;
    m.calibration_alarms = m.channels[0].calibration_alarms;
    m.single = true;
    return m;
  }
  if (t.size() != 2 || t[1] != std::to_string(channels_file_version)) {
    throw monitor_file_error(line, "channels file version '" + (t.size() > 1 ? t[1] : std::string()) +
                                       "' is not supported (this build reads version " +
                                       std::to_string(channels_file_version) + ")");
  }
  t = expect(r, "channels", 1, line);
  const std::size_t C = whole(t[1], line, "the number of channels", 1, max_channels);
  t = expect(r, "false-alarm-rate", 1, line);
  {
    double x = 0;
    const auto res = std::from_chars(t[1].data(), t[1].data() + t[1].size(), x);
    // Written as a negation so that "nan", which from_chars parses, is refused as well.
    if (res.ec != std::errc() || res.ptr != t[1].data() + t[1].size() || !(x > 0 && x < 1)) {
      throw monitor_file_error(line, "expected the asked false-alarm rate in (0, 1), found '" + t[1] + "'");
    }
    m.false_alarm_rate = x;
  }
  t = expect(r, "calibration", 2, line);
  m.calibration_windows = whole(t[1], line, "the held-out windows", 0, SIZE_MAX);
  // The upper bound is the window count just read: alarms cannot outnumber windows.
  m.calibration_alarms = whole(t[2], line, "the held-out windows above a threshold", 0, m.calibration_windows);
  for (std::size_t c = 0; c < C; ++c) {
    t = expect(r, "channel", 2, line);
    const std::size_t channel_line = line;
    m.columns.push_back(whole(t[1], line, "the channel's column", 1, SIZE_MAX));
    m.names.push_back(t[2]);
    // The channel's monitor file: up to and including its 'end'.
    std::string body;
    const std::size_t first = r.at;  // index of the body's first line
    std::size_t last = r.at;
    bool ended = false;
    while (last < r.raw.size()) {
      std::istringstream words(r.raw[last]);
      std::string w;
      words >> w;
      body += r.raw[last++] + "\n";
      if (w == "end") {
        ended = true;
        break;
      }
    }
    if (!ended) throw monitor_file_error(r.raw.size() + 1, "channel " + t[2] + ": expected 'end', found the end of the file");
    // Moves past the nested file, so the next expect() sees the following channel's line.
    r.at = last;
    std::istringstream part(body);
    try {
      m.channels.push_back(read_monitor(part));
    } catch (const monitor_file_error& e) {
      // Its lines are counted from the channel's first.
      std::string what = e.what();
      // Cuts the message through its first ": ", which drops the line prefix counted within the
      // body; the error thrown next carries the file's own line number.
      if (e.line) what = what.substr(what.find(": ") + 2);
      throw monitor_file_error(e.line ? first + e.line : channel_line, "channel " + t[2] + ": " + what);
    }
  }
  if (r.next(t, line)) throw monitor_file_error(line, "expected nothing after the last channel, found '" + t[0] + "'");
  try {
    check_channels(m);
  } catch (const monitor_error& e) {
    throw monitor_file_error(0, e.what());
  }
  return m;
}

channels_model load_channels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw monitor_file_error(0, "cannot open '" + path + "'");
  return read_channels(in);
}

// Past this line the parameter has been moved from, so the check and the monitors read model_. A
// model that fails the check throws before any monitor is built.
channels_monitor::channels_monitor(channels_model m) : model_(std::move(m)) {
  check_channels(model_);
  monitors_.reserve(model_.channels.size());
  for (const auto& c : model_.channels) monitors_.emplace_back(c);
  found_.resize(model_.channels.size());
}

void channels_monitor::explain_alarms(bool on) {
  for (auto& m : monitors_) m.explain_alarms(on);
}

void channels_monitor::reset() {
  for (auto& m : monitors_) m.reset();
  rows_ = 0;
}

void channels_monitor::update(const double* values, std::size_t rows, std::vector<channels_window>& out) {
  const std::size_t C = monitors_.size();
  // The whole chunk is checked before any monitor reads a value; a refusal midway would leave some
  // channels ahead of others. Values lie row by row: with 3 channels, index 7 is row 2, channel
  // index 1.
  for (std::size_t i = 0; i < rows * C; ++i) {
    if (!std::isfinite(values[i])) {
      refuse("row " + std::to_string(i / C) + " of the chunk: the value of channel " + model_.names[i % C] +
             " is not a finite number");
    }
  }
  // The rows go through in blocks, each channel's column copied out of a
  // block small enough to stay in cache rather than strided across the whole
  // chunk; a monitor reads a stream in pieces of any size alike.
  constexpr std::size_t block_rows = 2048;
  for (std::size_t c = 0; c < C; ++c) found_[c].clear();
  // Sized for the largest block. 5000 rows go through as 2048, 2048 and 904, the last using only
  // the front of the buffer.
  column_.resize(std::min(rows, block_rows));
  for (std::size_t start = 0; start < rows; start += block_rows) {
    const std::size_t n = std::min(block_rows, rows - start);
    const double* block = values + start * C;
    for (std::size_t c = 0; c < C; ++c) {
      for (std::size_t r = 0; r < n; ++r) column_[r] = block[r * C + c];
      monitors_[c].update(column_.data(), n, found_[c]);
    }
  }
  // Every channel ends its windows at the same rows (check_channels).
  for (std::size_t k = 0; k < found_[0].size(); ++k) {
    channels_window w;
    w.end = found_[0][k].end;
    w.channels.reserve(C);
    for (std::size_t c = 0; c < C; ++c) {
      // The sizes are compared first, so a channel with fewer windows is never indexed past its
      // end.
      if (found_[c].size() != found_[0].size() || found_[c][k].end != w.end) {
        throw std::logic_error("channels_monitor: the channels' windows do not end at the same rows");
      }
      w.channels.push_back(found_[c][k]);
      w.alarm = w.alarm || found_[c][k].alarm;
    }
    out.push_back(std::move(w));
  }
  rows_ += rows;
}

}  // namespace symdyn
