// Racing the candidates of a search: every candidate is screened on pairs of
// its sample drawn at random, then scored on a few rows; those that a
// confidence bound rules out of the best K are dropped, and only the rest
// are scored on every row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quantizer/ratio_basis.hpp"
#include "quantizer/scoring.hpp"
#include "search/estimate.hpp"
#include "search/events.hpp"
#include "search/race_statistics.hpp"

namespace symdyn::search {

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
  std::string name;  // for the events

  std::vector<double> row_sums;  // two per row, by row index; valid for scored rows
  // Only when kept: the distances of each scored row (n each, empty for a
  // row not scored yet), so a candidate holds only the rows it was scored on;
  // a survivor's rows are joined into `matrix` (n * n by row) at the end.
  std::vector<std::vector<double>> matrix_rows;
  std::vector<double> matrix;
  std::vector<std::size_t> order;  // the rows in the order they are scored
  // Rows of `order` scored so far (basis.rows_scored), the screening's
  // unordered pairs {h, k} drawn of the sample's (those a candidate dropped
  // in the screening rests on), and the ratio's bounds when it was dropped.
  ratio_basis basis;
  double estimate = 0;  // sae / discr: exact when every row is scored, estimated otherwise
  double sae = 0;       // exact (all rows) or estimated from the scored rows
  double discr = 0;
};

// The screening's defaults, chosen by the pairs scored on 100 x 2000 (48
// candidates, -M 10 and -M 3; docs/guide/racing.md): an entry is screened
// on at most 1/16 of its unordered pairs, each round drawing at most twice
// those it has, and the screening and the row rounds spend half of the
// error 1 - confidence each (the screening alone, its survivors scored on
// every row at once, cost more).
constexpr double race_screen_cap = 0.0625;
constexpr double race_screen_growth = 2;
constexpr double race_screen_share = 0.5;

// What the race is run for: the places raced for (at least 1 counts), the
// family-wise confidence level of its drops and whether survivors keep their
// matrices; the screening's cap and growth (estimate_settings) and the share
// of the error 1 - confidence it spends (in [0, 1]; 0: no screening, 1: no
// row tests), and the seed that orders its pairs.
struct race_settings {
  std::size_t best = 1;
  double confidence = 0.999;
  bool keep_matrices = false;
  double screen_cap = race_screen_cap;
  double screen_growth = race_screen_growth;
  double screen_share = race_screen_share;
  std::uint64_t screen_seed = 0;
};

// How the race scores: the norm depth and repetitions of each distance, the
// row scorer (empty: score_rows_here) and the screening's pair scorer
// (empty: score_pairs_here).
struct race_scoring {
  std::uint32_t depth = 0;
  std::uint32_t repeats = 0;
  row_scorer scorer;
  pair_list_scorer pairs;
};

// What a race did: candidates raced and dropped, the family-wise confidence
// of its drops; the screening's share of the error, its drops and looks; the
// row tests it could make and made, each one's level; and the directed pairs
// (distances) it scored, in all and in the screening, out of all n^2 of
// every candidate.
struct race_summary {
  std::size_t candidates = 0;
  std::size_t dropped = 0;
  double family_confidence = 0;
  std::size_t screened = 0;  // candidates screened on pairs
  double screen_error = 0;   // the part of 1 - family_confidence the screening spends
  std::size_t screen_dropped = 0;
  std::uint64_t screen_looks = 0;
  std::uint64_t tests_possible = 0;
  std::uint64_t tests_made = 0;
  double test_confidence = 0;
  std::uint64_t distances_scored = 0;         // directed distances d(h, k)
  std::uint64_t screen_distances_scored = 0;  // of them in the screening
  std::uint64_t distances_all = 0;            // n^2 per candidate
};

// The race's closing line for standard error (one line), e.g.
//   race: 37 of 48 candidates dropped at family-wise confidence 0.999, error
//   0.0005 spent on the screening of pairs (27 dropped; look k of each of
//   the 48 candidates screened at 1 - 0.0005 / (48 k (k + 1)); 150 looks
//   made); rows: 10 dropped, Bonferroni over 147 possible tests sharing
//   0.0005, each at 0.9999965986; 62 made
// ("all of it" and "the other 11 scored on every row, no row test" when the
// screening spends the whole error; only the rows' part without screening).
std::string closing_line(const race_summary& summary);

// Races the entries for the best `settings.best` places. First the
// screening (run_estimate at precision 0, seeded by `screen_seed`) of the
// entries whose cap holds the estimate's first draw (estimate_first_draw
// pairs of each kind; none screened: the row rounds get the whole error): rounds
// of pairs drawn at random, stratified by same and different labels, every
// entry dropped whose lower bound lies above the best-th smallest upper
// bound, until each entry is dropped or has drawn its cap; its looks share
// the error a = screen_share (1 - confidence) (look k of the C entries
// screened at look_confidence(1 - a, C, k)). Then rounds of growing row blocks for every
// entry left, dropping likewise after each round every entry not yet scored
// on every row; every test the row rounds can make (race_tests of each
// entry raced) shares the rest of the error, 1 - confidence - a, at
// race_test_confidence (Bonferroni); with no rest the survivors are scored
// on every row at once. By the union bound, to the first order of the
// bounds, the chance that any interval of the run misses its ratio is at
// most 1 - confidence; when none misses, every dropped entry has `best`
// others with smaller ratios, and the survivors hold the full search's best.
// The survivors end with every row scored: their sae and discr are then added
// in row order and equal those of scoring the whole sample at once, bit for
// bit; their matrices are complete when `keep_matrices`. Dropped entries keep
// their estimate, bounds and the estimated sae and discr whose ratio the
// estimate is (from their pairs when dropped in the screening, from their
// rows otherwise), and release their samples and matrices. Each round's
// start and end and each entry dropped go to `events` (the screening's as
// its stage's); nothing is printed.
race_summary run_race(std::vector<race_entry>& entries, const race_settings& settings, const race_scoring& scoring,
                      const event_sink& events = {});

}  // namespace symdyn::search
