// The strongly connected components of an automaton given as a flat
// transition table (next[state * symbols + symbol], -1 for no transition).
#pragma once

#include <cstddef>
#include <vector>

namespace symdyn {

// The component number of every state, by Tarjan's algorithm as Boost
// Graph's strong_components runs it: depth-first from state 0, then from each
// unvisited state in increasing order, out-edges in symbol order; components
// are numbered 0, 1, ... in the order in which they are completed. `count`
// receives the number of components.
std::vector<int> strong_component_numbers(const std::vector<int>& next, std::size_t states, unsigned symbols,
                                          int& count);

}  // namespace symdyn
