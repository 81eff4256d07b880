// The innermost step of partition scoring, Z = (!X) + Y followed by
// Z.get_norm_new(8), against its floor: creating the generator and drawing the
// (a - 1) * N uniform symbols the inverse stream needs.
//
// BM_step is the step on strings, as the library's operators compute it;
// BM_fast_step is the scoring's step on byte buffers (same draws, same norm),
// each with a fresh generator per step. BM_pair_* time one pair's work as the
// scoring does it, 20 repetitions drawing in turn from one generator, on
// strings (the reference), on byte buffers with the same draws from the
// standard Mersenne Twister (BM_pair_digits), and on byte buffers with the
// thinning drawn as keep masks from the 64-bit Mersenne Twister
// (BM_pair_masks, what the scoring runs with GSL's default generator); their
// ns/symbol is per step.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quantizer/scoring_step.hpp"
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

std::vector<std::uint8_t> bytes_of(const Symbolic_string_& s, symdyn::scoring_step& step) {
  std::vector<std::uint8_t> out;
  step.prepare(s.sequence, out);
  return out;
}

void BM_fast_step(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = static_cast<std::uint32_t>(state.range(1));
  symdyn::scoring_step step(a, 8);
  const auto x = bytes_of(uniform_string(n, a, 1000 + a), step);
  const auto y = bytes_of(uniform_string(n, a, 2000 + a), step);
  set_random_base_seed(42);
  for (auto _ : state) {
    symdyn::gsl_generator g(random_seed());
    benchmark::DoNotOptimize(step(x, y, g.get()));
  }
  clear_random_base_seed();
  per_symbol(state, n);
}

constexpr int pair_repeats = 20;

void BM_pair_reference(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = static_cast<std::uint32_t>(state.range(1));
  const Symbolic_string_ X = uniform_string(n, a, 1000 + a);
  const Symbolic_string_ Y = uniform_string(n, a, 2000 + a);
  unsigned long seed = 1;
  for (auto _ : state) {
    symdyn::gsl_generator g(seed++);
    double sum = 0;
    for (int r = 0; r < pair_repeats; ++r) {
      Symbolic_string_ Z = X.inverse_stream(g) + Y;
      Z.get_norm_new(8);
      sum += Z.norm;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_symbol(state, n * pair_repeats);
}

// One pair's repetitions on byte buffers, drawing from Engine: std::mt19937
// gives the same outputs as GSL's default generator (the digits),
// std::mt19937_64 the keep masks the scoring draws.
template <typename Engine>
void pair_steps(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto a = static_cast<std::uint32_t>(state.range(1));
  symdyn::scoring_step step(a, 8);
  const auto x = bytes_of(uniform_string(n, a, 1000 + a), step);
  const auto y = bytes_of(uniform_string(n, a, 2000 + a), step);
  std::uint32_t seed = 1;
  for (auto _ : state) {
    Engine g(seed++);
    double sum = 0;
    for (int r = 0; r < pair_repeats; ++r) sum += step(x, y, g);
    benchmark::DoNotOptimize(sum);
  }
  per_symbol(state, n * pair_repeats);
}

void BM_pair_digits(benchmark::State& state) { pair_steps<std::mt19937>(state); }
void BM_pair_masks(benchmark::State& state) { pair_steps<std::mt19937_64>(state); }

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
BENCHMARK(BM_fast_step)->Apply(cases);
BENCHMARK(BM_pair_reference)->Apply(cases);
BENCHMARK(BM_pair_digits)->Apply(cases);
BENCHMARK(BM_pair_masks)->Apply(cases);
BENCHMARK(BM_floor)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
