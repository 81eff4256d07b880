// Strongly connected components through Boost Graph.
#include "pfsa/components.hpp"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/strong_components.hpp>

namespace symdyn {

std::vector<int> strong_component_numbers(const std::vector<int>& next, std::size_t states, unsigned symbols,
                                          int& count) {
  using graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
  // With vecS storage a vertex is its index, so states serve directly as vertices and component
  // can be filled through a plain pointer.
  graph g(states);
  for (std::size_t i = 0; i < states; ++i)
    for (unsigned s = 0; s < symbols; ++s) {
      const int t = next[i * symbols + s];
      // Skipped transitions add no edge, but the state remains a vertex: one without any edges
      // forms a component of its own.
      if (t >= 0 && static_cast<std::size_t>(t) < states) boost::add_edge(i, static_cast<std::size_t>(t), g);
    }
  std::vector<int> component(states);
  count = states == 0 ? 0 : static_cast<int>(boost::strong_components(g, component.data()));
  return component;
}

}  // namespace symdyn
