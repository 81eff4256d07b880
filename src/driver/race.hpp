// Racing the candidates of a search: every candidate is scored on a few rows
// of its sample, those that a confidence bound rules out of the best K are
// dropped, and only the rest are scored on every row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/progress.hpp"
#include "driver/race_statistics.hpp"
#include "quantizer/scoring.hpp"

namespace symdyn::quantize {

// Scores the listed rows of a sample (each row: the pairs (row, j) for every
// column j). Fills `sums` with the two label sums of each listed row
// (row_label_sums, in list order) on every process, and, when `keep`, fills
// `distances` with the n distances of each listed row (in list order) on the
// process that writes the results.
using row_scorer = std::function<void(const pair_work& work, const std::vector<std::size_t>& rows, bool keep,
                                      std::vector<double>& sums, std::vector<double>& distances)>;

// Every listed row scored by this process.
void score_rows_here(const pair_work& work, const std::vector<std::size_t>& rows, bool keep, std::vector<double>& sums,
                     std::vector<double>& distances);

// One candidate in the race: its scoring sample, kept as drawn until it is
// dropped or done, and what its scored rows gave.
struct race_entry {
  drawn_sample sample;
  std::string name;  // for the verbose lines

  std::vector<double> row_sums;  // two per row, by row index; valid for scored rows
  // Only when kept: the distances of each scored row (n each, empty for a
  // row not scored yet), so a candidate holds only the rows it was scored on;
  // a survivor's rows are joined into `matrix` (n * n by row) at the end.
  std::vector<std::vector<double>> matrix_rows;
  std::vector<double> matrix;
  std::size_t rows_scored = 0;     // rows of `order` scored so far
  std::vector<std::size_t> order;  // the rows in the order they are scored

  bool dropped = false;
  double estimate = 0;  // sae / discr: exact when every row is scored, estimated otherwise
  double low = 0;       // confidence bounds of the ratio when it was dropped
  double high = 0;
  double sae = 0;  // exact (all rows) or estimated from the scored rows
  double discr = 0;
};

// What the race is run for: the places raced for (at least 1 counts), the
// confidence level of its bounds and whether survivors keep their matrices.
struct race_settings {
  std::size_t best = 1;
  double confidence = 0.999;
  bool keep_matrices = false;
};

// How the race scores rows: the norm depth and repetitions of each distance,
// and the row scorer (empty: score_rows_here).
struct race_scoring {
  std::uint32_t depth = 0;
  std::uint32_t repeats = 0;
  row_scorer scorer;
};

// What a race did: candidates raced and dropped, the family-wise confidence
// of its drops, the tests it could make and made, each test's level, and the
// pairs it scored out of all pairs of every candidate.
struct race_summary {
  std::size_t candidates = 0;
  std::size_t dropped = 0;
  double family_confidence = 0;
  std::uint64_t tests_possible = 0;
  std::uint64_t tests_made = 0;
  double test_confidence = 0;
  std::uint64_t pairs_scored = 0;
  std::uint64_t pairs_all = 0;
};

// The race's closing line for standard error:
//   race: 37 of 48 candidates dropped at family-wise confidence 0.999
//   (Bonferroni over 336 possible tests, each at 0.999997024; 120 made)
// (one line).
std::string closing_line(const race_summary& summary);

// Races the entries for the best `settings.best` places: rounds of growing
// row blocks for every entry still in the race, dropping after each round
// every entry not yet scored on every row whose lower bound lies above the
// best-th smallest upper bound. `settings.confidence` is family-wise: every
// test the race can make (race_tests of each entry) is made at
// race_test_confidence of it, so that, to the first order of the bounds, the
// chance that any interval of the run misses its ratio is at most
// 1 - confidence; when none misses, every dropped entry has `best` others
// with smaller ratios, and the survivors hold the full search's best.
// The survivors end with every row scored: their sae and discr are then added
// in row order and equal those of scoring the whole sample at once, bit for
// bit; their matrices are complete when `keep_matrices`. Dropped entries keep
// their estimate, bounds and the estimated sae and discr whose ratio the
// estimate is, and release their samples and matrices.
race_summary run_race(std::vector<race_entry>& entries, const race_settings& settings, const race_scoring& scoring,
              const scoring_notices& notices);

}  // namespace symdyn::quantize
