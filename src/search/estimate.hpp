// The estimated ranking (--precision): every candidate's ratio sae / discr
// estimated from pairs of its sample drawn at random, stratified by same and
// different labels, until it is known to within the precision asked or is
// ruled out of the best places, both at a family-wise confidence level. The
// cost follows the candidates and the precision, not the square of the
// series; nothing of size n x n is held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quantizer/scoring.hpp"
#include "search/events.hpp"

namespace symdyn::search {

// The unordered pairs {h, k} of a sample in two strata, each numbered from 0:
// the same-label pairs h <= k (self pairs included) and the different-label
// pairs h < k, the pairs whose means are sae and discr. Holds one number per
// sequence and per label, never one per pair.
class pair_strata {
 public:
  explicit pair_strata(const std::vector<std::int32_t>& labels);

  std::uint64_t same_pairs() const { return same_; }
  std::uint64_t different_pairs() const { return different_; }
  // Pairs h < k of all labels, the space the different-label pairs are
  // drawn from (those of one label are passed over).
  std::uint64_t all_off_diagonal() const { return all_; }

  // The same-label pair numbered `index` (< same_pairs()).
  std::pair<std::size_t, std::size_t> same(std::uint64_t index) const;
  // The pair h < k numbered `index` (< all_off_diagonal()) among all pairs
  // h < k, row by row.
  std::pair<std::size_t, std::size_t> off_diagonal(std::uint64_t index) const;
  bool same_label(std::size_t h, std::size_t k) const { return labels_[h] == labels_[k]; }

 private:
  std::vector<std::int32_t> labels_;
  std::vector<std::vector<std::size_t>> groups_;  // positions of each label, ascending
  std::vector<std::uint64_t> starts_;             // first same-pair number of each label
  std::uint64_t same_ = 0, different_ = 0, all_ = 0;
  std::size_t n_ = 0;
};

// A random order of 0 ... size - 1 drawn from `key`: a four-round Feistel
// permutation of the smallest power-of-4 range that holds `size`, walked
// until it lands below `size`. at(t) is the t-th number of the order, found
// in constant expected time without listing the others, so a stratum of 10^8
// pairs is drawn from without replacement in memory of its own size O(1).
class random_order {
 public:
  random_order(std::uint64_t size, std::uint64_t key);
  std::uint64_t at(std::uint64_t t) const;

 private:
  std::uint64_t permute(std::uint64_t x) const;
  std::uint64_t size_;
  std::uint64_t key_;
  unsigned half_bits_;
};

// Distances of listed ordered pairs of a sample; pair_distance_list in this
// process by default, shared out among ranks under MPI. Every process that
// calls it gets every value.
using pair_list_scorer = std::function<void(const pair_work& work, const std::vector<numbered_pair>& pairs,
                                            std::vector<double>& values)>;

// Every listed pair measured by this process.
void score_pairs_here(const pair_work& work, const std::vector<numbered_pair>& pairs, std::vector<double>& values);

// Pairs of each stratum an entry draws in its first round.
constexpr std::uint64_t estimate_first_draw = 64;

// The running mean and sum of squared deviations of one stratum's drawn
// pair values (Welford), added in the order drawn.
struct stratum_sums {
  std::uint64_t population = 0;  // pairs in the stratum
  std::uint64_t drawn = 0;       // pairs drawn so far
  std::uint64_t cursor = 0;      // places of the stratum's order used (passed-over ones included)
  double mean = 0;
  double squares = 0;  // sum of squared deviations from the mean
  double cubes = 0;    // sum of cubed deviations from the mean
  void add(double value);
  // The third cumulant of `mean` (the draws' third central moment over m^2,
  // with its finite-population factor (1 - f)(1 - 2f), f = m / population);
  // 0 with fewer than three draws or once every pair is drawn.
  double mean_third_cumulant() const;
  // The variance of `mean` as an estimate of the stratum's mean: s^2 / m
  // times the finite-population correction (0 once every pair is drawn).
  double mean_variance() const;
};

// One candidate of the estimated ranking.
struct estimate_entry {
  drawn_sample sample;
  std::string name;  // for the events
  stratum_sums same, different;
  std::size_t looks = 0;  // intervals computed so far
  bool decided = false;   // known to within the precision, ruled out, or stopped at the cap
  bool dropped = false;   // ruled out of the best places
  bool capped = false;    // stopped at the cap of its pairs, neither known nor ruled out
  double estimate = 0;    // sae / discr
  double low = 0, high = 0;
  double sae = 0, discr = 0;
  std::uint64_t pairs_scored() const { return same.drawn + different.drawn; }
  std::uint64_t pairs_all() const { return same.population + different.population; }
};

// What the estimate is asked for: the places whose members must be known
// (the best `best`; 0 for every candidate), the half-width `precision` of
// every such ratio's interval and the family-wise `confidence` level. `seed`
// orders the pairs drawn. An entry draws at most `cap` of its pairs (a share
// in (0, 1]; an entry that reaches it stops, undecided, as `capped`), and
// each round at most `growth` (at least 1.5) times those drawn so far. With
// `screening` (the race's screening, at precision 0) its events are the
// race's screening's.
struct estimate_settings {
  std::size_t best = 0;
  double precision = 0.01;
  double confidence = 0.99;
  std::uint64_t seed = 0;
  double cap = 1;
  double growth = 4;
  bool screening = false;
};

// How pairs are measured: the norm depth and repetitions of each distance,
// and the scorer (empty: score_pairs_here).
struct estimate_scoring {
  std::uint32_t depth = 0;
  std::uint32_t repeats = 0;
  pair_list_scorer scorer;
};

// What an estimated ranking did.
struct estimate_summary {
  std::size_t candidates = 0;
  std::size_t dropped = 0;
  std::size_t capped = 0;
  std::size_t rounds = 0;
  std::uint64_t looks = 0;         // intervals computed, over all entries
  std::uint64_t pairs_scored = 0;  // unordered pairs {h, k}
  std::uint64_t distances = 0;     // directed distances measured (2 per pair h < k, 1 per self pair)
  std::uint64_t pairs_all = 0;
};

// The level of one candidate's look number `look` (from 1) when
// `candidates` candidates share the family-wise level `confidence`: the
// error 1 - confidence is split evenly among the candidates and, within one,
// as (1 - confidence) / (candidates * look * (look + 1)), which adds up to at
// most 1 - confidence over any number of looks.
double look_confidence(double confidence, std::size_t candidates, std::size_t look);

// The ratio sae / discr of the pairs drawn so far and its interval at
// `confidence`: first order in the variance of S / D, taken as
// (Var S + R^2 Var D) / D^2 from the two strata's mean variances, with
// Student's t quantile at the smaller stratum's draws less one, and the side
// the estimate's skewness points to widened by its Cornish-Fisher term
// (bound_estimate's comment). Exact (width 0) once both strata are drawn
// whole; (-inf, inf) while a stratum has fewer than two pairs.
void bound_estimate(estimate_entry& entry, double confidence);

// Rounds: each undecided entry draws more pairs of each stratum (a first
// 64 of each, then as many as its interval suggests it needs, between 1.5
// and `growth` times those drawn, shared between the strata in proportion to
// sigma_S and R sigma_D, never beyond its cap), in the order of a
// random_order drawn from the seed, and its interval is recomputed at its
// look's level. An entry is decided when its interval's half-width is at
// most `precision` (the whole stratum drawn makes it exact), dropped when its
// lower bound lies above the best-th smallest upper bound of all entries not
// dropped (a capped entry's last interval still counts), or capped when it
// has drawn its cap. With probability at least
// `confidence` (to the first order of the intervals) every interval holds
// its ratio; then every kept entry's ratio lies within its interval and no
// entry of the true best `best` is dropped. The values and their order depend
// only on the seed, never on the thread or process count. The entries keep
// their samples (the caller releases them). Each round's start and end and
// each entry ruled out go to `events`; nothing is printed.
estimate_summary run_estimate(std::vector<estimate_entry>& entries, const estimate_settings& settings,
                              const estimate_scoring& scoring, const event_sink& events = {});

}  // namespace symdyn::search
