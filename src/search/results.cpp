// Candidate naming, ranking and the matrix text.
#include "search/results.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quantizer/partition_recipe.hpp"

namespace symdyn::search {

unsigned candidate_collection::add(double ratio) {
  // Ids must run from 0 without gaps: search_candidates uses them as indices into its list of
  // candidates.
  const unsigned id = next_id++;
  ratios[id] = ratio;
  return id;
}

std::vector<unsigned> rank_candidates(const std::map<unsigned, double>& ratios) {
  std::vector<std::pair<unsigned, double>> order(ratios.begin(), ratios.end());
  // The map yields ascending ids, and the stable sort keeps that order among ties.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    // NaN compares false with every number, so a bare < would break the strict weak ordering the
    // sort requires; ratios 0.5, NaN, 0.2 come out as 0.2, 0.5, NaN.
    const bool a_defined = !std::isnan(a.second);
    const bool b_defined = !std::isnan(b.second);
    if (a_defined != b_defined) return a_defined;
    return a_defined && a.second < b.second;
  });
  std::vector<unsigned> ids;
  ids.reserve(order.size());
  for (const auto& entry : order) ids.push_back(entry.first);
  return ids;
}

void write_matrix(std::ostream& out, const distance_matrix& dist) {
  for (const auto& row : dist) {
    bool first = true;
    for (const auto& cell : row.second) {
      // The space goes before each later cell, so no line ends in one.
      if (!first) out << ' ';
      out << cell.second;
      first = false;
    }
    out << '\n';
  }
}

}  // namespace symdyn::search
