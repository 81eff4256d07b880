// The per-step costs behind the distributed run's estimates: one pair
// repetition (inverse stream, sum, norm of depth 8) on one thread for series
// of 1000, 2000 and 10^4 values over 3 symbols, and the row label sums a rank
// computes for its rows of a 1000-series sample.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "quantizer/scoring.hpp"
#include "util/rng.hpp"

namespace {

constexpr unsigned kAlphabet = 3;
constexpr unsigned kRepeats = 20;

std::vector<word> random_words(std::size_t count, std::size_t length) {
  symdyn::gsl_generator g(7);
  std::vector<word> words(count, word(length));
  for (auto& w : words)
    for (auto& s : w) s = static_cast<std::uint32_t>(g.uniform_int(kAlphabet));
  return words;
}

void BM_pair_repetition(benchmark::State& state) {
  const auto words = random_words(2, static_cast<std::size_t>(state.range(0)));
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  std::vector<double> out(4);
  for (auto _ : state) {
    pair_distance_block(words, kAlphabet, 8, kRepeats, 5, 0, 4, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  omp_set_num_threads(before);
  state.counters["s/pair-repetition"] = benchmark::Counter(
      4.0 * kRepeats, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pair_repetition)->Arg(1000)->Arg(2000)->Arg(10000)->ArgNames({"length"})->Unit(benchmark::kMillisecond);

void BM_row_label_sums(benchmark::State& state) {
  const std::size_t n = 1000;
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  std::vector<std::int32_t> labels(n);
  for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<std::int32_t>(i % 4);
  std::vector<double> block(rows * n, 0.25);
  for (auto _ : state) {
    auto sums = row_label_sums(labels, 0, rows, block.data());
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_row_label_sums)->Arg(16)->Arg(1000)->ArgNames({"rows"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
