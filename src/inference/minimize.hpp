// The minimization of a candidate: states the counts cannot tell apart are
// merged, the groups split until their transitions agree, and the merged
// automaton cut to its most visited strongly connected part.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "inference/estimation.hpp"
#include "inference/trevane.hpp"

namespace symdyn {

// Merges the states of candidate T (A symbols) that the counts cannot tell
// apart and returns the merged table; `route.to_state` is mapped onto the
// merged states. `emit` holds each state's counts of the symbol it carries,
// `use` its counts of each transition taken. Two states are merged when a
// chi-square test of homogeneity of their emitted counts does not reject at level `alpha`; the
// groups are then split until the states of each group lead, on every symbol
// both took, into one group (the coarsest stable partition). A symbol that
// no member took and one member forbids stays forbidden. States are numbered
// breadth first from the group of state 0.
Trevane::aut_table merge_indistinguishable(const Trevane::aut_table& T, std::uint32_t A, phase_route& route,
                                           const state_counts& emit, const state_counts& use, double alpha);

// The test level of the merging.
inline constexpr double merge_level = 0.001;

// The most visited strongly connected part of `merged` as a candidate table:
// `visits` counts the stream positions read in each merged state and
// `merged_of_lead` maps each lead state to its merged state. Transitions that
// are forbidden in `merged` or leave the part are forbidden in the result.
// `route` is set to walk the lead automaton onto the part (a one-state part
// walks itself).
Trevane::aut_table recurrent_part(Trevane& t, const Trevane::aut_table& merged, const std::vector<std::uint64_t>& visits,
                                  const std::vector<int>& merged_of_lead, phase_route& route);

// Minimization of candidate T under NOISE_AWARE_: the states of the lead
// automaton it was cut from are merged when indistinguishable, and T becomes
// the merged automaton's most visited recurrent part, with `route` mapped onto
// it. A lead state's counts are those of the context it was grown from
// (`Phi`, W symbols wide), a transition counting as taken when the lead
// automaton has it; without contexts, count(to_state, n, use, own) gives the
// counts of a pass in phase.
template <typename Count>
void minimize_candidate(Trevane& t, Trevane::aut_table& T, phase_route& route, std::uint32_t A, std::uint32_t W,
                        Count count) {
  phase_route whole{route.lead, {}, {}, 0, {}};
  const std::size_t n = route.lead.size();
  for (std::size_t q = 0; q < n; ++q) whole.to_state.push_back(static_cast<int>(q));
  state_counts use(n, A);
  state_counts emit(n, W);
  if (route.strings.size() == n) {
    const flat_transitions lead(route.lead, A);
    for (std::size_t f = 0; f < n; ++f) {
      for (const auto& c : t.Phi[route.strings[f]])
        if (c.first.value < W) emit.count[f * W + c.first.value] = c.second;
      // Taken as often as counted when the contexts count the driving
      // symbols themselves; otherwise once when the lead automaton has it.
      for (std::uint32_t x = 0; x < A; ++x)
        use.count[f * A + x] = lead.next(f, x) < 0 ? 0 : (W == A ? std::max<std::uint64_t>(1, emit.count[f * W + x]) : 1);
    }
  } else {
    emit = count(whole.to_state, n, use, route.lead);
  }
  const Trevane::aut_table merged = merge_indistinguishable(route.lead, A, whole, emit, use, merge_level);
  std::vector<std::uint64_t> visits(merged.size(), 0);
  for (std::size_t f = 0; f < n; ++f) {
    const int m = whole.to_state[f];
    if (m < 0) continue;
    for (std::uint32_t x = 0; x < emit.width; ++x) visits[static_cast<std::size_t>(m)] += emit.count[f * emit.width + x];
  }
  T = recurrent_part(t, merged, visits, whole.to_state, route);
}

}  // namespace symdyn
