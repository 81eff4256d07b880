// Count maps to probability vectors, their distances, and the tolerant
// comparator of probability vectors.
#include "symbolic/stochastic.hpp"

#include <algorithm>
#include <cmath>

// Turns maps of symbol counts into probability vectors and measures such vectors. l2dev feeds both
// of its maps through mk_stochastic, while dist_entropy, vec_distance and eps_compare_ take
// ready-made vectors. No function keeps state between calls, and the overload on word maps
// overwrites just the words it is given.
std::vector<double> mk_stochastic(const std::map<symbol, unsigned>& counts) {
  std::vector<double> p;
  if (counts.empty()) return p;
  p.assign(static_cast<std::size_t>(counts.rbegin()->first.value) + 1, 0.0);
  float total = 0.0f;
  for (const auto& entry : counts) total += static_cast<float>(entry.second);
  if (total > 0.0f) {
    // merged_deviation in reflected_norm.cpp repeats these single precision steps; changing the
    // arithmetic in one place alone makes the two norms part in the last digits. Counts 1 and 3
    // give 0.25 and 0.75.
    const float inverse = 1.0f / total;
    for (const auto& entry : counts)
      p[entry.first.value] = static_cast<double>(static_cast<float>(entry.second) * inverse);
  }
  return p;
}

void mk_stochastic(const std::map<word, std::map<symbol, unsigned>>& in, std::map<word, std::vector<double>>& out) {
  for (const auto& entry : in) out[entry.first] = mk_stochastic(entry.second);
}

double l2dev(const std::map<symbol, unsigned>& a, const std::map<symbol, unsigned>& b) {
  const std::vector<double> pa = mk_stochastic(a);
  const std::vector<double> pb = mk_stochastic(b);
  if (pa.size() != pb.size()) return -1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < pa.size(); ++i) sum += (pa[i] - pb[i]) * (pa[i] - pb[i]);
  return sum;
}

bool zero(const std::map<symbol, unsigned>& counts) {
  return std::all_of(counts.begin(), counts.end(), [](const auto& entry) { return entry.second == 0; });
}

double dist_entropy(const std::vector<double>& p) {
  double h = 0.0;
  for (double x : p) {
    // Skipping 0 avoids 0 * log2(0), which is not a number; {0.5, 0.5} gives 1 bit.
    if (x > 0.0) h -= x * std::log2(x);
  }
  return h;
}

double vec_distance(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return 100.0;
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

bool eps_compare_::operator()(const std::vector<double>& x, const std::vector<double>& y) const {
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) d += std::fabs(x[i] - (i < y.size() ? y[i] : 0.0));
  if (d <= eps) return false;
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}
