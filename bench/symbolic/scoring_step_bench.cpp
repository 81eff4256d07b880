// The innermost step of partition scoring, Z = (!X) + Y followed by
// Z.get_norm_new(8), against its floor: creating the generator and drawing the
// (a - 1) * N uniform symbols the inverse stream needs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

Symbolic_string_ uniform_string(std::size_t n, std::uint32_t a, unsigned long seed) {
  symdyn::gsl_generator g(seed);
  std::vector<symbol> w(n);
  for (auto& x : w) x = static_cast<std::uint32_t>(g.uniform_int(a));
  return Symbolic_string_(w, a);
}

void per_symbol(benchmark::State& state, std::size_t n) {
  state.counters["ns/symbol"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_step(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = static_cast<std::uint32_t>(state.range(1));
  const Symbolic_string_ X = uniform_string(n, a, 1000 + a);
  const Symbolic_string_ Y = uniform_string(n, a, 2000 + a);
  set_random_base_seed(42);
  for (auto _ : state) {
    Symbolic_string_ Z = (!X) + Y;
    Z.get_norm_new(8);
    benchmark::DoNotOptimize(Z.norm);
  }
  clear_random_base_seed();
  per_symbol(state, n);
}

void BM_floor(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = static_cast<std::uint32_t>(state.range(1));
  set_random_base_seed(42);
  for (auto _ : state) {
    symdyn::gsl_generator g(random_seed());
    unsigned long sum = 0;
    for (std::size_t k = 0; k < (a - 1) * n; ++k) sum += g.uniform_int(a);
    benchmark::DoNotOptimize(sum);
  }
  clear_random_base_seed();
  per_symbol(state, n);
}

void cases(benchmark::internal::Benchmark* b) {
  for (long n : {1000, 10000}) {
    for (long a : {2, 3, 5, 8}) b->Args({n, a});
  }
}

BENCHMARK(BM_step)->Apply(cases);
BENCHMARK(BM_floor)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
