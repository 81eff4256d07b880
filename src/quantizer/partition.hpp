// Partition candidates: entropy-chosen level sets and their grouped cut vectors.
#pragma once

#include <cmath>
#include <cstdint>
#include <iostream>
#include <utility>
#include <vector>

// Largest alphabet size whose grouped partition is searched: the search keeps
// up to 2^(size - 1) boundary lists.
constexpr std::uint32_t max_grouped_alphabet_size = 16;

// Level sets for every alphabet size k from `low` to `high`: for each entropy
// fraction d from `first` to `last` in `steps` even steps, the k level vectors
// whose favoured symbol (0 first) brings the entropy to d * ln k, or the
// uniform level vector once d is within 0.001 of 1 (the remaining fractions of
// that k are skipped). Sizes below 2 have no partition and are skipped; one
// step uses `first` alone, no steps give nothing.
std::vector<std::vector<double>> get_quantiles(std::uint32_t low, std::uint32_t high, double first, double last,
                                               std::uint32_t steps);

// Entropy (natural logarithm) of k symbols where one has share p and the
// others share 1 - p equally; 0 * ln 0 counts as 0, and k < 2 gives 0.
double highlight_one_entropy(std::uint32_t k, double p);

// The share p in [1/k, 1] whose one-favoured entropy is within 0.0001 of
// x * ln k, by bisection. x is clamped to [0, 1], where such a p exists; k < 2
// gives 1 (the only symbol takes everything).
double bin_search(std::uint32_t k, double x);

// Entropy of the interval shares of a level vector (0 * ln 0 counts as 0).
double entropy_quantile(const std::vector<double>& levels);

// Entropy of the shares cut at the fractions picked by `indices`, in index
// order; no indices give 0.
double entropy_quantile(std::vector<double> fractions, std::vector<std::uint32_t> indices);

// Map comparator that treats keys within eps of each other as the same key.
struct epsilonComp {
  double eps;
  explicit epsilonComp(double e) : eps(e) {}
  bool operator()(double a, double b) const { return a < b && std::fabs(a - b) > eps; }
};

// Sizes of the groups of ascending values: a group starts at its smallest
// value and takes every following value within eps of it (the grouping an
// ordered map with epsilonComp(eps) makes of ascending input).
std::vector<std::uint32_t> get_counts(const std::vector<double>& sorted, double eps);

// Cut vector for a level vector on ascending values grouped with resolution
// eps: among the group boundaries next to each level, the combination whose
// entropy is closest to the level vector's. Not found (empty cuts) when there
// are fewer groups than symbols or no combination exists. Throws
// std::length_error for more than max_grouped_alphabet_size - 1 levels, whose
// search would not fit in memory.
std::pair<bool, std::vector<double>> get_partition(const std::vector<double>& sorted, const std::vector<double>& levels,
                                                   double eps);

// Prints the values as "[v0, v1, ..., vn]\n" with four decimals each; an
// empty list prints "[" alone.
void print_vec_with_bracket(std::vector<double> values, std::ostream& out = std::cout);
