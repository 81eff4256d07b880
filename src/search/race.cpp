// The race of the candidates: the screening on pairs (run_estimate), rounds
// of growing row blocks and the drop rule (the row bounds come from
// race_statistics).
#include "search/race.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <tuple>


namespace symdyn::search {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A dropped entry keeps no distances; a survivor's rows become its matrix
// (on the process that writes; elsewhere the rows stay empty).
void release(race_entry& e) {
  e.sample.symbols = {};
  if (!e.basis.dropped && !e.matrix_rows.empty() && !e.matrix_rows.front().empty()) {
    for (auto& row : e.matrix_rows) {
      e.matrix.insert(e.matrix.end(), row.begin(), row.end());
      row = {};
    }
  }
  e.matrix_rows = {};
}

}  // namespace

void score_rows_here(const pair_work& work, const std::vector<std::size_t>& rows, bool keep, std::vector<double>& sums,
                     std::vector<double>& distances) {
  const std::size_t n = work.sequences.size();
  std::vector<double> values(rows.size() * n);
  pair_distance_rows(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, rows, values.data());
  sums.resize(2 * rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto two = row_label_sums(work.labels, rows[r], rows[r] + 1, values.data() + r * n);
    sums[2 * r] = two[0];
    sums[2 * r + 1] = two[1];
  }
  if (keep) {
    distances = std::move(values);
  } else {
    distances.clear();
  }
}

race_summary run_race(std::vector<race_entry>& entries, const race_settings& settings, const race_scoring& scoring,
                      const event_sink& events) {
  const row_scorer& score = scoring.scorer ? scoring.scorer : row_scorer(score_rows_here);
  const bool keep_matrices = settings.keep_matrices;
  const std::size_t best = std::max<std::size_t>(settings.best, 1);
  // The error 1 - confidence: the screening's share, the rest for the row
  // tests, each of which gets an equal part of it.
  race_summary summary;
  summary.candidates = entries.size();
  summary.family_confidence = settings.confidence;
  const double error = 1.0 - settings.confidence;
  const double share = std::clamp(settings.screen_share, 0.0, 1.0);
  // Only entries whose cap holds the estimate's first draw (64 pairs of each
  // kind) are screened: one look at fewer pairs would rarely drop anything.
  // Which ones depends on the sample sizes alone, never on a value; with
  // none, the row rounds get the whole error.
  std::vector<std::size_t> screened_ids;
  if (share > 0 && settings.screen_cap > 0) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const auto n = static_cast<double>(entries[e].sample.labels.size());
      if (settings.screen_cap * n * (n + 1) / 2 >= 2.0 * static_cast<double>(estimate_first_draw)) {
        screened_ids.push_back(e);
      }
    }
  }
  const bool screening = !screened_ids.empty();
  summary.screened = screened_ids.size();
  summary.screen_error = screening ? share * error : 0.0;
  const bool row_tests = summary.screen_error < error;
  std::uint64_t distances_scored = 0, distances_all = 0;
  for (const race_entry& entry : entries)
    distances_all += static_cast<std::uint64_t>(entry.sample.labels.size()) * entry.sample.labels.size();

  if (screening) {
    // The screening: every entry's sample lent to the estimate, which draws
    // pairs at precision 0 (never decided by its width) until the entry is
    // ruled out of the best or has drawn its cap.
    std::vector<estimate_entry> screened(screened_ids.size());
    for (std::size_t s = 0; s < screened_ids.size(); ++s) {
      screened[s].sample = std::move(entries[screened_ids[s]].sample);
      screened[s].name = entries[screened_ids[s]].name;
    }
    estimate_settings screen{best, 0.0, 1.0 - summary.screen_error, settings.screen_seed};
    screen.cap = settings.screen_cap;
    screen.growth = settings.screen_growth;
    screen.screening = true;
    const estimate_summary done =
        run_estimate(screened, screen, estimate_scoring{scoring.depth, scoring.repeats, scoring.pairs}, events);
    summary.screen_dropped = done.dropped;
    summary.screen_looks = done.looks;
    summary.screen_distances_scored = done.distances;
    distances_scored += done.distances;
    for (std::size_t s = 0; s < screened_ids.size(); ++s) {
      race_entry& entry = entries[screened_ids[s]];
      estimate_entry& from = screened[s];
      entry.sample = std::move(from.sample);
      entry.basis.pairs_scored = from.pairs_scored();
      entry.basis.pairs_all = from.pairs_all();
      if (from.dropped) {
        // Its estimate rests on its pairs: sae and discr are the two
        // strata's means, the ratio their quotient.
        entry.basis.dropped = true;
        entry.estimate = from.estimate;
        entry.basis.low = from.low;
        entry.basis.high = from.high;
        entry.sae = from.sae;
        entry.discr = from.discr;
        release(entry);
      }
    }
  }

  std::vector<std::size_t> alive;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    race_entry& entry = entries[e];
    if (entry.basis.dropped) continue;
    alive.push_back(e);
    const std::size_t n = entry.sample.labels.size();
    entry.row_sums.assign(2 * n, 0.0);
    if (keep_matrices) entry.matrix_rows.assign(n, {});
  }
  // The row tests share the rest of the error: every test the row rounds
  // can make on the entries they get. The rows are ordered from another
  // seed than the screening's pairs, so whatever the screening kept, each
  // row interval misses with at most its share.
  if (row_tests) {
    for (const std::size_t e : alive) summary.tests_possible += race_tests(entries[e].sample.labels.size());
  }
  summary.test_confidence = race_test_confidence(1.0 - (error - summary.screen_error), summary.tests_possible);
  const double confidence = summary.test_confidence;

  for (std::size_t round = 0;; ++round) {
    bool scored = false;
    if (events) {
      std::uint64_t left = 0;
      for (const std::size_t e : alive) {
        const std::uint64_t n = entries[e].sample.labels.size();
        left += (n - entries[e].basis.rows_scored) * n;
      }
      events(round_started{ranking_stage::race_rows, round + 1, alive.size(), entries.size(), left, 0.0});
    }
    for (const std::size_t e : alive) {
      race_entry& entry = entries[e];
      const std::size_t n = entry.sample.labels.size();
      // Without row tests every row is scored at once.
      const std::size_t target = row_tests ? race_rows_after(round, n) : n;
      if (target <= entry.basis.rows_scored) continue;
      const std::vector<std::size_t> rows(entry.order.begin() + static_cast<std::ptrdiff_t>(entry.basis.rows_scored),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(target));
      const std::vector<word> sequences = sample_words(entry.sample);
      const pair_work work{sequences, entry.sample.labels, entry.sample.alphabet, scoring.depth, scoring.repeats,
                           entry.sample.seed};
      std::vector<double> sums, distances;
      score(work, rows, keep_matrices, sums, distances);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        entry.row_sums[2 * rows[r]] = sums[2 * r];
        entry.row_sums[2 * rows[r] + 1] = sums[2 * r + 1];
        if (keep_matrices && !distances.empty()) {
          entry.matrix_rows[rows[r]].assign(distances.begin() + static_cast<std::ptrdiff_t>(r * n),
                                            distances.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
        }
      }
      distances_scored += static_cast<std::uint64_t>(rows.size()) * n;
      entry.basis.rows_scored = target;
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
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(entry.basis.rows_scored));
      bounds[a] = bound_ratio(entry.row_sums, entry.sample.labels, rows, confidence);
      if (entry.basis.rows_scored < entry.sample.labels.size()) ++summary.tests_made;
      // An undefined bound (NaN) rules nobody out.
      uppers.push_back(std::isnan(bounds[a].high) ? kInfinity : bounds[a].high);
    }
    std::vector<std::size_t> kept;
    std::vector<std::size_t> dropped;
    std::optional<double> threshold;
    if (alive.size() > best) {
      std::nth_element(uppers.begin(), uppers.begin() + static_cast<std::ptrdiff_t>(best - 1), uppers.end());
      threshold = uppers[best - 1];
      for (std::size_t a = 0; a < alive.size(); ++a) {
        // One scored on every row has its exact ratio: it is ranked, not dropped.
        const race_entry& entry = entries[alive[a]];
        if (entry.basis.rows_scored < entry.sample.labels.size() && bounds[a].low > *threshold) {
          dropped.push_back(a);
        } else {
          kept.push_back(alive[a]);
        }
      }
    } else {
      kept = alive;
    }
    if (events) {
      events(round_ended{ranking_stage::race_rows, round + 1, alive.size(), dropped.size(), 0, 0, best, threshold, 0.0});
    }
    for (const std::size_t a : dropped) {
      race_entry& entry = entries[alive[a]];
      entry.basis.dropped = true;
      entry.estimate = bounds[a].estimate;
      entry.basis.low = bounds[a].low;
      entry.basis.high = bounds[a].high;
      // Estimates from the scored rows: the ratio is sae / discr.
      entry.sae = bounds[a].sae;
      entry.discr = bounds[a].discr;
      if (events) {
        events(candidate_dropped{ranking_stage::race_rows, entry.name, entry.estimate, entry.basis.low, entry.basis.high,
                                 entry.basis.rows_scored, entry.sample.labels.size()});
      }
      release(entry);
    }
    alive = std::move(kept);
  }

  for (const std::size_t e : alive) {
    race_entry& entry = entries[e];
    std::tie(entry.sae, entry.discr) = means_from_row_sums(entry.row_sums, entry.sample.labels);
    entry.estimate = entry.sae / entry.discr;
    entry.basis.low = entry.basis.high = entry.estimate;
    release(entry);
  }
  summary.dropped = entries.size() - alive.size();
  summary.distances_scored = distances_scored;
  summary.distances_all = distances_all;
  return summary;
}

std::string closing_line(const race_summary& summary) {
  std::ostringstream line;
  const double error = 1.0 - summary.family_confidence;
  const std::size_t left = summary.candidates - summary.dropped;
  line << "race: " << summary.dropped << " of " << summary.candidates
       << " candidates dropped at family-wise confidence " << summary.family_confidence;
  if (summary.screen_error > 0) {
    if (summary.screen_error >= error) {
      line << ", all of it";
    } else {
      line << ", error " << summary.screen_error;
    }
    line << " spent on the screening of pairs (" << summary.screen_dropped << " dropped; look k of each of the "
         << summary.screened << " candidates screened at 1 - " << summary.screen_error << " / (" << summary.screened
         << " k (k + 1)); " << summary.screen_looks << " looks made)";
  }
  if (summary.tests_possible > 0) {
    if (summary.screen_error > 0) {
      line << "; rows: " << summary.dropped - summary.screen_dropped << " dropped, Bonferroni over "
           << summary.tests_possible << " possible tests sharing " << error - summary.screen_error << ", each at ";
    } else {
      line << " (Bonferroni over " << summary.tests_possible << " possible tests, each at ";
    }
    line << std::setprecision(10) << summary.test_confidence << "; " << summary.tests_made << " made"
         << (summary.screen_error > 0 ? "" : "; no candidate screened on pairs)");
  } else {
    line << "; the other " << left << " scored on every row, no row test";
  }
  return line.str();
}

}  // namespace symdyn::search
