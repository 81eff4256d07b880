// symdyn-monitor in-process: fit and watch on files, any split of the input
// gives the same lines, and every refusal is one line with its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <tuple>

#include "monitor/monitor_file.hpp"
#include "monitor/planted_emission.hpp"
#include "monitor_tool/run.hpp"
#include "monitor_tool/value_text.hpp"

namespace symdyn::monitor_tool {
namespace {

namespace fs = std::filesystem;

// Gives one test a directory of its own under the system's temporary place and deletes it with all
// its files when the object goes out of scope. Input and output paths in the tests below come from
// file() and path(), so a scratch must outlive the calls that use them.
class scratch {
 public:
  scratch() {
    // The counter is shared by all objects of the class and tells directories of one process
    // apart; the process id in the name does the same between test processes running at once.
    static int counter = 0;
    dir_ =
        fs::temp_directory_path() / ("symdyn_monitor_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  ~scratch() {
    // The overload taking an error_code reports failure without throwing. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Writes the content and returns the full path. Binary mode keeps the bytes as given, which the
  // byte-order-mark, NUL and line:column cases depend on. The temporary stream is destroyed at the
  // end of its statement, so the content is flushed before the path is handed out. A name used
  // again is overwritten.
  std::string file(const std::string& name, const std::string& content) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Only builds the name and creates nothing, so a test can ask afterwards whether the tool made
  // the file.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// What one run of the tool left behind. The tests here expect status 0 for a run without an alarm,
// 1 for a refusal or a bad input, and 2 when a watch had an alarm.
struct outcome {
  int status;
  std::string out, err;
};

// Runs the tool's main function in this process with string streams in place of the standard ones.
// The arguments come by value because the program name is put in front of them.
outcome call(std::vector<std::string> args) {
  args.insert(args.begin(), "symdyn-monitor");
  std::vector<const char*> argv;
  // These pointers refer to the strings inside args, so they are collected after the insert above,
  // which may move the strings, and args must stay unchanged until monitor_main returns.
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
    // Passing change equal to n gives nominal data throughout, since i never reaches it.
    const double phi = i < change ? 0.6 : -0.6;
    // The noise factor keeps the variance at 1 on both sides of the change: 0.36 * 1 + 0.64 = 1
    // for phi = 0.6 and for -0.6 alike. What changes is the order of the values, not their spread,
    // so a monitor must notice the dynamics.
    x = phi * x + std::sqrt(1 - phi * phi) * normal(rng);
    // One value per line puts value i, counted from 1, on line i; the error places expected below,
    // such as 501:1, rely on it.
    std::snprintf(buffer, sizeof buffer, "%.6f\n", x);
    text += buffer;
  }
  return text;
}

// Fits a monitor on nominal data, then watches one text whose correlation flips halfway. The
// standard output of that first watch, whole.out, is the reference against which the --explain run
// and the randomly cut input are compared.
TEST(MonitorTool, FitThenWatchFindsTheChangeAndAnyChunkingGivesTheSameLines) {
  scratch dir;
  const std::string nominal = dir.file("nominal.txt", ar_text(40000, 40000, 1));
  const std::string mon = dir.path("m.monitor");
  const auto fit = call({"fit", "-D", nominal, "-w", "200", "--seed", "2", "-o", mon});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.out, "");  // the inference's notices stay off standard output
  // Half of the 40000 values are held out: 20000 / 200 = 100 windows.
  EXPECT_NE(fit.err.find("of 100 held-out windows above it"), std::string::npos) << fit.err;
  // No --false-alarm-rate is given, so the default applies, and 100 windows are too few to certify
  // it; the fit still succeeds and says so.
  EXPECT_NE(fit.err.find("cannot certify the rate asked"), std::string::npos) << fit.err;
  const monitor_model m = load_monitor(mon);
  EXPECT_EQ(m.window, 200U);

  const std::string text = ar_text(8000, 4000, 3);
  const std::string input = dir.file("test.txt", text);
  const auto whole = call({"watch", mon, "-i", input, "--report", dir.path("page.html")});
  // Fatal on failure, because the line, page and explanation checks that follow all need a watch
  // that alarmed.
  ASSERT_EQ(whole.status, 2) << whole.err;  // an alarm stood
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
    // Step equals window here, so line k must end at 200 * k; a missing, repeated or reordered
    // window breaks the equality.
    EXPECT_EQ(end, 200 * count);
    // Zero stands for no alarm yet, which cannot clash with a real end since the first window ends
    // at 200.
    if (alarm && !first_alarm) first_alarm = end;
  }
  EXPECT_EQ(count, 40U);
  // This also proves the first 20 windows quiet: an alarm at or before 4000 would have been
  // recorded first.
  EXPECT_EQ(first_alarm, 4200U);
  EXPECT_NE(whole.err.find("watched 8000 values (8000 symbols): 40 windows"), std::string::npos) << whole.err;
  {
    // The page's panel: each alarmed window's terms, the one that set the
    // score in bold, at most the first 20 windows.
    std::ifstream in(dir.path("page.html"));
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<h2>Why the alarms fired</h2>"), std::string::npos);
    const std::size_t at = html.find("<section class=\"why\">\n<h3>Window ending at 4200 values: score ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t by = html.find(", set by ", at);
    ASSERT_NE(by, std::string::npos);
    // The name of the deciding term is the text between ', set by ', which is 9 characters long,
    // and the end of the heading. The next check looks for the same name in bold in the table that
    // follows.
    const std::string fired = html.substr(by + 9, html.find("</h3>", by) - by - 9);
    EXPECT_NE(html.find("<tr><td><b>" + fired + "</b></td>", at), std::string::npos) << fired;
    std::size_t sections = 0;
    for (std::size_t i = html.find("<section"); i != std::string::npos; i = html.find("<section", i + 1)) ++sections;
    // The 4000 values after the change hold 4000 / 200 = 20 windows, so the count is reached only
    // when each of them has its section; it also just meets the page's limit.
    EXPECT_EQ(sections, 20U);
  }

  // --explain: after each alarmed window's line, one line saying why, with
  // the term that set the score; the window lines themselves unchanged.
  const auto why = call({"watch", mon, "-i", input, "--explain"});
  ASSERT_EQ(why.status, whole.status) << why.err;
  std::istringstream why_lines(why.out);
  std::string plain, previous;
  std::size_t explained = 0;
  while (std::getline(why_lines, line)) {
    // With start position 0, rfind can match only at the beginning of the line, so this is a
    // prefix test.
    if (line.rfind("# why ", 0) == 0) {
      ++explained;
      // An explanation must directly follow the line of its window, and that line ends in the
      // alarm flag 1.
      EXPECT_EQ(previous.substr(previous.size() - 2), " 1") << line;
      // The explanation repeats the window's end, the first field of the line before: after a line
      // starting '4200 ' it must open with '# why 4200: '.
      EXPECT_EQ(line.rfind("# why " + previous.substr(0, previous.find(' ')) + ": ", 0), 0U) << line;
      EXPECT_NE(line.find(" (dynamics "), std::string::npos) << line;
      EXPECT_NE(line.find(" state "), std::string::npos) << line;
    } else {
      plain += line + "\n";
    }
    // Set for explanation lines too, so two explanations in a row fail: the second would have to
    // open with '# why #: '.
    previous = line;
  }
  // With the explanations taken out, the remaining lines must equal the run without --explain byte
  // for byte.
  EXPECT_EQ(plain, whole.out);
  EXPECT_GE(explained, 18U);

  // The alarm raised by 3 of the last 5 windows, only its lines written; its
  // period on standard error. Nominal data alone: status 0.
  const auto after = call({"watch", mon, "-i", input, "--alarm-after", "3/5", "--alarms-only"});
  EXPECT_EQ(after.status, 2);
  // The windows ending at 4200, 4400 and 4600 are above the threshold; the third of them completes
  // 3 of 5 and raises the alarm.
  EXPECT_EQ(after.out.substr(0, 5), "4600 ");
  // From 4600 to 8000 in steps of 200 there are (8000 - 4600) / 200 + 1 = 18 windows, all under
  // the standing alarm.
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'), 18);
  EXPECT_NE(after.err.find("alarm from 4600, standing at the end\n"), std::string::npos) << after.err;
  // Half of the bytes is only roughly half of the values, since a minus sign makes a line one byte
  // longer. The cut may fall inside a line or a few values away from the change. Asking for 2 of
  // 10 lets a single nominal window lie above the threshold without raising the alarm.
  const auto nominal_only = call({"watch", mon, "-i", dir.file("quiet.txt", text.substr(0, text.size() / 2)),
                                  "--alarm-after", "2/10"});
  EXPECT_EQ(nominal_only.status, 0) << nominal_only.err;
  EXPECT_EQ(call({"watch", mon, "-i", input, "--alarm-after", "4/3"}).err,
            "symdyn-monitor: --alarm-after: expected K/N, whole numbers with 1 <= K <= N <= 10000, got '4/3'\n");

  // The same text in random pieces, a line cut anywhere.
  std::mt19937_64 rng(4);
  // The generator lives outside the loop, so each trial cuts the text differently, while the read
  // position starts again at 0.
  for (int trial = 0; trial < 3; ++trial) {
    std::size_t at = 0;
    // A zero-length piece would end the input early; give at least one byte.
    const byte_source some = [&](char* buffer, std::size_t n) -> std::size_t {
      // A return of 0 tells the reader that the input has ended.
      if (at == text.size()) return 0;
      // The piece is 1 to 300 bytes, limited by the room in the buffer and by what is left of the
      // text.
      const std::size_t k = std::min({n, text.size() - at, 1 + static_cast<std::size_t>(rng() % 300)});
      std::copy(text.data() + at, text.data() + at + k, buffer);
      at += k;
      return k;
    };
    // Calls run_watch directly, because the command line offers no way to pass in a byte source;
    // settings not named here keep their defaults.
    settings s;
    s.what = command::watch;
    s.monitor = mon;
    std::ostringstream out, err;
    run_watch(s, some, "pieces", out, err);
    EXPECT_EQ(out.str(), whole.out);
  }
}

// The planted fixture (tests/monitor/planted_emission.hpp) through the tool:
// every alarmed window's '# why' line and its section on the page name state
// 1, symbol 1 first, observed against far fewer expected.
TEST(MonitorTool, APlantedChangeInOneStatesEmissionIsNamedAsThatStateOnTheLineAndThePage) {
  scratch dir;
  const std::string mon = dir.file("planted.monitor", planted::monitor_file);
  std::string text;
  // The symbols are written as the values 0 and 1, which the monitor's cut at 0.5 turns back into
  // the same symbols. 4000 of them make 10 windows of 400.
  for (unsigned s : planted::stream(4000)) text += s ? "1\n" : "0\n";
  const std::string page = dir.path("page.html");
  const auto r = call({"watch", mon, "-i", dir.file("in.txt", text), "--explain", "--report", page});
  ASSERT_EQ(r.status, 2) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::size_t explained = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("# why ", 0) != 0) continue;
    ++explained;
    // glr has no terms: the cells follow the window's end at once.
    const std::string first = line.substr(line.find(':') + 1, line.find(',') - line.find(':') - 1);
    // The first cell is the text between the first colon and the first comma: four words, each
    // followed by its number.
    std::istringstream f(first);
    std::string state_word, symbol_word, observed_word, expected_word;
    std::size_t state = 0, symbol = 0, observed = 0;
    double expected = 0;
    ASSERT_TRUE(f >> state_word >> state >> symbol_word >> symbol >> observed_word >> observed >> expected_word >>
                expected)
        << line;
    // Joining the four labels checks their spelling and order in a single comparison.
    EXPECT_EQ(state_word + symbol_word + observed_word + expected_word, "statesymbolobservedexpected") << line;
    EXPECT_EQ(state, planted::state) << line;
    EXPECT_EQ(symbol, planted::symbol) << line;
    // In the long run the planted source is in state 1 for about 0.18 of the symbols, some 70 of
    // 400. Symbol 1 then follows about 56 times where the model expects about 14. Asking for twice
    // the expected count leaves wide room for chance around that factor of 4.
    EXPECT_GT(static_cast<double>(observed), 2 * expected) << line;
  }
  // At most 10 windows exist, so this lets one of them miss the threshold.
  EXPECT_GE(explained, 9U);

  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(html.find("<h2>Why the alarms fired</h2>"), std::string::npos);
  // One section per alarmed window, its first cell row (state, symbol) = (1, 1).
  std::size_t sections = 0;
  for (std::size_t at = html.find("<section class=\"why\">"); at != std::string::npos;
       at = html.find("<section class=\"why\">", at + 1)) {
    ++sections;
    // Searching from the section's start finds the header of that section's table; its closing
    // line break is where the first cell row begins.
    const std::size_t header = html.find("<th>share of the likelihood ratio</th></tr>\n", at);
    ASSERT_NE(header, std::string::npos);
    const std::size_t row = html.find('\n', header) + 1;
    // The compared row start is 48 characters long, so compare returns 0 exactly when the row
    // begins with state 1 and symbol 1; the rest of the row is free.
    EXPECT_EQ(html.compare(row, 48, "<tr><td class=\"num\">1</td><td class=\"num\">1</td>"), 0)
        << html.substr(row, 80);
  }
  // Page and lines must explain the same number of windows. With at most 10 windows, the page's
  // limit of 20 cannot hide a difference.
  EXPECT_EQ(sections, explained);
  EXPECT_EQ(html.find("set by"), std::string::npos);  // glr has no terms

  // Without --explain the lines carry no explanation; the page still does.
  const auto plain = call({"watch", mon, "-i", dir.file("in.txt", text), "--report", page});
  EXPECT_EQ(plain.out.find("# why"), std::string::npos);
  // The second run wrote to the same path, but html still holds the first page, read before that
  // run. Equal bytes show that --explain leaves the page untouched and that nothing in it varies
  // between runs.
  std::ifstream again(page);
  const std::string html2((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(html2, html);
}

// Each case runs one command and compares the whole of standard error, so a second line or a stray
// notice fails as well. The fit cases name the output x, which must not exist afterwards.
TEST(MonitorTool, RefusalsAreOneLineWithThePlace) {
  scratch dir;
  const std::string nominal = dir.file("nominal.txt", ar_text(4000, 4000, 5));
  const std::string mon = dir.path("m.monitor");
  // The watch cases on bad values need a monitor that loads, or they would be refused earlier with
  // another message.
  ASSERT_EQ(call({"fit", "-D", nominal, "-w", "100", "--seed", "1", "-o", mon}).status, 0);
  std::string version3 = dir.file("v3.monitor", "symdyn-monitor 3\n");
  // Input places are line:column, both counted from 1: in '0.25 abc 1' the bad token starts at
  // column 6. The offset inside a partition name counts from 0: in 'D0N0[x]' the x is at 5. The
  // case with a window of 5000 fails because 2000 of the 4000 values are held out, fewer than one
  // window.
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
           ": the held-out nominal data give 0 complete windows of 5000 symbols (2000 values held out); a threshold "
           "needs at least 10: give more nominal data or a shorter window\n"},
      {{"fit", "-D", nominal, "--false-alarm-rate", "1.5", "-o", dir.path("x")},
       "symdyn-monitor: --false-alarm-rate: expected a number strictly between 0 and 1, got '1.5'\n"},
      {{"fit", "-D", nominal, "-w", "-3", "-o", dir.path("x")},
       "symdyn-monitor: --window: expected a whole number in 1..4194304, got '-3'\n"},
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
    // Equality rather than a search: the message must be the complete output on standard error.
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
  // A separate seed per series, so the calibrating one is not a copy of a fitted one.
  for (int r = 0; r < 3; ++r) {
    std::string t = ar_text(1500, 1500, 10 + r);
    // Blanks instead of line breaks put a whole series on one line, and the line break added below
    // closes it.
    for (char& c : t) c = c == '\n' ? ' ' : c;
    rows += t + "\n";
  }
  const auto fit = call({"fit", "-D", dir.file("rows.txt", rows), "-w", "100", "--seed", "1", "-o", dir.path("r.m")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  // Two series of 1500 values are fitted, 3000 symbols; the third gives 1500 / 100 = 15 windows,
  // as the next check asks.
  EXPECT_NE(fit.err.find("from 3000 symbols of 2 series"), std::string::npos) << fit.err;
  EXPECT_NE(fit.err.find("of 15 held-out windows"), std::string::npos) << fit.err;
}

}  // namespace
}  // namespace symdyn::monitor_tool

namespace symdyn::monitor_tool {
namespace {

// Parses hand-picked forms and 20000 random numbers in one feed and compares each with
// std::from_chars, bit for bit in effect: equal values and equal signs.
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
    // The three formats mix short decimals with 17 significant digits, which can bring an exponent
    // for small values; the divisor 1 to 7 below varies the digits further.
    const char* format = i % 3 == 0 ? "%.6f" : i % 3 == 1 ? "%.17g" : "%.3f";
    std::snprintf(buffer, sizeof buffer, format, u(rng) / (i % 7 + 1));
    tokens.push_back(buffer);
  }
  std::string text;
  for (const auto& t : tokens) text += t + "\n";
  value_text parser("t");
  std::vector<double> got;
  // Each token is followed by a line break, so feed alone closes them all and no finish is needed.
  parser.feed(text.data(), text.size(), got);
  ASSERT_EQ(got.size(), tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const char* first = tokens[i].data();
    // std::from_chars does not accept a leading plus, while the parser does; the sign is dropped
    // for the reference value only.
    if (*first == '+') ++first;
    double expected = 0;
    std::from_chars(first, tokens[i].data() + tokens[i].size(), expected);
    EXPECT_EQ(got[i], expected) << tokens[i];
    // -0.0 == 0.0 holds, so the comparison above would not notice a lost sign on '-0'.
    EXPECT_EQ(std::signbit(got[i]), std::signbit(expected)) << tokens[i];
  }
}


// Every fit setting refused with the library's words, named as the option.
TEST(MonitorTool, SettingsRefusedWithTheLibrarysWords) {
  scratch dir;
  const std::string nominal = dir.file("nominal.txt", ar_text(4000, 4000, 5));
  // The options are appended to an otherwise valid fit command, so the refusal can come only from
  // them. The bounds are tried from just outside: 1 and 257 for an alphabet of 2..256. 4294967296
  // is 2^32, which would become 0 if cut to 32 bits before the check. 'GLR' shows that score names
  // are case-sensitive.
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"-a", "1"}, "--alphabet: expected a whole number in 2..256, got '1'"},
      {{"-a", "257"}, "--alphabet: expected a whole number in 2..256, got '257'"},
      {{"-w", "0"}, "--window: expected a whole number in 1..4194304, got '0'"},
      {{"-w", "4294967296"}, "--window: expected a whole number in 1..4194304, got '4294967296'"},
      {{"-w", "1.5"}, "--window: expected a whole number in 1..4194304, got '1.5'"},
      {{"--step", "0"}, "--step: expected a whole number in 1..4194304, got '0'"},
      {{"--false-alarm-rate", "0"}, "--false-alarm-rate: expected a number strictly between 0 and 1, got '0'"},
      {{"--false-alarm-rate", "nan"}, "--false-alarm-rate: expected a number strictly between 0 and 1, got 'nan'"},
      {{"--floor", "1"}, "--floor: expected a number strictly between 0 and 1, got '1'"},
      {{"--score", "GLR"}, "--score: expected combined, glr, excess-cross-entropy or state-distance, got 'GLR'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fit", "-D", nominal, "-o", dir.path("x")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = call(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "symdyn-monitor: " + c.message + "\n");
  }
  // A window the data cannot calibrate is refused before any window-sized
  // table is made, saying how many windows a threshold needs.
  const auto r = call({"fit", "-D", nominal, "-w", "4000000", "-o", dir.path("x")});
  // 4000000 lies within 1..4194304, so the option itself is accepted and the refusal comes from
  // the data: 2000 held-out values do not fill one such window.
  EXPECT_EQ(r.err, "symdyn-monitor: " + nominal +
                       ": the held-out nominal data give 0 complete windows of 4000000 symbols (2000 values held "
                       "out); a threshold needs at least 10: give more nominal data "
                       "or a shorter window\n");
  EXPECT_FALSE(fs::exists(dir.path("x")));
}

// The windows completed before a bad token are written, then the one-line
// error, and --report still writes the page of what was seen.
TEST(MonitorTool, WindowsBeforeABadTokenAreWrittenAndThePageToo) {
  scratch dir;
  const std::string mon = dir.path("m.monitor");
  ASSERT_EQ(call({"fit", "-D", dir.file("n.txt", ar_text(4000, 4000, 5)), "-w", "100", "--seed", "1", "-o", mon})
                .status,
            0);
  // 1000 values (10 windows) and then the bad one, all in one read.
  for (const std::string bad : {"nan", "text", "1e400"}) {
    const std::string input = dir.file("in.txt", ar_text(1000, 1000, 7) + bad + "\n" + ar_text(500, 500, 8));
    const std::string page = dir.path("page.html");
    // Removes the page of the previous round, which would otherwise satisfy the existence check
    // below.
    fs::remove(page);
    const auto r = call({"watch", mon, "-i", input, "--report", page});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << bad;
    // Only the place is compared, because the reason differs between the three tokens.
    EXPECT_EQ(r.err.rfind("symdyn-monitor: " + input + ":1001:1: ", 0), 0U) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::exists(page)) << bad;
  }
}

// A byte-order mark opening the file is skipped; bytes that do not print are
// shown escaped, never sent raw to a terminal.
TEST(MonitorTool, ByteOrderMarkSkippedAndBadTokensEscaped) {
  scratch dir;
  const std::string mon = dir.path("m.monitor");
  ASSERT_EQ(call({"fit", "-D", dir.file("n.txt", "\xEF\xBB\xBF" + ar_text(4000, 4000, 5)), "-w", "100", "--seed",
                  "1", "-o", mon})
                .status,
            0);
  const auto bom = call({"watch", mon, "-i", dir.file("bom.txt", "\xEF\xBB\xBF" + ar_text(300, 300, 3))});
  EXPECT_EQ(bom.status, 0) << bom.err;
  // 300 values make 3 windows of 100; a mark taken as part of the first value would have stopped
  // the watch with an error.
  EXPECT_EQ(std::count(bom.out.begin(), bom.out.end(), '\n'), 3);
  // Columns do not count the byte-order mark: after it, the x in '1 x' is still at column 3. A
  // backslash is escaped as well, so text that merely looks like an escape cannot be confused with
  // an escaped byte.
  const struct {
    std::string text, message;
  } cases[] = {
      {"1\n2 \x1b[31mred\n", ":2:3: cannot read '\\x1b[31mred' as a number"},
      {"\xEF\xBB\xBF" "1 x\n", ":1:3: cannot read 'x' as a number"},
      {"1\n\x01\x02\x7f\xc3\xa9\n", ":2:1: cannot read '\\x01\\x02\\x7f\\xc3\\xa9' as a number"},
      {"1 a\\b\n", ":1:3: cannot read 'a\\x5cb' as a number"},
      {std::string(5000, '\0'), ":1:1: a token of more than 4096 bytes ('" + [] {
         // The message quotes only the first 40 bytes of an overlong token and marks the cut with
         // dots.
         std::string zeros;
         for (int i = 0; i < 40; ++i) zeros += "\\x00";
         return zeros;
       }() + "'...)"},
  };
  for (const auto& c : cases) {
    const std::string input = dir.file("bad.txt", c.text);
    const auto r = call({"watch", mon, "-i", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "symdyn-monitor: " + input + c.message + "\n");
  }
}

// Values are read as each token closes, whatever the lines: a long line fed
// in small pieces gives its values piece by piece, and only the open token
// is kept between pieces.
TEST(ValueText, ValuesComeAsTheyArriveWithoutWaitingForALineEnd) {
  // Each token with its blank takes 5 bytes, so the line is 500000 bytes long and has no line
  // break at all.
  std::string line;
  for (int i = 0; i < 100000; ++i) line += std::to_string(i % 7) + ".25 ";
  value_text text("in");
  std::vector<double> values;
  std::size_t before = 0;
  for (std::size_t at = 0; at < line.size(); at += 4096) {
    text.feed(line.data() + at, std::min<std::size_t>(4096, line.size() - at), values);
    // Every piece, even the last one of 288 bytes, closes at least one token, so the count must
    // grow each time.
    EXPECT_GT(values.size(), before);
    // No more values than the bytes fed so far can hold: after the first 4096 bytes at most 819,
    // since 819 * 5 = 4095.
    EXPECT_LE(values.size() * 5, at + 4096);
    before = values.size();
  }
  text.finish(values);
  ASSERT_EQ(values.size(), 100000U);
  // 99999 % 7 is 4, so the last value is 4.25, which a double holds exactly.
  EXPECT_EQ(values[99999], 99999 % 7 + 0.25);
  // A last line without a line break still counts as a line.
  EXPECT_EQ(text.lines(), 1U);
  // A token cut across reads is one value.
  value_text split("in");
  values.clear();
  // '12' stays open because nothing has ended it; the next piece completes it to 12.5 and leaves 3
  // open, which finish then closes.
  split.feed("12", 2, values);
  split.feed(".5 3", 4, values);
  split.finish(values);
  EXPECT_EQ(values, (std::vector<double>{12.5, 3}));
}

// A monitor file declaring a huge window is refused on its line before
// anything of that size is made; a report place that cannot be written is
// refused before the first value is read.
TEST(MonitorTool, DeclaredSizesAndReportPlaceCheckedFirst) {
  scratch dir;
  const std::string mon = dir.path("m.monitor");
  ASSERT_EQ(call({"fit", "-D", dir.file("n.txt", ar_text(4000, 4000, 5)), "-w", "100", "--seed", "1", "-o", mon})
                .status,
            0);
  std::ifstream in(mon);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // 'window 100' is 10 characters long, and replace changes text in place before it is written
  // out. The window stands on the file's fourth line, hence the place ':4:' in the message.
  const std::string huge = dir.file("huge.monitor", text.replace(text.find("window 100"), 10, "window 200000000"));
  const auto r = call({"watch", huge, "-i", dir.file("in.txt", "1\n")});
  EXPECT_EQ(r.err,
            "symdyn-monitor: " + huge + ":4: expected the window as a whole number in 1..4194304, found '200000000'\n");
  const std::string input = dir.file("in.txt", ar_text(1000, 1000, 2));
  // The directory no/such does not exist, so the page cannot be created there.
  const auto page = call({"watch", mon, "-i", input, "--report", dir.path("no/such/page.html")});
  EXPECT_EQ(page.status, 1);
  EXPECT_EQ(page.out, "");  // nothing read
  EXPECT_EQ(page.err.rfind("symdyn-monitor: --report " + dir.path("no/such/page.html") + ": cannot write", 0), 0U)
      << page.err;
  const auto log = call({"watch", mon, "-i", input, "--log", dir.path("log")});
  EXPECT_EQ(log.err, "symdyn-monitor: --log: only with --listen --symbols (it logs the received symbols)\n");
  const auto version = call({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("symdyn-monitor ", 0), 0U);
}


// Times from a column of the input or from --start and --rate: each window
// line gains its end time, the same either way.
TEST(MonitorTool, WindowEndTimesFromAColumnOrAStartAndRate) {
  scratch dir;
  const std::string mon = dir.path("m.monitor");
  ASSERT_EQ(call({"fit", "-D", dir.file("n.txt", ar_text(4000, 4000, 5)), "-w", "100", "--seed", "1", "-o", mon})
                .status,
            0);
  const std::string values = ar_text(300, 300, 9);
  std::istringstream in(values);
  std::string timed, v;
  // Two values per second from 1000 on: i / 2 is the whole part and an odd i adds the half. Value
  // i = 99 gets 1049.5, the same time that --start 1000 --rate 2 gives the hundredth value.
  for (int i = 0; in >> v; ++i) timed += std::to_string(1000 + i / 2) + (i % 2 ? ".5 " : " ") + v + "\n";
  const auto column = call({"watch", mon, "-i", dir.file("timed.txt", timed), "--time-column", "--report",
                            dir.path("page.html")});
  // Either verdict on the windows will do; only an error would spoil the comparison.
  ASSERT_NE(column.status, 1) << column.err;
  const auto rate = call({"watch", mon, "-i", dir.file("plain.txt", values), "--start", "1000", "--rate", "2"});
  EXPECT_EQ(column.out, rate.out);
  std::istringstream lines(column.out);
  std::string line;
  std::vector<std::string> ends;
  while (std::getline(lines, line)) ends.push_back(line.substr(line.rfind(' ') + 1));
  // A window's time is that of its last value: i = 99, 199 and 299 give 1049.5, 1099.5 and 1149.5.
  EXPECT_EQ(ends, (std::vector<std::string>{"1049.5", "1099.5", "1149.5"}));
  std::ifstream page(dir.path("page.html"));
  const std::string html((std::istreambuf_iterator<char>(page)), {});
  EXPECT_NE(html.find("end of window (time (the input&#39;s time column))"), std::string::npos);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-i", dir.file("alone.txt", "1 0.5\n2\n"), "--time-column"},
       "alone.txt:2:2: expected a time and a value on each line, found a time alone"},
      {{"-i", dir.file("three.txt", "1 0.5 7\n"), "--time-column"},
       "three.txt:1:7: expected a time and a value on each line, found more"},
      {{"--start", "0"}, "--start and --rate go together (the time of value i is START + (i - 1) / RATE)"},
      {{"--start", "0", "--rate", "0"}, "--rate: expected a positive number of values per second, got '0'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"watch", mon};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = call(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}


// Any cut of the bytes gives the values and the error of one read: random
// texts of digits, signs, blanks, letters, a byte-order mark and tokens near
// the length bound.
TEST(ValueText, AnyCutGivesTheValuesAndTheErrorOfOneRead) {
  std::mt19937_64 rng(12);
  const std::string pieces[] = {"0", "7", ".", "-", "+", "e", " ", "\n", "\t", "x", "nan", "\xEF\xBB\xBF",
                                std::string(4090, '1'), std::string(4100, '2')};
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = rng() % 100;
      // 96 of 100 draws take one of the 12 short pieces, the others one of the two long ones. With
      // the bound at 4096 bytes, 4090 digits fit unless neighbouring pieces lengthen the token,
      // while 4100 exceed it alone.
      text += pieces[k < 96 ? k % 12 : 12 + k % 2];
    }
    const bool timed = trial % 2 == 1;
    // Reads the text in pieces of the given size with a fresh reader and returns values, times and
    // error together. What was appended before an exception is kept, so the comparison also covers
    // how far the reader got.
    auto read = [&](std::size_t step) {
      value_text reader("in", timed);
      std::vector<double> values, times;
      std::string error;
      try {
        for (std::size_t at = 0; at < text.size(); at += step) {
          reader.feed(text.data() + at, std::min(step, text.size() - at), values, &times);
        }
        // Inside the try block because the last token may still be open and turn out bad only
        // here.
        reader.finish(values, &times);
      } catch (const input_error& e) {
        error = e.what();
      }
      return std::make_tuple(values, times, error);
    };
    // A step longer than the text hands it over in a single feed, the reference for the cut
    // readings.
    const auto whole = read(text.size() + 1);
    // Step 1 cuts inside every longer token and inside the byte-order mark; 64 spreads the long
    // tokens over many feeds.
    for (const std::size_t step : {1, 3, 64}) EXPECT_EQ(read(step), whole) << trial << " step " << step;
  }
}

}  // namespace
}  // namespace symdyn::monitor_tool
