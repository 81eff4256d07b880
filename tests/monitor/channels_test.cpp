// Several channels: the fit with the rate shared out, the combined watch
// naming the channel that changed, and the channels file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "monitor/channels.hpp"

namespace symdyn {
namespace {

// Starts at exactly 0 and adds unit-variance noise, so the long-run variance is 1 / (1 - a^2):
// about 5.26 for both a = 0.9 and a = -0.9. Flipping the sign therefore keeps the spread and
// changes only how neighbouring values follow each other. The generator is shared by reference, so
// adding or reordering calls changes every later series of a test.
std::vector<double> ar1(std::size_t n, double a, std::mt19937_64& rng) {
  std::normal_distribution<double> noise;
  std::vector<double> x(n);
  for (std::size_t t = 1; t < n; ++t) x[t] = a * x[t - 1] + noise(rng);
  return x;
}

// The rate is the one for all channels together, which the fit then divides. The fixed seed keeps
// the exact comparisons and alarm counts below repeatable.
fit_settings quick_settings() {
  fit_settings s;
  s.window = 200;
  s.false_alarm_rate = 0.01;
  s.seed = 1;
  return s;
}

// Three AR(1) channels; in the new rows channel "b" flips its coefficient.
TEST(Channels, APlantedChangeInOneChannelNamesThatChannel) {
  std::mt19937_64 rng(4);
  const std::vector<std::vector<double>> nominal = {ar1(20000, 0.5, rng), ar1(20000, 0.9, rng), ar1(20000, 0.0, rng)};
  std::vector<fit_summary> summaries;
  const channels_model m = fit_channels(nominal, {"a", "b", "c"}, {2, 3, 4}, quick_settings(), &summaries);
  ASSERT_EQ(m.channels.size(), 3U);
  EXPECT_EQ(summaries.size(), 3U);
  // Bonferroni: each channel at 0.01 / 3.
  EXPECT_DOUBLE_EQ(channel_false_alarm_rate(0.01, 3), 0.01 / 3);
  for (const auto& c : m.channels) EXPECT_DOUBLE_EQ(c.false_alarm_rate, 0.01 / 3);
  EXPECT_DOUBLE_EQ(m.false_alarm_rate, 0.01);
  EXPECT_EQ(m.calibration_windows, 50U);  // 10000 held-out rows of windows of 200
  // At a combined rate of 1%, 50 windows give about 0.5 alarms on average, so 3 leaves room for
  // chance.
  EXPECT_LE(m.calibration_alarms, 3U);

  // The change falls at row 2000, a multiple of the window of 200, so no window mixes old and new
  // dynamics.
  std::vector<double> b = ar1(2000, 0.9, rng), flipped = ar1(2000, -0.9, rng);
  b.insert(b.end(), flipped.begin(), flipped.end());
  const std::vector<std::vector<double>> fresh = {ar1(4000, 0.5, rng), b, ar1(4000, 0.0, rng)};
  std::vector<double> rows;
  // Values are laid out row by row: channel c of row r is at rows[3 * r + c].
  for (std::size_t r = 0; r < 4000; ++r)
    for (std::size_t c = 0; c < 3; ++c) rows.push_back(fresh[c][r]);
  channels_monitor mon(m);
  std::vector<channels_window> whole;
  mon.update(rows.data(), 4000, whole);
  ASSERT_EQ(whole.size(), 20U);
  for (const auto& w : whole) {
    ASSERT_EQ(w.channels.size(), 3U);
    if (w.end <= 2000) {
      EXPECT_FALSE(w.channels[1].alarm) << w.end;
    }
    // The window ending at 2200, the first after the change, is held to neither condition.
    if (w.end >= 2400) {
      EXPECT_TRUE(w.alarm) << w.end;
      EXPECT_TRUE(w.channels[1].alarm) << w.end;
    }
    EXPECT_EQ(w.alarm, w.channels[0].alarm || w.channels[1].alarm || w.channels[2].alarm);
  }
  // Each channel's scores are those of its own monitor.
  const auto alone = score_series(m.channels[1], fresh[1]);
  for (std::size_t k = 0; k < whole.size(); ++k) EXPECT_EQ(whole[k].channels[1].score, alone[k].score);

  // Rows in chunks of any size give the same windows.
  mon.reset();
  std::vector<channels_window> parts;
  std::size_t at = 0;
  // The chunks add up to 4000 rows, and the inner boundaries 1, 151, 158 and 1058 all fall inside
  // a window, so partial windows must survive from one call to the next. The last chunk alone
  // completes 15 windows.
  for (std::size_t n : {1, 150, 7, 900, 2942}) {
    // The pointer advances by values, three per row, while the count passed is in rows.
    mon.update(rows.data() + 3 * at, n, parts);
    at += n;
  }
  ASSERT_EQ(parts.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k) {
    EXPECT_EQ(parts[k].end, whole[k].end);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(parts[k].channels[c].score, whole[k].channels[c].score);
  }

  // The file gives the same monitor back; a value that is not finite is
  // refused naming its row and channel.
  std::ostringstream text;
  write_channels(text, m);
  std::istringstream in(text.str());
  const channels_model back = read_channels(in);
  EXPECT_EQ(back.names, m.names);
  EXPECT_EQ(back.columns, m.columns);
  EXPECT_FALSE(back.single);
  // Writing the model read back must give identical text, which also covers the fields not
  // compared one by one above.
  std::ostringstream again;
  write_channels(again, back);
  EXPECT_EQ(again.str(), text.str());
  // Row 5, third channel. The message counts rows from 0 within the chunk passed, not from the
  // rows the monitor has already read.
  rows[3 * 5 + 2] = NAN;
  try {
    mon.update(rows.data(), 10, parts);
    FAIL() << "NaN read";
  } catch (const monitor_error& e) {
    EXPECT_STREQ(e.what(), "row 5 of the chunk: the value of channel c is not a finite number");
  }
}

// Each broken text is derived from a good file, so that one defect alone decides the message.
TEST(Channels, FilesRefusedOnTheLineThatBreaksThemAndASingleMonitorIsOneChannel) {
  std::mt19937_64 rng(5);
  const channels_model m =
      fit_channels({ar1(8000, 0.5, rng), ar1(8000, 0.8, rng)}, {"x", "y"}, {1, 2}, quick_settings());
  std::ostringstream text;
  write_channels(text, m);
  const std::string good = text.str();
  // The line of the second channel's window: the line after its 'channel'
  // line, plus three (symdyn-monitor, partition, normalization).
  std::size_t second = good.find("channel 2 y\n");
  ASSERT_NE(second, std::string::npos);
  const std::size_t line_of_second = static_cast<std::size_t>(std::count(good.begin(), good.begin() + second, '\n')) + 1;
  std::string bad_window = good;
  // Searching from the second channel's header leaves the first channel's identical window line
  // untouched.
  const std::size_t w = bad_window.find("window 200", second);
  bad_window.replace(w, 10, "window 0");
  std::string renamed = good;
  renamed.replace(second, 11, "channel 2 x");
  struct Case {
    std::string text;
    std::string what;
  } cases[] = {
      {"symdyn-monitor-channels 9\n", "line 1: channels file version '9' is not supported (this build reads version 1)"},
      {"symdyn-monitor-channels 1\nchannels 0\n", "line 2: expected the number of channels as a whole number in 1..4096, found '0'"},
      {bad_window, "line " + std::to_string(line_of_second + 4) +
                       ": channel y: expected the window as a whole number in 1..4194304, found '0'"},
      {renamed, "two channels are named 'x'"},
      {good.substr(0, good.size() - 4), "line " + std::to_string(std::count(good.begin(), good.end(), '\n')) +
                                            ": channel y: expected 'end', found the end of the file"},
  };
  // The duplicate name is reported without a line number, unlike the other cases. The last case
  // cuts the four characters of the final "end" line, so the error carries the number of that
  // line, equal to the newline count of the whole text.
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      read_channels(in);
      ADD_FAILURE() << "read: " << c.what;
    } catch (const monitor_file_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  // A single monitor file: one channel, marked single.
  std::ostringstream one;
  write_monitor(one, m.channels[0]);
  std::istringstream in(one.str());
  const channels_model single = read_channels(in);
  EXPECT_TRUE(single.single);
  ASSERT_EQ(single.channels.size(), 1U);
  EXPECT_EQ(single.channels[0].threshold, m.channels[0].threshold);
}

// Covers both places of refusal: the fit, for a recipe that drops values, and the check of a
// finished model.
TEST(Channels, WindowsThatWouldNotEndAtTheSameRowsAreRefused) {
  std::mt19937_64 rng(6);
  fit_settings s = quick_settings();
  s.recipe = partition_recipe::parse("R[-0.100000 0.100000]D0N1[0.000000]");
  try {
    // A single channel is enough to be refused, although it has no other to fall out of step with.
    fit_channels({ar1(8000, 0.5, rng)}, {"x"}, {1}, s);
    FAIL();
  } catch (const monitor_error& e) {
    EXPECT_NE(std::string(e.what()).find("removes values (a band)"), std::string::npos) << e.what();
  }
  const channels_model m = fit_channels({ar1(8000, 0.5, rng), ar1(8000, 0.8, rng)}, {"x", "y"}, {1, 2}, quick_settings());
  channels_model other = m;
  // Both window fields change together, so channel y stays consistent in itself and differs only
  // from channel x, 100 against 200.
  other.channels[1].window = 100;
  other.channels[1].calibrated_window = 100;
  try {
    check_channels(other);
    FAIL();
  } catch (const monitor_error& e) {
    EXPECT_NE(std::string(e.what()).find("the windows of all channels must end at the same rows"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace symdyn
