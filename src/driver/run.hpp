// The symdyn-quantize run: command line, search plan, combination loop,
// ranking and result files, callable in-process.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/results.hpp"
#include "driver/settings.hpp"

namespace symdyn::quantize {

// Input the tool refuses; the message says what is wrong, and the tool's
// guard prints it after the tool's name.
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three preparation lists of the search plan.
struct search_plan {
  std::vector<bool> pruning;
  std::vector<std::uint32_t> differencing;
  std::vector<bool> normalization;
};

// Pruning false then true, differencing 0 then 1, normalization false then
// true, unless the settings fix one (any nonzero differencing means one pass).
search_plan make_plan(const settings& s);

// Refuses settings the search cannot run with (missing type or directory,
// a percentage outside [0, 1], alphabet sizes below 2 or in the wrong order).
void check_settings(const settings& s);

// One valid candidate of a search, as ranked: its name, cut points, scores
// and, when kept, the distance matrix of its scoring sample.
struct ranked_candidate {
  std::string name;
  std::vector<double> cuts;
  double sae = 0;
  double discr = 0;
  double ratio = 0;
  distance_matrix matrix;
};

// Runs every combination of the plan on `series` and `labels` (already
// loaded; `s.type` chooses the scoring sample, `s.directory` is not read) and
// returns the valid candidates, smallest ratio first. Matrices are kept only
// when `keep_matrices`. Notices go to `out`. The settings are not checked.
std::vector<ranked_candidate> search_candidates(const settings& s, const std::vector<std::vector<double>>& series,
                                                const std::vector<std::int32_t>& labels, bool keep_matrices,
                                                std::ostream& out);

// Loads the dataset, runs every combination, ranks the candidates and writes
// `valid_parameter` (and the matrix files when asked). Notices go to `out`.
// Throws input_error for a dataset it refuses, before any file is written.
void run_search(settings s, std::ostream& out);

// The whole tool: parses the command line and runs the search under one
// guard. Returns the exit status: 0 after a run or the help text, 1 when a
// std::exception ends the run ("symdyn-quantize: ", its message and a
// newline go to `err`).
int quantize_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace symdyn::quantize
