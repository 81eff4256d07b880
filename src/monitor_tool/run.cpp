// symdyn-monitor: options, fit and watch.
#include "monitor_tool/run.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <list>
#include <memory>
#include <sstream>
#include <thread>

#include "monitor/channels.hpp"
#include "monitor/fit.hpp"
#include "monitor/monitor_file.hpp"
#include "monitor/settings_check.hpp"
#include "monitor_tool/alarm_tracker.hpp"
#include "monitor_tool/table_text.hpp"
#include "monitor_tool/value_text.hpp"
#include "prep/dataset.hpp"
#include "quantizer/recipe_source.hpp"
#include "report/monitor_page.hpp"
#include "safe_files/staged_files.hpp"
#include "stream/server.hpp"

namespace symdyn::monitor_tool {

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace {

// The options in parse_options are declared with empty descriptions, so this text is all the help
// a user gets. An option added there, or a default changed in the settings, has to be written here
// by hand as well.
const char* const usage =
    "Usage:\n"
    "  symdyn-monitor fit -D DATA [--partition NAME_OR_FILE | -a A] [-w W] [--step S]\n"
    "                     [--false-alarm-rate R] [--score SCORE] [--floor F] [--cusum-allowance K]\n"
    "                     [--seed N] [--columns LIST [--time-column]] -o MONITOR\n"
    "  symdyn-monitor watch MONITOR [-i FILE|- | --listen PORT [--symbols [--log FILE]]] [--report FILE]\n"
    "                     [--alarm-after K/N] [--alarms-only] [--idle-timeout SECONDS] [--explain]\n"
    "                     [--time-column | --start T0 --rate HZ]\n"
    "\n"
    "fit: learns a model of normal behaviour from nominal series and writes it to MONITOR.\n"
    "  -D, --data FILE           nominal series, one per line (a file with one value per line\n"
    "                            is one series); the first half fits, the rest calibrates\n"
    "  --partition NAME_OR_FILE  a candidate name, or a file whose first line holds one\n"
    "  -a, --alphabet A          without --partition: A equal-frequency bins of the\n"
    "                            normalized values (default 3)\n"
    "  -w, --window W            symbols per window (default 200)\n"
    "  --step S                  symbols between window ends (default W)\n"
    "  --false-alarm-rate R      false alarms per window on held-out nominal data (default 0.001)\n"
    "  --score SCORE             combined (default: the largest of the dynamics, lags, level\n"
    "                            and spread terms), glr, excess-cross-entropy or state-distance\n"
    "  --floor F                 smallest probability counted (default 0.0001)\n"
    "  --cusum-allowance K       combined: terms accumulate across windows as\n"
    "                            max(0, C + z - K) (default 0.5); below 0, windows alone\n"
    "  --seed N                  makes the inference reproducible\n"
    "  --columns LIST            DATA is a table, one row per time (fields separated by commas,\n"
    "                            semicolons, tabs or blanks; a first line holding no number\n"
    "                            names the columns): one channel per column of LIST,\n"
    "                            names or numbers from 1 separated by commas, or 'all'; each\n"
    "                            channel's threshold is set at R / channels (Bonferroni), so the\n"
    "                            combined alarm's rate stays at or below R\n"
    "  --time-column             with --columns: column 1 holds the time and is no channel\n"
    "  -o, --output MONITOR      the monitor file to write\n"
    "\n"
    "watch: scores data against MONITOR, one line per window on standard output:\n"
    "  <end> <score> <threshold> <alarm 0|1>, and a summary on standard error; with a\n"
    "  monitor of several channels the input is a table as fit read it and each line is\n"
    "  <end> <score of each channel> <alarm 0|1> <channels above their threshold, or ->,\n"
    "  under a header line '# end <channel ...> alarm above'. Exit status:\n"
    "  0 no alarm, 1 an error, 2 an alarm was raised.\n"
    "  -i, --input FILE|-        values, whitespace-separated, read as they arrive (default -)\n"
    "  --listen PORT             values from one client on 127.0.0.1:PORT (as -i reads them,\n"
    "                            a malformed token dropped with one line); 0 picks a port\n"
    "  --symbols                 with --listen: symbols instead, through the stream server\n"
    "  --log FILE                with --symbols: log the received symbols to FILE (kept under\n"
    "                            64 MiB, the full log renamed to FILE.1); no log without it\n"
    "  --report FILE             also write a page with the scores, the threshold and the alarms\n"
    "  --alarm-after K/N         the alarm stands while K of the last N windows score above\n"
    "                            the threshold (default 1/1); its periods go to standard error\n"
    "  --alarms-only             write only the lines of windows where the alarm stands\n"
    "  --explain                 after each window above the threshold, a line '# why <end>: ...'\n"
    "                            with the term that set the score and the (state, symbol)\n"
    "                            counts that moved most, observed and expected\n"
    "  --idle-timeout SECONDS    end the watch after SECONDS without input (default: wait)\n"
    "  --time-column             each input line holds a time and a value; each window line\n"
    "                            gains its end time as a fifth column, the page's axis too\n"
    "  --start T0 --rate HZ      value i was taken at T0 + (i - 1) / HZ seconds (symbols with\n"
    "                            --listen): the same fifth column\n"
    "  SIGINT or SIGTERM end the watch as the end of the input does.\n"
    "\n"
    "  --version                 the version\n";

// The bound of a --log file before it is renamed to FILE.1.
constexpr std::uint64_t log_bytes = std::uint64_t{64} << 20;

// The stop asked by SIGINT or SIGTERM (or request_stop).
volatile std::sig_atomic_t stop_flag = 0;

// A setting's value read from its option's text and checked by the
// monitor's own check; refused with the option's name.
std::size_t whole_setting(monitor_setting which, const std::string& text) {
  // Read as a signed number, so "-5" parses and reaches check_whole_setting with its value. The
  // end-pointer test refuses "12x", which from_chars would take as 12, and an empty text fails
  // with an error code.
  long long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) refuse_setting(which, text);
  check_whole_setting(which, v, text);
  return static_cast<std::size_t>(v);
}

double real_setting(monitor_setting which, const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars accepts "inf" and "nan" as numbers, so finiteness is tested here, before the range
  // check sees the value.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) refuse_setting(which, text);
  check_real_setting(which, v, text);
  return v;
}

// Reads a whole number in low..high, both ends included, or throws an input_error that names the
// option. The comparison is made in unsigned long long, so low must not be negative; a minus sign
// in the text already fails to parse. With 0..65535, "65535" passes, "65536" fails the range and
// "80a" fails the end-pointer test.
template <typename T>
T whole_number(const std::string& option, const std::string& text, T low, T high) {
  unsigned long long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < static_cast<unsigned long long>(low) ||
      v > static_cast<unsigned long long>(high)) {
    throw input_error(option + ": expected a whole number in " + std::to_string(low) + ".." + std::to_string(high) +
                      ", got '" + text + "'");
  }
  return static_cast<T>(v);
}

// A time as the window lines show it: up to 15 significant digits, so
// seconds since 1970 keep their milliseconds and 0.1 * 3 reads 0.3.
std::string time_text(double t) {
  // The longest result of this format, a sign, 15 digits, a point and a three-digit exponent,
  // takes 22 characters, so the buffer does not cut a time short.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", t);
  return buffer;
}

// Six significant digits for scores, rates and thresholds: 0.0012345678 reads 0.00123457 and
// 1234567 reads 1.23457e+06. Two numbers that differ further down print alike, so the alarm flags
// are taken from the monitor's results and not from these texts.
std::string number_text(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", x);
  return buffer;
}

// A file the tool writes at the end, checked before the run reads anything.
void check_place(const std::string& option, const std::string& path) {
  try {
    safe_files::check_result_place(path);
  } catch (const std::runtime_error& e) {
    throw input_error(option + " " + e.what());
  }
  // A bare name such as "m.txt" has an empty parent path, which access would refuse; the file then
  // goes to the current directory, so that is the one tested.
  std::string directory = fs::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  // Creating an entry in a directory needs both write and search permission on it. This is a check
  // made early to spare a long run; the write itself can still fail later and is reported by
  // write_whole.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    throw input_error(option + " " + path + ": cannot write: " + std::strerror(errno));
  }
}

// Writes a file whole or not at all through the result-file library.
void write_whole(const std::string& path, const std::function<void(std::ostream&)>& fill) {
  try {
    safe_files::write_whole_file(path, fill);
  } catch (const std::runtime_error& e) {
    throw input_error(e.what());
  }
}

// Loads the series for a fit without --columns. A problem found while parsing refuses the whole
// file, and the message names the first one.
std::vector<std::vector<double>> nominal_series(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw input_error(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(path + ": cannot open");
  std::vector<std::vector<double>> data;
  std::vector<data_problem> problems;
  read_series(in, path, data, &problems);
  if (!problems.empty()) throw input_error(to_string(problems.front()));
  // One value per line is a single series in column layout.
  std::size_t single = 0, longer = 0;
  // Empty series count in neither total, so blank entries do not hide a file that is really one
  // column.
  for (const auto& s : data) {
    if (s.size() == 1) ++single;
    if (s.size() > 1) ++longer;
  }
  // Three lines holding 1, 2 and 3 are read as {1}, {2}, {3} and become the one series {1, 2, 3}.
  // A single line with one value stays as it is, and one line with two or more values is enough to
  // keep the line-by-line reading.
  if (single > 1 && longer == 0) {
    std::vector<double> column;
    for (const auto& s : data) column.insert(column.end(), s.begin(), s.end());
    return {column};
  }
  return data;
}

}  // namespace

// Turns the command line into settings in two stages: the option library sorts the words, then the
// numeric texts are converted and checked here. Returns false when the help is wanted, with
// help_text filled in; a refused value throws input_error. The settings passed in must already
// hold the defaults, since an option not given leaves its field alone.
bool parse_options(int argc, const char* const* argv, settings& s, std::string& help_text) {
  help_text = usage;
  if (argc < 2) throw input_error("missing command: fit or watch (see --help)");
  const std::string cmd = argv[1];
  // Answered before the option parser runs, so the help needs neither a valid command nor its
  // required options.
  if (cmd == "-h" || cmd == "--help" || cmd == "help") return false;
  // Numbers are taken as text first, so that a bad one is refused with a message that names the
  // option and quotes what was typed.
  std::string window, step, rate, alphabet, floor, seed, listen, idle, alarm_after, start, hz, allowance;
  po::options_description opts;
  opts.add_options()("help,h", "")("version", "");
  if (cmd == "--version") {
    s.what = command::version;
    return true;
  }
  if (cmd == "fit") {
    s.what = command::fit;
    opts.add_options()("data,D", po::value(&s.data)->required(), "")("partition", po::value<std::string>(), "")(
        "alphabet,a", po::value(&alphabet), "")("window,w", po::value(&window), "")("step", po::value(&step), "")(
        "false-alarm-rate", po::value(&rate), "")("score", po::value(&s.score), "")("floor", po::value(&floor), "")(
        "cusum-allowance", po::value(&allowance), "")("seed", po::value(&seed), "")(
        "output,o", po::value(&s.output)->required(), "")("columns", po::value(&s.columns), "")("time-column", "");
  } else if (cmd == "watch") {
    s.what = command::watch;
    opts.add_options()("monitor", po::value(&s.monitor)->required(), "")("input,i", po::value(&s.input), "")(
        "listen", po::value(&listen), "")("log", po::value(&s.log), "")("report", po::value(&s.report), "")(
        "idle-timeout", po::value(&idle), "")("alarm-after", po::value(&alarm_after), "")("alarms-only", "")(
        "time-column", "")("start", po::value(&start), "")("rate", po::value(&hz), "")("symbols", "")(
        "explain", po::bool_switch(&s.explain), "");
  } else {
    throw input_error("unknown command '" + cmd + "' (expected fit or watch)");
  }
  po::positional_options_description positional;
  // The monitor file of watch may stand without its option name. For fit the positional list stays
  // empty, so a stray word is refused by the parser, as a second one is for watch.
  if (s.what == command::watch) positional.add("monitor", 1);
  po::variables_map vm;
  // The parser skips the first element it is given as the program's name. Starting at argv + 1
  // puts the command word in that place, so "fit" is not taken for a positional argument.
  po::store(po::command_line_parser(argc - 1, argv + 1).options(opts).positional(positional).run(), vm);
  // Help and version are looked up before notify, because notify is what enforces the required
  // options: "fit --help" without -D and -o would otherwise end in an error.
  if (vm.count("help")) return false;
  if (vm.count("version")) {
    s.what = command::version;
    return true;
  }
  // The bound strings and settings fields are filled here; before this call they still hold their
  // initial values.
  po::notify(vm);
  try {
    if (s.what == command::fit) {
      s.time_column = vm.count("time-column") > 0;
      // A time column is a column of a table, and without --columns the data is read as series, so
      // the flag would have nothing to act on.
      if (s.time_column && s.columns.empty()) throw input_error("--time-column: only with --columns (a table's first column)");
      // Parsed for its checks, with the result dropped; fit_table parses the list again when it
      // builds the table.
      if (!s.columns.empty()) parse_columns(s.columns);
      if (vm.count("partition")) s.partition = vm["partition"].as<std::string>();
      if (vm.count("partition") && vm.count("alphabet")) {
        throw input_error("--partition and --alphabet exclude each other (the partition fixes the alphabet)");
      }
      // Here and below an empty text stands for an option not given, and the value already in the
      // settings remains.
      if (!alphabet.empty()) s.alphabet = static_cast<unsigned>(whole_setting(monitor_setting::alphabet_size, alphabet));
      if (!window.empty()) s.window = whole_setting(monitor_setting::window, window);
      if (!step.empty()) s.step = whole_setting(monitor_setting::step, step);
      if (!rate.empty()) s.false_alarm_rate = real_setting(monitor_setting::false_alarm_rate, rate);
      // run_fit dereferences the parsed score without a test and relies on this refusal.
      if (!parse_window_score(s.score)) refuse_setting(monitor_setting::score, s.score);
      if (!floor.empty()) s.floor = real_setting(monitor_setting::floor, floor);
      if (!seed.empty()) s.seed = whole_number<std::uint64_t>("--seed", seed, 0, UINT64_MAX);
      // Converted here and not by real_setting, with no lower bound: a negative value is
      // meaningful, as it turns the accumulation off and scores windows alone.
      if (!allowance.empty()) {
        double k = 0;
        const auto r = std::from_chars(allowance.data(), allowance.data() + allowance.size(), k);
        if (r.ec != std::errc() || r.ptr != allowance.data() + allowance.size() || !std::isfinite(k)) {
          throw input_error("--cusum-allowance: expected a number, got '" + allowance + "'");
        }
        s.cusum_allowance = k;
      }
    } else {
      if (!listen.empty()) {
        // Port 0 is accepted and lets the system choose; the port really bound is announced on the
        // error stream. The later tests ask whether s.listen holds a value, not whether it is
        // nonzero.
        s.listen = whole_number<int>("--listen", listen, 0, 65535);
        if (vm.count("input") && !vm["input"].defaulted()) throw input_error("--listen and --input exclude each other");
      }
      s.symbols = vm.count("symbols") > 0;
      if (s.symbols && !s.listen) throw input_error("--symbols: only with --listen (symbols from the stream server)");
      if (!s.log.empty() && !s.symbols) {
        throw input_error("--log: only with --listen --symbols (it logs the received symbols)");
      }
      s.alarms_only = vm.count("alarms-only") > 0;
      s.time_column = vm.count("time-column") > 0;
      // There may be one source of window times. Symbols carry no time column, and --start with
      // --rate would give a second time for the same window.
      if (s.time_column && (s.symbols || !start.empty() || !hz.empty())) {
        throw input_error("--time-column: the times come from the input; it excludes --symbols, --start and --rate");
      }
      // Either option alone gives no time: the rate turns a count into seconds and the start
      // places them. Comparing the two emptiness flags catches both halves of the mistake.
      if (start.empty() != hz.empty()) throw input_error("--start and --rate go together (the time of value i is "
                                                         "START + (i - 1) / RATE)");
      if (!start.empty()) {
        double t0 = 0, r = 0;
        const auto a = std::from_chars(start.data(), start.data() + start.size(), t0);
        if (a.ec != std::errc() || a.ptr != start.data() + start.size() || !std::isfinite(t0)) {
          throw input_error("--start: expected a finite number (a time in seconds), got '" + start + "'");
        }
        const auto b = std::from_chars(hz.data(), hz.data() + hz.size(), r);
        // Written as !(r > 0) so that NaN is refused along with zero and negative rates; infinity
        // passes that comparison and is caught by the finiteness test. The rate is later a
        // divisor.
        if (b.ec != std::errc() || b.ptr != hz.data() + hz.size() || !(r > 0) || !std::isfinite(r)) {
          throw input_error("--rate: expected a positive number of values per second, got '" + hz + "'");
        }
        s.start = t0;
        s.rate = r;
      }
      if (!alarm_after.empty()) {
        // Without a slash, find gives npos, k takes the whole text and n stays empty, so the check
        // below refuses it.
        const auto slash = alarm_after.find('/');
        const std::string k = alarm_after.substr(0, slash), n = slash == std::string::npos ? "" : alarm_after.substr(slash + 1);
        std::size_t kv = 0, nv = 0;
        const auto rk = std::from_chars(k.data(), k.data() + k.size(), kv);
        const auto rn = std::from_chars(n.data(), n.data() + n.size(), nv);
        // "3/5" gives kv = 3 and nv = 5. "5/3" fails kv > nv, as no 3 windows can hold 5 alarms;
        // "0/5" fails kv < 1, since an alarm needing no window would always stand; "3/5/7" leaves
        // "/7" unread in n. The upper limit also bounds the history alarm_tracker keeps.
        if (slash == std::string::npos || rk.ec != std::errc() || rk.ptr != k.data() + k.size() ||
            rn.ec != std::errc() || rn.ptr != n.data() + n.size() || kv < 1 || kv > nv || nv > 10000) {
          throw input_error("--alarm-after: expected K/N, whole numbers with 1 <= K <= N <= 10000, got '" +
                            alarm_after + "'");
        }
        s.alarm_after = std::make_pair(kv, nv);
      }
      if (!idle.empty()) {
        double seconds = 0;
        const auto r = std::from_chars(idle.data(), idle.data() + idle.size(), seconds);
        // The range is stated positively and then negated, so NaN fails it too; infinity fails the
        // upper bound.
        if (r.ec != std::errc() || r.ptr != idle.data() + idle.size() || !(seconds > 0 && seconds <= 1e6)) {
          throw input_error("--idle-timeout: expected a number of seconds in (0, 1000000], got '" + idle + "'");
        }
        s.idle_timeout = seconds;
      }
    }
  } catch (const setting_error& e) {
    // The monitor's checks know a setting but not the command line, so the option's name is put in
    // front here.
    throw input_error(option_name(e.which) + ": " + e.what());
  }
  return true;
}

namespace {

// The whole of a file the tool reads at once.
std::string file_text(const std::string& path) {
  std::error_code ec;
  // A pipe, a device or a directory is refused before it is opened: the caller wants the complete
  // text at once. The error_code overload makes a missing file end in this message and not in a
  // filesystem exception.
  if (!fs::is_regular_file(path, ec)) throw input_error(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(path + ": cannot open");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// fit --columns: one monitor per column of the table.
void fit_table(const settings& s, const fit_settings& f, std::ostream& err) {
  // Reads the table in one piece, fits a monitor to each chosen column, writes them to one file
  // and reports on the error stream. run_fit has checked the output path and filled the fit
  // settings before it calls this.
  const std::string text = file_text(s.data);
  table_text table(s.data, parse_columns(s.columns), s.time_column);
  std::vector<double> rows;
  table.feed(text.data(), text.size(), rows);
  table.finish(rows);
  // Tested before the column count is used, since the row count below is a division by it.
  if (!table.ready()) throw input_error(s.data + ": no rows");
  // The table delivers its values flat, one row after another: with C = 3, the value of row 2 in
  // column 1, both from 0, is rows[2 * 3 + 1] = rows[7].
  const std::size_t C = table.names().size(), R = rows.size() / C;
  std::vector<std::vector<double>> columns(C, std::vector<double>(R));
  // Turns rows into columns, because the fit wants one series per channel.
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t c = 0; c < C; ++c) columns[c][r] = rows[r * C + c];
  }
  rows = {};
  std::vector<fit_summary> summaries;
  channels_model m;
  try {
    m = fit_channels(columns, table.names(), table.numbers(), f, &summaries);
  } catch (const setting_error& e) {
    throw input_error(option_name(e.which) + ": " + e.what());
  } catch (const monitor_error& e) {
    throw input_error(s.data + ": " + e.what());
  }
  // Written before anything is reported: if this throws, the user sees the error and no summary of
  // a monitor that was not saved.
  write_whole(s.output, [&](std::ostream& out) { write_channels(out, m); });
  // Shows how the rate is shared out: with 0.001 asked and 4 channels, the bracket reads "(0.001 /
  // 4, Bonferroni)". Each channel gets a smaller rate because one channel above its threshold is
  // enough for a combined alarm.
  err << C << (C == 1 ? " channel" : " channels") << " of " << R << " rows, each threshold at false-alarm rate "
      << number_text(channel_false_alarm_rate(m.false_alarm_rate, C)) << " per window (" << number_text(m.false_alarm_rate)
      << " / " << C << ", Bonferroni)\n";
  for (std::size_t c = 0; c < C; ++c) {
    const monitor_model& one = m.channels[c];
    err << "channel " << m.names[c] << " (column " << m.columns[c] << "): partition " << one.recipe.name() << ", "
        << one.model.aut.size() << (one.model.aut.size() == 1 ? " state" : " states") << ", threshold "
        << number_text(one.threshold) << ", "
        << one.calibration_alarms << " of " << one.calibration_windows << " held-out windows above it\n";
    // An empty note means there is nothing to add for this channel.
    const std::string note = uncertified_rate_note(one);
    if (!note.empty()) err << "note: channel " << m.names[c] << ": " << note << "\n";
  }
  // The combined count is of windows with at least one channel above, so it can be smaller than
  // the sum of the channels' counts. With no held-out windows the rate is shown as 0, which keeps
  // a zero divisor out.
  err << "combined: " << m.calibration_alarms << " of " << m.calibration_windows
      << " held-out windows with a channel above its threshold, realized rate "
      << number_text(m.calibration_windows ? static_cast<double>(m.calibration_alarms) /
                                                 static_cast<double>(m.calibration_windows)
                                           : 0.0)
      << " (asked " << number_text(m.false_alarm_rate) << ")\n";
}

}  // namespace

void run_fit(const settings& s, std::ostream& err) {
  // The place of the result is checked before the data is read, so a long fit does not end with a
  // file that cannot be written.
  check_place("-o", s.output);
  // With --columns the list stays empty here, because fit_table reads the same file itself as a
  // table.
  const auto nominal = s.columns.empty() ? nominal_series(s.data) : std::vector<std::vector<double>>{};
  fit_settings f;
  if (s.partition) f.recipe = symdyn::read_recipe(*s.partition, "--partition");
  f.alphabet_size = s.alphabet;
  f.window = s.window;
  f.step = s.step;
  f.false_alarm_rate = s.false_alarm_rate;
  // parse_options has refused names that do not parse, so the optional holds a value for settings
  // that came through it.
  f.score = *parse_window_score(s.score);
  f.floor = s.floor;
  f.cusum_allowance = s.cusum_allowance;
  f.seed = s.seed;
  // fit_table writes the file and its own report, so nothing below applies to a table.
  if (!s.columns.empty()) {
    fit_table(s, f, err);
    return;
  }
  fit_summary summary;
  monitor_model m;
  try {
    m = fit_monitor(nominal, f, &summary);
  } catch (const setting_error& e) {
    throw input_error(option_name(e.which) + ": " + e.what());
  } catch (const monitor_error& e) {
    throw input_error(s.data + ": " + e.what());
  }
  write_whole(s.output, [&](std::ostream& out) { write_monitor(out, m); });
  err << "partition " << m.recipe.name() << " (" << m.recipe.alphabet_size() << " symbols";
  if (m.recipe.normalized)
    err << ", normalized with mean " << number_text(m.mean) << ", deviation " << number_text(m.deviation);
  err << ")\n";
  // A negative order marks an inferred model. Zero is a real order, hence >= 0 and not a plain
  // truth test.
  if (summary.chain_order >= 0) {
    err << "model: the Markov chain of order " << summary.chain_order << " (" << m.model.aut.size() << " states), ";
    if (summary.chain_because.empty())
      err << "which explains the " << summary.fitting_symbols << " fitting symbols better than the inferred model\n";
    else
      err << "since " << summary.chain_because << "\n";
  } else {
    err << "model: " << m.model.aut.size() << " states, inferred from " << summary.fitting_symbols << " symbols of "
        << summary.fitting_series << " series";
    // Nonzero when the model that the inference selected had more states than a monitor may hold;
    // it gives that model's size.
    if (summary.bounded_from) {
      err << " (the best of the inference's models within " << max_monitor_states << " states; the one it selected has "
          << summary.bounded_from << ")";
    }
    err << "\n";
  }
  // Sets the rate that came out beside the rate asked: 2 held-out windows above the threshold out
  // of 1000 read as a realized rate of 0.002.
  err << "threshold " << number_text(m.threshold) << " (" << to_string(m.score) << ", window " << m.window << ", step "
      << m.step << "): " << m.calibration_alarms << " of " << m.calibration_windows
      << " held-out windows above it, realized rate "
      << number_text(static_cast<double>(m.calibration_alarms) / static_cast<double>(m.calibration_windows))
      << " (asked " << number_text(m.false_alarm_rate) << ")\n";
  // Zero exceedances mean that no tail law set the threshold, and the line is left out.
  if (m.tail.exceedances) {
    err << "tail: a generalized Pareto law over the " << m.tail.exceedances
        << " largest held-out scores (shape " << number_text(m.tail.shape) << ") sets the threshold\n";
  }
  err << "rate on fresh nominal windows: " << number_text(m.rate_low) << " to " << number_text(m.rate_high)
      << " (90 %)\n";
  const std::string note = uncertified_rate_note(m);
  if (!note.empty()) err << "note: " << note << "\n";
}

// "# why <end>: <score> = <term> (dynamics z, lags z, level z, spread z);
// state q symbol s observed n expected e, ..."
std::string explanation_line(const window_explanation& e) {
  std::string line = "# why " + std::to_string(e.window.end) + ":";
  // A negative value says that no single term set the score, so the list of terms is left out and
  // the cells follow the colon directly. Otherwise the value is the index of the term named first.
  if (e.window.fired >= 0) {
    line += std::string(" ") + to_string(static_cast<score_term>(e.window.fired)) + " (";
    for (std::size_t t = 0; t < score_term_count; ++t) {
      line += std::string(t ? ", " : "") + to_string(static_cast<score_term>(t)) + " " + number_text(e.window.terms[t]);
    }
    line += ");";
  }
  // At most the first three cells are shown, in the order they came, to keep the line readable;
  // the page receives all of them. Without cells the line ends after the terms.
  for (std::size_t i = 0; i < e.cells.size() && i < 3; ++i) {
    const auto& c = e.cells[i];
    line += std::string(i ? "," : "") + " state " + std::to_string(c.state) + " symbol " + std::to_string(c.symbol) +
            " observed " + std::to_string(c.observed) + " expected " + number_text(c.expected);
  }
  return line + "\n";
}

namespace {

// watch with a monitor of several channels: the input is a table, each line
// of output one window of every channel.
bool watch_channels(const settings& s, channels_model model, const byte_source& input, const std::string& input_name,
                    std::ostream& out, std::ostream& err) {
  // Scores a table row by row: each read goes through the table parser into flat rows, from there
  // to the monitor, and emit turns the finished windows into lines. run_watch hands over here
  // before it has checked the report path or read input, so both happen in this function.
  if (s.symbols) throw input_error("--symbols: a monitor of several channels reads values (a table), not symbols");
  if (!s.report.empty()) check_place("--report", s.report);
  const std::size_t C = model.channels.size();
  // Each channel by its header name in an input with a header, else by its
  // column number; a channel named by its number is found by the number.
  std::vector<column_ref> wanted;
  for (std::size_t c = 0; c < C; ++c) {
    wanted.push_back({model.names[c] == std::to_string(model.columns[c]) ? "" : model.names[c], model.columns[c]});
  }
  table_text table(input_name, wanted, s.time_column);
  // A live sender's bad line costs that line and no more. For other input no handler is set, and a
  // bad line ends the run through the catch in the loop below.
  if (s.listen) table.drop_bad_lines([&err](const std::string& what) { err << "Line dropped: " << what << "\n"; });
  channels_monitor mon(model);
  mon.explain_alarms(s.explain);
  const bool timed = s.time_column || s.rate;
  std::vector<double> rows, times;
  std::vector<channels_window> windows;
  std::vector<std::vector<window_explanation>> why(C);
  std::uint64_t read_before = 0;
  // Counts the windows in which a channel is above its own threshold, whether or not the K-of-N
  // alarm stands.
  std::vector<std::uint64_t> above(C, 0);
  alarm_tracker alarm(s.alarm_after);
  // The page's series, bounded whatever the watch's length.
  std::vector<report::window_series> drawn(C);
  report::window_series combined;
  {
    std::string head = "# end";
    for (const auto& n : model.names) head += " " + n;
    head += " alarm above";
    if (timed) head += " time";
    out << head << "\n# thresholds";
    for (std::size_t c = 0; c < C; ++c) out << " " << model.names[c] << " " << number_text(model.channels[c].threshold);
    out << "\n";
    // Flushed at once, so a program reading the output has the column names before the first
    // window is complete, which may take long on live input.
    out.flush();
  }
  // Consumes the windows of the last update. The explanations are collected first, so each can be
  // written straight after the line of its window.
  auto emit = [&] {
    std::string lines, periods;
    for (std::size_t c = 0; c < C; ++c) {
      why[c].clear();
      mon.take_explanations(c, why[c]);
    }
    // One cursor per channel into its explanations. They are matched to windows by their end,
    // which relies on both lists being in window order.
    std::vector<std::size_t> next_why(C, 0);
    for (const auto& w : windows) {
      // Called for every window, also those whose line is left out, because the last N windows
      // have to be counted without gaps.
      const bool now = alarm.add(w.alarm, w.end, periods);
      // w.end counts rows from 1 over the whole watch, while times holds the present read alone.
      // With 500 rows read before, the window ending at row 600 takes times[600 - 500 - 1] =
      // times[99].
      const double at = s.time_column ? times[static_cast<std::size_t>(w.end - read_before - 1)]
                        : s.rate      ? *s.start + static_cast<double>(w.end - 1) / *s.rate
                                      : static_cast<double>(w.end);
      std::string line = std::to_string(w.end), names, explained;
      for (std::size_t c = 0; c < C; ++c) {
        const window_result& r = w.channels[c];
        line += " " + number_text(r.score);
        if (!s.report.empty()) drawn[c].add({at, r.score, r.alarm});
        // What follows concerns channels above their threshold; the score and the page's point
        // have been recorded for the others as well.
        if (!r.alarm) continue;
        ++above[c];
        names += (names.empty() ? "" : ",") + model.names[c];
        // A window without a matching explanation gets none, and the cursor stays where it is.
        if (next_why[c] < why[c].size() && why[c][next_why[c]].window.end == w.end) {
          std::string e = explanation_line(why[c][next_why[c]++]);
          // "# why <end> <channel>: ..."
          e.insert(e.find(':'), " " + model.names[c]);
          explained += e;
        }
      }
      // The combined alarm has no score of its own, so 0.0 fills the place and the channel names
      // tell what raised it. The flag is the window's own and not the standing alarm's.
      if (!s.report.empty()) combined.add({at, 0.0, w.alarm}, names);
      // Skipped only now, after the counting and drawing, so --alarms-only thins the printed lines
      // while the summary and the page keep all windows. The cursors have already moved past this
      // window's explanations.
      if (s.alarms_only && !now) continue;
      // The flag tells whether the alarm stands, the names tell which channels are above. Under
      // --alarm-after they can disagree: a lone high window prints 0 with a channel's name, and a
      // later quiet one may print 1 with "-".
      line += now ? " 1 " : " 0 ";
      line += names.empty() ? "-" : names;
      if (timed) line += " " + time_text(at);
      lines += line + "\n" + explained;
    }
    err << periods;
    out << lines;
    out.flush();
    windows.clear();
  };
  // Does nothing without --report. It is called from the normal end and from the error path, so
  // the page shows what was seen in both cases.
  auto write_page = [&] {
    if (s.report.empty()) return;
    report::watch_report page;
    page.monitor = s.monitor;
    page.input = input_name;
    page.unit = timed ? (s.time_column ? "time (the input's time column)" : "s") : "rows";
    page.facts = {{"channels", std::to_string(C) + ", each at false-alarm rate " +
                                   number_text(channel_false_alarm_rate(model.false_alarm_rate, C)) +
                                   " per window (Bonferroni: " + number_text(model.false_alarm_rate) + " / " +
                                   std::to_string(C) + ")"},
                  {"combined alarm", "a window with a channel above its threshold; " +
                                         std::to_string(model.calibration_alarms) + " of " +
                                         std::to_string(model.calibration_windows) + " held-out windows"}};
    for (std::size_t c = 0; c < C; ++c) {
      report::score_panel panel;
      panel.name = model.names[c];
      panel.threshold = model.channels[c].threshold;
      panel.windows = drawn[c];
      page.panels.push_back(std::move(panel));
    }
    page.windows = combined;
    write_whole(s.report, [&](std::ostream& o) { report::write_watch_report(o, page); });
  };
  // A read may end in the middle of a row, and the table object keeps its state between the calls,
  // so the buffer's size sets no limit on a row's length.
  std::vector<char> buffer(1 << 16);
  while (true) {
    const std::size_t n = input(buffer.data(), buffer.size());
    rows.clear();
    times.clear();
    // Must be taken before update, which raises the monitor's count; taken afterwards, it would
    // include the present rows and the index into times would be wrong.
    read_before = mon.rows_read();
    try {
      if (n == 0) {
        // After a stop the last row may be cut short, so it is not completed; at a true end of
        // input it is.
        if (!stop_requested()) table.finish(rows, &times);
      } else {
        table.feed(buffer.data(), n, rows, &times);
      }
    } catch (const input_error&) {
      // The rows ahead of the bad line are scored and written first. The error then goes on to
      // monitor_main, which prints it and returns 1, whatever alarms were raised.
      mon.update(rows.data(), rows.size() / C, windows);
      emit();
      write_page();
      throw;
    }
    mon.update(rows.data(), rows.size() / C, windows);
    emit();
    // Tested after the update, so a window completed by the very last row is still written.
    if (n == 0) break;
  }
  alarm.finish(err);
  if (stop_requested()) err << "stopped by a signal\n";
  err << "watched " << mon.rows_read() << " rows of " << C << " channels: " << alarm.summary() << "\n";
  for (std::size_t c = 0; c < C; ++c) {
    if (above[c]) err << "channel " << model.names[c] << ": " << above[c] << " windows above its threshold\n";
  }
  write_page();
  // Decides the exit status: monitor_main turns true into 2.
  return alarm.alarms() > 0;
}

}  // namespace

bool run_watch(const settings& s, const byte_source& input, const std::string& input_name, std::ostream& out,
               std::ostream& err) {
  // Loads the monitor, then picks one of three ways in: a table for several channels, symbols from
  // the stream server, or values from a byte source. The two single-channel ways share the lambdas
  // below and the summary at the end.
  monitor_model model;
  try {
    channels_model all = load_channels(s.monitor);
    // Several channels take their own path with the whole model. Otherwise the single channel's
    // model is moved out, and the rest of the container is no longer needed.
    if (!all.single) return watch_channels(s, std::move(all), input, input_name, out, err);
    model = std::move(all.channels[0]);
  } catch (const monitor_file_error& e) {
    // "<file>:<line>: <what>"; a file that cannot be opened is named by the message.
    std::string what = e.what();
    if (e.line) throw input_error(s.monitor + ":" + std::to_string(e.line) + what.substr(what.find(':')));
    if (what.rfind("cannot ", 0) == 0) throw input_error(what);
    throw input_error(s.monitor + ": " + what);
  }
  // Checked ahead of the first read, because the page is written at the very end and a watch may
  // run for days.
  if (!s.report.empty()) check_place("--report", s.report);
  if (!s.log.empty()) check_place("--log", s.log);
  monitor mon(model);
  // Explanations for --explain's lines and for the page's panel.
  mon.explain_alarms(s.explain || !s.report.empty());
  std::vector<window_result> windows;
  std::vector<window_explanation> why;
  // The threshold stays fixed during a watch, so its text is made once and reused on every line.
  const std::string threshold = number_text(model.threshold);
  std::string lines;
  alarm_tracker alarm(s.alarm_after);
  std::string periods;
  // The time of a window's end: from the input's time column (the times of
  // the values of the present read, which holds every window's last value),
  // or START + (end - 1) / RATE.
  const bool timed = s.time_column || s.rate;
  std::vector<double> times;
  std::uint64_t read_before = 0;  // values read before the present read
  // To be called only when timed is true, as the second branch dereferences --start and --rate.
  // With a start of 100 and a rate of 50, the window ending at value 51 lies at 100 + 50 / 50 =
  // 101 seconds.
  auto time_of = [&](const window_result& w) {
    if (s.time_column) return times[static_cast<std::size_t>(w.end - read_before - 1)];
    return *s.start + static_cast<double>(w.end - 1) / *s.rate;
  };
  report::window_series drawn;  // for the page, bounded whatever the watch's length
  std::vector<report::explained_alarm> page_why;  // the page's first explanations
  auto keep_for_page = [&](const window_explanation& e, double at) {
    // Once the limit is reached later alarms are passed over, so memory stays bounded in an
    // endless watch and the page shows the earliest ones.
    if (s.report.empty() || page_why.size() >= report::max_alarms_explained) return;
    report::explained_alarm a;
    a.end = at;
    a.score = e.window.score;
    // Without a term that set the score, the term list stays empty, as in explanation_line.
    if (e.window.fired >= 0) {
      a.fired = to_string(static_cast<score_term>(e.window.fired));
      for (std::size_t t = 0; t < score_term_count; ++t)
        a.terms.emplace_back(to_string(static_cast<score_term>(t)), e.window.terms[t]);
    }
    for (const auto& c : e.cells) a.cells.push_back({c.state, c.symbol, c.observed, c.expected, c.contribution});
    for (const auto& v : e.states) a.states.push_back({v.state, v.observed, v.expected});
    page_why.push_back(std::move(a));
  };
  // Counts the windows of the last read, writes their lines (flushed) and
  // keeps them for the page.
  auto emit = [&] {
    lines.clear();
    why.clear();
    mon.take_explanations(why);
    std::size_t next_why = 0;
    periods.clear();
    for (const auto& w : windows) {
      // The tracker has to see every window, so this comes before any line is skipped.
      const bool now = alarm.add(w.alarm, w.end, periods);
      // The explanation of a window above the threshold follows its line.
      const bool explained = w.alarm && next_why < why.size() && why[next_why].window.end == w.end;
      if (explained) keep_for_page(why[next_why], timed ? time_of(w) : static_cast<double>(w.end));
      if (s.alarms_only && !now) {
        // The cursor must also pass the explanation of a hidden window. Under --alarm-after 2/2
        // with --alarms-only, let windows 200 and 400 both be above: 200 is hidden, and if the
        // cursor stayed on it, 400 would find no match and lose its explanation.
        next_why += explained ? 1 : 0;
        continue;
      }
      // The last figure is the standing alarm and not a comparison of the two numbers before it:
      // under --alarm-after 2/3 the first window above the threshold still prints 0.
      lines += std::to_string(w.end) + " " + number_text(w.score) + " " + threshold + (now ? " 1" : " 0");
      if (timed) lines += " " + time_text(time_of(w));
      lines += "\n";
      if (explained) {
        // Explanations may exist for the page alone, so printing asks for --explain again, while
        // the cursor moves on in either case.
        if (s.explain) lines += explanation_line(why[next_why]);
        ++next_why;
      }
    }
    err << periods;
    out << lines;
    out.flush();
    if (!s.report.empty()) {
      // Has to happen before the windows are cleared and before the next read, because time_of
      // looks into the times of the present read.
      for (const auto& w : windows) drawn.add({timed ? time_of(w) : static_cast<double>(w.end), w.score, w.alarm});
    }
    windows.clear();
  };
  // write_page captures both by reference, so the values set further down for the stream server
  // are the ones the page shows.
  std::string unit = "values";
  std::string source = input_name;
  // The page of what was seen, also when a bad token ends the run.
  auto write_page = [&] {
    if (s.report.empty()) return;
    report::watch_report page;
    page.monitor = s.monitor;
    page.input = source;
    page.threshold = model.threshold;
    page.unit = unit;
    page.facts = {
        {"partition", model.recipe.name()},
        {"score", to_string(model.score)},
        {"window", std::to_string(model.window) + " symbols, step " + std::to_string(model.step)},
        {"threshold", number_text(model.threshold) + " (false-alarm rate " + number_text(model.false_alarm_rate) +
                          " per window asked, " + std::to_string(model.calibration_alarms) + " of " +
                          std::to_string(model.calibration_windows) + " held-out windows above it)"},
        {"model", std::to_string(model.model.aut.size()) + " states"}};
    // With times on the axis the unit is no longer a count of values or symbols.
    if (timed) page.unit = s.time_column ? "time (the input's time column)" : "s";
    page.windows = drawn;
    page.explained = page_why;
    write_whole(s.report, [&](std::ostream& o) { report::write_watch_report(o, page); });
  };
  if (s.listen && s.symbols) {
    unit = "symbols";
    std::unique_ptr<server_> server;
    try {
      server = std::make_unique<server_>(*s.listen, -1, listen_on::loopback, s.log, s.log.empty() ? 0 : log_bytes);
    } catch (const std::runtime_error& e) {
      throw input_error(std::string("--listen ") + std::to_string(*s.listen) + ": " + e.what());
    }
    if (s.idle_timeout > 0) {
      // Rounded up to whole milliseconds: 0.0004 seconds becomes 1 ms, where cutting off would
      // give 0.
      server->set_idle_timeout(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(s.idle_timeout * 1000))));
    }
    // Uses the port really bound, which differs from the one asked when that was 0.
    source = "the stream server on 127.0.0.1:" + std::to_string(server->bound_port());
    err << "listening on 127.0.0.1:" << server->bound_port() << std::endl;
    const unsigned K = static_cast<unsigned>(model.recipe.alphabet_size());
    std::list<symbol> taken;
    std::vector<symbol> batch;
    // The idle limit counts from the start and from the last symbols taken:
    // it ends a watch no client ever feeds, as the server ends an idle client.
    auto last_input = std::chrono::steady_clock::now();
    const auto idle_limit = std::chrono::duration<double>(s.idle_timeout);
    while (!stop_requested()) {
      // Read before the list is taken. The other way round, symbols arriving between an empty take
      // and a count that has just risen would be left behind when the loop ends.
      const bool served = server->clients_served() > 0;
      {
        // Under the lock the list's nodes are merely relinked, in constant time and without
        // copying. Scoring and output happen after its release, so they do not hold up whoever
        // fills the list.
        boost::mutex::scoped_lock lock(server->list_mutex);
        taken.splice(taken.end(), server->symbols);
      }
      if (taken.empty()) {
        // Ends the watch only when nothing is left to score and a client had already been served
        // before the list was looked at.
        if (served) break;
        if (s.idle_timeout > 0 && std::chrono::steady_clock::now() - last_input >= idle_limit) {
          err << "no input for " << number_text(s.idle_timeout) << " s: the watch ends\n";
          break;
        }
        // The list is polled, not waited on; the short sleep keeps an idle watch from using a
        // whole processor and lets a stop be seen quickly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      last_input = std::chrono::steady_clock::now();
      // A symbol outside the alphabet is dropped as the server drops a
      // malformed token: one line, and the monitor goes on.
      batch.clear();
      for (const symbol x : taken) {
        // With an alphabet of 3, the symbols 0, 1 and 2 pass, and 3 is dropped with the range 0..2
        // in the message.
        if (x.value < K) {
          batch.push_back(x);
        } else {
          err << "Token dropped: symbol " << x.value << " outside the alphabet 0.." << K - 1 << "\n";
        }
      }
      taken.clear();
      mon.update_symbols(batch.data(), batch.size(), windows);
      emit();
    }
    server->stop();
  } else {
    value_text text(input_name, s.time_column);
    // A live client's malformed token is dropped with one line, as the
    // stream server drops one; the monitor goes on.
    if (s.listen) text.drop_bad_tokens([&err](const std::string& what) { err << "Token dropped: " << what << "\n"; });
    std::vector<char> buffer(1 << 16);
    std::vector<double> values;
    while (true) {
      const std::size_t n = input(buffer.data(), buffer.size());
      values.clear();
      times.clear();
      // Taken before update raises the count, since time_of subtracts it to find a value's place
      // in this read.
      read_before = mon.values_read();
      try {
        if (n == 0) {
          // After a stop the open token may be cut short: it is not read.
          if (!stop_requested()) text.finish(values, &times);
        } else {
          text.feed(buffer.data(), n, values, &times);
        }
      } catch (const input_error&) {
        // The values before the bad token are scored and their windows
        // written before the error ends the run.
        mon.update(values.data(), values.size(), windows);
        emit();
        write_page();
        throw;
      }
      mon.update(values.data(), values.size(), windows);
      emit();
      // The end is acted on after the last update and emit, so values completed by finish still
      // count.
      if (n == 0) break;
    }
  }
  // Reports a period that is still open; add writes a period only when a later window closes it.
  alarm.finish(err);
  if (stop_requested()) err << "stopped by a signal\n";
  // Over the stream server the unit is symbols and both figures are the same count; otherwise the
  // values read and the symbols made from them are given side by side.
  err << "watched " << (s.listen && s.symbols ? mon.symbols_read() : mon.values_read()) << " " << unit << " ("
      << mon.symbols_read() << " symbols): " << alarm.summary() << "\n";
  write_page();
  return alarm.alarms() > 0;
}

// Runs inside a signal handler, so it does nothing but set a volatile sig_atomic_t; the loops
// notice the flag and do the actual ending.
void request_stop() noexcept { stop_flag = 1; }

bool stop_requested() noexcept { return stop_flag != 0; }

void install_stop_signals() {
  struct sigaction action {};
  // A lambda without captures converts to the plain function pointer that sa_handler needs.
  action.sa_handler = [](int) { request_stop(); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

namespace {

// Listens on 127.0.0.1:`port` and takes one client whose text is read as
// values; `name` names it in messages. -1 when a stop or the idle limit came
// first. The listening socket is left in `listening` for the caller to close.
int accept_value_client(int port, double idle_timeout, int& listening, std::string& name, std::ostream& err) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // Throws every time, so the code after a call to it runs only when the step before succeeded.
  const auto fail = [&](const std::string& what) {
    throw input_error("--listen " + std::to_string(port) + ": " + what + ": " + std::strerror(errno));
  };
  // Stored in the caller's variable at once, so the caller closes the socket even when a later
  // step throws.
  listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) fail("cannot listen on " + where);
  // Lets the port be bound again soon after an earlier watch, while its old connections are still
  // in the TIME_WAIT state.
  const int yes = 1;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bound to the loopback address alone, so clients on other machines cannot connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(listening, 1) < 0) {
    fail("cannot listen on " + where);
  }
  // Asks for the address really bound: with port 0 the system has chosen one, and the user has to
  // be told which.
  socklen_t length = sizeof address;
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string bound = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  err << "listening on " << bound << std::endl;
  const auto started = std::chrono::steady_clock::now();
  while (!stop_requested()) {
    pollfd p{listening, POLLIN, 0};
    // Waits at most 100 ms at a time, so a stop or the idle limit is noticed soon. An interrupted
    // poll or a failed accept just leads to another round.
    if (::poll(&p, 1, 100) > 0) {
      const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        name = "the client on " + bound;
        return client;
      }
    }
    if (idle_timeout > 0 && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(idle_timeout)) {
      err << "no client for " << number_text(idle_timeout) << " s: the watch ends\n";
      return -1;
    }
  }
  return -1;
}

}  // namespace

// Runs one command and gives its exit status: 0 for success or a watch without alarm, 2 for a
// watch with one, 1 for any exception, whose message goes to the error stream. in_fd stays the
// caller's to close.
int monitor_main(int argc, const char* const* argv, int in_fd, std::ostream& out, std::ostream& err) {
  try {
    settings s;
    std::string help;
    if (!parse_options(argc, argv, s, help)) {
      out << help;
      return 0;
    }
    if (s.what == command::version) {
      out << "symdyn-monitor " << SYMDYN_VERSION << "\n";
      return 0;
    }
    if (s.what == command::fit) {
      run_fit(s, err);
      return 0;
    }
    // The flag is global to the process, so one left set by an earlier call would end this watch
    // before its first read.
    stop_flag = 0;
    int fd = in_fd;
    std::string name = "standard input";
    int listening = -1;
    // Holds a reference because the socket is opened later, inside accept_value_client. The
    // destructor closes it on every way out, exceptions included, and leaves -1 alone.
    struct listen_closer {
      int& fd;
      ~listen_closer() {
        if (fd >= 0) ::close(fd);
      }
    } close_listening{listening};
    if (s.listen && !s.symbols) {
      // No client before a stop or the idle limit: an empty input.
      fd = accept_value_client(*s.listen, s.idle_timeout, listening, name, err);
    } else if (!s.listen && s.input != "-") {
      fd = ::open(s.input.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw input_error(s.input + ": cannot open (" + std::strerror(errno) + ")");
      name = s.input;
    }
    // Closes the descriptor only if it was opened here: neither the caller's in_fd nor the -1 of a
    // watch without a client.
    struct closer {
      int fd;
      bool own;
      ~closer() {
        if (own) ::close(fd);
      }
    } close_input{fd, fd != in_fd && fd >= 0};
    // Waits for input in short slices so a stop or the idle limit is seen
    // while nothing arrives; 0 (the end) after either.
    const auto idle_limit = std::chrono::duration<double>(s.idle_timeout);
    const byte_source source = [fd, &name, &err, &s, idle_limit](char* buffer, std::size_t n) -> std::size_t {
      // Started anew at each call, so the idle limit measures the wait for input and not the time
      // spent scoring the previous read.
      auto last = std::chrono::steady_clock::now();
      // No client came. Reporting an empty input lets run_watch go through its usual end, with the
      // summary and the page.
      if (fd < 0) return 0;
      while (true) {
        if (stop_requested()) return 0;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) throw input_error(name + ": cannot read (" + std::strerror(errno) + ")");
        // Covers a slice that ran out and a poll interrupted by a signal; in the second case the
        // next round sees the stop flag.
        if (ready <= 0) {
          if (s.idle_timeout > 0 && std::chrono::steady_clock::now() - last >= idle_limit) {
            err << "no input for " << number_text(s.idle_timeout) << " s: the watch ends\n";
            return 0;
          }
          continue;
        }
        const ssize_t got = ::read(fd, buffer, n);
        // A read of 0 bytes, the end of a file or a closed connection, is passed on as the end of
        // input.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) throw input_error(name + ": cannot read (" + std::strerror(errno) + ")");
        last = std::chrono::steady_clock::now();
      }
    };
    return run_watch(s, source, name, out, err) ? 2 : 0;
  } catch (const std::exception& e) {
    // Lines already produced are pushed out before the error message, so the two streams appear in
    // the order things happened.
    out.flush();
    err << message_prefix << e.what() << std::endl;
    return 1;
  }
}

}  // namespace symdyn::monitor_tool
