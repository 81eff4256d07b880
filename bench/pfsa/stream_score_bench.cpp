// Scoring a stream under a model: ns per symbol of stream_scorer's
// log_likelihood on 10^6 symbols of a 50-state model, against two floors
// measured in the same run on the same symbols: one dependent table lookup
// per symbol (the walk state <- next[state][symbol] alone), and one
// independent lookup per symbol (summing a table entry per symbol). Also
// what a model costs once (the flat tables and the stationary distribution)
// and PFSA::log_likelihood, which pays that on every call.
#include <benchmark/benchmark.h>

#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "random_model.hpp"
#include "util/rng.hpp"

namespace {

constexpr std::size_t stream_length = 1000000;
constexpr unsigned model_symbols = 4;

// Every transition allowed, so the walk floor needs no check either.
PFSA random_model(unsigned states, unsigned long seed) { return pfsa_bench::random_model(states, model_symbols, seed); }

struct fixture {
  PFSA model = random_model(50, 1);
  std::vector<symbol> seq;
  fixture() {
    symdyn::gsl_generator gen(2);
    seq = model.gen_data(stream_length, gen).sequence;
  }
};

const fixture& data() {
  static const fixture f;
  return f;
}

void per_symbol(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<long>(state.iterations() * n));
  state.counters["ns_per_symbol"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScoreStream(benchmark::State& state) {
  const fixture& f = data();
  const symdyn::stream_scorer scorer(f.model);
  for (auto _ : state) benchmark::DoNotOptimize(scorer.log_likelihood(f.seq.data(), f.seq.size()));
  per_symbol(state, f.seq.size());
}
BENCHMARK(BM_ScoreStream)->Unit(benchmark::kMillisecond);

void BM_TableWalkFloor(benchmark::State& state) {
  const fixture& f = data();
  const symdyn::stream_scorer scorer(f.model);
  std::vector<int> next(scorer.states() * model_symbols);
  for (std::size_t i = 0; i < scorer.states(); ++i)
    for (unsigned s = 0; s < model_symbols; ++s) next[i * model_symbols + s] = scorer.next(i, s);
  for (auto _ : state) {
    std::size_t at = 0;
    for (const symbol s : f.seq) at = static_cast<std::size_t>(next[at * model_symbols + s.value]);
    benchmark::DoNotOptimize(at);
  }
  per_symbol(state, f.seq.size());
}
BENCHMARK(BM_TableWalkFloor)->Unit(benchmark::kMillisecond);

void BM_TableSumFloor(benchmark::State& state) {
  const fixture& f = data();
  std::vector<double> table(model_symbols);
  for (unsigned s = 0; s < model_symbols; ++s) table[s] = -1.0 - s;
  for (auto _ : state) {
    double sum = 0.0;
    for (const symbol s : f.seq) sum += table[s.value];
    benchmark::DoNotOptimize(sum);
  }
  per_symbol(state, f.seq.size());
}
BENCHMARK(BM_TableSumFloor)->Unit(benchmark::kMillisecond);

// The once-per-model cost, by number of states (dense squaring up to 128,
// sparse iteration above).
void BM_ScorerConstruction(benchmark::State& state) {
  const PFSA model = random_model(static_cast<unsigned>(state.range(0)), 3);
  for (auto _ : state) {
    const symdyn::stream_scorer scorer(model);
    benchmark::DoNotOptimize(scorer.stationary().data());
  }
}
BENCHMARK(BM_ScorerConstruction)->Arg(5)->Arg(50)->Arg(128)->Arg(129)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One call of PFSA::log_likelihood on 1000 symbols: construction included.
void BM_LogLikelihoodCall(benchmark::State& state) {
  const fixture& f = data();
  const std::vector<symbol> seq(f.seq.begin(), f.seq.begin() + 1000);
  for (auto _ : state) benchmark::DoNotOptimize(f.model.log_likelihood(seq));
}
BENCHMARK(BM_LogLikelihoodCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
