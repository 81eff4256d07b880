// The long-run state distributions of a model's chain, in one place: the
// averaged powers that gen_Stationary documents, and the long-run
// distribution from the uniform start that scoring and the entropy rate use.
#pragma once

#include <cstddef>
#include <vector>

namespace symdyn {

// A chain over states 0..S-1 stored by rows of (successor, probability): a
// model's state has at most one entry per symbol, so the rows are short and
// the chain takes O(S K) memory however many states it has.
struct sparse_chain {
  std::size_t states = 0;
  std::vector<std::size_t> row_begin;  // S + 1 offsets into `to` and `p`
  std::vector<std::size_t> to;
  std::vector<double> p;
};

// Returns the diagonal of I + P + P^2 + ... + P^n (P flat, row-major,
// S x S), normalised to sum 1. The sum is built by repeated doubling, about
// 3 log2(n) matrix products instead of n; with `parallel` each product is
// shared out over OpenMP threads by rows. For n = 0 the result is uniform.
// On a reducible chain the diagonal is 0 on transient states and each closed
// class contributes its own stationary distribution with weight 1 (before the
// normalisation), whatever its size or the chance of reaching it.
std::vector<double> cesaro_stationary(const std::vector<double>& P, std::size_t states, unsigned long n, bool parallel);

// The long-run state distribution of `chain` (rows summing to 1) from the
// uniform start: u lim (1/n) sum_{k<n} P^k with u = 1/S everywhere, the
// Cesaro average, so periodic chains have one too. On an irreducible chain
// this is the stationary distribution; on a reducible one transient states
// get 0 and each closed class its stationary distribution weighted by the
// probability of ending in that class from a uniformly drawn state.
// Up to `dense_long_run_states` states, the limit of the lazy chain
// (I + P) / 2, which has the same stationary distributions and no period,
// by squaring its dense matrix until it stops changing (exact to rounding
// however slowly the chain mixes). Above that, an irreducible chain of at
// most `exact_long_run_states` states is solved by elimination (exact to
// rounding, at most about S^3 / 3 operations: 32 ms at 1024 states in the
// benchmark);
// any other by iterating the lazy chain's distribution over the sparse rows
// (no S x S storage) until it changes by less than 1e-14 in sum, at most
// `sparse_long_run_sweeps` times (seconds for a large chain that mixes
// slowly).
std::vector<double> long_run_distribution(const sparse_chain& chain);
constexpr std::size_t dense_long_run_states = 128;
constexpr std::size_t exact_long_run_states = 1024;
constexpr unsigned long sparse_long_run_sweeps = 1000000;

// Whether every state of `chain` leads to every other along transitions of
// positive probability (false for no states).
bool irreducible(const sparse_chain& chain);

// The ways long_run_distribution may take, for tests and benchmarks.
// long_run_exact eliminates on an irreducible chain (S x S doubles) and
// takes the sparse way on any other.
std::vector<double> long_run_dense(const sparse_chain& chain);
std::vector<double> long_run_exact(const sparse_chain& chain);
std::vector<double> long_run_sparse(const sparse_chain& chain);

}  // namespace symdyn
