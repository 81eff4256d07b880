// The structure search by tests: the Markov order of the streams by Pearson's
// chi-square tests of homogeneity at a stated family-wise level, and the
// candidate made from the contexts of that order by merging the states the
// counts cannot tell apart.
#pragma once

#include <cstdint>
#include <vector>

#include "inference/estimation.hpp"
#include "inference/minimize.hpp"
#include "inference/trevane.hpp"

namespace symdyn {

// The family-wise level of the order search: all its tests together reject a
// true order with probability at most this (each runs at this / D).
inline constexpr double order_family_level = 0.001;

// Fewest counts that a cell of an order test expects for its context to
// enter the test (Cochran's rule for chi-square tests).
inline constexpr double min_expected = 5.0;

// Fewest next-symbol counts that a context of the deepest tested order has
// on average: Pearson's statistic is close to its chi-square law
// only when the counts behind it are not sparse.
inline constexpr double order_counts_per_context = 50.0;

// The Markov order that the streams show, and the next-symbol counts of the
// contexts of that order.
struct tested_order {
  unsigned order = 0;
  // False when every test up to the deepest order the counts allow rejected:
  // the streams show memory beyond that order (or none finite).
  bool finite = true;
  // counts[c * W + y]: how often symbol y is emitted after context c, the
  // context's symbols read as a number in base A, the oldest most
  // significant; moves[c * A + x]: how often context symbol x follows it.
  // For a single stream W = A and the two agree.
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> moves;
  std::uint32_t A = 0;
  std::uint32_t W = 0;
};

// Tests order L against order L + 1 for L = 0 ... D - 1 on the symbols below
// A of `streams` (each position counted once, from order D on, so that the
// nested models see the same data): Pearson's statistic of homogeneity
// X = sum (n(a c, y) - e)^2 / e, e = n(a c) n(c, y) / n(c), over the contexts
// c of length L, preceding symbols a and next symbols y, is chi-square with
// sum_c (children a c seen - 1)(symbols seen after c - 1) degrees of freedom
// when order L holds (Pearson's form keeps closer to that law than the
// likelihood-ratio form where counts are few); a context c enters only when
// each of its cells expects min_expected counts. Each test runs at
// family_level / D, so that all of them together reject a true order with
// probability at most `family_level`; the order is
// one more than the deepest L rejected (0 when none is), so that memory which
// shows only several symbols deeper than a passed test is kept. D is the
// largest order whose A^D contexts have order_counts_per_context counts on
// average; when the test at D - 1 rejects, no testable order bounds the
// memory (`finite` false).
tested_order markov_order(const std::vector<const std::vector<symbol>*>& streams, std::uint32_t A,
                          double family_level);

// The same for a cross model: contexts from `contexts` (A symbols), the
// symbol emitted at the same position from `emitted` (W symbols), pairs of
// streams read over their common length.
tested_order markov_order(const std::vector<const std::vector<symbol>*>& contexts,
                          const std::vector<const std::vector<symbol>*>& emitted, std::uint32_t A, std::uint32_t W,
                          double family_level);

// The candidate of the tested order: the automaton whose states are the
// contexts of that order seen in the streams (a context moves on x to its
// last L - 1 symbols followed by x; a context symbol never seen after it is
// forbidden), its rows the emitted counts, minimized as merge_indistinguishable merges states at
// merge_level, and cut to its most visited strongly connected part. `route`
// receives the candidate state of every context (phase_route::order and
// state_of_context; -1 outside the part).
Trevane::aut_table order_candidate(Trevane& t, const tested_order& order, phase_route& route);

// Whether the contexts of the tested order act as the states: the order is
// finite and the merging kept at least three in four of the contexts seen (an
// order-k chain keeps nearly all, 62 of 64 where two pairs of contexts differ
// below the counts' resolution). A source whose states hide behind its
// contexts (noisy period 2: 512 contexts of order 9 merged into about 170
// states) or whose memory no tested order bounds also gets the candidates
// grown over the tolerance grid, and the selection decides.
bool contexts_act_as_states(const tested_order& order, std::size_t states);

// Longest cycle offered as a candidate (periods 2, 3, ... this).
inline constexpr unsigned cycle_candidate_periods = 6;

// The cycle of `period` states over A symbols: state q moves to q + 1 (mod
// period) on every symbol. A source that steps through a cycle and emits
// noisily by its phase (a seasonal or oscillating signal under noise) has
// contexts of every length that leave the phase uncertain, so no context
// order gives its states; the cycle gives them directly, and the selection
// weighs it against the grown candidates by its fit.
Trevane::aut_table cycle_candidate(unsigned period, std::uint32_t A);

// The counting pass of a candidate of a tested order, kept in phase by its
// contexts: the pass reads its first state from the last route.order symbols,
// then follows the candidate's own transitions `own`, counting the symbol read
// in each state, so that the counts (and the likelihood made from them) are
// those of the candidate as the automaton it is. A symbol without a
// transition loses the phase, and the next context regains it; a symbol
// outside the alphabet starts the context afresh.
state_counts count_by_context(const phase_route& route, const flat_transitions& own, std::uint32_t A,
                              const std::vector<const std::vector<symbol>*>& streams);

// The same for a cross model: the state follows `contexts` (own.A symbols),
// the counts are of the symbol of `emitted` (W symbols) at the same position.
state_counts count_by_context(const phase_route& route, const flat_transitions& own, std::uint32_t W,
                              const std::vector<const std::vector<symbol>*>& contexts,
                              const std::vector<const std::vector<symbol>*>& emitted);

}  // namespace symdyn
