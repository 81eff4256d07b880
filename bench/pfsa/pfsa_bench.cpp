// Speed of the stationary distribution (fast sum of powers against one step
// of the plain power loop), of data generation (against the floor of
// drawing the uniforms alone) and of the model algebra (against the floor of
// copying tables of the result's size).
#include <benchmark/benchmark.h>

#include <gsl/gsl_rng.h>

#include <map>
#include <memory>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stationary.hpp"
#include "random_model.hpp"
#include "util/rng.hpp"

namespace {

using pfsa_bench::random_model;

void BM_Stationary(benchmark::State& state) {
  PFSA m = random_model(static_cast<unsigned>(state.range(0)), 4, 1);
  m.gen_PI();
  for (auto _ : state) {
    m.gen_Stationary();
    benchmark::DoNotOptimize(m.stationary.data());
  }
}
BENCHMARK(BM_Stationary)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_StationaryParallel(benchmark::State& state) {
  PFSA m = random_model(static_cast<unsigned>(state.range(0)), 4, 1);
  m.gen_PI();
  for (auto _ : state) {
    m.gen_Stationary(10000);
    benchmark::DoNotOptimize(m.stationary.data());
  }
}
BENCHMARK(BM_StationaryParallel)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// An irreducible chain of `states` states with four successors each: three
// drawn at random and the next state on a ring (so every state reaches
// every other), like a synchronized model's rows.
symdyn::sparse_chain random_chain(std::size_t states) {
  symdyn::gsl_generator gen(3);
  symdyn::sparse_chain c;
  c.states = states;
  c.row_begin.push_back(0);
  for (std::size_t i = 0; i < states; ++i) {
    double w[4], sum = 0.0;
    for (double& v : w) sum += v = 0.05 + gen.uniform();
    for (int k = 0; k < 4; ++k) {
      c.to.push_back(k == 3 ? (i + 1) % states : gen.uniform_int(states));
      c.p.push_back(w[k] / sum);
    }
    c.row_begin.push_back(c.p.size());
  }
  return c;
}

// A birth-death chain that mixes slowly (about S^2 steps): up 0.30, down 0.31.
symdyn::sparse_chain slow_chain(std::size_t states) {
  symdyn::sparse_chain c;
  c.states = states;
  c.row_begin.push_back(0);
  for (std::size_t i = 0; i < states; ++i) {
    const double up = i + 1 < states ? 0.30 : 0.0, down = i > 0 ? 0.31 : 0.0;
    auto add = [&c](std::size_t to, double p) {
      c.to.push_back(to);
      c.p.push_back(p);
    };
    if (i > 0) add(i - 1, down);
    add(i, 1.0 - up - down);
    if (i + 1 < states) add(i + 1, up);
    c.row_begin.push_back(c.p.size());
  }
  return c;
}

// The long-run distribution scoring and a monitor use: dense squaring up to
// 128 states, elimination above (the bound of a monitor's model is 1024).
void BM_LongRun(benchmark::State& state) {
  const symdyn::sparse_chain c = random_chain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(symdyn::long_run_distribution(c).data());
}
BENCHMARK(BM_LongRun)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// On a slowly mixing chain of 1024 states: elimination against iterating
// the sparse rows, the way such a chain took before.
void BM_LongRunSlowChainExact(benchmark::State& state) {
  const symdyn::sparse_chain c = slow_chain(1024);
  for (auto _ : state) benchmark::DoNotOptimize(symdyn::long_run_exact(c).data());
}
BENCHMARK(BM_LongRunSlowChainExact)->Unit(benchmark::kMillisecond);

void BM_LongRunSlowChainSparse(benchmark::State& state) {
  const symdyn::sparse_chain c = slow_chain(1024);
  for (auto _ : state) benchmark::DoNotOptimize(symdyn::long_run_sparse(c).data());
}
BENCHMARK(BM_LongRunSlowChainSparse)->Unit(benchmark::kMillisecond);

// One of the 10000 iterations of the plain loop: M <- M * PI summed in
// increasing l, then A <- A + M. The plain stationary costs 10000 times this.
void BM_PlainLoopIteration(benchmark::State& state) {
  const auto S = static_cast<std::size_t>(state.range(0));
  PFSA m = random_model(static_cast<unsigned>(S), 4, 1);
  m.gen_PI();
  const PFSA::matrix& P = m.PI;
  PFSA::matrix M(S, std::vector<double>(S, 0.0)), A = M, next = M;
  for (std::size_t i = 0; i < S; ++i) M[i][i] = A[i][i] = 1.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < S; ++i)
      for (std::size_t j = 0; j < S; ++j) {
        double v = 0.0;
        for (std::size_t l = 0; l < S; ++l) v += M[i][l] * P[l][j];
        next[i][j] = v;
      }
    M.swap(next);
    for (std::size_t i = 0; i < S; ++i)
      for (std::size_t j = 0; j < S; ++j) A[i][j] += M[i][j];
    benchmark::DoNotOptimize(A[0].data());
  }
}
BENCHMARK(BM_PlainLoopIteration)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_GenData(benchmark::State& state) {
  PFSA m = random_model(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)), 2);
  symdyn::gsl_generator gen(3);
  const unsigned long n = 1000000;
  for (auto _ : state) {
    Symbolic_string_ s = m.gen_data(n, gen);
    benchmark::DoNotOptimize(s.sequence.data());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * n));
}
BENCHMARK(BM_GenData)->Args({4, 2})->Args({4, 4})->Args({16, 8})->Args({64, 32})->Unit(benchmark::kMillisecond);

// Floor of gen_data: the same number of uniforms from the same kind of
// generator, summed so nothing is optimised away.
void BM_UniformFloor(benchmark::State& state) {
  symdyn::gsl_generator gen(3);
  gsl_rng* r = gen.get();
  const unsigned long n = 1000000;
  for (auto _ : state) {
    double sum = 0.0;
    for (unsigned long i = 0; i < n; ++i) sum += gsl_rng_uniform(r);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations() * n));
}
BENCHMARK(BM_UniformFloor)->Unit(benchmark::kMillisecond);

// Products of two models with range(0) states and 4 symbols each; items are
// entries of the product's transition table, so a flat items rate over
// sizes means time linear in the table.
template <typename Op>
void product_bench(benchmark::State& state, Op op, unsigned symbols_in_result) {
  const auto n = static_cast<unsigned>(state.range(0));
  const PFSA A = random_model(n, 4, 4), B = random_model(n, 4, 5);
  for (auto _ : state) {
    std::unique_ptr<PFSA> r = op(A, B);
    benchmark::DoNotOptimize(r.get());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations()) * n * n * symbols_in_result);
}

void BM_ParallelProduct(benchmark::State& state) {
  product_bench(state, [](const PFSA& a, const PFSA& b) { return a | b; }, 16);
}
BENCHMARK(BM_ParallelProduct)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SynchronousCore(benchmark::State& state) {
  product_bench(state, [](const PFSA& a, const PFSA& b) { return a || b; }, 4);
}
BENCHMARK(BM_SynchronousCore)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Combination(benchmark::State& state) {
  product_bench(state, [](const PFSA& a, const PFSA& b) { return a + b; }, 4);
}
BENCHMARK(BM_Combination)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// The projection is dominated by the stationary distribution of the
// synchronous product (dense, range(0)^2 states).
void BM_Projection(benchmark::State& state) {
  product_bench(state, [](const PFSA& a, const PFSA& b) { return a >> b; }, 4);
}
BENCHMARK(BM_Projection)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_Core(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  PFSA m = random_model(n, 4, 6);
  for (auto _ : state) {
    std::unique_ptr<PFSA> r = ~m;
    benchmark::DoNotOptimize(r.get());
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations()) * n * 4);
}
BENCHMARK(BM_Core)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// Floor: building a model's two tables with range(0) states and range(1)
// symbols, which every operator's result needs.
void BM_TableFloor(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0)), k = static_cast<unsigned>(state.range(1));
  for (auto _ : state) {
    PFSA::prob_table pit;
    PFSA::trans_table aut;
    for (unsigned i = 0; i < n; ++i) {
      pit.emplace_hint(pit.end(), static_cast<int>(i), std::vector<double>(k, 1.0 / k));
      auto& row = aut.emplace_hint(aut.end(), static_cast<int>(i), std::map<symbol, int>())->second;
      for (unsigned s = 0; s < k; ++s) row.emplace_hint(row.end(), symbol(s), static_cast<int>(s % n));
    }
    benchmark::DoNotOptimize(&aut);
    benchmark::DoNotOptimize(&pit);
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations()) * n * k);
}
BENCHMARK(BM_TableFloor)->Args({4096, 16})->Args({1024, 4})->Args({4096, 4})->Args({16384, 4})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
