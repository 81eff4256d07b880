// Candidates for sources whose state no finite context fixes: the contexts of
// a length L grouped into states by their futures over several symbols, and
// the fixed-order chains, both read by their contexts (phase_route::order).
#pragma once

#include <cstdint>
#include <vector>

#include "inference/estimation.hpp"
#include "inference/trevane.hpp"

namespace symdyn {

// Counts of every word of `length` symbols below A in the streams (a symbol
// outside the alphabet starts the word afresh), by the word's code (its
// symbols as a base-A number, the oldest most significant).
std::vector<std::uint64_t> word_counts(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                       unsigned length);

// The fixed-order chain of order k as a candidate: one state per context of k
// symbols seen with a successor, a context moving on x to its last k - 1
// symbols followed by x (forbidden when never seen), cut to its most visited
// strongly connected part. `route` reads the state from the last k symbols.
Trevane::aut_table chain_candidate(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                   unsigned k, phase_route& route);

// The penalized cost of the fixed-order chain of order k on the streams, from
// the counts alone: minus its log-likelihood (nats) of the symbols from
// position k of each stream on, plus ln N per free probability (the same
// penalty the selection charges, N the number of symbols).
double chain_cost(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A, unsigned k);

// The same for a cross chain: the symbol of `emitted[m]` (W symbols) at each
// position read from the k symbols of `contexts[m]` (A symbols) before it;
// N is the number of common positions. With contexts = emitted and W = A it
// is the chain above.
double chain_cost(const std::vector<const std::vector<symbol>*>& contexts,
                  const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W,
                  unsigned k);

// The costs of the orders 0..deepest at once (one pass over the streams):
// chain_costs(...)[k] == chain_cost(..., k).
std::vector<double> chain_costs(const std::vector<const std::vector<symbol>*>& contexts,
                                const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A,
                                std::uint32_t W, unsigned deepest);

// Orders 0, 1, ... up to the deepest whose A^k contexts hold at least
// min_counts_per_chain_context symbols each on average (and at most
// max_chain_order): the one of least chain_cost.
unsigned best_chain_order(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A);
unsigned best_chain_order(const std::vector<const std::vector<symbol>*>& contexts,
                          const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W);

// A chain's contexts are too few to estimate below this many symbols each on
// average; deeper orders cost more in penalty than they can gain.
inline constexpr double min_counts_per_chain_context = 4.0;
inline constexpr unsigned max_chain_order = 24;

// The candidate of the contexts of `L` symbols grouped into states: each
// context seen is described by the counts of the `F` symbols that follow it
// (multi-step futures tell apart states whose next symbol looks alike).
// Contexts are taken in decreasing count; each joins the group whose futures
// a G-test of homogeneity at level `alpha` cannot tell from its own (the
// closest such group), or starts a group. Every context is then moved to the
// group that explains its futures best, once. A group moves on x to the group
// most of its contexts' successors on x belong to (weighted by how often
// each context is followed by x); a symbol none of its contexts was followed
// by is forbidden. The result is cut to its most visited strongly connected
// part; `route` reads the first state from the last L symbols.
Trevane::aut_table grouped_context_candidate(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                             unsigned L, unsigned F, double alpha, phase_route& route);

// The context lengths tried: the best chain order (`chain_order`, from
// best_chain_order), the deepest length whose A^L contexts hold
// min_counts_per_grouped_context symbols each on average, and the length
// halfway between (each at least 1, each once).
std::vector<unsigned> grouping_lengths(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                                       unsigned chain_order);
inline constexpr double min_counts_per_grouped_context = 20.0;

// Symbols of future that describe a context: as many as keep A^F at most
// max_future_cells cells (4 for two symbols, 3 for three), at least 1. States
// of a hidden-state machine often differ only in what they emit three or four
// symbols on; futures shorter than that lump them together.
unsigned future_depth(std::uint32_t A);
inline constexpr std::uint64_t max_future_cells = 27;

// The level of the test that keeps a context out of a group.
inline constexpr double grouping_level = 0.001;

}  // namespace symdyn
