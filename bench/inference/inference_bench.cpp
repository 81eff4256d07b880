// Speed of single-stream inference with the default parameters on 10^6
// symbols of a 2-state and a 4-state source: the whole constructor, and its
// three steps (structure search, probability estimation, selection) apart.
// The scoring of one candidate is timed over growing test lengths to show
// that it stays linear in the length of the generated sequence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inference/estimation.hpp"
#include "inference/gparam.hpp"
#include "inference/trevane.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

constexpr unsigned long stream_length = 1000000;
constexpr unsigned int depth = 3;

// Source 0: the golden mean (no two 1s in a row), 2 states. Source 1: an
// order-2 binary chain whose state is the last two symbols, 4 states, with
// probabilities 0.2, 0.7, 0.4 and 0.9 of a 1 after 00, 01, 10 and 11.
PFSA make_source(int which) {
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  if (which == 0) {
    pit = {{0, {0.6, 0.4}}, {1, {1.0, 0.0}}};
    aut[0] = {{symbol(0), 0}, {symbol(1), 1}};
    aut[1] = {{symbol(0), 0}, {symbol(1), -1}};
  } else {
    const double one[4] = {0.2, 0.7, 0.4, 0.9};
    for (int q = 0; q < 4; ++q) {
      pit[q] = {1 - one[q], one[q]};
      for (unsigned x = 0; x < 2; ++x) aut[q][symbol(x)] = (2 * q + static_cast<int>(x)) % 4;
    }
  }
  return PFSA(pit, aut, 0, 0);
}

Symbolic_string_ make_stream(int which) {
  symdyn::gsl_generator gen(1234);
  return Symbolic_string_(make_source(which).gen_data(stream_length, gen).sequence, 2);
}

gParam default_parameters() { return gParam("", depth); }

// An inference object over the stream with the default parameters, before
// any step has run.
Trevane fresh(const Symbolic_string_& s) {
  Trevane t;
  t.params = default_parameters();
  t.stream = s.sequence;
  t.alphabet_size = s.alphabet_size;
  return t;
}

void BM_Whole(benchmark::State& state) {
  set_random_base_seed(1);
  const Symbolic_string_ s = make_stream(static_cast<int>(state.range(0)));
  std::size_t candidates = 0, states = 0;
  for (auto _ : state) {
    Trevane t(s, default_parameters());
    candidates = t.candidates.size();
    states = t.model.aut.size();
    benchmark::DoNotOptimize(t.best_score);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["selected_states"] = static_cast<double>(states);
  clear_random_base_seed();
}
BENCHMARK(BM_Whole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StructureSearch(benchmark::State& state) {
  const Symbolic_string_ s = make_stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Trevane t = fresh(s);
    t.sync = t.getSync();
    t.getAut();
    benchmark::DoNotOptimize(t.candidates.data());
  }
}
BENCHMARK(BM_StructureSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Estimation(benchmark::State& state) {
  const Symbolic_string_ s = make_stream(static_cast<int>(state.range(0)));
  Trevane t = fresh(s);
  t.sync = t.getSync();
  t.getAut();
  for (auto _ : state) {
    t.getPit();
    benchmark::DoNotOptimize(t.candidates.data());
  }
}
BENCHMARK(BM_Estimation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Selection(benchmark::State& state) {
  set_random_base_seed(1);
  const Symbolic_string_ s = make_stream(static_cast<int>(state.range(0)));
  Trevane t = fresh(s);
  t.sync = t.getSync();
  t.getAut();
  t.getPit();
  const gParam p = default_parameters();
  for (auto _ : state) {
    t.best_score = 10000;
    symdyn::select_by_statistics(t, p.NUM_EACH, p.MIN_STATE_SIZE, false);
    benchmark::DoNotOptimize(t.best_score);
  }
  clear_random_base_seed();
}
BENCHMARK(BM_Selection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One scoring repetition of the 4-state source's own model for a test
// sequence of n symbols: generation, then the context deviation.
void BM_ScoreOneSequence(benchmark::State& state) {
  const Symbolic_string_ s = make_stream(1);
  Trevane t = fresh(s);
  t.sync = t.getSync();
  t.getAut();
  PFSA m = make_source(1);
  symdyn::gsl_generator gen(5);
  const auto n = static_cast<unsigned long>(state.range(0));
  for (auto _ : state) {
    Symbolic_string_ x = m.gen_data(n, gen);
    benchmark::DoNotOptimize(symdyn::context_deviation(t, x).total);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScoreOneSequence)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The floor of that repetition: generating the n symbols alone.
void BM_GenerateOnly(benchmark::State& state) {
  PFSA m = make_source(1);
  symdyn::gsl_generator gen(5);
  const auto n = static_cast<unsigned long>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(m.gen_data(n, gen).sequence.data());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GenerateOnly)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
