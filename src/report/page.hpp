// The report page of one symdyn-quantize run: one self-contained HTML file
// with the run, the ranked candidates and pictures of the best ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quantizer/ratio_basis.hpp"
#include "report/pictures.hpp"

namespace symdyn::report {

// Table rows shown at most; the rest are counted below the table.
constexpr std::size_t max_table_rows = 200;
// Cut points listed per row at most (the name holds them all).
constexpr std::size_t max_cuts_listed = 12;

// One ranked candidate as a row of the table.
struct candidate_row {
  unsigned id = 0;
  std::string name;
  std::string preparation;  // in words
  std::vector<double> cuts;
  double sae = 0;
  double discr = 0;
  double ratio = 0;
  bool written = false;  // listed in valid_parameter
  ratio_basis basis;     // exact, or what a race or an estimate scored
};

// One of the best candidates, drawn: its place in the ranking, which of the
// report's prepared datasets it used, its scoring sample and its matrix.
struct shown_candidate {
  std::size_t rank = 0;
  std::size_t prepared = 0;
  sample_rows sample;
  distance_matrix matrix;
};

// Everything the page shows. Texts are plain; the page escapes them.
struct report_data {
  std::string dataset;  // the dataset directory
  std::string kind;     // the dataset kind in words
  std::size_t series_count = 0;
  std::size_t label_count = 0;                               // distinct labels
  std::vector<std::pair<std::string, std::string>> options;  // option, value
  std::string seed;
  double seconds = 0;                 // run time
  std::vector<candidate_row> rows;    // ranked, best first
  std::vector<series_list> prepared;  // whole datasets as prepared
  std::vector<shown_candidate> shown;
};

// The style sheet of the project's pages.
const char* page_style();

// Writes the page: no script, no outside resource (a content security policy
// forbids loading any), every text escaped, every picture inline SVG.
void write_report(std::ostream& out, const report_data& data);

}  // namespace symdyn::report
