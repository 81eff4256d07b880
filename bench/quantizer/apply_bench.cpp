// Applying a candidate's recipe to 10^7 values against reading the values
// once (a plain pass that sums them), in the same run: the plain recipe (no
// preparation, 2 cuts) and the full one (band removal, one differencing pass,
// normalization, 2 cuts), each into the library's symbols and into 64-bit
// integers as the Python module writes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quantizer/partition_recipe.hpp"

namespace {

constexpr std::size_t kValues = 10'000'000;

const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(kValues);
    double walk = 0;
    for (double& value : x) {
      walk = 0.9 * walk + noise(gen);
      value = walk;
    }
    return x;
  }();
  return v;
}

const char* kPlain = "D0N0[-0.500000 0.500000]";
const char* kFull = "R[-0.100000 0.100000]D1N1[-0.500000 0.500000]";

void BM_read_once(benchmark::State& state) {
  const auto& x = values();
  for (auto _ : state) {
    double sum = 0;
    for (const double v : x) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

void BM_apply(benchmark::State& state, const char* name) {
  const auto& x = values();
  const auto recipe = symdyn::partition_recipe::parse(name);
  for (auto _ : state) {
    auto applied = recipe.apply(x);
    benchmark::DoNotOptimize(applied.symbols.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// The Python module's path: prepare a copy when the recipe asks for it, then
// bin into a caller's 64-bit buffer (allocated per call, as numpy does).
void BM_apply_int64(benchmark::State& state, const char* name) {
  const auto& x = values();
  const auto recipe = symdyn::partition_recipe::parse(name);
  for (auto _ : state) {
    std::vector<double> work;
    const double* data = x.data();
    std::size_t n = x.size();
    if (!recipe.plain()) {
      symdyn::series_status status;
      work = recipe.prepared(x.data(), x.size(), status);
      data = work.data();
      n = work.size();
    }
    std::vector<std::int64_t> out(n);
    recipe.bin(data, n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// The bin rule alone, into a buffer that stays allocated between calls.
void BM_bin_reused(benchmark::State& state) {
  const auto& x = values();
  const auto recipe = symdyn::partition_recipe::parse(kPlain);
  std::vector<std::int64_t> out(x.size());
  for (auto _ : state) {
    recipe.bin(x.data(), x.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

// A fresh output of 10^7 symbols, as every call of apply allocates: its first
// touch of every page.
void BM_fresh_output(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<symbol> out(kValues);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}

}  // namespace

BENCHMARK(BM_fresh_output)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bin_reused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_once)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_apply, plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_apply_int64, plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_apply, full, kFull)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_apply_int64, full, kFull)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
