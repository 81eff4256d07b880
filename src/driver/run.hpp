// The symdyn-quantize run: command line, search plan, combination loop,
// ranking and result files, callable in-process.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/progress.hpp"
#include "driver/results.hpp"
#include "driver/settings.hpp"

namespace symdyn::quantize {

// Largest alphabet size the tool searches. The level sets alone grow with the
// cube of the largest size (about 2/3 * A^3 levels over the sizes up to A),
// and every level vector is a partition to score, so a size far above what
// any symbolization uses would only exhaust memory and time.
constexpr unsigned max_alphabet_size = 128;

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

// Refuses settings the search cannot run with: a missing type or directory, a
// type other than 0, 1 or 2, a percentage outside [0, 1], an epsilon that is
// not a finite number, alphabet sizes below 2, in the wrong order or above
// max_alphabet_size (16 with grouping), an output suffix holding '/'.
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
// when `keep_matrices`. Notices go to `out`; `progress`, when given, is told
// which combination runs. The settings are not checked.
std::vector<ranked_candidate> search_candidates(const settings& s, const std::vector<std::vector<double>>& series,
                                                const std::vector<std::int32_t>& labels, bool keep_matrices,
                                                std::ostream& out, progress_display* progress = nullptr);

// Loads the dataset, runs every combination, ranks the candidates and writes
// `valid_parameter` (and the matrix files when asked). Notices go to `out`;
// the progress line, when progress_wanted(s.progress, verbose), to `err`,
// ended before the counts line.
// Throws input_error for a dataset it refuses (a file fault, no values at all,
// a largest alphabet size above the number of values) or for a matrix-file
// name the directory cannot take, before any file is written. The result
// files are staged and renamed into place together; a run that fails leaves
// no new result and the earlier run's files untouched.
void run_search(settings s, std::ostream& out, std::ostream& err = std::cerr);

// The whole tool: parses the command line and runs the search under one
// guard. Returns the exit status: 0 after a run or the help text, 1 when a
// std::exception ends the run ("symdyn-quantize: ", its message and a
// newline go to `err`).
int quantize_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace symdyn::quantize
