// Small models shared by the model, dynamics and chain-text tests.
#pragma once

#include <map>
#include <vector>

#include "pfsa/pfsa.hpp"

namespace pfsa_test {

using prob_table = PFSA::prob_table;
using trans_table = PFSA::trans_table;

// Transition rows from plain successor lists: row i, symbol s -> rows[i][s].
inline trans_table transitions(const std::vector<std::vector<int>>& rows) {
  trans_table aut;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = aut[static_cast<int>(i)];  // an empty list still makes a row
    for (std::size_t s = 0; s < rows[i].size(); ++s) row[symbol(static_cast<std::uint32_t>(s))] = rows[i][s];
  }
  return aut;
}

inline prob_table probabilities(const std::vector<std::vector<double>>& rows) {
  prob_table pit;
  for (std::size_t i = 0; i < rows.size(); ++i) pit[static_cast<int>(i)] = rows[i];
  return pit;
}

inline std::vector<symbol> symbols(const std::vector<std::uint32_t>& values) {
  return std::vector<symbol>(values.begin(), values.end());
}

// A model with the given tables and no sample walk (start state 0).
inline PFSA quiet_model(const std::vector<std::vector<double>>& pit, const std::vector<std::vector<int>>& aut) {
  return PFSA(probabilities(pit), transitions(aut), 0, 0);
}

}  // namespace pfsa_test
