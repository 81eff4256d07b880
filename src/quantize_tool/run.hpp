// The symdyn-quantize front: loads and holds the dataset, runs the search
// with the progress line, writes the result files, and the guard that turns
// a failure into one line.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "safe_files/directory_lock.hpp"
#include "search/search.hpp"
#include "search/settings.hpp"

namespace symdyn::quantize_tool {

// What every line the tool prints on failure starts with.
constexpr const char* message_prefix = "symdyn-quantize: ";

// Refuses settings the search cannot run with: a missing type or directory, a
// type other than 0, 1 or 2, then whatever check_search_settings refuses.
void check_settings(const search::settings& s);

// A dataset as loaded and accepted for a search, with the run's hold on its
// directory (released when the last copy goes).
struct loaded_dataset {
  std::vector<std::vector<double>> series;
  std::vector<std::int32_t> labels;
  std::shared_ptr<safe_files::directory_lock> lock;
};

// Checks the settings, ends the directory with '/', takes the directory's
// lock (refused when another run holds it or the directory cannot be
// written), completes or undoes what a killed run left there, checks that
// `valid_parameter` and, when asked for, the report page can take their
// places, and loads the dataset. Throws input_error (or std::runtime_error
// for the directory) for settings or a dataset the search refuses (a file
// fault, no values at all, no pair of series with different labels, a largest
// alphabet size above the number of values). Warnings (a data file listed
// twice) go to `warnings`.
loaded_dataset load_dataset(search::settings& s, std::ostream& warnings = std::cerr);

// Prints the counts line when verbose and writes `valid_parameter` (and the
// matrix files and the report page when asked) for the ranked candidates of
// `data`; `started` is when the run began, for the page. Throws input_error
// for a matrix-file name the directory cannot take, before any file is
// written; the files are staged and renamed into place together.
void write_results(const search::settings& s, const loaded_dataset& data, const std::vector<search::ranked_candidate>& ranked,
                   std::ostream& out, std::chrono::steady_clock::time_point started);

// Loads the dataset, runs every combination, ranks the candidates and writes
// `valid_parameter` (and the matrix files when asked). Notices go to `out`;
// the progress line, when progress_wanted(s.progress, verbose), to `err`,
// ended before the counts line.
// Throws input_error for a dataset it refuses (a file fault, no values at all,
// a largest alphabet size above the number of values) or for a matrix-file
// name the directory cannot take, before any file is written. The result
// files are staged and renamed into place together; a run that fails leaves
// no new result and the earlier run's files untouched.
void run_search(search::settings s, std::ostream& out, std::ostream& err = std::cerr);

// The whole tool: parses the command line and runs the search under one
// guard. Returns the exit status: 0 after a run or the help text, 1 when a
// std::exception ends the run ("symdyn-quantize: ", its message and a
// newline go to `err`).
int quantize_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace symdyn::quantize_tool
