// The names of the result files the tool writes into a dataset directory, as
// the result-file safety trusts and removes them.
#pragma once

#include "safe_files/commit_journal.hpp"

namespace symdyn::quantize_tool {

// `valid_parameter`, `report.html`, and the matrix files
// "<candidate name>_<suffix>" of every candidate name (a name that reads as a
// partition name); a list file names its candidates one a line.
const safe_files::result_names& result_files();

}  // namespace symdyn::quantize_tool
