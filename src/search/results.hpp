// The run-wide candidate collection, its ranking and the result files.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace symdyn::search {

using distance_matrix = std::map<unsigned, std::map<unsigned, double>>;

// The ratio of every valid candidate of every combination, under run-wide
// ids from 0 (the names and matrices stay with the candidates themselves).
struct candidate_collection {
  unsigned next_id = 0;
  std::map<unsigned, double> ratios;

  // Stores one candidate's ratio under the next id and returns that id.
  unsigned add(double ratio);
};

// Candidate ids, smallest ratio first. Undefined ratios (NaN) go after every
// defined one, and equal ratios keep ascending id, so the order is fully fixed.
std::vector<unsigned> rank_candidates(const std::map<unsigned, double>& ratios);

// Writes the matrix: one line per row, the row's values in the stream's
// default double format separated by single spaces, "\n" after every line.
void write_matrix(std::ostream& out, const distance_matrix& dist);

}  // namespace symdyn::search
