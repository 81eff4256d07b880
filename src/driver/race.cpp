// The race of the candidates: rounds of growing row blocks and the drop rule
// (the bounds come from race_statistics).
#include "driver/race.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <tuple>

#include "driver/progress.hpp"

namespace symdyn::quantize {

namespace {

// Scores candidates in rounds over growing blocks of their rows and drops those whose ratio is
// bounded away from the best ones. run_race keeps the indices of the entries still racing in
// alive; each round scores new rows through the row scorer, stores their sums by row index,
// computes bounds from the rows scored so far and shrinks alive. Entries that last to the end get
// exact figures from their complete sums. The caller must fill each entry's sample and order
// beforehand, with rows_scored at 0; closing_line words the returned summary.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A dropped entry keeps no distances; a survivor's rows become its matrix
// (on the process that writes; elsewhere the rows stay empty).
void release(race_entry& e) {
  // Frees the symbols alone; the labels, alphabet and seed stay in the sample.
  e.sample.symbols = {};
  // The first row stands for the rest: it is empty on a process that received no distances, and
  // then no matrix is built.
  if (!e.dropped && !e.matrix_rows.empty() && !e.matrix_rows.front().empty()) {
    for (auto& row : e.matrix_rows) {
      e.matrix.insert(e.matrix.end(), row.begin(), row.end());
      // Each row is freed as soon as it is copied, so the rows and the joined matrix are not both
      // held in full.
      row = {};
    }
  }
  e.matrix_rows = {};
}

}  // namespace

void score_rows_here(const pair_work& work, const std::vector<std::size_t>& rows, bool keep, std::vector<double>& sums,
                     std::vector<double>& distances) {
  const std::size_t n = work.sequences.size();
  // Distances lie in list order, n per listed row. With rows {7, 2} and n = 10, row 2 fills values
  // 10 to 19 and its sums go to sums[2] and sums[3].
  std::vector<double> values(rows.size() * n);
  pair_distance_rows(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, rows, values.data());
  sums.resize(2 * rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The labels are looked up by the real row index, the distances by the position r in the list.
    const auto two = row_label_sums(work.labels, rows[r], rows[r] + 1, values.data() + r * n);
    sums[2 * r] = two[0];
    sums[2 * r + 1] = two[1];
  }
  if (keep) {
    distances = std::move(values);
  } else {
    // Left empty as a signal: run_race stores distances only when this vector holds some.
    distances.clear();
  }
}

race_summary run_race(std::vector<race_entry>& entries, const race_settings& settings, const race_scoring& scoring,
                      const scoring_notices& notices) {
  // The conditional yields a temporary function object, which the const reference keeps alive
  // until run_race returns.
  const row_scorer& score = scoring.scorer ? scoring.scorer : row_scorer(score_rows_here);
  const bool keep_matrices = settings.keep_matrices;
  // Every test the race can make shares the family-wise level.
  race_summary summary;
  summary.candidates = entries.size();
  summary.family_confidence = settings.confidence;
  // The count must be complete before the next line, since the level of each single test depends
  // on the total over the entries.
  for (const race_entry& entry : entries) summary.tests_possible += race_tests(entry.sample.labels.size());
  summary.test_confidence = race_test_confidence(settings.confidence, summary.tests_possible);
  const double confidence = summary.test_confidence;
  const bool verbose = notices.verbose && notices.out != nullptr;
  std::ostream* const shown = notices.out;
  progress_display* const progress = notices.progress;
  std::vector<std::size_t> alive(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    alive[e] = e;
    race_entry& entry = entries[e];
    const std::size_t n = entry.sample.labels.size();
    // Two slots per row, addressed by row index and not by scoring order, so rows may be scored in
    // any order.
    entry.row_sums.assign(2 * n, 0.0);
    if (keep_matrices) entry.matrix_rows.assign(n, {});
  }
  // Zero places count as one; otherwise best - 1 below would wrap around.
  const std::size_t best = std::max<std::size_t>(settings.best, 1);
  std::uint64_t pairs_scored = 0, pairs_all = 0;
  for (const race_entry& entry : entries)
    pairs_all += static_cast<std::uint64_t>(entry.sample.labels.size()) * entry.sample.labels.size();

  // There is no fixed number of rounds. The loop ends at the first round that scores nothing new,
  // so race_rows_after has to keep growing until it reaches n.
  for (std::size_t round = 0;; ++round) {
    bool scored = false;
    if (progress != nullptr) {
      std::uint64_t left = 0;
      for (const std::size_t e : alive) {
        const std::uint64_t n = entries[e].sample.labels.size();
        // Pairs still to score: with n = 100 and 20 rows done, 80 * 100 = 8000.
        left += (n - entries[e].rows_scored) * n;
      }
      progress->race_round(round + 1, alive.size(), entries.size(), left);
    }
    for (const std::size_t e : alive) {
      race_entry& entry = entries[e];
      const std::size_t n = entry.sample.labels.size();
      const std::size_t target = race_rows_after(round, n);
      // An entry already at this round's target, such as one with every row scored, is passed over
      // but stays in the race.
      if (target <= entry.rows_scored) continue;
      // The next slice of order, from rows_scored up to target. order must hold at least target
      // rows, without repeats, or a row would be scored twice and another missed.
      const std::vector<std::size_t> rows(entry.order.begin() + static_cast<std::ptrdiff_t>(entry.rows_scored),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(target));
      const std::vector<word> sequences = sample_words(entry.sample);
      const pair_work work{sequences, entry.sample.labels, entry.sample.alphabet, scoring.depth, scoring.repeats,
                           entry.sample.seed};
      std::vector<double> sums, distances;
      score(work, rows, keep_matrices, sums, distances);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // Moves the sums from list position to row index: for rows {7, 2}, sums[2] and sums[3]
        // land in row_sums[4] and row_sums[5].
        entry.row_sums[2 * rows[r]] = sums[2 * r];
        entry.row_sums[2 * rows[r] + 1] = sums[2 * r + 1];
        if (keep_matrices && !distances.empty()) {
          entry.matrix_rows[rows[r]].assign(distances.begin() + static_cast<std::ptrdiff_t>(r * n),
                                            distances.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
        }
      }
      pairs_scored += static_cast<std::uint64_t>(rows.size()) * n;
      // Keeps the invariant that the first rows_scored rows of order are those with valid sums;
      // the bounds below rely on it.
      entry.rows_scored = target;
      scored = true;
    }
    if (!scored) break;

    // Bounds of every entry still in the race; the best-th smallest upper
    // bound is what a lower bound must exceed to rule an entry out.
    std::vector<ratio_bounds> bounds(alive.size());
    std::vector<double> uppers;
    for (std::size_t a = 0; a < alive.size(); ++a) {
      const race_entry& entry = entries[alive[a]];
      const std::vector<std::size_t> rows(entry.order.begin(),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(entry.rows_scored));
      // bounds runs parallel to alive, so position a means the same entry in both until alive is
      // replaced at the end of the round.
      bounds[a] = bound_ratio(entry.row_sums, entry.sample.labels, rows, confidence);
      // Counted for an entry with rows left even when too few candidates remain for a drop. A
      // fully scored entry has an exact ratio and costs no test.
      if (entry.rows_scored < entry.sample.labels.size()) ++summary.tests_made;
      // An undefined bound (NaN) rules nobody out.
      uppers.push_back(std::isnan(bounds[a].high) ? kInfinity : bounds[a].high);
    }
    std::vector<std::size_t> kept;
    std::vector<std::size_t> dropped;
    // With no more candidates than places nobody can be ruled out, and best - 1 could lie outside
    // uppers.
    if (alive.size() > best) {
      // For best = 2 and upper bounds 0.5, 0.3, 0.9, 0.4 the threshold is 0.4: an unfinished entry
      // with lower bound 0.45 goes, one at exactly 0.4 stays. A threshold of infinity drops
      // nobody.
      std::nth_element(uppers.begin(), uppers.begin() + static_cast<std::ptrdiff_t>(best - 1), uppers.end());
      const double threshold = uppers[best - 1];
      for (std::size_t a = 0; a < alive.size(); ++a) {
        // One scored on every row has its exact ratio: it is ranked, not dropped.
        const race_entry& entry = entries[alive[a]];
        // A NaN lower bound compares false, so that entry is kept.
        if (entry.rows_scored < entry.sample.labels.size() && bounds[a].low > threshold) {
          // dropped holds positions in alive, which also index bounds, whereas kept holds indices
          // into entries.
          dropped.push_back(a);
        } else {
          kept.push_back(alive[a]);
        }
      }
      if (verbose) {
        *shown << "race round " << round + 1 << ": " << alive.size() << " candidates, " << kept.size() << " remain (best "
            << best << " at most " << threshold << ")\n";
      }
    } else {
      kept = alive;
      if (verbose) {
        *shown << "race round " << round + 1 << ": " << alive.size() << " candidates, " << kept.size() << " remain\n";
      }
    }
    for (const std::size_t a : dropped) {
      race_entry& entry = entries[alive[a]];
      entry.dropped = true;
      entry.estimate = bounds[a].estimate;
      entry.low = bounds[a].low;
      entry.high = bounds[a].high;
      // Estimates from the scored rows: the ratio is sae / discr.
      entry.sae = bounds[a].sae;
      entry.discr = bounds[a].discr;
      if (verbose) {
        *shown << "\tdropped\t" << entry.name << "\tratio ~ " << entry.estimate << " in [" << entry.low << ", "
            << entry.high << "] after " << entry.rows_scored << " of " << entry.sample.labels.size() << " rows\n";
      }
      // Comes after dropped is set, because release would otherwise join the partial rows into a
      // matrix.
      release(entry);
    }
    // Replaced only now, since the loop above still looks up dropped positions in the old alive.
    alive = std::move(kept);
  }

  if (verbose) {
    *shown << "race: " << alive.size() << " of " << entries.size() << " candidates scored on every row, " << pairs_scored
        << " of " << pairs_all << " pairs scored\n";
  }
  for (const std::size_t e : alive) {
    race_entry& entry = entries[e];
    // Recomputed from the stored row sums, so the figures do not depend on the order in which the
    // rows were scored.
    std::tie(entry.sae, entry.discr) = means_from_row_sums(entry.row_sums, entry.sample.labels);
    entry.estimate = entry.sae / entry.discr;
    // An exact ratio has no uncertainty, so both bounds collapse onto it.
    entry.low = entry.high = entry.estimate;
    release(entry);
  }
  summary.dropped = entries.size() - alive.size();
  summary.pairs_scored = pairs_scored;
  summary.pairs_all = pairs_all;
  return summary;
}

std::string closing_line(const race_summary& summary) {
  std::ostringstream line;
  line << "race: " << summary.dropped << " of " << summary.candidates
       << " candidates dropped at family-wise confidence " << summary.family_confidence << " (Bonferroni over "
       << summary.tests_possible << " possible tests, each at " << std::setprecision(10) << summary.test_confidence
       << "; " << summary.tests_made << " made)";
  return line.str();
}

}  // namespace symdyn::quantize
