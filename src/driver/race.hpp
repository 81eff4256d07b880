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

#include "quantizer/scoring.hpp"

namespace symdyn::quantize {

class progress_display;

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

// One candidate in the race: its scoring sample, kept as symbols of one byte
// each (an alphabet has at most 128 symbols) until it is dropped or done, and
// what its scored rows gave.
struct race_entry {
  std::vector<std::vector<std::uint8_t>> symbols;  // the sampled sequences
  std::vector<std::int32_t> labels;                // one per sampled sequence
  std::uint32_t alphabet = 0;
  std::optional<std::uint64_t> seed;  // the pair seed of the sample
  std::string name;                   // for the verbose lines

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

// The bounds of one candidate's ratio from the rows it has scored.
struct ratio_bounds {
  double estimate = 0;
  double low = 0;
  double high = 0;
};

// The ratio sae / discr estimated from the label sums of the scored rows
// `rows` of a sample with `labels`, and its two-sided confidence interval at
// `confidence`: the combined ratio estimator of survey sampling (Cochran) for
// rows drawn without replacement within each label, with the
// finite-population correction and a Student t quantile; the rows taken as
// one group while some label has fewer than two scored rows. Every row scored
// gives the exact ratio (an interval of width 0); fewer than two rows, or no
// positive different-label sum, give (-inf, +inf).
ratio_bounds bound_ratio(const std::vector<double>& row_sums, const std::vector<std::int32_t>& labels,
                         const std::vector<std::size_t>& rows, double confidence);

// The order in which the race scores the rows of a sample with `labels`:
// label by label in turn, each label's rows in a random order drawn from
// `seed`, so that every prefix holds every label in about its share.
std::vector<std::size_t> race_order(const std::vector<std::int32_t>& labels, unsigned seed);

// Rows scored after each round of a sample of n rows: a first block of
// max(8, n / 16) rows (at most n), then half as many again each round (8, 12,
// 18, 27, ...), until all n. Each round can rule candidates out, so the
// steps are small enough that a candidate leaves soon after its bound allows
// it; the rounds are few (about log n / log 1.5) and each costs only its pairs.
std::size_t race_rows_after(std::size_t round, std::size_t n);

// Races the entries for the best `best` places (best >= 1): rounds of growing
// row blocks for every entry still in the race, dropping after each round
// every entry not yet scored on every row whose lower bound lies above the
// best-th smallest upper bound.
// The survivors end with every row scored: their sae and discr are then added
// in row order and equal those of scoring the whole sample at once, bit for
// bit; their matrices are complete when `keep_matrices`. Dropped entries keep
// their estimate and bounds and release their symbols and matrices. Notices
// go to `out` when `verbose`.
void run_race(std::vector<race_entry>& entries, std::size_t best, double confidence, bool keep_matrices,
              std::uint32_t depth, std::uint32_t repeats, const row_scorer& scorer, bool verbose, std::ostream& out,
              progress_display* progress);

}  // namespace symdyn::quantize
