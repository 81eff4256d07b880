// The Quantizer: partition candidates of one prepared dataset and the
// symbolization of its series under a cut vector.
#pragma once

#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quantizer/scoring.hpp"
#include "symbolic/symbol.hpp"

class Quantizer {
 public:
  // What becomes of each candidate's sample: `score` scores it here (through
  // `scorer`); `draw` only draws it and hands it over in the candidate's
  // record, for a caller that scores the samples of many candidates its own
  // way (a race, an estimated ranking).
  enum class mode { score, draw };

  // Scoring record of one candidate partition: the mean distance of
  // same-label pairs, of different-label pairs, and the distance matrix of
  // the sampled sequences (row -> column -> distance), and the positions in
  // `data` of the sampled series, one per matrix row. In `draw` mode sae and
  // discr are NaN, `dist` is empty and `drawn` holds the sample.
  struct stat {
    double sae = 0;
    double discr = 0;
    std::map<std::uint32_t, std::map<std::uint32_t, double>> dist;
    std::vector<std::uint32_t> sample;
    drawn_sample drawn;
  };

  std::vector<std::vector<double>> data;  // the prepared series
  std::vector<std::int32_t> labels;       // one label per series
  double epsilon;                         // grouping resolution; negative: no grouping
  std::uint32_t norm_depth;               // depth of the norm used in scoring
  std::uint32_t repeats;                  // repetitions averaged per distance
  // Candidate key (position of its level vector) -> (valid, cut vector).
  std::map<std::uint32_t, std::pair<bool, std::vector<double>>> partitions;
  // Candidate key -> (valid, scoring record).
  std::map<std::uint32_t, std::pair<bool, stat>> statistics;

  // Optional base seed: when set, every random draw of the scoring comes from
  // generators seeded by it and the position of the work (candidate, pair),
  // so the scores do not depend on the clock or the thread count.
  std::optional<std::uint64_t> seed;

  // Computes the scores of each sample; empty: score_sample, every pair in
  // this process.
  pair_scorer scorer;

  // Whether each `stat` keeps its distance matrix; without it `dist` stays
  // empty and the scorer need not put the matrix together.
  bool keep_matrices = true;

  // Score each sample, or only draw it (which needs alphabets of at most 256
  // symbols: the Quantizer throws std::length_error for a larger one).
  mode sampling = mode::score;

  // Stores the series, labels and settings, fills `partitions` from the level
  // sets and scores every valid candidate into `statistics`; notices go to
  // `out` when `verbose`. `percentage` and `type` choose the scoring sample.
  Quantizer(std::vector<std::vector<double>> data, std::vector<std::int32_t> labels, double epsilon,
            const std::vector<std::vector<double>>& level_sets, double percentage, std::uint32_t type, bool verbose,
            std::uint32_t norm_depth, std::uint32_t repeats, std::ostream& out = std::cout,
            std::optional<std::uint64_t> seed = std::nullopt, pair_scorer scorer = {}, bool keep_matrices = true,
            mode sampling = mode::score);

  // Pools the finite values of all series, sorts them once, and records the
  // cut vector of every level vector under its position: valid when no
  // earlier level vector gave the same cuts, (false, empty) when one did, and
  // no entry when the level vector gives no partition.
  void _partition(const std::vector<std::vector<double>>& level_sets, bool verbose, std::ostream& out = std::cout);

  // Cut vector of one level vector on ascending values: the plain quantiles
  // when `epsilon` is negative, unless two of them coincide, in which case
  // (and when `epsilon` >= 0) the grouped partition decides, which throws
  // std::length_error above max_grouped_alphabet_size symbols.
  std::pair<bool, std::vector<double>> _partition(const std::vector<double>& levels, const std::vector<double>& sorted,
                                                  bool verbose, std::ostream& out = std::cout) const;

  // The symbol sequence of every series under `cuts`; (false, empty) as soon
  // as one series misses one of the symbols 0 ... number of cuts.
  std::pair<bool, std::vector<word>> _fit(const std::vector<double>& cuts) const;

  // Number of ascending cuts that x reaches: a value equal to a cut takes the
  // symbol above it; no cuts, or a value that is not a number, give 0.
  static symbol _get_symbol(double x, const std::vector<double>& cuts);

  // Scores every candidate key from 0 to the largest key of `partitions`:
  // (false, empty) for keys without a valid partition, inserting the missing
  // ones into `partitions` as (false, empty).
  void _calc_statistics(double percentage, std::uint32_t type);

  // Scores one cut vector: fits the series, samples them (per label for type
  // 2 and above, over all series otherwise), computes the pairwise distance matrix and
  // its same-label (`sae`) and different-label (`discr`) means. (false, empty)
  // when some series misses a symbol.
  std::pair<bool, stat> _calc_statistics(const std::vector<double>& cuts, double percentage, std::uint32_t type);

  // The same for candidate `key`, which positions the seeded draws.
  std::pair<bool, stat> _calc_statistics(const std::vector<double>& cuts, double percentage, std::uint32_t type,
                                         std::uint32_t key);
};
