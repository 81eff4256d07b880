// symdyn-quantize --apply: one found partition applied to the series of a
// data file or a dataset directory, one line of symbols per series.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quantizer/partition_recipe.hpp"
#include "search/settings.hpp"

namespace symdyn::quantize_tool {

// The series to symbolize: `s.directory` names a data file (one series per
// line, read as a kind 0 `dataset` file; --type is not used) or a dataset
// directory read as --type says. Throws input_error for a fault in the data.
std::vector<std::vector<double>> apply_series(const search::settings& s);

// Each series's symbols as decimal numbers separated by single spaces, one
// line per series ("\n" after each, an empty line for a series with no
// symbols left).
void write_symbols(std::ostream& out, const std::vector<symdyn::applied_series>& applied);

// The whole --apply run: reads the recipe and the series, writes the symbols
// to `out` or, with --apply-output, to that file (staged: it appears whole or
// not at all). With --verbose 1 every series that did not come out "ok" is
// named on `err` ("series <line>: empty" or "...: not normalizable").
void run_apply(const search::settings& s, std::ostream& out, std::ostream& err);

}  // namespace symdyn::quantize_tool
