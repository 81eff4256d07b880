// symdyn-monitor: options, fit and watch.
#include "monitor_tool/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/program_options.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <thread>

#include "monitor/fit.hpp"
#include "monitor/monitor_file.hpp"
#include "monitor_tool/value_text.hpp"
#include "prep/dataset.hpp"
#include "quantizer/recipe_source.hpp"
#include "report/monitor_page.hpp"
#include "stream/server.hpp"

namespace symdyn::monitor_tool {

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace {

const char* const usage =
    "Usage:\n"
    "  symdyn-monitor fit -D DATA [--partition NAME_OR_FILE | -a A] [-w W] [--step S]\n"
    "                     [--false-alarm-rate R] [--score SCORE] [--floor F] [--seed N] -o MONITOR\n"
    "  symdyn-monitor watch MONITOR [-i FILE|-] [--listen PORT] [--report FILE]\n"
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
    "  --score SCORE             glr (default), excess-cross-entropy or state-distance\n"
    "  --floor F                 smallest probability counted (default 0.0001)\n"
    "  --seed N                  makes the inference reproducible\n"
    "  -o, --output MONITOR      the monitor file to write\n"
    "\n"
    "watch: scores data against MONITOR, one line per window on standard output:\n"
    "  <end> <score> <threshold> <alarm 0|1>, and a summary on standard error.\n"
    "  -i, --input FILE|-        values, whitespace-separated, read as they arrive (default -)\n"
    "  --listen PORT             symbols from one client of the stream server on 127.0.0.1:PORT\n"
    "  --report FILE             also write a page with the scores, the threshold and the alarms\n";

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

double real_number(const std::string& option, const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) {
    throw input_error(option + ": expected a number, got '" + text + "'");
  }
  return v;
}

std::string number_text(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", x);
  return buffer;
}

// The inference prints notices on standard output; the tool's output is
// only its own.
class quiet_stdout {
 public:
  quiet_stdout() : saved_(std::cout.rdbuf(&sink_)) {}
  ~quiet_stdout() { std::cout.rdbuf(saved_); }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  struct null_buffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
  } sink_;
  std::streambuf* saved_;
};

// Writes a file whole or not at all: into a temporary beside it, renamed
// into place.
void write_whole(const std::string& path, const std::function<void(std::ostream&)>& fill) {
  const std::string temporary = path + ".partial-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw input_error(path + ": cannot write (" + std::strerror(errno) + ")");
    fill(out);
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      throw input_error(path + ": cannot write");
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw input_error(path + ": cannot write (" + ec.message() + ")");
  }
}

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
  for (const auto& s : data) {
    if (s.size() == 1) ++single;
    if (s.size() > 1) ++longer;
  }
  if (single > 1 && longer == 0) {
    std::vector<double> column;
    for (const auto& s : data) column.insert(column.end(), s.begin(), s.end());
    return {column};
  }
  return data;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, settings& s, std::string& help_text) {
  help_text = usage;
  if (argc < 2) throw input_error("missing command: fit or watch (see --help)");
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") return false;
  std::string window, step, rate, alphabet, floor, seed, listen;
  po::options_description opts;
  opts.add_options()("help,h", "");
  if (cmd == "fit") {
    s.what = command::fit;
    opts.add_options()("data,D", po::value(&s.data)->required(), "")("partition", po::value<std::string>(), "")(
        "alphabet,a", po::value(&alphabet), "")("window,w", po::value(&window), "")("step", po::value(&step), "")(
        "false-alarm-rate", po::value(&rate), "")("score", po::value(&s.score), "")("floor", po::value(&floor), "")(
        "seed", po::value(&seed), "")("output,o", po::value(&s.output)->required(), "");
  } else if (cmd == "watch") {
    s.what = command::watch;
    opts.add_options()("monitor", po::value(&s.monitor)->required(), "")("input,i", po::value(&s.input), "")(
        "listen", po::value(&listen), "")("report", po::value(&s.report), "");
  } else {
    throw input_error("unknown command '" + cmd + "' (expected fit or watch)");
  }
  po::positional_options_description positional;
  if (s.what == command::watch) positional.add("monitor", 1);
  po::variables_map vm;
  po::store(po::command_line_parser(argc - 1, argv + 1).options(opts).positional(positional).run(), vm);
  if (vm.count("help")) return false;
  po::notify(vm);
  if (s.what == command::fit) {
    if (vm.count("partition")) s.partition = vm["partition"].as<std::string>();
    if (vm.count("partition") && vm.count("alphabet")) {
      throw input_error("--partition and --alphabet exclude each other (the partition fixes the alphabet)");
    }
    if (!alphabet.empty()) s.alphabet = whole_number<unsigned>("--alphabet", alphabet, 2, 256);
    if (!window.empty()) s.window = whole_number<std::size_t>("--window", window, 1, std::size_t{1} << 32);
    if (!step.empty()) s.step = whole_number<std::size_t>("--step", step, 1, std::size_t{1} << 32);
    if (!rate.empty()) {
      s.false_alarm_rate = real_number("--false-alarm-rate", rate);
      if (!(s.false_alarm_rate > 0 && s.false_alarm_rate < 1)) {
        throw input_error("--false-alarm-rate: expected a rate strictly between 0 and 1, got '" + rate + "'");
      }
    }
    if (!parse_window_score(s.score)) {
      throw input_error("--score: expected glr, excess-cross-entropy or state-distance, got '" + s.score + "'");
    }
    if (!floor.empty()) {
      s.floor = real_number("--floor", floor);
      if (!(s.floor > 0 && s.floor < 1)) throw input_error("--floor: expected a number strictly between 0 and 1");
    }
    if (!seed.empty()) s.seed = whole_number<std::uint64_t>("--seed", seed, 0, UINT64_MAX);
  } else if (!listen.empty()) {
    s.listen = whole_number<int>("--listen", listen, 0, 65535);
    if (vm.count("input") && !vm["input"].defaulted()) throw input_error("--listen and --input exclude each other");
  }
  return true;
}

void run_fit(const settings& s, std::ostream& err) {
  const auto nominal = nominal_series(s.data);
  fit_settings f;
  if (s.partition) f.recipe = symdyn::read_recipe(*s.partition, "--partition");
  f.alphabet_size = s.alphabet;
  f.window = s.window;
  f.step = s.step;
  f.false_alarm_rate = s.false_alarm_rate;
  f.score = *parse_window_score(s.score);
  f.floor = s.floor;
  f.seed = s.seed;
  fit_summary summary;
  monitor_model m;
  try {
    quiet_stdout quiet;
    m = fit_monitor(nominal, f, &summary);
  } catch (const monitor_error& e) {
    throw input_error(s.data + ": " + e.what());
  }
  write_whole(s.output, [&](std::ostream& out) { write_monitor(out, m); });
  err << "partition " << m.recipe.name() << " (" << m.recipe.alphabet_size() << " symbols";
  if (m.recipe.normalized)
    err << ", normalized with mean " << number_text(m.mean) << ", deviation " << number_text(m.deviation);
  err << ")\n";
  if (summary.chain_order >= 0) {
    err << "model: the Markov chain of order " << summary.chain_order << " (" << m.model.aut.size()
        << " states), which explains the " << summary.fitting_symbols
        << " fitting symbols better than the inferred model\n";
  } else {
    err << "model: " << m.model.aut.size() << " states, inferred from " << summary.fitting_symbols << " symbols of "
        << summary.fitting_series << " series\n";
  }
  err << "threshold " << number_text(m.threshold) << " (" << to_string(m.score) << ", window " << m.window << ", step "
      << m.step << "): " << m.calibration_alarms << " of " << m.calibration_windows
      << " held-out windows above it, realized rate "
      << number_text(static_cast<double>(m.calibration_alarms) / static_cast<double>(m.calibration_windows))
      << " (asked " << number_text(m.false_alarm_rate) << ")\n";
  if (static_cast<double>(m.calibration_windows) * m.false_alarm_rate < 1) {
    err << "note: fewer held-out windows than 1/rate (" << m.calibration_windows
        << "): the threshold is the largest held-out score, and the rate asked is not certified\n";
  }
}

void run_watch(const settings& s, const byte_source& input, const std::string& input_name, std::ostream& out,
               std::ostream& err) {
  monitor_model model;
  try {
    model = load_monitor(s.monitor);
  } catch (const monitor_file_error& e) {
    // "<file>:<line>: <what>"; a file that cannot be opened is named by the message.
    std::string what = e.what();
    if (e.line) throw input_error(s.monitor + ":" + std::to_string(e.line) + what.substr(what.find(':')));
    if (what.rfind("cannot ", 0) == 0) throw input_error(what);
    throw input_error(s.monitor + ": " + what);
  }
  monitor mon(model);
  std::vector<window_result> windows, all;
  const std::string threshold = number_text(model.threshold);
  std::string lines;
  auto emit = [&] {
    lines.clear();
    for (const auto& w : windows) {
      lines += std::to_string(w.end) + " " + number_text(w.score) + " " + threshold + (w.alarm ? " 1\n" : " 0\n");
    }
    out << lines;
    out.flush();
    if (!s.report.empty()) all.insert(all.end(), windows.begin(), windows.end());
    windows.clear();
  };
  std::size_t alarms = 0;
  std::uint64_t first_alarm = 0, count = 0;
  auto tally = [&] {
    for (const auto& w : windows) {
      ++count;
      if (w.alarm && alarms++ == 0) first_alarm = w.end;
    }
  };
  std::string unit = "values";
  std::string source = input_name;
  if (s.listen) {
    unit = "symbols";
    server_ server(*s.listen, -1, listen_on::loopback, false);
    source = "the stream server on 127.0.0.1:" + std::to_string(server.bound_port());
    err << "listening on 127.0.0.1:" << server.bound_port() << std::endl;
    std::list<symbol> taken;
    std::vector<symbol> batch;
    while (true) {
      const bool served = server.clients_served() > 0;
      {
        boost::mutex::scoped_lock lock(server.list_mutex);
        taken.splice(taken.end(), server.symbols);
      }
      if (taken.empty()) {
        if (served) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      batch.assign(taken.begin(), taken.end());
      taken.clear();
      try {
        mon.update_symbols(batch.data(), batch.size(), windows);
      } catch (const monitor_error& e) {
        throw input_error(source + ": " + e.what());
      }
      tally();
      emit();
    }
    server.stop();
  } else {
    value_text text(input_name);
    std::vector<char> buffer(1 << 16);
    std::vector<double> values;
    while (true) {
      const std::size_t n = input(buffer.data(), buffer.size());
      values.clear();
      if (n == 0) {
        text.finish(values);
      } else {
        text.feed(buffer.data(), n, values);
      }
      mon.update(values.data(), values.size(), windows);
      tally();
      emit();
      if (n == 0) break;
    }
  }
  err << "watched " << (s.listen ? mon.symbols_read() : mon.values_read()) << " " << unit << " (" << mon.symbols_read()
      << " symbols): " << count << " windows, " << alarms << (alarms == 1 ? " alarm" : " alarms");
  if (alarms) err << ", the first ending at " << first_alarm;
  err << "\n";
  if (!s.report.empty()) {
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
    for (const auto& w : all) page.windows.push_back({w.end, w.score, w.alarm});
    write_whole(s.report, [&](std::ostream& o) { report::write_watch_report(o, page); });
  }
}

int monitor_main(int argc, const char* const* argv, int in_fd, std::ostream& out, std::ostream& err) {
  try {
    settings s;
    std::string help;
    if (!parse_options(argc, argv, s, help)) {
      out << help;
      return 0;
    }
    if (s.what == command::fit) {
      run_fit(s, err);
      return 0;
    }
    int fd = in_fd;
    std::string name = "standard input";
    if (!s.listen && s.input != "-") {
      fd = ::open(s.input.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw input_error(s.input + ": cannot open (" + std::strerror(errno) + ")");
      name = s.input;
    }
    struct closer {
      int fd;
      bool own;
      ~closer() {
        if (own) ::close(fd);
      }
    } close_input{fd, fd != in_fd};
    const byte_source source = [fd, &name](char* buffer, std::size_t n) -> std::size_t {
      while (true) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw input_error(name + ": cannot read (" + std::strerror(errno) + ")");
      }
    };
    run_watch(s, source, name, out, err);
    return 0;
  } catch (const std::exception& e) {
    out.flush();
    err << message_prefix << e.what() << std::endl;
    return 1;
  }
}

}  // namespace symdyn::monitor_tool
