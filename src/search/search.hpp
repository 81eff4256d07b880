// The search: its plan, the checks of its settings and data, the combination
// loop and the ranking (full, raced or estimated). The tool and Python both
// call it.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quantizer/partition_recipe.hpp"
#include "quantizer/ratio_basis.hpp"
#include "quantizer/scoring.hpp"
#include "search/estimate.hpp"
#include "search/events.hpp"
#include "search/race.hpp"
#include "search/results.hpp"
#include "search/settings.hpp"

namespace symdyn::search {

// Largest alphabet size the tool searches. The level sets alone grow with the
// cube of the largest size (about 2/3 * A^3 levels over the sizes up to A),
// and every level vector is a partition to score, so a size far above what
// any symbolization uses would only exhaust memory and time.
constexpr unsigned max_alphabet_size = 128;

// Candidates the report page draws: the best ones, in rank order. A search
// for a report ranks at least these and keeps their matrices.
constexpr std::size_t report_candidates = 3;

// Input the tool refuses; the message says what is wrong, and the tool's
// guard prints it after the tool's name. `argument` names the setting or
// input at fault in the terms of a caller that passes arguments (Python's
// "alphabet", "percentage", "epsilon", "series", "labels"), empty where none
// fits.
class input_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  input_error(const std::string& argument_, const std::string& what)
      : std::runtime_error(what), argument(argument_) {}
  std::string argument;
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

// The search's own settings, for every caller (the tool, Python): a
// percentage outside [0, 1], an epsilon that is neither -1 nor a positive
// finite number, alphabet sizes below 2, in the wrong order or above
// max_alphabet_size (16 with grouping), an output suffix holding '/', a race
// without a number of places (or with 0), a race confidence outside (0, 1), a
// race with an estimated ranking, a precision that is not a positive number,
// a confidence outside (0, 1). Every value is shown as given. Throws
// input_error with the tool's message, naming the setting in Python's terms.
void check_search_settings(const settings& s);

// The data a search can rank, for every caller: some series with values, a
// pair of series with different labels, at least as many values as the
// largest alphabet size. `source`, when not empty, starts the message (the
// tool's dataset file). Throws input_error with the tool's message.
void check_search_data(const settings& s, const std::vector<std::vector<double>>& series,
                       const std::vector<std::int32_t>& labels, const std::string& source);

// One valid candidate of a search, as ranked: its run-wide id, name, recipe
// (the preparation of its combination and its exact cut points), scores, the
// dataset positions and labels of its scoring sample (one per matrix row)
// and, when kept, its distance matrix.
struct ranked_candidate {
  std::string name;
  symdyn::partition_recipe recipe;
  double sae = 0;
  double discr = 0;
  double ratio = 0;
  distance_matrix matrix;
  unsigned id = 0;
  std::vector<std::uint32_t> sample_positions;
  std::vector<std::int32_t> sample_labels;
  ratio_basis basis;  // exact, or what a race or an estimate scored
};

// How the samples are scored when not all in this process (empty members:
// in this process): a full search's samples, a race's rows and an estimated
// ranking's pairs.
struct sample_scorers {
  pair_scorer samples;
  row_scorer race_rows;
  pair_list_scorer estimate_pairs;
};

// Which candidates keep their distance matrix: the `best` best-ranked ones,
// none for 0 and every one for `all`. Candidates that can no longer be among
// the best are dropped after each combination, so a run holds at most `best`
// matrices beyond those of the combination in progress.
struct matrices_kept {
  static constexpr std::size_t all = static_cast<std::size_t>(-1);
  std::size_t best = 0;
};

// Runs every combination of the plan on `series` and `labels` (already
// loaded; `s.type` chooses the scoring sample, `s.directory` is not read) and
// returns the valid candidates, smallest ratio first. Matrices are kept as
// `keep` says. Notices go to `out`, and with `s.verbose` the lines of the
// events (event_text) too. The settings are not checked. Samples are scored
// as `scorers` say; every event (the combinations, the race's and the
// estimate's rounds and drops) also goes to `events` when given.
// With `s.race`, the candidates of all combinations are raced for the best
// `s.best_num` places (run_race): the survivors come first, ranked as above
// with their exact numbers, then the dropped ones, marked, ranked by their
// estimates. With `s.precision`, every ratio is estimated (run_estimate) and
// the candidates ranked by their estimates, those out of the best last; no
// matrix is kept.
// Lines for standard error once the search is over (the race's closing
// line, the estimated ranking's line) are added to `closing` when given.
std::vector<ranked_candidate> search_candidates(const settings& s, const std::vector<std::vector<double>>& series,
                                                const std::vector<std::int32_t>& labels, matrices_kept keep,
                                                std::ostream& out, const sample_scorers& scorers = {},
                                                const event_sink& events = {},
                                                std::vector<std::string>* closing = nullptr);

// The matrices a run keeps: those of the written candidates with -o, of the
// drawn ones with --report; every way of running the search asks this one
// place.
matrices_kept kept_matrices(const settings& s);

}  // namespace symdyn::search
