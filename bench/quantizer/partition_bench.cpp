// Partition search of a Quantizer on a realistic dataset, against a plain
// search that pools and sorts the values again for every level vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

#include "quantizer/partition.hpp"
#include "quantizer/quantizer.hpp"

namespace {

// 200 series of 2000 values: a random walk with a resting value of 0 in a
// third of the steps, so the grouped search meets a large group.
std::vector<std::vector<double>> make_data() {
  std::mt19937 gen(42);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_int_distribution<int> rest(0, 2);
  std::vector<std::vector<double>> data(200);
  for (auto& series : data) {
    double x = 0;
    for (int i = 0; i < 2000; ++i) {
      x += step(gen);
      series.push_back(rest(gen) == 0 ? 0.0 : x);
    }
  }
  return data;
}

void BM_QuantizerPartition(benchmark::State& state) {
  const auto data = make_data();
  const double epsilon = state.range(0) == 0 ? -1.0 : 0.01;
  const auto levels = get_quantiles(2, 5, 0.9, 1.0, 3);
  std::ostringstream out;
  for (auto _ : state) {
    Quantizer q(data, {}, epsilon, levels, 1.0, 0, false, 8, 20, out);
    benchmark::DoNotOptimize(q.partitions);
  }
}
BENCHMARK(BM_QuantizerPartition)->Arg(0)->Arg(1)->ArgNames({"grouped"})->Unit(benchmark::kMillisecond);

// The plain version: every level vector pools and sorts the data anew.
void BM_PoolPerLevelVector(benchmark::State& state) {
  const auto data = make_data();
  const double epsilon = state.range(0) == 0 ? -1.0 : 0.01;
  const auto levels = get_quantiles(2, 5, 0.9, 1.0, 3);
  std::ostringstream out;
  const Quantizer q(data, {}, epsilon, {}, 1.0, 0, false, 8, 20, out);
  for (auto _ : state) {
    for (const auto& level : levels) {
      std::vector<double> pooled;
      for (const auto& series : data) pooled.insert(pooled.end(), series.begin(), series.end());
      std::sort(pooled.begin(), pooled.end());
      benchmark::DoNotOptimize(q._partition(level, pooled, false, out));
    }
  }
}
BENCHMARK(BM_PoolPerLevelVector)->Arg(0)->Arg(1)->ArgNames({"grouped"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
