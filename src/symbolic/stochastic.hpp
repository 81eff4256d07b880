// Free functions on count maps and probability vectors, and the tolerant
// comparator that orders maps keyed by probability vectors.
#pragma once

#include <map>
#include <vector>

#include "symbolic/symbol.hpp"

// Relative frequencies indexed by symbol value: length = largest key + 1
// (empty for an empty map), 0 where a symbol has no key. The total is summed
// in single precision and each entry is count * (1 / total) in single
// precision; all entries stay 0 when the total is 0.
std::vector<double> mk_stochastic(const std::map<symbol, unsigned>& counts);

// out[w] <- mk_stochastic(in[w]) for every word of `in`; other entries of
// `out` stay as they are.
void mk_stochastic(const std::map<word, std::map<symbol, unsigned>>& in, std::map<word, std::vector<double>>& out);

// Sum of squared differences of the probability vectors of `a` and `b` (no
// square root); -1.0 when the vectors differ in length.
double l2dev(const std::map<symbol, unsigned>& a, const std::map<symbol, unsigned>& b);

// True when no count is non-zero (also for an empty map).
bool zero(const std::map<symbol, unsigned>& counts);

// Entropy in bits, -sum p[i] log2 p[i] over the entries p[i] > 0.
double dist_entropy(const std::vector<double>& p);

// Largest absolute difference of corresponding entries; 100.0 when the
// lengths differ, 0 for two empty vectors.
double vec_distance(const std::vector<double>& x, const std::vector<double>& y);

// Orders probability vectors, treating two vectors whose L1 distance is at
// most `eps` as equivalent; otherwise lexicographic. Not transitive in
// general: which key a vector joins depends on the order of insertion.
class eps_compare_ {
 public:
  eps_compare_() = default;
  explicit eps_compare_(double e) : eps(e) {}

  // The L1 distance runs over the entries of x; y reads 0 beyond its end.
  bool operator()(const std::vector<double>& x, const std::vector<double>& y) const;

  double eps = 0.0;
};
