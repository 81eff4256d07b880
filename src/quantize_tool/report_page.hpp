// The report page of a run, gathered from the settings, the dataset and the
// ranked candidates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/page.hpp"
#include "search/search.hpp"

namespace symdyn::quantize_tool {

// The page's content: run facts, every ranked candidate as a row (the first
// `written` marked as written) and the best `report_candidates` drawn from
// `series` as their preparation leaves them.
report::report_data report_of_run(const search::settings& s, const std::vector<std::vector<double>>& series,
                                  const std::vector<std::int32_t>& labels, const std::vector<search::ranked_candidate>& ranked,
                                  std::size_t written, double seconds);

// The preparation in words, e.g. "band [-0.1, 0.2) removed, differenced once, normalized".
std::string describe(const partition_recipe& p);

}  // namespace symdyn::quantize_tool
