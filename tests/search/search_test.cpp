// The search as the tool and Python call it: its plan, and the raced and the
// estimated rankings against the full search on the same data.
#include "search/search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "prep/dataset.hpp"

using namespace symdyn::search;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

TEST(Plan, PreparationLists) {
  struct Case {
    const char* name;
    settings s;
    std::vector<bool> pruning;
    std::vector<std::uint32_t> differencing;
    std::vector<bool> normalization;
  };
  settings none;
  settings fixed;
  fixed.pruned = false;
  fixed.detrended = 2;  // any nonzero count means one pass
  fixed.normalized = true;
  settings zero;
  zero.detrended = 0;
  const Case cases[] = {
      {"nothing given", none, {false, true}, {0, 1}, {false, true}},
      {"all given", fixed, {false}, {1}, {true}},
      {"no differencing", zero, {false, true}, {0}, {false, true}},
  };
  for (const auto& c : cases) {
    const auto plan = make_plan(c.s);
    EXPECT_EQ(plan.pruning, c.pruning) << c.name;
    EXPECT_EQ(plan.differencing, c.differencing) << c.name;
    EXPECT_EQ(plan.normalization, c.normalization) << c.name;
  }
}

// The series and labels of a dataset.
struct dataset {
  std::vector<std::vector<double>> series;
  std::vector<std::int32_t> labels;
};

// A small generated dataset for the race: `labels` autoregressive processes
// of `per_label` series of `length` values each, as the tool reads them from
// text: labelled by process (kind 2, a library_list) or every series its own
// label (kind 0, one dataset file).
dataset race_dataset(unsigned kind, int labels, int per_label, int length) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double phi[] = {0.9, 0.3, -0.6, 0.6};
  dataset d;
  for (int l = 0; l < labels; ++l) {
    std::ostringstream text;
    for (int s = 0; s < per_label; ++s) {
      double x = 0;
      for (int t = 0; t < length; ++t) {
        x = phi[l % 4] * x + noise(rng);
        text << x << (t + 1 < length ? " " : "\n");
      }
    }
    std::istringstream in(text.str());
    read_series(in, "p" + std::to_string(l) + ".txt", d.series);
  }
  for (std::size_t i = 0; i < d.series.size(); ++i) {
    d.labels.push_back(kind == 0 ? static_cast<std::int32_t>(i) : static_cast<std::int32_t>(i) / per_label);
  }
  return d;
}

// What a search gives back: the ranked candidates, its verbose lines and its
// closing lines.
struct search_run {
  std::vector<ranked_candidate> ranked;
  std::string out;
  std::vector<std::string> closing;
};

search_run search(const settings& s, const dataset& d, int threads) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  search_run r;
  std::ostringstream out;
  r.ranked = search_candidates(s, d.series, d.labels, kept_matrices(s), out, {}, {}, &r.closing);
  omp_set_num_threads(before);
  r.out = out.str();
  return r;
}

// The settings of a verbose search of `kind` for the best `best` places;
// `set` fixes the rest.
settings verbose_search(unsigned kind, unsigned best, const std::function<void(settings&)>& set) {
  settings s;
  s.type = kind;
  s.verbose = 1;
  s.best_num = best;
  set(s);
  return s;
}

// The names the tool would write (the best -M), in rank order.
std::vector<std::string> written_names(const search_run& r, const settings& s) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < r.ranked.size() && i < *s.best_num; ++i) names.push_back(r.ranked[i].name);
  return names;
}

// Their matrices, in the same order.
std::vector<distance_matrix> written_matrices(const search_run& r, const settings& s) {
  std::vector<distance_matrix> matrices;
  for (std::size_t i = 0; i < r.ranked.size() && i < *s.best_num; ++i) matrices.push_back(r.ranked[i].matrix);
  return matrices;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::vector<std::string> closing_starting(const search_run& r, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : r.closing) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The verbose candidate lines ("id\tname\tsae = ...") of the written names.
std::vector<std::string> written_lines(const search_run& r, const settings& s) {
  std::vector<std::string> found;
  for (const std::string& name : written_names(r, s)) {
    for (const auto& line : lines_starting(r.out, "")) {
      const auto tab = line.find('\t');
      if (tab != std::string::npos && line.compare(tab + 1, name.size() + 7, name + "\tsae = ") == 0) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

TEST(RacedSearch, WritesTheCandidatesOfTheFullSearch) {
  struct Case {
    const char* name;
    unsigned kind;
    int labels, per_label, length;
    unsigned best;
    std::function<void(settings&)> set;
    int threads;
    bool screened;  // samples large enough to be screened on pairs first
  };
  const std::vector<Case> cases = {
      {"kind 2, best 3, 1 thread", 2, 4, 5, 40, 3,
       [](settings& s) {
         s.seed = 7;
         s.pruned = false;
         s.detrended = 0;
       },
       1, false},
      {"kind 2, best 1, 2 threads, sampled", 2, 4, 6, 40, 1,
       [](settings& s) {
         s.seed = 3;
         s.percentage = 0.8;
         s.pruned = false;
         s.normalized = true;
       },
       2, false},
      {"kind 0, best 4, 2 threads", 0, 4, 5, 40, 4,
       [](settings& s) {
         s.seed = 5;
         s.pruned = false;
         s.normalized = false;
       },
       2, false},
      {"kind 0, best 2, 1 thread, one combination", 0, 4, 5, 40, 2,
       [](settings& s) {
         s.seed = 9;
         s.detrended = 1;
         s.normalized = true;
         s.alphabet_high = 4;
       },
       1, false},
      {"kind 2, best 3, 2 threads, screened", 2, 4, 17, 40, 3,
       [](settings& s) {
         s.seed = 2;
         s.pruned = false;
         s.detrended = 0;
         s.normalized = true;
       },
       2, true},
  };
  bool dropped_early = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dataset d = race_dataset(c.kind, c.labels, c.per_label, c.length);
    settings s = verbose_search(c.kind, c.best, c.set);
    s.output = "dist";
    const search_run exhaustive = search(s, d, c.threads);
    s.race = true;
    const search_run race = search(s, d, c.threads);
    // Same names, same matrices, same numbers, same count of candidates.
    EXPECT_EQ(written_names(race, s), written_names(exhaustive, s));
    EXPECT_EQ(written_matrices(race, s), written_matrices(exhaustive, s));
    EXPECT_EQ(written_lines(race, s), written_lines(exhaustive, s));
    EXPECT_FALSE(written_lines(race, s).empty());
    EXPECT_EQ(race.ranked.size(), exhaustive.ranked.size());
    // A dropped candidate is never written.
    const auto written = written_names(race, s);
    for (const auto& line : lines_starting(race.out, "\tdropped\t")) {
      const std::string name = line.substr(9, line.find('\t', 9) - 9);
      EXPECT_EQ(std::find(written.begin(), written.end(), name), written.end()) << name;
      const auto after = line.find(" after ");
      const auto of = line.find(" of ", after);
      if (std::stoul(line.substr(after + 7)) < std::stoul(line.substr(of + 4))) dropped_early = true;
    }
    EXPECT_FALSE(lines_starting(race.out, "race round ").empty());
    // One closing line: how many were dropped, at what family-wise confidence.
    const auto closing = closing_starting(race, "race: ");
    ASSERT_EQ(closing.size(), 1U);
    const std::string dropped_count = std::to_string(lines_starting(race.out, "\tdropped\t").size());
    EXPECT_THAT(closing[0], StartsWith("race: " + dropped_count + " of "));
    // The error is split between the screening on pairs and the row rounds
    // when the samples are screened, all the rows' otherwise.
    if (c.screened) {
      EXPECT_THAT(closing[0], HasSubstr(" candidates dropped at family-wise confidence 0.999, error 0.0005 spent on "
                                        "the screening of pairs ("));
      EXPECT_THAT(closing[0], HasSubstr("; rows: "));
      EXPECT_FALSE(lines_starting(race.out, "race screening round ").empty());
    } else {
      EXPECT_THAT(closing[0], HasSubstr(" candidates dropped at family-wise confidence 0.999 (Bonferroni over "));
      EXPECT_TRUE(lines_starting(race.out, "race screening round ").empty());
    }
    EXPECT_TRUE(closing_starting(exhaustive, "race: ").empty());
  }
  // At least one case ruled candidates out before scoring all their rows.
  EXPECT_TRUE(dropped_early);
}

TEST(RacedSearch, BoundsThatSeparateNobodyKeepEveryCandidate) {
  const dataset d = race_dataset(2, 3, 4, 40);
  settings s = verbose_search(2, 2, [](settings& s) {
    s.seed = 4;
    s.output = "dist";
    s.pruned = false;
    s.detrended = 0;
  });
  const search_run exhaustive = search(s, d, 2);
  s.race = true;
  s.race_confidence = 0.999999999999;
  const search_run race = search(s, d, 2);
  EXPECT_TRUE(lines_starting(race.out, "\tdropped").empty()) << race.out;
  EXPECT_EQ(written_names(race, s), written_names(exhaustive, s));
  EXPECT_EQ(written_matrices(race, s), written_matrices(exhaustive, s));
  // Every candidate ends with its exact numbers, in the full search's order.
  const auto candidate_lines = [](const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& line : lines_starting(out, "")) {
      if (line.find("\tsae = ") != std::string::npos) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(candidate_lines(race.out), candidate_lines(exhaustive.out));
}

TEST(EstimatedSearch, SmallDatasetsGiveTheExhaustiveTopAndOneClosingLine) {
  // 20 series of 4 labels: every candidate's strata are drawn whole before
  // the precision is reached or it leaves, so the written top equals the
  // full search's.
  struct Case {
    unsigned kind;
    unsigned best;
    std::function<void(settings&)> set;
  };
  const std::vector<Case> cases = {
      {2, 3,
       [](settings& s) {
         s.seed = 7;
         s.pruned = false;
         s.detrended = 0;
       }},
      {0, 2,
       [](settings& s) {
         s.seed = 5;
         s.pruned = false;
         s.normalized = false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const dataset d = race_dataset(c.kind, 4, 5, 40);
    settings s = verbose_search(c.kind, c.best, c.set);
    const search_run exhaustive = search(s, d, 2);
    s.precision = 0.01;
    const search_run estimate = search(s, d, 2);
    EXPECT_EQ(written_names(estimate, s), written_names(exhaustive, s));
    EXPECT_EQ(estimate.ranked.size(), exhaustive.ranked.size());
    const auto closing = closing_starting(estimate, "estimated ranking: ");
    ASSERT_EQ(closing.size(), 1U);
    EXPECT_THAT(closing[0], HasSubstr("at family-wise confidence 0.99;"));
    // Every written name appears on the line with its interval.
    for (const std::string& name : written_names(estimate, s)) EXPECT_THAT(closing[0], HasSubstr(name + " ")) << name;
  }
}

TEST(EstimatedSearch, SameResultsOnOneAndTwoThreadsAndIntervalsAtMostThePrecision) {
  // 120 series: the strata (1860 and 5400 pairs) are more than a precision
  // of 0.05 needs, so pairs are sampled.
  const dataset d = race_dataset(2, 4, 30, 40);
  const settings s = verbose_search(2, 3, [](settings& s) {
    s.seed = 3;
    s.pruned = false;
    s.detrended = 0;
    s.normalized = false;
    s.precision = 0.05;
  });
  const search_run a = search(s, d, 1);
  const search_run b = search(s, d, 2);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(written_names(a, s), written_names(b, s));
  EXPECT_EQ(a.ranked.size(), b.ranked.size());
  EXPECT_EQ(closing_starting(a, "estimated ranking: "), closing_starting(b, "estimated ranking: "));
  // Each candidate known to +-0.05 shows an interval that wide at most, from
  // fewer pairs than its sample holds for at least one of them.
  bool sampled = false;
  std::size_t known = 0;
  for (const auto& line : lines_starting(a.out, "")) {
    const auto in = line.find("\tin [");
    if (in == std::string::npos || line.find("out of the best") != std::string::npos) continue;
    const double low = std::stod(line.substr(in + 5));
    const double high = std::stod(line.substr(line.find(", ", in) + 2));
    EXPECT_LE(high - low, 0.1 + 1e-12) << line;
    const auto from = line.find("] from ");
    const auto of = line.find(" of ", from);
    if (std::stoull(line.substr(from + 7)) < std::stoull(line.substr(of + 4))) sampled = true;
    ++known;
  }
  EXPECT_GE(known, 3U);
  EXPECT_TRUE(sampled) << a.out;
}

}  // namespace
