// The C++ calls behind symdyn.symbolize and PFSA.generate on 10^7 values, the
// reference against which python/bench/overhead.py measures the module.
#include <benchmark/benchmark.h>

#include <gsl/gsl_randist.h>

#include <vector>

#include "pfsa/pfsa.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"

namespace {

constexpr unsigned long kValues = 10000000;

// Normal values and three cuts at the quartiles of the standard normal,
// as the Python script draws them.
void BM_symbolize_cxx(benchmark::State& state) {
  symdyn::gsl_generator gen(1);
  std::vector<double> values(kValues);
  for (double& x : values) x = gsl_ran_gaussian(gen.get(), 1.0);
  const std::vector<double> cuts{-0.6745, 0.0, 0.6745};
  for (auto _ : state) {
    Symbolic_string_ s(values, cuts);
    benchmark::DoNotOptimize(s.sequence.data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * kValues));
}
BENCHMARK(BM_symbolize_cxx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The golden mean process of the Python tests.
void BM_generate_cxx(benchmark::State& state) {
  PFSA::prob_table pit{{0, {0.6, 0.4}}, {1, {1.0, 0.0}}};
  PFSA::trans_table aut{{0, {{symbol(0), 0}, {symbol(1), 1}}}, {1, {{symbol(0), 0}, {symbol(1), -1}}}};
  symdyn::gsl_generator gen(4);
  PFSA m(pit, aut, 0, 0UL, gen);
  for (auto _ : state) {
    Symbolic_string_ s = m.gen_data(kValues, gen);
    benchmark::DoNotOptimize(s.sequence.data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * kValues));
}
BENCHMARK(BM_generate_cxx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
