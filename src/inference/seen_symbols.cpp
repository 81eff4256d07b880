// Narrowing streams to the symbols they show and widening a model back.
#include "inference/seen_symbols.hpp"

#include <algorithm>

#include "util/rng.hpp"

namespace symdyn {

std::vector<symbol> seen_symbols::codes(const std::vector<symbol>& s) const {
  std::vector<symbol> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The binary search relies on `symbols` being sorted and free of repeats: with {3, 7, 20}, the
    // value 7 gets code 1.
    const auto at = std::lower_bound(symbols.begin(), symbols.end(), s[i].value);
    out[i] = symbol(static_cast<std::uint32_t>(at - symbols.begin()));
  }
  return out;
}

seen_symbols symbols_of(const std::vector<const std::vector<symbol>*>& streams) {
  seen_symbols seen;
  for (const auto* s : streams)
    for (const symbol x : *s) seen.symbols.push_back(x.value);
  // Sorting has to come first, since std::unique drops only adjacent repeats: 7, 3, 7 becomes 3,
  // 7, 7 and then 3, 7.
  std::sort(seen.symbols.begin(), seen.symbols.end());
  seen.symbols.erase(std::unique(seen.symbols.begin(), seen.symbols.end()), seen.symbols.end());
  return seen;
}

PFSA widen_model(const PFSA& coded, const seen_symbols& driving, std::uint32_t driving_alphabet,
                 const seen_symbols& emitted, std::uint32_t emitted_alphabet) {
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (const auto& row : coded.pit) {
    std::vector<double>& wide = pit[row.first];
    // The row gets its full width before the indexed writes below, so every emitted symbol must be
    // less than `emitted_alphabet`.
    wide.assign(emitted_alphabet, 0.0);
    for (std::size_t c = 0; c < row.second.size() && c < emitted.symbols.size(); ++c)
      wide[emitted.symbols[c]] = row.second[c];
  }
  for (const auto& row : coded.aut) {
    auto& wide = aut[row.first];
    // Forbid everything first, then let the coded cells overwrite. State numbers are unchanged by
    // widening, so targets, including -1, are copied as they are.
    for (std::uint32_t x = 0; x < driving_alphabet; ++x) wide[symbol(x)] = -1;
    for (const auto& cell : row.second)
      if (cell.first.value < driving.symbols.size()) wide[symbol(driving.symbols[cell.first.value])] = cell.second;
  }
  // Without transition rows the result is the empty model, even if `pit` has rows.
  if (aut.empty()) return PFSA();
  // No walk is drawn, so the generator's seed does not matter.
  gsl_generator gen(1);
  return PFSA(std::move(pit), std::move(aut), 0, 0UL, gen);
}

}  // namespace symdyn
