// symdyn-monitor in-process: fit and watch on files, any split of the input
// gives the same lines, and every refusal is one line with its place.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "monitor/monitor_file.hpp"
#include "monitor_tool/run.hpp"
#include "monitor_tool/value_text.hpp"

namespace symdyn::monitor_tool {
namespace {

namespace fs = std::filesystem;

class scratch {
 public:
  scratch() {
    static int counter = 0;
    dir_ =
        fs::temp_directory_path() / ("symdyn_monitor_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  ~scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

struct outcome {
  int status;
  std::string out, err;
};

outcome call(std::vector<std::string> args) {
  args.insert(args.begin(), "symdyn-monitor");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = monitor_main(static_cast<int>(argv.size()), argv.data(), -1, out, err);
  return {status, out.str(), err.str()};
}

// AR(1) values, one per line, the correlation phi switching at `change`.
std::string ar_text(std::size_t n, std::size_t change, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::string text;
  double x = 0;
  char buffer[32];
  for (std::size_t i = 0; i < n; ++i) {
    const double phi = i < change ? 0.6 : -0.6;
    x = phi * x + std::sqrt(1 - phi * phi) * normal(rng);
    std::snprintf(buffer, sizeof buffer, "%.6f\n", x);
    text += buffer;
  }
  return text;
}

TEST(MonitorTool, FitThenWatchFindsTheChangeAndAnyChunkingGivesTheSameLines) {
  scratch dir;
  const std::string nominal = dir.file("nominal.txt", ar_text(40000, 40000, 1));
  const std::string mon = dir.path("m.monitor");
  const auto fit = call({"fit", "-D", nominal, "-w", "200", "--seed", "2", "-o", mon});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.out, "");  // the inference's notices stay off standard output
  EXPECT_NE(fit.err.find("of 100 held-out windows above it"), std::string::npos) << fit.err;
  EXPECT_NE(fit.err.find("cannot certify the rate asked"), std::string::npos) << fit.err;
  const monitor_model m = load_monitor(mon);
  EXPECT_EQ(m.window, 200U);

  const std::string text = ar_text(8000, 4000, 3);
  const std::string input = dir.file("test.txt", text);
  const auto whole = call({"watch", mon, "-i", input, "--report", dir.path("page.html")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // 40 windows of 200 values; the first after the change ends at 4200.
  std::istringstream lines(whole.out);
  std::string line;
  std::size_t count = 0;
  std::uint64_t first_alarm = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::istringstream f(line);
    std::uint64_t end;
    double score, threshold;
    int alarm;
    ASSERT_TRUE(f >> end >> score >> threshold >> alarm) << line;
    EXPECT_EQ(end, 200 * count);
    if (alarm && !first_alarm) first_alarm = end;
  }
  EXPECT_EQ(count, 40U);
  EXPECT_EQ(first_alarm, 4200U);
  EXPECT_NE(whole.err.find("watched 8000 values (8000 symbols): 40 windows"), std::string::npos) << whole.err;
  EXPECT_TRUE(fs::exists(dir.path("page.html")));

  // --explain: after each alarmed window's line, one line saying why, with
  // the term that set the score; the window lines themselves unchanged.
  const auto why = call({"watch", mon, "-i", input, "--explain"});
  ASSERT_EQ(why.status, 0) << why.err;
  std::istringstream why_lines(why.out);
  std::string plain, previous;
  std::size_t explained = 0;
  while (std::getline(why_lines, line)) {
    if (line.rfind("# why ", 0) == 0) {
      ++explained;
      EXPECT_EQ(previous.substr(previous.size() - 2), " 1") << line;
      EXPECT_EQ(line.rfind("# why " + previous.substr(0, previous.find(' ')) + ": ", 0), 0U) << line;
      EXPECT_NE(line.find(" (dynamics "), std::string::npos) << line;
      EXPECT_NE(line.find(" state "), std::string::npos) << line;
    } else {
      plain += line + "\n";
    }
    previous = line;
  }
  EXPECT_EQ(plain, whole.out);
  EXPECT_GE(explained, 18U);

  // The same text in random pieces, a line cut anywhere.
  std::mt19937_64 rng(4);
  for (int trial = 0; trial < 3; ++trial) {
    std::size_t at = 0;
    // A zero-length piece would end the input early; give at least one byte.
    const byte_source some = [&](char* buffer, std::size_t n) -> std::size_t {
      if (at == text.size()) return 0;
      const std::size_t k = std::min({n, text.size() - at, 1 + static_cast<std::size_t>(rng() % 300)});
      std::copy(text.data() + at, text.data() + at + k, buffer);
      at += k;
      return k;
    };
    settings s;
    s.what = command::watch;
    s.monitor = mon;
    std::ostringstream out, err;
    run_watch(s, some, "pieces", out, err);
    EXPECT_EQ(out.str(), whole.out);
  }
}

TEST(MonitorTool, RefusalsAreOneLineWithThePlace) {
  scratch dir;
  const std::string nominal = dir.file("nominal.txt", ar_text(4000, 4000, 5));
  const std::string mon = dir.path("m.monitor");
  ASSERT_EQ(call({"fit", "-D", nominal, "-w", "100", "--seed", "1", "-o", mon}).status, 0);
  std::string version3 = dir.file("v3.monitor", "symdyn-monitor 3\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"watch", mon, "-i", dir.file("bad.txt", "0.5\n0.25 abc 1\n")},
       "symdyn-monitor: " + dir.path("bad.txt") + ":2:6: cannot read 'abc' as a number\n"},
      {{"watch", mon, "-i", dir.file("nan.txt", "1\n2\n  nan\n")},
       "symdyn-monitor: " + dir.path("nan.txt") + ":3:3: 'nan' is not a finite number\n"},
      {{"watch", version3},
       "symdyn-monitor: " + version3 +
           ":1: monitor file version '3' is not supported (this build reads versions 1 to 2)\n"},
      {{"watch", dir.path("missing.monitor")}, "symdyn-monitor: cannot open '" + dir.path("missing.monitor") + "'\n"},
      {{"fit", "-D", dir.file("empty.txt", ""), "-o", dir.path("x")},
       "symdyn-monitor: " + dir.path("empty.txt") + ": the nominal data hold no values\n"},
      {{"fit", "-D", dir.file("flat.txt", "3 3 3 3 3 3 3 3\n"), "-o", dir.path("x")},
       "symdyn-monitor: " + dir.path("flat.txt") +
           ": the nominal values (as the partition prepares them) are all equal or too few to normalize\n"},
      {{"fit", "-D", nominal, "-w", "5000", "-o", dir.path("x")},
       "symdyn-monitor: " + nominal +
           ": the held-out nominal data give no complete window of 5000 symbols (2000 symbols held out); give more "
           "nominal data or a shorter window\n"},
      {{"fit", "-D", nominal, "--false-alarm-rate", "1.5", "-o", dir.path("x")},
       "symdyn-monitor: --false-alarm-rate: expected a rate strictly between 0 and 1, got '1.5'\n"},
      {{"fit", "-D", nominal, "-w", "-3", "-o", dir.path("x")},
       "symdyn-monitor: --window: expected a whole number in 1..4294967296, got '-3'\n"},
      {{"fit", "-D", nominal, "--partition", "D0N0[x]", "-o", dir.path("x")},
       "symdyn-monitor: --partition: cannot read 'D0N0[x]' as a partition name: at offset 5 ('x]'): expected a "
       "number in %f form (digits, '.', six digits)\n"},
      {{"fit", "-D", nominal, "--score", "loud", "-o", dir.path("x")},
       "symdyn-monitor: --score: expected combined, glr, excess-cross-entropy or state-distance, got 'loud'\n"},
      {{"launch"}, "symdyn-monitor: unknown command 'launch' (expected fit or watch)\n"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(fs::exists(dir.path("x")));  // no partial monitor file
  // A bad value after good windows: the windows before it are out, then the error.
  std::string text = ar_text(500, 500, 6) + "1e999\n";
  const auto r = call({"watch", mon, "-i", dir.file("late.txt", text)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "symdyn-monitor: " + dir.path("late.txt") + ":501:1: '1e999' is out of range of a double\n");
}

TEST(MonitorTool, HelpAndAColumnOrRowsOfNominalSeries) {
  const auto help = call({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("symdyn-monitor watch MONITOR"), std::string::npos);
  scratch dir;
  // Rows: three series of 1500 values: two fit, one calibrates.
  std::string rows;
  for (int r = 0; r < 3; ++r) {
    std::string t = ar_text(1500, 1500, 10 + r);
    for (char& c : t) c = c == '\n' ? ' ' : c;
    rows += t + "\n";
  }
  const auto fit = call({"fit", "-D", dir.file("rows.txt", rows), "-w", "100", "--seed", "1", "-o", dir.path("r.m")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.err.find("from 3000 symbols of 2 series"), std::string::npos) << fit.err;
  EXPECT_NE(fit.err.find("of 15 held-out windows"), std::string::npos) << fit.err;
}

}  // namespace
}  // namespace symdyn::monitor_tool

namespace symdyn::monitor_tool {
namespace {

TEST(ValueText, AgreesWithFromCharsOnEveryForm) {
  // The plain-decimal fast path and from_chars must give the same doubles.
  std::vector<std::string> tokens = {"0",
                                     "-0",
                                     "1.",
                                     ".5",
                                     "-.25",
                                     "123456789012345",
                                     "1234567890123456",
                                     "0.1",
                                     "0.30000000000000004",
                                     "1e5",
                                     "+2.5",
                                     "-1.7976931348623157e308",
                                     "0.0000000000000000000001",
                                     "0.00000000000000000000001",
                                     "007.5"};
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  char buffer[40];
  for (int i = 0; i < 20000; ++i) {
    const char* format = i % 3 == 0 ? "%.6f" : i % 3 == 1 ? "%.17g" : "%.3f";
    std::snprintf(buffer, sizeof buffer, format, u(rng) / (i % 7 + 1));
    tokens.push_back(buffer);
  }
  std::string text;
  for (const auto& t : tokens) text += t + "\n";
  value_text parser("t");
  std::vector<double> got;
  parser.feed(text.data(), text.size(), got);
  ASSERT_EQ(got.size(), tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const char* first = tokens[i].data();
    if (*first == '+') ++first;
    double expected = 0;
    std::from_chars(first, tokens[i].data() + tokens[i].size(), expected);
    EXPECT_EQ(got[i], expected) << tokens[i];
    EXPECT_EQ(std::signbit(got[i]), std::signbit(expected)) << tokens[i];
  }
}

}  // namespace
}  // namespace symdyn::monitor_tool
