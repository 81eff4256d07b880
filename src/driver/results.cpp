// Candidate naming, ranking and the matrix text.
#include "driver/results.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace symdyn::quantize {

namespace {

// "%f" at whatever length the value needs: 7e300 has 301 digits before the
// point, and a fixed buffer would cut them short.
std::string fixed(double x) {
  // The first call writes nothing and returns the length needed, for example 8 for 1.5, printed as
  // "1.500000".
  const int length = std::snprintf(nullptr, 0, "%f", x);
  if (length <= 0) return std::string();
  // One extra character for the terminating null that snprintf writes; pop_back removes it again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", x);
  text.pop_back();
  return text;
}

}  // namespace

// One id keys all three maps, so an id returned by rank_candidates also finds the name and matrix.
unsigned candidate_collection::add(std::string name, double ratio, distance_matrix dist) {
  const unsigned id = next_id++;
  names[id] = std::move(name);
  ratios[id] = ratio;
  matrices[id] = std::move(dist);
  return id;
}

std::string name_prefix(bool pruned, double lower, double upper, unsigned passes, bool normalized) {
  std::string prefix;
  // Gives "R[0.000000 1.500000]D1N1" with pruning and "D1N1" without, where the bounds are
  // ignored.
  if (pruned) prefix = "R[" + fixed(lower) + " " + fixed(upper) + "]";
  return prefix + "D" + std::to_string(passes) + "N" + (normalized ? "1" : "0");
}

std::string candidate_name(const std::string& prefix, const std::vector<double>& cuts) {
  std::string name = prefix + "[";
  // The prefix "D0N0" with cuts -0.5 and 0.5 gives "D0N0[-0.500000 0.500000]"; no cuts give
  // "D0N0[]".
  for (std::size_t i = 0; i < cuts.size(); ++i) name += (i ? " " : "") + fixed(cuts[i]);
  return name + "]";
}

std::vector<unsigned> rank_candidates(const std::map<unsigned, double>& ratios) {
  std::vector<std::pair<unsigned, double>> order(ratios.begin(), ratios.end());
  // The map yields ascending ids and the sort is stable, so equal ratios keep id order. Ratios
  // NaN, 0.5, 0.2, 0.5 for ids 0 to 3 rank as 2, 1, 3, 0.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const bool a_defined = !std::isnan(a.second);
    const bool b_defined = !std::isnan(b.second);
    // NaN goes after every defined ratio. Comparing it with < alone would break the strict
    // ordering the sort requires.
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
      // The space goes before each cell but the first, so no line ends in one.
      if (!first) out << ' ';
      out << cell.second;
      first = false;
    }
    out << '\n';
  }
}

}  // namespace symdyn::quantize
