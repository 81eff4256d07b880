// Speed of several channels watched together: 16 channels of 10^5 values,
// through the combined monitor (against the 16 channels' monitors one after
// the other, the work it cannot avoid), and `watch` reading the table as CSV
// text (against one plain read of the same text).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "monitor/channels.hpp"
#include "monitor_tool/run.hpp"

namespace {

using namespace symdyn;

constexpr std::size_t channels = 16;
constexpr std::size_t rows = 100000;

// Each channel an AR(1) process of its own coefficient; a monitor fitted to
// 20000 nominal rows of each (combined score, windows of 200), and the
// 10^5 rows of new values, row by row.
struct plant {
  channels_model model;
  std::vector<double> table;  // rows x channels
  std::vector<std::vector<double>> columns;
  plant() {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise;
    auto ar = [&](std::size_t n, double a) {
      std::vector<double> x(n);
      for (std::size_t t = 1; t < n; ++t) x[t] = a * x[t - 1] + noise(rng);
      return x;
    };
    std::vector<std::vector<double>> nominal;
    std::vector<std::string> names;
    std::vector<std::size_t> numbers;
    for (std::size_t c = 0; c < channels; ++c) {
      const double a = -0.8 + 1.6 * static_cast<double>(c) / (channels - 1);
      nominal.push_back(ar(20000, a));
      columns.push_back(ar(rows, a));
      names.push_back("s" + std::to_string(c + 1));
      numbers.push_back(c + 1);
    }
    fit_settings s;
    s.window = 200;
    s.false_alarm_rate = 0.01;
    s.seed = 1;
    model = fit_channels(nominal, names, numbers, s);
    table.resize(rows * channels);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < channels; ++c) table[r * channels + c] = columns[c][r];
  }
};

const plant& the_plant() {
  static const plant p;
  return p;
}

// The combined monitor on the whole table.
void BM_channels_16_by_1e5(benchmark::State& state) {
  const plant& p = the_plant();
  channels_monitor mon(p.model);
  std::vector<channels_window> out;
  for (auto _ : state) {
    out.clear();
    mon.reset();
    mon.update(p.table.data(), rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * channels));
}
BENCHMARK(BM_channels_16_by_1e5)->Unit(benchmark::kMillisecond);

// The floor: each channel's own monitor on its column, one after the other.
void BM_sixteen_monitors_alone(benchmark::State& state) {
  const plant& p = the_plant();
  std::vector<monitor> mons;
  for (const auto& m : p.model.channels) mons.emplace_back(m);
  std::vector<window_result> out;
  for (auto _ : state) {
    for (std::size_t c = 0; c < channels; ++c) {
      out.clear();
      mons[c].reset();
      mons[c].update(p.columns[c].data(), rows, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * channels));
}
BENCHMARK(BM_sixteen_monitors_alone)->Unit(benchmark::kMillisecond);

// The table as CSV text with a header and a time column, and its monitor file.
struct csv_file {
  std::string path, monitor_path;
  std::size_t bytes = 0;
  csv_file() {
    const plant& p = the_plant();
    path = (std::filesystem::temp_directory_path() / ("symdyn_channels_bench_" + std::to_string(::getpid()))).string();
    monitor_path = path + ".monitor";
    std::ofstream out(path);
    out << "time";
    for (const auto& n : p.model.names) out << "," << n;
    out << "\n";
    char buffer[32];
    for (std::size_t r = 0; r < rows; ++r) {
      out << r;
      for (std::size_t c = 0; c < channels; ++c) {
        const int n = std::snprintf(buffer, sizeof buffer, ",%.6f", p.table[r * channels + c]);
        out.write(buffer, n);
      }
      out << "\n";
    }
    bytes = static_cast<std::size_t>(out.tellp());
    std::ofstream m(monitor_path);
    write_channels(m, p.model);
  }
  ~csv_file() {
    std::remove(path.c_str());
    std::remove(monitor_path.c_str());
  }
};

const csv_file& csv() {
  static const csv_file f;
  return f;
}

void BM_plain_read_csv(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = ::open(csv().path.c_str(), O_RDONLY);
    std::size_t lines = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      lines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * channels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv().bytes));
}
BENCHMARK(BM_plain_read_csv)->Unit(benchmark::kMillisecond);

// `watch --time-column` on the CSV: parse, 16 recipes and scorers, one line
// per window.
void BM_watch_csv_16_channels(benchmark::State& state) {
  monitor_tool::settings s;
  s.what = monitor_tool::command::watch;
  s.monitor = csv().monitor_path;
  s.time_column = true;
  for (auto _ : state) {
    const int fd = ::open(csv().path.c_str(), O_RDONLY);
    std::ostringstream out, err;
    monitor_tool::run_watch(
        s, [fd](char* b, std::size_t n) { return static_cast<std::size_t>(::read(fd, b, n)); }, "bench", out, err);
    ::close(fd);
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * channels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv().bytes));
}
BENCHMARK(BM_watch_csv_16_channels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
