// Monitor files: a round trip bit for bit, and every malformed line refused
// with its number.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "monitor/monitor_file.hpp"
#include "monitor/monitor.hpp"

namespace symdyn {
namespace {

const char* const good_file =
    "symdyn-monitor 1\n"
    "partition D0N1[-0.430727 0.430727]\n"
    "normalization 0.10000000000000001 1.3\n"
    "window 200\n"
    "step 50\n"
    "score glr\n"
    "floor 0.0001\n"
    "threshold 17.25\n"
    "calibration 0.001 1200 1\n"
    "model 2 3\n"
    "0.5 0.25 0.25 : 0 1 1\n"
    "0.75 0 0.25 : 0 -1 1\n"
    "end\n";

// The same monitor as written today: version 2 with the threshold's tail,
// its rate interval, the combined score's term scales and lags (none here).
const char* const good_file_2 =
    "symdyn-monitor 2\n"
    "partition D0N1[-0.430727 0.430727]\n"
    "normalization 0.10000000000000001 1.3\n"
    "window 200\n"
    "step 50\n"
    "score glr\n"
    "floor 0.0001\n"
    "threshold 17.25\n"
    "calibration 0.001 1200 1\n"
    "tail 0 0 0 0 0\n"
    "rate-interval 0 1\n"
    "terms 0 0 0 0 : 1 1 1 1\n"
    "accumulate -1\n"
    "lags 0\n"
    "model 2 3\n"
    "0.5 0.25 0.25 : 0 1 1\n"
    "0.75 0 0.25 : 0 -1 1\n"
    "end\n";

TEST(MonitorFile, ReadsAndWritesTheSameTextAndModel) {
  // A version 1 file reads as before and is written as version 2.
  std::istringstream in(good_file);
  const monitor_model m = read_monitor(in);
  EXPECT_EQ(m.recipe.name(), "D0N1[-0.430727 0.430727]");
  // The file spells this mean with 17 digits; that text and the literal 0.1 parse to the same
  // double, so exact equality holds.
  EXPECT_EQ(m.mean, 0.1);
  EXPECT_EQ(m.deviation, 1.3);
  EXPECT_EQ(m.window, 200U);
  EXPECT_EQ(m.step, 50U);
  EXPECT_EQ(m.threshold, 17.25);
  EXPECT_EQ(m.calibration_windows, 1200U);
  // Symbol 1 has probability 0 in state 1, which is why its successor may be -1. A later case
  // gives the same cell probability 0.25 and is refused.
  EXPECT_EQ(m.model.aut.at(1).at(symbol(1)), -1);
  EXPECT_EQ(m.model.pit.at(1)[0], 0.75);
  // Version 1 has no tail, rate or lag lines, so these three checks pin what the reader fills in:
  // no exceedances, an upper rate of 1 and no lags. The writer then prints them as the extra lines
  // of good_file_2.
  EXPECT_EQ(m.tail.exceedances, 0U);
  EXPECT_EQ(m.rate_high, 1.0);
  EXPECT_TRUE(m.terms.lags.empty());
  std::ostringstream out;
  write_monitor(out, m);
  EXPECT_EQ(out.str(), good_file_2);
  std::istringstream in2(good_file_2);
  std::ostringstream out2;
  // Version 2 text must be a fixed point: reading and writing it again changes no character,
  // including field order and number formatting.
  write_monitor(out2, read_monitor(in2));
  EXPECT_EQ(out2.str(), good_file_2);
  // Reals that need all 17 digits come back exactly.
  monitor_model n = m;
  // 0.1 + 0.2 is the double 0.30000000000000004, not 0.3, so a writer that printed fewer digits
  // would bring back a different value. The checks below compare with EXPECT_EQ for that reason,
  // without a tolerance.
  n.threshold = 0.1 + 0.2;
  n.mean = -1.0 / 3;
  std::ostringstream again;
  write_monitor(again, n);
  std::istringstream back(again.str());
  const monitor_model r = read_monitor(back);
  EXPECT_EQ(r.threshold, n.threshold);
  EXPECT_EQ(r.mean, n.mean);
}

// Edits the first occurrence only, so line_from must be long enough to pick out the intended line.
// If it is not found, the expectation prints it, and the replace call then throws
// std::out_of_range because npos lies past the end of the text.
std::string replaced(const std::string& line_from, const std::string& line_to) {
  std::string text = good_file;
  const auto at = text.find(line_from);
  EXPECT_NE(at, std::string::npos) << line_from;
  return text.replace(at, line_from.size(), line_to);
}

TEST(MonitorFile, RefusesMalformedFilesSayingWhere) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "line 1: empty file: expected 'symdyn-monitor 2'"},
      {replaced("symdyn-monitor 1", "symdyn-monitor 3"),
       "line 1: monitor file version '3' is not supported (this build reads versions 1 to 2)"},
      {replaced("symdyn-monitor 1", "D0N1[0.000000]"), "line 1: not a monitor file: expected 'symdyn-monitor 2'"},
      {replaced("D0N1[-0.430727 0.430727]", "D0N1[0.43 -0.43]"),
       "line 2: cannot read 'D0N1[0.43 -0.43]' as a partition name: at offset 7 ('43 -0.43]'): expected "
       "exactly six digits after the point"},
      {replaced("normalization 0.10000000000000001 1.3", "normalization 0.1 0"),
       "line 3: the deviation of a normalized partition must be above 0"},
      {replaced("normalization 0.10000000000000001 1.3", "normalization nan 1"),
       "line 3: expected the mean as a finite real number, found 'nan'"},
      {replaced("window 200", "window 0"), "line 4: expected the window as a whole number in 1..4194304, found '0'"},
      {replaced("window 200", "window 200000000"),
       "line 4: expected the window as a whole number in 1..4194304, found '200000000'"},
      {replaced("step 50", "steps 50"), "line 5: expected 'step', found 'steps'"},
      {replaced("score glr", "score loud"),
       "line 6: unknown score 'loud' (expected combined, glr, excess-cross-entropy or state-distance)"},
      {replaced("score glr", "score combined"), "line 6: the combined score needs a version 2 file"},
      {replaced("threshold 17.25", "threshold 1 2"), "line 8: 'threshold' takes 1 value, found 2"},
      {replaced("model 2 3", "model 2 4"), "line 10: the model has 4 symbols, the partition 3"},
      {replaced("0.5 0.25 0.25 : 0 1 1", "0.5 0.25 0.2 : 0 1 1"),
       "line 11: the probabilities of state 0 sum to 0.94999999999999996, not 1"},
      {replaced("0.5 0.25 0.25 : 0 1 1", "0.5 0.25 0.25 : 0 1 2"),
       "line 11: expected a successor (-1 or a state) as a whole number in 0..1, found '2'"},
      {replaced("0.75 0 0.25 : 0 -1 1", "0.75 0.25 0 : 0 -1 1"),
       "line 12: symbol 1 has probability above 0 but successor -1"},
      {replaced("0.75 0 0.25 : 0 -1 1", "0.75 0 0.25 0 -1 1"),
       "line 12: expected the row of state 1: 3 probabilities, ':' and 3 successors"},
      {replaced("end\n", ""), "line 13: expected 'end', found the end of the file"},
      {replaced("end\n", "end\nmore\n"), "line 14: expected nothing after 'end', found 'more'"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      read_monitor(in);
      // Reached only when the reader accepted the text. It records a failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const monitor_file_error& e) {
      // The expected side is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Fields that parse but mean nothing a fit could have written: each refused
// on its own line, saying why.
TEST(MonitorFile, RefusesSettingsNoFitCouldHaveWritten) {
  // The two extra numbers are the window and step the threshold was calibrated with. They match
  // the file's own window 200 and step 50, so this text is valid, and the edits below can make the
  // two disagree.
  const std::string calibrated = replaced("calibration 0.001 1200 1", "calibration 0.001 1200 1 200 50");
  {
    std::istringstream in(calibrated);
    const monitor_model m = read_monitor(in);
    EXPECT_EQ(m.calibrated_window, 200U);
    // Written back as version 2 with the same calibration line.
    std::ostringstream out;
    write_monitor(out, m);
    std::string expected = good_file_2;
    // 24 is the length of the searched text "calibration 0.001 1200 1"; the two must change
    // together, or characters of the line are lost or left behind.
    expected.replace(expected.find("calibration 0.001 1200 1"), 24, "calibration 0.001 1200 1 200 50");
    EXPECT_EQ(out.str(), expected);
  }
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = calibrated;
    return text.replace(text.find(from), from.size(), to);
  };
  // A model with 1025 states, one more than the reader's limit of 1024. The partition has one cut
  // and hence two symbols, which agrees with the model line, so the state count is what gets
  // refused.
  std::string ring = "symdyn-monitor 1\npartition D0N0[0.500000]\nnormalization 0 1\nwindow 200\nstep 200\n"
                     "score glr\nfloor 0.0001\nthreshold 10\ncalibration 0.001 1000 1\nmodel 1025 2\n";
  // Symbol 0 leads to the next state and symbol 1 stays. The modulo sends state 1024 back to 0, so
  // each row sums to 1 and names an existing successor, leaving the count as the only thing wrong.
  for (int q = 0; q < 1025; ++q) ring += "0.5 0.5 : " + std::to_string((q + 1) % 1025) + " " + std::to_string(q) + "\n";
  ring += "end\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {edited("threshold 17.25", "threshold -5"),
       "line 8: the threshold -5 is outside what a glr score of this monitor can mean: every window would alarm (0 "
       "<= threshold < "},
      {edited("threshold 17.25", "threshold 1e9"),
       "line 8: the threshold 1e+09 is outside what a glr score of this monitor can mean: every window would "
       "stay quiet"},
      {edited("score glr", "score state-distance"),
       "line 8: the threshold 17.25 is outside what a state-distance score of this monitor can mean"},
      {edited("window 200", "window 50"),
       "line 9: the threshold was calibrated with window 200, step 50, not window 50, step 50: fit the monitor "
       "again for another window"},
      {edited("step 50", "step 10"), "line 9: the threshold was calibrated with window 200, step 50, not window 200, "
                                     "step 10"},
      {edited("calibration 0.001 1200 1", "calibration 0 1200 1"),
       "line 9: the asked false-alarm rate must lie strictly between 0 and 1, found '0'"},
      {edited("calibration 0.001 1200 1", "calibration 0.001 0 0"),
       "line 9: expected the calibration windows as a whole number in 1.."},
      {"symdyn-monitor 1\npartition D0N0[0.500000]\nnormalization 0 1\nwindow 200\nstep 200\n"
       "score state-distance\nfloor 0.0001\nthreshold 0.1\ncalibration 0.001 1000 1\nmodel 1 2\n0.5 0.5 : 0 0\nend\n",
       "line 6: state-distance on a model of 1 state is 0 for every window: no window could alarm"},
      {ring, "line 10: expected the number of states as a whole number in 1..1024, found '1025'"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      read_monitor(in);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const monitor_file_error& e) {
      // Compares only as many characters as the case gives. A message shorter than expected still
      // fails, since substr then returns it whole.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
}

TEST(MonitorFile, RefusesMalformedVersion2LinesSayingWhere) {
  auto v2 = [](const std::string& from, const std::string& to) {
    std::string text = good_file_2;
    return text.replace(text.find(from), from.size(), to);
  };
  // Limits here come from other lines: exceedances may not pass the 1200 calibration windows, a
  // lag must stay below the window of 200, and each lag needs 3 x 3 = 9 pair probabilities for the
  // three symbols. The lag range and the negative spread are reported without a line number, so
  // their messages are expected without one.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {v2("tail 0 0 0 0 0", "tail 0 0 0 0"), "line 10: 'tail' takes 5 values, found 4"},
      {v2("tail 0 0 0 0 0", "tail 0 0 0 0 1201"),
       "line 10: expected the tail's exceedances as a whole number in 0..1200, found '1201'"},
      {v2("terms 0 0 0 0 : 1 1 1 1", "terms 0 0 0 0 1 1 1 1 1"),
       "line 12: expected the terms' centers, ':' and their spreads"},
      {v2("lags 0", "lags 1 4"), "line 15: expected the 9 pair probabilities of lag 4"},
      {v2("accumulate -1", "accumulate x"), "line 13: expected the CUSUM's allowance as a finite real number, found 'x'"},
      {v2("lags 0", "lags 1 200\n1 0 0 0 1 0 0 0 1"), "lag 200 does not lie in 1..199"},
      {v2("lags 0", "lags 2 4"), "line 14: expected 2 lags"},
      {v2("terms 0 0 0 0 : 1 1 1 1", "terms 0 0 0 0 : 1 -1 1 1"),
       "the scale of the term lags is not finite, or its spread is below 0"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      read_monitor(in);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const monitor_file_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Lags and tables written and read back bit for bit.
  std::istringstream in(v2("lags 0", "lags 2 1 4\n0.5 0.25 0.25 0.1 0.8 0.1 0 0 1\n1 0 0 0 1 0 0 0 1"));
  const monitor_model m = read_monitor(in);
  EXPECT_EQ(m.terms.lags, (std::vector<std::size_t>{1, 4}));
  // Two lags with nine entries each make 18. This is an ASSERT because the next check indexes the
  // table; entry 4 is the middle cell of the first table, the one for lag 1.
  ASSERT_EQ(m.terms.lag_prob.size(), 18U);
  EXPECT_EQ(m.terms.lag_prob[4], 0.8);
}

TEST(MonitorFile, AVersion1FileWrittenByFitScoresAsItDid) {
  // fitted_v1.monitor was written by `symdyn-monitor fit -w 100
  // --false-alarm-rate 0.01 --seed 1` before the file had its version 2
  // lines; watched_v1_scores.txt is what `watch` printed for
  // watched_v1.txt then (end, score to 6 digits, threshold, alarm).
  const std::string dir = SYMDYN_TEST_DATA_DIR "/monitor/";
  const monitor_model m = load_monitor(dir + "fitted_v1.monitor");
  EXPECT_EQ(m.score, window_score::glr);
  std::ifstream values_file(dir + "watched_v1.txt");
  std::vector<double> values;
  for (double x; values_file >> x;) values.push_back(x);
  // Stops here if the data file is missing or holds a token that is not a number, since the
  // reading loop simply ends in both cases.
  ASSERT_EQ(values.size(), 2000U);
  const auto windows = score_series(m, values);
  std::ifstream expected(dir + "watched_v1_scores.txt");
  std::size_t i = 0;
  // The recorded file drives the loop: its first column is read in the condition, the rest in the
  // body. The size check must come before windows[i] is used.
  for (std::uint64_t end; expected >> end; ++i) {
    double score = 0, threshold = 0;
    int alarm = 0;
    expected >> score >> threshold >> alarm;
    ASSERT_LT(i, windows.size());
    EXPECT_EQ(windows[i].end, end);
    // Rounding to 6 significant digits moves a value by at most 5e-6 of its size, which is the
    // tolerance. Below 1 the max turns it into an absolute 5e-6, so a score near 0 does not demand
    // an exact match.
    EXPECT_NEAR(windows[i].score, score, 5e-6 * std::max(1.0, score)) << end;
    EXPECT_EQ(windows[i].alarm, alarm == 1) << end;
    EXPECT_NEAR(m.threshold, threshold, 5e-6 * threshold);
  }
  // The loop alone would miss surplus windows, or an expected file that could not be opened; the
  // two counts catch both.
  EXPECT_EQ(i, windows.size());
  EXPECT_EQ(i, 20U);
}

TEST(MonitorFile, AVersion2FileWrittenByFitScoresAsItDid) {
  // fitted_v2.monitor was written by Monitor.fit(window=100,
  // false_alarm_rate=0.01, seed=1) on a narrow-band oscillation (AR(2),
  // period 25, pole radius 0.98); watched_v2_scores.txt is what it gave for
  // watched_v2.txt then, whose period shortens by 5 % after value 1000 (end,
  // score to 17 digits, alarm, the term that set the score).
  const std::string dir = SYMDYN_TEST_DATA_DIR "/monitor/";
  const monitor_model m = load_monitor(dir + "fitted_v2.monitor");
  EXPECT_EQ(m.score, window_score::combined);
  std::ifstream values_file(dir + "watched_v2.txt");
  std::vector<double> values;
  for (double x; values_file >> x;) values.push_back(x);
  ASSERT_EQ(values.size(), 2000U);
  const auto windows = score_series(m, values);
  std::ifstream expected(dir + "watched_v2_scores.txt");
  std::size_t i = 0;
  for (std::uint64_t end; expected >> end; ++i) {
    double score = 0;
    int alarm = 0, fired = 0;
    expected >> score >> alarm >> fired;
    ASSERT_LT(i, windows.size());
    EXPECT_EQ(windows[i].end, end);
    // The scores were stored with 17 digits, enough to identify a double, so the tolerance is far
    // tighter than for the version 1 data and leaves room only for small arithmetic differences.
    EXPECT_NEAR(windows[i].score, score, 1e-12 * std::max(1.0, score)) << end;
    EXPECT_EQ(windows[i].alarm, alarm == 1) << end;
    EXPECT_EQ(windows[i].fired, fired) << end;
  }
  // Without this count, an unreadable scores file would skip the loop and pass.
  EXPECT_EQ(i, 20U);
}

TEST(MonitorFile, CommentsAndBlankLinesAreSkipped) {
  // The comment and the blank line precede the header, so the version line must be found even when
  // it is not the first line of the text.
  std::string text = std::string("# written by hand\n\n") + good_file;
  std::istringstream in(text);
  EXPECT_EQ(read_monitor(in).window, 200U);
}

}  // namespace
}  // namespace symdyn
