// The combination loop of the search and its ranking.
#include "search/search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <locale>
#include <map>
#include <set>
#include <sstream>

#include "prep/dataset.hpp"
#include "prep/frequent.hpp"
#include "quantizer/partition.hpp"
#include "quantizer/quantizer.hpp"
#include "search/results.hpp"
#include "util/rng.hpp"

namespace symdyn::search {

namespace {

// Every run scores with the same norm depth (contexts of up to 8 symbols) and
// the same 20 repetitions, averaging out the random inverse stream, so that
// ratios compare across runs.
constexpr std::uint32_t kNormDepth = 8;
constexpr std::uint32_t kRepeats = 20;

std::string quoted(double x) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << x;
  return text.str();
}

// Number of finite values over all series; no partition of the data can use
// more symbols than this.
std::size_t value_count(const std::vector<std::vector<double>>& series) {
  std::size_t n = 0;
  for (const auto& one : series) n += one.size();
  return n;
}

bool all_empty(const std::vector<std::vector<double>>& series) {
  return std::all_of(series.begin(), series.end(), [](const auto& one) { return one.empty(); });
}

// A candidate's drawn scoring sample, kept for the race or the estimate
// that scores it after the last combination.
struct drawn_candidate {
  drawn_sample sample;
  std::string name;
};

// Races the collected candidates (found[id] with its sample drawn[id]) and
// ranks them: the survivors by their exact ratios, then the dropped ones by
// their estimates.
std::vector<ranked_candidate> race_candidates(const settings& s, std::vector<ranked_candidate> found,
                                              std::vector<drawn_candidate> drawn, matrices_kept keep,
                                              std::ostream& out, const event_sink& events,
                                              const sample_scorers& scorers, std::vector<std::string>* closing) {
  const bool verbose = s.verbose != 0;
  std::vector<race_entry> race(drawn.size());
  for (std::size_t e = 0; e < drawn.size(); ++e) {
    race[e].sample = std::move(drawn[e].sample);
    race[e].name = std::move(drawn[e].name);
  }
  const bool keep_matrices = keep.best > 0;
  // The places raced for: the written ones, and the drawn ones of a report.
  std::size_t places = s.best_num.value_or(0);
  if (s.report) places = std::max(places, report_candidates);
  // The rows of every sample are scored in an order drawn from the run's
  // seed (the clock without one): it decides which rows a dropped candidate
  // was judged on, never a value that is written.
  const unsigned order_seed = s.seed ? derive_seed(*s.seed, 0x7ace) : random_seed();
  for (std::size_t e = 0; e < race.size(); ++e) {
    race[e].order = race_order(race[e].sample.labels, derive_seed(order_seed, e));
  }
  // The screening's pairs are drawn in an order from the seed too, so a
  // seeded race screens the same pairs on any thread or rank count.
  race_settings settings{places, s.race_confidence, keep_matrices};
  settings.screen_seed = s.seed ? derive_seed(*s.seed, 0x5c7e) : random_seed();
  const race_summary summary =
      run_race(race, settings, race_scoring{kNormDepth, kRepeats, scorers.race_rows, scorers.estimate_pairs},
               events);
  if (verbose) {
    out << "race: " << summary.candidates - summary.dropped << " of " << summary.candidates
        << " candidates scored on every row, " << summary.distances_scored << " of " << summary.distances_all
        << " pairs scored (" << summary.screen_distances_scored << " in the screening)\n";
  }
  if (closing != nullptr) closing->push_back(closing_line(summary));

  std::map<unsigned, double> survivors, dropped;
  for (std::size_t e = 0; e < race.size(); ++e) {
    ranked_candidate& c = found[e];
    race_entry& entry = race[e];
    c.sae = entry.sae;
    c.discr = entry.discr;
    c.ratio = entry.estimate;
    c.basis = entry.basis;
    c.basis.rows = c.sample_positions.size();  // the race's entry counts only the rows it scored
    if (entry.basis.dropped) {
      dropped[c.id] = c.ratio;
    } else {
      survivors[c.id] = c.ratio;
      if (keep_matrices && !entry.matrix.empty()) c.matrix = to_distance_map(entry.matrix, entry.sample.labels.size());
    }
  }
  std::vector<ranked_candidate> ranked;
  ranked.reserve(found.size());
  for (const unsigned id : rank_candidates(survivors)) {
    if (verbose) {
      out << id << "\t" << found[id].name << "\tsae = " << found[id].sae << "\tdiscr = " << found[id].discr
          << "\tratio = " << found[id].ratio << "\n";
    }
    ranked.push_back(std::move(found[id]));
  }
  // Beyond the best `keep.best`, no matrix is kept, as in a full search.
  if (keep.best != matrices_kept::all) {
    for (std::size_t r = keep.best; r < ranked.size(); ++r) ranked[r].matrix.clear();
  }
  for (const unsigned id : rank_candidates(dropped)) ranked.push_back(std::move(found[id]));
  return ranked;
}

// Estimates the ratios of the collected candidates (found[id] with its drawn
// sample in drawn[id].sample) and ranks them by their estimates: the
// candidates known to within the precision first, then those out of the best.
std::vector<ranked_candidate> estimate_candidates(const settings& s, std::vector<ranked_candidate> found,
                                                  std::vector<drawn_candidate> drawn, std::ostream& out,
                                                  const event_sink& events, const pair_list_scorer& pairs,
                                                  std::vector<std::string>* closing) {
  const bool verbose = s.verbose != 0;
  // The places that must be known: the written ones and the drawn ones of a
  // report (every candidate without -M).
  std::size_t places = s.best_num.value_or(0);
  if (s.report && places > 0) places = std::max(places, report_candidates);
  std::vector<estimate_entry> entries(drawn.size());
  for (std::size_t e = 0; e < drawn.size(); ++e) {
    entries[e].sample = std::move(drawn[e].sample);
    entries[e].name = std::move(drawn[e].name);
  }
  // The pairs are drawn in an order from the run's seed (the clock without
  // one), so a seeded run draws the same pairs on any thread or rank count.
  const std::uint64_t order_seed = s.seed ? derive_seed(*s.seed, 0xe571) : random_seed();
  const estimate_summary summary =
      run_estimate(entries, estimate_settings{places, *s.precision, s.confidence, order_seed},
                   estimate_scoring{kNormDepth, kRepeats, pairs}, events);
  for (estimate_entry& entry : entries) entry.sample.symbols = {};

  std::map<unsigned, double> known, out_of_best;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    ranked_candidate& c = found[e];
    const estimate_entry& entry = entries[e];
    c.sae = entry.sae;
    c.discr = entry.discr;
    c.ratio = entry.estimate;
    c.basis.low = entry.low;
    c.basis.high = entry.high;
    c.basis.dropped = entry.dropped;
    c.basis.estimated = true;
    c.basis.pairs_scored = entry.pairs_scored();
    c.basis.pairs_all = entry.pairs_all();
    (entry.dropped ? out_of_best : known)[c.id] = c.ratio;
  }
  std::vector<ranked_candidate> ranked;
  ranked.reserve(found.size());
  for (const unsigned id : rank_candidates(known)) ranked.push_back(std::move(found[id]));
  for (const unsigned id : rank_candidates(out_of_best)) ranked.push_back(std::move(found[id]));
  const std::size_t written = s.best_num ? std::min<std::size_t>(*s.best_num, ranked.size()) : ranked.size();
  if (verbose) {
    for (const ranked_candidate& c : ranked) {
      out << c.id << "\t" << c.name << "\tsae = " << c.sae << "\tdiscr = " << c.discr << "\tratio = " << c.ratio
          << "\tin [" << c.basis.low << ", " << c.basis.high << "] from " << c.basis.pairs_scored << " of "
          << c.basis.pairs_all << " pairs" << (c.basis.dropped ? "\tout of the best" : "") << "\n";
    }
    out << "estimate: " << summary.rounds << " rounds, " << summary.pairs_scored << " of " << summary.pairs_all
        << " pairs scored\n";
  }
  if (closing != nullptr) {
    std::ostringstream line;
    line << "estimated ranking: " << summary.dropped << " of " << summary.candidates
         << " candidates out of the best, the others within +-" << *s.precision
         << ", at family-wise confidence " << s.confidence << "; " << summary.pairs_scored << " of "
         << summary.pairs_all << " pairs scored; written:";
    for (std::size_t r = 0; r < written; ++r) {
      line << (r == 0 ? " " : "; ") << ranked[r].name << " " << ranked[r].ratio << " [" << ranked[r].basis.low
           << ", " << ranked[r].basis.high << "]";
    }
    closing->push_back(line.str());
  }
  return ranked;
}

}  // namespace


search_plan make_plan(const settings& s) {
  search_plan plan;
  plan.pruning = s.pruned ? std::vector<bool>{*s.pruned} : std::vector<bool>{false, true};
  plan.differencing =
      s.detrended ? std::vector<std::uint32_t>{*s.detrended != 0 ? 1U : 0U} : std::vector<std::uint32_t>{0, 1};
  plan.normalization = s.normalized ? std::vector<bool>{*s.normalized} : std::vector<bool>{false, true};
  return plan;
}

void check_search_settings(const settings& s) {
  if (!(s.percentage >= 0.0 && s.percentage <= 1.0)) {
    throw input_error("percentage", "invalid --percentage " + quoted(s.percentage) + ": must lie in [0, 1]");
  }
  // -1 turns grouping off; any other value is a grouping resolution, which
  // must be positive (0 or a negative value means neither).
  if (!std::isfinite(s.epsilon) || (s.epsilon <= 0 && s.epsilon != -1.0)) {
    throw input_error("epsilon",
                      "invalid --epsilon " + quoted(s.epsilon) + ": must be -1 or a positive resolution");
  }
  if (s.alphabet_low < 2) {
    throw input_error("alphabet",
                      "invalid --alphabetSize-low " + std::to_string(s.alphabet_low) + ": must be at least 2");
  }
  if (s.alphabet_low > s.alphabet_high) {
    throw input_error("alphabet", "invalid alphabet sizes " + std::to_string(s.alphabet_low) + " to " +
                                      std::to_string(s.alphabet_high) + ": the low size exceeds the high one");
  }
  if (s.alphabet_high > std::int64_t{max_alphabet_size}) {
    throw input_error("alphabet", "invalid --alphabetSize-high " + std::to_string(s.alphabet_high) +
                                      ": must be at most " + std::to_string(max_alphabet_size));
  }
  if (s.output.find('/') != std::string::npos) {
    throw input_error("invalid --output '" + s.output + "': a file-name suffix cannot hold '/'");
  }
  if (s.epsilon >= 0 && s.alphabet_high > std::int64_t{max_grouped_alphabet_size}) {
    throw input_error("alphabet", "invalid --alphabetSize-high " + std::to_string(s.alphabet_high) +
                                      " with grouping: must be at most " + std::to_string(max_grouped_alphabet_size));
  }
  if (s.race && !s.best_num) {
    throw input_error("best", "--race needs -M (--best_num): the number of places to race for");
  }
  if (s.race && *s.best_num == 0) {
    throw input_error("best", "invalid -M 0 with --race: the number of places to race for must be at least 1");
  }
  if (!(s.race_confidence > 0.0 && s.race_confidence < 1.0)) {
    throw input_error("race_confidence", "--race-confidence must lie strictly between 0 and 1");
  }
  if (s.race && s.precision) {
    throw input_error("precision", "--precision does not go with --race: the estimated ranking drops candidates itself");
  }
  if (s.precision && !(std::isfinite(*s.precision) && *s.precision > 0)) {
    throw input_error("precision",
                      "--precision must be a positive number (the half-width of each ratio's interval)");
  }
  if (!(s.confidence > 0.0 && s.confidence < 1.0)) {
    throw input_error("confidence", "--confidence must lie strictly between 0 and 1");
  }
}

void check_search_data(const settings& s, const std::vector<std::vector<double>>& series,
                       const std::vector<std::int32_t>& labels, const std::string& source_name) {
  const std::string source = source_name.empty() ? std::string() : source_name + ": ";
  // Blank lines give empty series; a dataset of them holds nothing to search.
  if (all_empty(series)) throw input_error("series", source + "no series in the dataset");
  // Every ratio sae / discr needs a pair of series with different labels;
  // without one no partition can be ranked. (A sample drawn with -x may still
  // miss such a pair; those candidates are listed last, unranked.)
  std::set<std::int32_t> distinct;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < series.size() && i < labels.size(); ++i) {
    if (series[i].empty()) continue;
    distinct.insert(labels[i]);
    ++filled;
  }
  if (distinct.size() < 2) {
    throw input_error(s.type == 0U ? "series" : "labels",
                      source + "no pair of series with different labels (" +
                          (filled == 1 ? std::string("one series")
                                       : "every series has the label " + std::to_string(*distinct.begin())) +
                          ", so one class), so no partition can be ranked");
  }
  const std::size_t values = value_count(series);
  if (static_cast<std::uint64_t>(s.alphabet_high) > values) {
    throw input_error("alphabet", "invalid --alphabetSize-high " + std::to_string(s.alphabet_high) +
                                      ": the dataset holds only " + std::to_string(values) + " values");
  }
}

std::vector<ranked_candidate> search_candidates(const settings& s, const std::vector<std::vector<double>>& series,
                                                const std::vector<std::int32_t>& labels, matrices_kept keep,
                                                std::ostream& out, const sample_scorers& scorers,
                                                const event_sink& caller_events, std::vector<std::string>* closing) {
  const bool verbose = s.verbose != 0;
  // Every event goes to the caller; under -v its line goes to `out` too.
  const event_sink events = [&](const search_event& event) {
    if (verbose) out << event_text(event);
    if (caller_events) caller_events(event);
  };
  search_plan plan = make_plan(s);
  // Checked sizes (check_search_settings): 2 to max_alphabet_size. Entropy
  // targets 0.9 to 1 of the maximum in 3 steps: partitions near the most
  // even one, whose symbols carry the most information.
  const auto level_sets = get_quantiles(static_cast<unsigned>(s.alphabet_low), static_cast<unsigned>(s.alphabet_high),
                                        0.9, 1.0, 3);

  freq_val_range range;
  if (plan.pruning.size() == 2 || plan.pruning.front()) {
    // A histogram of 201 bins (resolution 0.05); a band holding 60% of the
    // values would swallow whole symbols of any partition.
    range = get_freq_val_range(series, 0.05, 0.6, out);
    if (!range.found) {
      plan.pruning = {false};
      if (verbose) out << "Pruning is requested but not necessary!\n";
    }
  }

  candidate_collection candidates;
  std::vector<ranked_candidate> found;
  // A race or an estimate scores nothing while the combinations run: the
  // Quantizer only draws each candidate's sample, to be scored against those
  // of all combinations.
  std::vector<drawn_candidate> drawn;
  const bool drawn_only = s.race || s.precision;
  std::uint64_t combination = 0;
  const std::size_t combinations = plan.pruning.size() * plan.differencing.size() * plan.normalization.size();
  for (const bool pruned : plan.pruning) {
    for (const std::uint32_t passes : plan.differencing) {
      for (const bool normalized : plan.normalization) {
        if (verbose) {
          out << "pruned = " << (pruned ? 1 : 0) << "\tdetrended = " << passes
              << "\tnormalized = " << (normalized ? 1 : 0) << "\n";
        }
        // The combination's preparation is the recipe of its candidates: the
        // same function prepares the series here, for the report and in --apply.
        partition_recipe recipe;
        if (pruned) recipe.band = std::make_pair(range.lower, range.upper);
        recipe.passes = passes;
        recipe.normalized = normalized;
        auto work = prepared_series(series, recipe);
        const std::string prefix = recipe_prefix(recipe.band, passes, normalized);

        events(combination_started{combination, combinations});
        std::optional<std::uint64_t> seed;
        if (s.seed) seed = derive_seed(*s.seed, combination);
        Quantizer quantizer(std::move(work), labels, s.epsilon, level_sets, s.percentage, *s.type, verbose,
                            kNormDepth, kRepeats, out, seed, scorers.samples, keep.best > 0 && !drawn_only,
                            drawn_only ? Quantizer::mode::draw : Quantizer::mode::score);
        ++combination;

        // Cut vectors that differ only beyond the printed digits (quantiles
        // interpolated between equal values can differ in the last bit) give
        // the same name: they are the same partition to the user, so a repeat
        // is reported like a repeated cut vector instead of being collected
        // under a name whose list line and matrix file are already taken.
        std::set<std::string> names_seen;
        for (auto& [key, entry] : quantizer.statistics) {
          const std::string name =
              entry.first ? recipe_name(prefix, quantizer.partitions.at(key).second) : std::string();
          if (!entry.first || !names_seen.insert(name).second) {
            if (verbose) out << "\t Missing symbol\n";
            continue;
          }
          auto& st = entry.second;
          const double ratio = st.sae / st.discr;
          const unsigned id = candidates.add(ratio);
          // Matrices are kept only when asked for: n^2 cells per candidate
          // add up over a run.
          std::vector<std::int32_t> sample_labels;
          for (const std::uint32_t p : st.sample) sample_labels.push_back(labels[p]);
          partition_recipe found_recipe = recipe;
          found_recipe.cuts = quantizer.partitions.at(key).second;
          ratio_basis basis;
          basis.rows = st.sample.size();
          found.push_back({name, std::move(found_recipe), st.sae, st.discr, ratio,
                           keep.best > 0 ? std::move(st.dist) : distance_matrix{}, id, std::move(st.sample),
                           std::move(sample_labels), basis});
          if (drawn_only) {
            // Scored by the race or the estimate, after the last combination.
            drawn.push_back({std::move(st.drawn), name});
            if (verbose) out << id << "\t" << name << "\n";
            continue;
          }
          if (verbose) {
            out << id << "\t" << name << "\tsae = " << st.sae << "\tdiscr = " << st.discr << "\tratio = " << ratio
                << "\n";
          }
        }
        // A candidate outside the best `keep.best` so far stays outside them.
        if (!drawn_only && keep.best != matrices_kept::all && found.size() > keep.best) {
          const auto order = rank_candidates(candidates.ratios);
          for (std::size_t r = keep.best; r < order.size(); ++r) found[order[r]].matrix.clear();
        }
      }
    }
  }

  if (s.race) {
    return race_candidates(s, std::move(found), std::move(drawn), keep, out, events, scorers, closing);
  }
  if (s.precision) {
    return estimate_candidates(s, std::move(found), std::move(drawn), out, events, scorers.estimate_pairs, closing);
  }

  std::vector<ranked_candidate> ranked;
  ranked.reserve(found.size());
  for (const unsigned id : rank_candidates(candidates.ratios)) ranked.push_back(std::move(found[id]));
  return ranked;
}

matrices_kept kept_matrices(const settings& s) {
  matrices_kept keep;
  if (!s.output.empty()) keep.best = s.best_num ? *s.best_num : matrices_kept::all;
  if (s.report) keep.best = std::max(keep.best, report_candidates);
  return keep;
}

}  // namespace symdyn::search
