// The bin index: the symbol of a real value under an ascending list of cuts.
#pragma once

#include <cstdint>
#include <vector>

#include "symbolic/symbol.hpp"

// 0 when there are no cuts or x is below the first; otherwise the first j >= 1
// with x < cuts[j]; otherwise the number of cuts. A value equal to a cut
// belongs to the bin above it.
inline symbol bin_index(double x, const std::vector<double>& cuts) {
  if (cuts.empty() || x < cuts[0]) return 0;
  for (std::size_t j = 1; j < cuts.size(); ++j) {
    if (x < cuts[j]) return static_cast<std::uint32_t>(j);
  }
  return static_cast<std::uint32_t>(cuts.size());
}
