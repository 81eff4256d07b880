// Sampling of symbolized series for scoring, the unit's random numbers and the
// empirical symbol entropy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "symbolic/symbol.hpp"
#include "util/rng.hpp"

// Picks m distinct numbers below n for a sample, in ascending order.
using chooser = std::function<std::vector<std::uint32_t>(std::uint32_t n, std::uint32_t m)>;

// m distinct numbers below n, ascending: m times, reseeds the process-wide
// generator from the nanosecond clock and takes the pool element at rank
// rand() mod (pool size). More numbers than the set holds prints "ERROR:
// there is no way to choose ..." on standard error and ends the process with
// status 1.
std::vector<std::uint32_t> choose(std::uint32_t n, std::uint32_t m);

// The same selection with its draws taken from the caller's generator, so a
// seeded generator makes the sample depend on the seed alone.
std::vector<std::uint32_t> choose_seeded(std::uint32_t n, std::uint32_t m, symdyn::gsl_generator& g);

// The wall clock in nanoseconds since the epoch, low 32 bits, mod 2147483647.
std::uint32_t get_rand_seed();

// rand() / 2147483647.0 after reseeding from get_rand_seed().
double random_key();

// rand() mod a after reseeding from get_rand_seed(); 0 when a is 0.
std::uint32_t random_int(std::uint32_t a);

// Empirical entropy of the symbols of `sequence` in bits; 0 for an empty one.
double get_entropy(const word& sequence);

// Mean entropy of the sequences; 0 for an empty list.
double get_entropy(const std::vector<word>& sequences);

namespace sampling_detail {

inline std::uint32_t sample_size(double percentage, std::size_t n) {
  const auto m = static_cast<std::uint32_t>(percentage * static_cast<double>(n));
  return m == 0 ? 1 : m;
}

}  // namespace sampling_detail

// A share `percentage` of the sequences (at least one), picked by `pick`, with
// their labels, in ascending position order.
template <typename Sequence>
std::pair<std::vector<Sequence>, std::vector<std::int32_t>> down_sampling(const std::vector<Sequence>& sequences,
                                                                          const std::vector<std::int32_t>& labels,
                                                                          double percentage,
                                                                          const chooser& pick = choose) {
  std::pair<std::vector<Sequence>, std::vector<std::int32_t>> sample;
  const auto n = static_cast<std::uint32_t>(sequences.size());
  for (std::uint32_t p : pick(n, sampling_detail::sample_size(percentage, n))) {
    sample.first.push_back(sequences[p]);
    sample.second.push_back(labels[p]);
  }
  return sample;
}

// A share `percentage` of every label's sequences (at least one each), label
// by label in ascending label order, positions ascending within a label.
template <typename Sequence>
std::pair<std::vector<Sequence>, std::vector<std::int32_t>> down_sampling_labeled(
    const std::vector<Sequence>& sequences, const std::vector<std::int32_t>& labels, double percentage,
    const chooser& pick = choose) {
  std::map<std::int32_t, std::vector<std::uint32_t>> groups;
  for (std::uint32_t p = 0; p < labels.size() && p < sequences.size(); ++p) groups[labels[p]].push_back(p);
  std::pair<std::vector<Sequence>, std::vector<std::int32_t>> sample;
  for (const auto& [label, positions] : groups) {
    const auto c = static_cast<std::uint32_t>(positions.size());
    for (std::uint32_t place : pick(c, sampling_detail::sample_size(percentage, c))) {
      sample.first.push_back(sequences[positions[place]]);
      sample.second.push_back(label);
    }
  }
  return sample;
}
