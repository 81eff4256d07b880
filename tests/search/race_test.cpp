// The race with its screening on pairs: survivors end with the full
// search's exact numbers, dropped entries with one consistent estimate, the
// error split as asked, and the same result on any thread count.
#include "search/race.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace symdyn::search;

// Candidates on 36 series of 3 labels: candidate c follows its label's
// symbol pattern with probability strength(c) and is uniform noise
// otherwise, so strong candidates have small ratios and weak ones about 1.
std::vector<race_entry> make_entries(std::size_t count) {
  const std::size_t n = 36, length = 120;
  std::vector<std::int32_t> labels;
  for (std::size_t i = 0; i < n; ++i) labels.push_back(static_cast<std::int32_t>(i % 3));
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<race_entry> entries(count);
  for (std::size_t c = 0; c < count; ++c) {
    const double strength = 0.9 * static_cast<double>(c % 6) / 5.0;
    drawn_sample& sample = entries[c].sample;
    sample.labels = labels;
    sample.alphabet = 3;
    sample.seed = 100 + c;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::uint8_t> symbols(length);
      for (std::size_t t = 0; t < length; ++t) {
        const auto pattern = static_cast<std::uint8_t>((t * (labels[i] + 1) / 2) % 3);
        symbols[t] = unit(rng) < strength ? pattern : static_cast<std::uint8_t>(rng() % 3);
      }
      sample.symbols.push_back(std::move(symbols));
    }
    entries[c].name = "c" + std::to_string(c);
    entries[c].order = race_order(labels, static_cast<unsigned>(c + 1));
  }
  return entries;
}

struct exact_scores {
  double sae, discr;
  std::vector<double> matrix;
};

// The full search's numbers: every row at once.
exact_scores score_fully(const race_entry& entry) {
  const std::size_t n = entry.sample.labels.size();
  std::vector<std::size_t> rows(n);
  for (std::size_t r = 0; r < n; ++r) rows[r] = r;
  const std::vector<word> sequences = sample_words(entry.sample);
  const pair_work work{sequences, entry.sample.labels, entry.sample.alphabet, 2, 3, entry.sample.seed};
  std::vector<double> sums, matrix;
  score_rows_here(work, rows, true, sums, matrix);
  const auto [sae, discr] = means_from_row_sums(sums, entry.sample.labels);
  return {sae, discr, matrix};
}

struct raced {
  std::vector<race_entry> entries;
  race_summary summary;
  std::string shown;
};

raced race(double share, int threads) {
  raced r{make_entries(18), {}, {}};
  race_settings settings{2, 0.999, true};
  settings.screen_cap = 0.5;
  settings.screen_share = share;
  settings.screen_seed = 5;
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  r.summary = run_race(r.entries, settings, race_scoring{2, 3, {}, {}},
                       [&r](const search_event& event) { r.shown += event_text(event); });
  omp_set_num_threads(before);
  return r;
}

// The exact numbers of the fresh entries and their ratios, sorted too.
struct exact_race {
  std::vector<exact_scores> scores;
  std::vector<double> ratios;
  std::vector<double> sorted;
};

exact_race score_all_fully() {
  exact_race e;
  for (const race_entry& entry : make_entries(18)) {
    e.scores.push_back(score_fully(entry));
    e.ratios.push_back(e.scores.back().sae / e.scores.back().discr);
  }
  e.sorted = e.ratios;
  std::sort(e.sorted.begin(), e.sorted.end());
  return e;
}

// The share of the error the screening spends: all, half, none.
constexpr double shares[] = {1.0, 0.5, 0.0};

// Survivors end bit for bit with the full search's numbers and matrix;
// a dropped entry carries one estimate within its bounds, none of the exact
// best 2 is dropped, and one dropped in the screening rests on its pairs.
TEST(RaceScreening, SurvivorsExactAndDroppedEntriesConsistent) {
  const exact_race exact = score_all_fully();
  for (const double share : shares) {
    SCOPED_TRACE(share);
    const raced one = race(share, 1);
    for (std::size_t e = 0; e < one.entries.size(); ++e) {
      const race_entry& entry = one.entries[e];
      if (!entry.basis.dropped) {
        EXPECT_EQ(entry.sae, exact.scores[e].sae) << e;
        EXPECT_EQ(entry.discr, exact.scores[e].discr) << e;
        EXPECT_EQ(entry.estimate, exact.scores[e].sae / exact.scores[e].discr) << e;
        EXPECT_EQ(entry.matrix, exact.scores[e].matrix) << e;
        continue;
      }
      EXPECT_DOUBLE_EQ(entry.estimate, entry.sae / entry.discr) << e;
      EXPECT_LE(entry.basis.low, entry.estimate) << e;
      EXPECT_GE(entry.basis.high, entry.estimate) << e;
      EXPECT_GT(exact.ratios[e], exact.sorted[1]) << e;
      EXPECT_TRUE(entry.matrix.empty());
      if (entry.basis.rows_scored == 0) {
        EXPECT_GT(entry.basis.pairs_scored, 0U);
        EXPECT_LE(entry.basis.pairs_scored, entry.basis.pairs_all / 2 + 2);  // the cap, give or take a pair per stratum
        EXPECT_EQ(entry.basis.pairs_all, 36U * 37 / 2);
      }
    }
  }
}

// The summary counts the drops and the distances, and splits the error
// between the screening and the row tests as asked; the closing line says so.
TEST(RaceScreening, SummaryAndClosingLineSplitTheErrorAsAsked) {
  for (const double share : shares) {
    SCOPED_TRACE(share);
    const raced one = race(share, 1);
    const race_summary& s = one.summary;
    std::size_t dropped = 0, screened_out = 0;
    std::uint64_t row_tests = 0, pairs_all = 0;
    for (const race_entry& entry : one.entries) {
      pairs_all += 36 * 36;
      if (entry.basis.rows_scored > 0 || !entry.basis.dropped) row_tests += race_tests(36);
      if (entry.basis.dropped) ++dropped;
      if (entry.basis.dropped && entry.basis.rows_scored == 0) ++screened_out;
    }
    EXPECT_EQ(s.candidates, 18U);
    EXPECT_EQ(s.dropped, dropped);
    EXPECT_EQ(s.screen_dropped, screened_out);
    EXPECT_DOUBLE_EQ(s.screen_error, share * 0.001);
    EXPECT_EQ(s.distances_all, pairs_all);
    // The row tests: those the row rounds could make on the entries they
    // got, sharing the rest of the error; none when the screening spends it all.
    EXPECT_EQ(s.tests_possible, share == 1.0 ? 0U : row_tests);
    if (s.tests_possible > 0) {
      EXPECT_DOUBLE_EQ(s.test_confidence, 1 - (1 - share) * 0.001 / static_cast<double>(s.tests_possible));
    }
    EXPECT_LE(s.tests_made, s.tests_possible);
    EXPECT_LE(s.screen_distances_scored, s.distances_scored);
    if (share > 0) {
      EXPECT_GT(screened_out, 0U) << one.shown;
      EXPECT_NE(one.shown.find("race screening round 1: 18 candidates screened"), std::string::npos) << one.shown;
    } else {
      EXPECT_EQ(s.screen_distances_scored, 0U);
      EXPECT_EQ(one.shown.find("race screening round"), std::string::npos) << one.shown;
    }
    const std::string line = closing_line(s);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(
        line.rfind("race: " + std::to_string(dropped) + " of 18 candidates dropped at family-wise confidence 0.999", 0),
        0U)
        << line;
    EXPECT_EQ(line.find("screening") != std::string::npos, share > 0) << line;
    EXPECT_EQ(line.find("Bonferroni") != std::string::npos, share < 1) << line;
    EXPECT_EQ(line.find("error 0.0005 spent on the screening of pairs") != std::string::npos, share == 0.5) << line;
  }
}

// Two threads: the same entries, numbers and lines as one.
TEST(RaceScreening, TwoThreadsRaceAsOne) {
  for (const double share : shares) {
    SCOPED_TRACE(share);
    const raced one = race(share, 1);
    const raced two = race(share, 2);
    EXPECT_EQ(two.shown, one.shown);
    for (std::size_t e = 0; e < one.entries.size(); ++e) {
      EXPECT_EQ(two.entries[e].basis.dropped, one.entries[e].basis.dropped);
      EXPECT_EQ(two.entries[e].sae, one.entries[e].sae);
      EXPECT_EQ(two.entries[e].discr, one.entries[e].discr);
      EXPECT_EQ(two.entries[e].basis.low, one.entries[e].basis.low);
      EXPECT_EQ(two.entries[e].basis.pairs_scored, one.entries[e].basis.pairs_scored);
    }
  }
}

}  // namespace
