// Gathers the report page's content from a finished run.
#include "quantize_tool/report_page.hpp"

#include <optional>
#include <set>
#include <sstream>

#include "report/svg.hpp"

namespace symdyn::quantize_tool {

using search::ranked_candidate;
using search::report_candidates;
using search::settings;

namespace {

// The default branch takes 2 and anything above it; check_settings has refused larger kinds before
// a search gets here.
std::string kind_text(unsigned type) {
  switch (type) {
    case 0:
      return "0: unlabelled (dataset file; every series its own label)";
    case 1:
      return "1: listed files, every series its own label";
    default:
      return "2: listed files with their labels";
  }
}

// boolalpha makes a bool option read "true" or "false" and leaves numbers as they are.
template <typename T>
std::string given(const std::optional<T>& value, const std::string& absent) {
  if (!value) return absent;
  std::ostringstream text;
  text << std::boolalpha << *value;
  return text.str();
}

}  // namespace

// Collects one phrase for each step the recipe uses and joins them with commas. The band is
// written half-open: its lower end belongs to it, its upper end does not.
std::string describe(const partition_recipe& p) {
  std::vector<std::string> steps;
  if (p.band) {
    steps.push_back("band [" + report::number(p.band->first) + ", " + report::number(p.band->second) + ") removed");
  }
  if (p.passes > 0) steps.push_back("differenced once");
  if (p.normalized) steps.push_back("normalized");
  // Besides naming a recipe without steps, this return guarantees that front() below has an
  // element.
  if (steps.empty()) return "raw values";
  std::string text = steps.front();
  for (std::size_t k = 1; k < steps.size(); ++k) text += ", " + steps[k];
  return text;
}

// Expects the candidates in rank order, best first, because position alone decides which rows
// count as written and which candidates are drawn.
report::report_data report_of_run(const settings& s, const std::vector<std::vector<double>>& series,
                                  const std::vector<std::int32_t>& labels, const std::vector<ranked_candidate>& ranked,
                                  std::size_t written, double seconds) {
  report::report_data data;
  data.dataset = s.directory.value_or("");
  data.kind = kind_text(s.type.value_or(0));
  data.series_count = series.size();
  // Counts distinct labels: 1, 1, 2 gives 2.
  data.label_count = std::set<std::int32_t>(labels.begin(), labels.end()).size();
  data.options = {
      {"percentage (-x)", report::number(s.percentage)},
      {"pruned (-r)", given(s.pruned, "both tried")},
      {"detrended (-d)", given(s.detrended, "both tried")},
      {"normalized (-n)", given(s.normalized, "both tried")},
      {"epsilon (-e)", s.epsilon < 0 ? report::number(s.epsilon) + " (no grouping)" : report::number(s.epsilon)},
      {"alphabet sizes (-a, -A)", std::to_string(s.alphabet_low) + " to " + std::to_string(s.alphabet_high)},
      {"best_num (-M)", given(s.best_num, "all")},
      {"output (-o)", s.output.empty() ? std::string("no matrix files") : "suffix _" + s.output},
  };
  data.seed = s.seed ? std::to_string(*s.seed) : "none (clock-seeded draws)";
  data.seconds = seconds;

  for (std::size_t r = 0; r < ranked.size(); ++r) {
    const ranked_candidate& c = ranked[r];
    // Every candidate gets a row in rank order, so a row's index equals its rank, which the drawn
    // entries below use to refer back to it.
    data.rows.push_back({c.id, c.name, describe(c.recipe), c.recipe.cuts, c.sae, c.discr, c.ratio, r < written, c.basis});
  }

  // Candidates of one combination share their prepared series.
  std::vector<std::string> made;  // the name prefixes of the prepared combinations
  for (std::size_t r = 0; r < ranked.size() && r < report_candidates; ++r) {
    const ranked_candidate& c = ranked[r];
    const std::string prefix = recipe_prefix(c.recipe.band, c.recipe.passes, c.recipe.normalized);
    // When the prefix is not found, the index equals the size of the list, which is exactly where
    // the new entry goes.
    const std::size_t index = static_cast<std::size_t>(std::find(made.begin(), made.end(), prefix) - made.begin());
    if (index == made.size()) {
      made.push_back(prefix);
      // Both lists grow together, so one index serves both. If the best three have prefixes P, Q
      // and P, two sets of series are prepared and the candidates point to 0, 1 and 0.
      data.prepared.push_back(prepared_series(series, c.recipe));
    }
    // Refers to the row and the prepared series by index instead of copying them.
    data.shown.push_back({r, index, {c.sample_positions, c.sample_labels}, c.matrix});
  }
  return data;
}

}  // namespace symdyn::quantize_tool
