// Scoring one candidate partition end to end (fit, sample, pairwise distances,
// means) for n = 40 series of 1000 values, alphabet size 3, 20 repetitions and
// depth 8, on one thread and on all threads; and the floor of one pair
// repetition: creating a generator and drawing the (a - 1) * N uniform symbols
// that the inverse stream needs.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "quantizer/quantizer.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

constexpr int kSeries = 40;
constexpr int kLength = 1000;
constexpr unsigned kAlphabet = 3;
constexpr unsigned kRepeats = 20;

std::vector<std::vector<double>> ar_series() {
  symdyn::gsl_generator g(7);
  std::vector<std::vector<double>> data(kSeries, std::vector<double>(kLength));
  for (int s = 0; s < kSeries; ++s) {
    const double phi = s % 2 == 0 ? 0.8 : -0.5;
    double x = 0;
    for (auto& v : data[s]) v = x = phi * x + (g.uniform() - 0.5);
  }
  return data;
}

// The tertiles of all values, so every series uses every symbol.
std::vector<double> tertiles(const std::vector<std::vector<double>>& data) {
  std::vector<double> pooled;
  for (const auto& s : data) pooled.insert(pooled.end(), s.begin(), s.end());
  std::sort(pooled.begin(), pooled.end());
  return {pooled[pooled.size() / 3], pooled[2 * pooled.size() / 3]};
}

void BM_score_candidate(benchmark::State& state) {
  const auto data = ar_series();
  const auto cuts = tertiles(data);
  std::vector<std::int32_t> labels(kSeries);
  for (int s = 0; s < kSeries; ++s) labels[s] = s % 2;
  Quantizer q(data, labels, -1, {}, 1.0, 2, false, 8, kRepeats);
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = q._calc_statistics(cuts, 1.0, 2);
    if (!result.first) state.SkipWithError("candidate rejected");
    benchmark::DoNotOptimize(result.second.sae);
  }
  omp_set_num_threads(before);
  const double pair_repetitions = static_cast<double>(kSeries) * kSeries * kRepeats;
  state.counters["ns/pair-repetition"] = benchmark::Counter(
      pair_repetitions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_score_candidate)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_pair_repetition_floor(benchmark::State& state) {
  unsigned long sink = 0;
  for (auto _ : state) {
    symdyn::gsl_generator g(random_seed());
    for (unsigned k = 0; k < (kAlphabet - 1) * kLength; ++k) sink += g.uniform_int(kAlphabet);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns/pair-repetition"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pair_repetition_floor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
