// String sets against the tool's scoring step of the same size, the embedding
// of a Euclidean distance matrix, and the synchronizing word and grouped
// entropy rate on long strings.
//
// BM_string_set: Set_symbolic_string_(S, 20, 8) on 100 strings of 2000 uniform
// symbols over 3, on 1 and 2 threads. BM_scoring_step: pair_distances, the
// tool's partition-scoring step, on the same strings with 20 repetitions and
// depth 8. Both report ns per cell-repetition.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "quantizer/scoring.hpp"
#include "symbolic/string_set.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

constexpr std::size_t kStrings = 100;
constexpr std::size_t kLength = 2000;
constexpr std::uint32_t kAlphabet = 3;
constexpr unsigned kRepeats = 20;
constexpr unsigned kDepth = 8;

std::vector<word> uniform_words() {
  symdyn::gsl_generator g(5);
  std::vector<word> out(kStrings, word(kLength));
  for (auto& w : out) {
    for (auto& x : w) x = static_cast<std::uint32_t>(g.uniform_int(kAlphabet));
  }
  return out;
}

void per_cell_repetition(benchmark::State& state) {
  state.counters["ns/cell-repetition"] =
      benchmark::Counter(static_cast<double>(kStrings * kStrings * kRepeats),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs body with the thread count of the benchmark's argument.
template <typename F>
void on_threads(benchmark::State& state, F body) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  body();
  omp_set_num_threads(before);
}

void BM_string_set(benchmark::State& state) {
  std::vector<Symbolic_string_> S;
  for (const auto& w : uniform_words()) S.emplace_back(w, kAlphabet);
  set_random_base_seed(1);
  on_threads(state, [&] {
    for (auto _ : state) {
      Set_symbolic_string_ set(S, kRepeats, kDepth);
      benchmark::DoNotOptimize(set.dims);
    }
  });
  clear_random_base_seed();
  per_cell_repetition(state);
}
BENCHMARK(BM_string_set)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scoring_step(benchmark::State& state) {
  const auto words = uniform_words();
  on_threads(state, [&] {
    for (auto _ : state) {
      const distance_map d = pair_distances(words, kAlphabet, kDepth, kRepeats, 1);
      benchmark::DoNotOptimize(d.size());
    }
  });
  per_cell_repetition(state);
}
BENCHMARK(BM_scoring_step)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sippl_embed on the 2000 x 2000 distance matrix of points in 10 dimensions;
// the matrix is built once and keeps its values.
void BM_sippl_embed(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t dims = 10;
  symdyn::gsl_generator g(9);
  std::vector<double> x(n * dims);
  for (double& v : x) v = 0.1 * g.uniform();
  distance_matrix M;
  for (std::size_t i = 0; i < n; ++i) {
    auto& row = M[static_cast<unsigned>(i)];
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::size_t d = 0; d < dims; ++d) s += (x[i * dims + d] - x[j * dims + d]) * (x[i * dims + d] - x[j * dims + d]);
      row.emplace_hint(row.end(), static_cast<unsigned>(j), std::sqrt(s));
    }
  }
  std::uint32_t found = 0;
  for (auto _ : state) {
    Sippl_embed e(&M);
    found = e.dims;
    benchmark::DoNotOptimize(e.coordinates);
  }
  state.counters["dims"] = found;
}
BENCHMARK(BM_sippl_embed)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A process of infinite Markov order over 3 symbols: A emits 0 (3/4, stays)
// or 1 (1/4, to B); B emits 1 (3/4) or 2 (1/4), back to A.
Symbolic_string_ infinite_order(std::size_t n) {
  symdyn::gsl_generator g(3);
  word w(n);
  bool in_a = true;
  for (auto& x : w) {
    const bool common = g.uniform() < 0.75;
    x = in_a ? (common ? 0u : 1u) : (common ? 1u : 2u);
    in_a = in_a ? common : true;
  }
  return Symbolic_string_(w, 3);
}

void per_symbol(benchmark::State& state, std::size_t n) {
  state.counters["ns/symbol"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_getSync(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Symbolic_string_ source = infinite_order(n);
  for (auto _ : state) {
    Symbolic_string_ s(source);
    s.getSync();
    benchmark::DoNotOptimize(s.sync);
  }
  per_symbol(state, n);
}
BENCHMARK(BM_getSync)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The grouped estimate over 40 contexts (sync word and suffixes up to length 3).
void BM_entropy_grouped(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Symbolic_string_ source = infinite_order(n);
  source.getSync();
  for (auto _ : state) {
    Symbolic_string_ s(source);
    s.sync = source.sync;
    benchmark::DoNotOptimize(s.entropy(38, 0.05, 100));
  }
  per_symbol(state, n);
}
BENCHMARK(BM_entropy_grouped)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_entropy_ten_contexts(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Symbolic_string_ source = infinite_order(n);
  for (auto _ : state) {
    Symbolic_string_ s(source);
    benchmark::DoNotOptimize(s.entropy());
  }
  per_symbol(state, n);
}
BENCHMARK(BM_entropy_ten_contexts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
