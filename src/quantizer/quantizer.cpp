// Partition search and symbolization of the Quantizer.
#include "quantizer/quantizer.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <gsl/gsl_statistics_double.h>

#include "quantizer/partition.hpp"

// Turns level vectors into cut vectors over the pooled data, then scores each distinct one, all
// during construction. The two calls in the body share `partitions`: the search fills it and the
// scoring pass reads it, so their order is fixed. Scoring uses _fit to turn each series into
// symbols through _get_symbol, and a cut vector is rejected when some series lacks a symbol.
Quantizer::Quantizer(std::vector<std::vector<double>> data_, std::vector<std::int32_t> labels_, double epsilon_,
                     const std::vector<std::vector<double>>& level_sets, double percentage, std::uint32_t type,
                     bool verbose, std::uint32_t norm_depth_, std::uint32_t repeats_, std::ostream& out,
                     std::optional<std::uint64_t> seed_, pair_scorer scorer_, bool keep_matrices_, mode sampling_)
    : data(std::move(data_)),
      labels(std::move(labels_)),
      epsilon(epsilon_),
      norm_depth(norm_depth_),
      repeats(repeats_),
      seed(seed_),
      scorer(std::move(scorer_)),
      keep_matrices(keep_matrices_),
      sampling(sampling_) {
  _partition(level_sets, verbose, out);
  _calc_statistics(percentage, type);
}

void Quantizer::_partition(const std::vector<std::vector<double>>& level_sets, bool verbose, std::ostream& out) {
  // Non-finite values have no place in an ascending order; they are left out
  // of the pool (and still get their symbols in _fit).
  std::vector<double> pooled;
  for (const auto& series : data) {
    for (double x : series) {
      if (std::isfinite(x)) pooled.push_back(x);
    }
  }
  // The quantile function and the duplicate test on neighbouring cuts both rely on ascending
  // order.
  std::sort(pooled.begin(), pooled.end());

  std::set<std::vector<double>> seen;
  for (std::size_t i = 0; i < level_sets.size(); ++i) {
    auto [found, cuts] = _partition(level_sets[i], pooled, verbose, out);
    // A skipped key leaves a gap, which the scoring pass fills with an invalid entry if a larger
    // key exists.
    if (!found) continue;
    const auto key = static_cast<std::uint32_t>(i);
    // Cuts are compared exactly, and the first level vector to give them keeps them. The set
    // stores a copy, so `cuts` can still be moved from below.
    if (seen.insert(cuts).second) {
      partitions[key] = {true, std::move(cuts)};
    } else {
      partitions[key] = {false, {}};
    }
  }
}

std::pair<bool, std::vector<double>> Quantizer::_partition(const std::vector<double>& levels,
                                                           const std::vector<double>& sorted, bool verbose,
                                                           std::ostream& out) const {
  if (epsilon >= 0) return get_partition(sorted, levels, epsilon);

  std::vector<double> cuts;
  for (double level : levels) {
    // Levels outside [0, 1] would index outside the data.
    const double f = std::min(1.0, std::max(0.0, level));
    // Interpolates between neighbours: for 1, 2, 3, 4 and level 0.5 the cut is 2.5.
    const double quantile =
        sorted.empty() ? 0.0 : gsl_stats_quantile_from_sorted_data(sorted.data(), 1, sorted.size(), f);
    // Between two equal cuts lies a symbol that no value could receive. For 1, 1, 1, 2 the levels
    // 0.25 and 0.5 both give 1, so the grouped search takes over.
    if (!cuts.empty() && quantile == cuts.back()) {
      if (verbose) out << "Data has to grouped to find partition!\n";
      // The grouped search is limited to max_grouped_alphabet_size symbols;
      // a larger level vector simply gives no partition here.
      if (levels.size() + 1 > max_grouped_alphabet_size) return {false, {}};
      return get_partition(sorted, levels, 0.01);
    }
    cuts.push_back(quantile);
  }
  return {true, cuts};
}

std::pair<bool, std::vector<word>> Quantizer::_fit(const std::vector<double>& cuts) const {
  const std::size_t symbols = cuts.size() + 1;
  std::vector<word> sequences;
  sequences.reserve(data.size());
  std::vector<char> used(symbols);
  for (const auto& series : data) {
    // Cleared for each series, because every series must contain all symbols by itself.
    std::fill(used.begin(), used.end(), 0);
    std::size_t distinct = 0;
    word sequence;
    sequence.reserve(series.size());
    for (double x : series) {
      const symbol s = _get_symbol(x, cuts);
      if (!used[s.value]) {
        used[s.value] = 1;
        ++distinct;
      }
      sequence.push_back(s);
    }
    // Two cuts demand symbols 0, 1 and 2, so a series with fewer than three values fails.
    if (distinct < symbols) return {false, {}};
    sequences.push_back(std::move(sequence));
  }
  return {true, sequences};
}

symbol Quantizer::_get_symbol(double x, const std::vector<double>& cuts) {
  // The negated comparison also catches NaN, which upper_bound would otherwise place in the top
  // symbol.
  if (cuts.empty() || !(x >= cuts.front())) return 0;
  // With cuts 1 and 3, the values 0.5, 1, 2 and 3 give 0, 1, 1 and 2.
  return static_cast<std::uint32_t>(std::upper_bound(cuts.begin(), cuts.end(), x) - cuts.begin());
}
