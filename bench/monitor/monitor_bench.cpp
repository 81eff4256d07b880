// Speed of the monitor: symbols scored on a synchronized 50-state model
// (against a bare walk through the same table), values through a recipe,
// and `watch` reading text (against one plain read of the same text).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "monitor/monitor.hpp"
#include "monitor/monitor_file.hpp"
#include "monitor_tool/run.hpp"
#include "monitor_tool/value_text.hpp"

namespace {

using namespace symdyn;

constexpr std::size_t states = 50;
constexpr unsigned K = 3;
constexpr std::size_t length = 1 << 20;

// A 50-state model over 3 symbols, every transition allowed, successors and
// probabilities drawn with a fixed seed; a stream it generates (so the walk
// stays synchronized after its first symbols).
struct fifty_states {
  PFSA model;
  std::vector<symbol> stream;
  fifty_states() {
    std::mt19937_64 rng(1);
    PFSA::prob_table pit;
    PFSA::trans_table aut;
    for (std::size_t q = 0; q < states; ++q) {
      std::vector<double> p(K);
      double total = 0;
      for (double& x : p) total += (x = 0.1 + std::uniform_real_distribution<double>(0, 1)(rng));
      for (double& x : p) x /= total;
      pit[static_cast<int>(q)] = p;
      for (unsigned s = 0; s < K; ++s) aut[static_cast<int>(q)][symbol(s)] = static_cast<int>(rng() % states);
    }
    model = PFSA(pit, aut, 0, 0);
    std::size_t q = 0;
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t i = 0; i < length; ++i) {
      const double x = u(rng);
      unsigned s = 0;
      for (double c = pit[static_cast<int>(q)][0]; s + 1 < K && x > c; c += pit[static_cast<int>(q)][++s]) {
      }
      stream.push_back(symbol(s));
      q = static_cast<std::size_t>(aut[static_cast<int>(q)][symbol(s)]);
    }
  }
};

const fifty_states& fifty() {
  static const fifty_states f;
  return f;
}

monitor_model symbols_model(window_score score) {
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[-0.430000 0.430000]");
  m.model = fifty().model;
  m.window = 200;
  m.step = 200;
  m.threshold = 50;
  m.score = score;
  return m;
}

void BM_score_symbols_50_states(benchmark::State& state) {
  monitor mon(symbols_model(static_cast<window_score>(state.range(0))));
  const auto& s = fifty().stream;
  std::vector<window_result> out;
  out.reserve(length / 200 + 1);
  for (auto _ : state) {
    out.clear();
    mon.update_symbols(s.data(), s.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
  state.SetLabel(to_string(static_cast<window_score>(state.range(0))));
}
BENCHMARK(BM_score_symbols_50_states)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The floor: the same table walk summing log-probabilities, nothing else.
void BM_bare_walk_50_states(benchmark::State& state) {
  stream_scorer sc(fifty().model);
  std::vector<double> logp(states * K);
  std::vector<int> next(states * K);
  for (std::size_t q = 0; q < states; ++q)
    for (unsigned s = 0; s < K; ++s) {
      logp[q * K + s] = std::log(sc.prob(q, s));
      next[q * K + s] = sc.next(q, s);
    }
  const auto& s = fifty().stream;
  for (auto _ : state) {
    std::size_t q = 0;
    double sum = 0;
    for (symbol x : s) {
      const std::size_t c = q * K + x.value;
      sum += logp[c];
      q = static_cast<std::size_t>(next[c]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_bare_walk_50_states)->Unit(benchmark::kMillisecond);

std::vector<double> normal_values() {
  std::mt19937_64 rng(2);
  std::normal_distribution<double> n(0, 1);
  std::vector<double> x(length);
  double prev = 0;
  for (double& v : x) v = prev = 0.6 * prev + 0.8 * n(rng);
  return x;
}

// Values through the recipe stream alone: fixed normalization and two cuts,
// with and without one differencing pass.
void BM_values_through_recipe(benchmark::State& state) {
  const auto x = normal_values();
  const partition_recipe r =
      partition_recipe::parse(state.range(0) ? "D1N1[-0.430000 0.430000]" : "D0N1[-0.430000 0.430000]");
  recipe_stream stream(r, 0.0, 1.0);
  std::vector<symbol> symbols;
  std::vector<std::uint64_t> ends;
  symbols.reserve(length);
  ends.reserve(length);
  for (auto _ : state) {
    symbols.clear();
    ends.clear();
    stream.push(x.data(), x.size(), symbols, ends);
    benchmark::DoNotOptimize(symbols.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
  state.SetLabel(r.name());
}
BENCHMARK(BM_values_through_recipe)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Values all the way to window scores on the 50-state model: the glr
// score, and the combined score with five lags (1, 2, 4, 8, 16), its value
// terms and its CUSUM.
void BM_values_to_windows(benchmark::State& state) {
  const auto x = normal_values();
  const bool combined = state.range(0) != 0;
  monitor_model m = symbols_model(combined ? window_score::combined : window_score::glr);
  m.recipe = partition_recipe::parse("D0N1[-0.430000 0.430000]");
  if (combined) {
    m.terms.lags = {1, 2, 4, 8, 16};
    m.terms.lag_prob.assign(m.terms.lags.size() * K * K, 1.0 / K);
    m.terms.allowance = 0.5;
  }
  monitor mon(m);
  std::vector<window_result> out;
  for (auto _ : state) {
    out.clear();
    mon.reset();
    mon.update(x.data(), x.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
  state.SetLabel(to_string(m.score));
}
BENCHMARK(BM_values_to_windows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text `watch` reads: one value per line in "%.6f" form, in a file.
struct text_file {
  std::string path;
  std::string monitor_path;
  std::size_t bytes = 0;
  text_file() {
    path = (std::filesystem::temp_directory_path() / ("symdyn_watch_bench_" + std::to_string(::getpid()))).string();
    monitor_path = path + ".monitor";
    std::ofstream out(path);
    char buffer[32];
    for (double v : normal_values()) {
      const int n = std::snprintf(buffer, sizeof buffer, "%.6f\n", v);
      out.write(buffer, n);
      bytes += static_cast<std::size_t>(n);
    }
    monitor_model m = symbols_model(window_score::glr);
    m.recipe = partition_recipe::parse("D0N1[-0.430000 0.430000]");
    save_monitor(monitor_path, m);
  }
  ~text_file() {
    std::remove(path.c_str());
    std::remove(monitor_path.c_str());
  }
};

const text_file& text() {
  static const text_file t;
  return t;
}

monitor_tool::byte_source file_source(int fd) {
  return [fd](char* buffer, std::size_t n) { return static_cast<std::size_t>(::read(fd, buffer, n)); };
}

// One plain read of the text: 64 KiB blocks, counting the lines.
void BM_plain_read(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = ::open(text().path.c_str(), O_RDONLY);
    std::size_t lines = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      lines += static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
    ::close(fd);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().bytes));
}
BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond);

// The same read parsing every value, nothing more.
void BM_read_and_parse(benchmark::State& state) {
  std::vector<char> buffer(1 << 16);
  std::vector<double> values;
  for (auto _ : state) {
    const int fd = ::open(text().path.c_str(), O_RDONLY);
    monitor_tool::value_text parser("bench");
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      values.clear();
      parser.feed(buffer.data(), static_cast<std::size_t>(n), values);
    }
    ::close(fd);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().bytes));
}
BENCHMARK(BM_read_and_parse)->Unit(benchmark::kMillisecond);

// `watch` on the file: parse, recipe, scores, one output line per window.
void BM_watch_text(benchmark::State& state) {
  monitor_tool::settings s;
  s.what = monitor_tool::command::watch;
  s.monitor = text().monitor_path;
  for (auto _ : state) {
    const int fd = ::open(text().path.c_str(), O_RDONLY);
    std::ostringstream out, err;
    monitor_tool::run_watch(s, file_source(fd), "bench", out, err);
    ::close(fd);
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * length));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().bytes));
}
BENCHMARK(BM_watch_text)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
