// The exact entropy rate of a model's process from its long-run state
// distribution.
#include <algorithm>
#include <cmath>
#include <utility>

#include "pfsa/pfsa.hpp"

namespace {

// Long-run distribution of the chain P (S x S, rows stochastic, row-major)
// from the uniform start: the limit of the lazy chain (I + P) / 2, which has
// the same stationary distributions and no period. Small chains square the
// matrix until it stops changing; large ones iterate the distribution.
std::vector<double> long_run(std::vector<double> P, std::size_t S) {
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j < S; ++j) P[i * S + j] = 0.5 * P[i * S + j] + (i == j ? 0.5 : 0.0);
  std::vector<double> x(S, 1.0 / static_cast<double>(S));
  if (S <= 256) {
    std::vector<double> Q(S * S);
    for (int k = 0; k < 64; ++k) {
      std::fill(Q.begin(), Q.end(), 0.0);
      for (std::size_t i = 0; i < S; ++i)
        for (std::size_t l = 0; l < S; ++l) {
          const double a = P[i * S + l];
          if (a == 0.0) continue;
          for (std::size_t j = 0; j < S; ++j) Q[i * S + j] += a * P[l * S + j];
        }
      // Rows renormalised: rounding would otherwise compound with every
      // squaring (a row sum 1 + d becomes 1 + 2d).
      for (std::size_t i = 0; i < S; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < S; ++j) sum += Q[i * S + j];
        if (sum > 0.0)
          for (std::size_t j = 0; j < S; ++j) Q[i * S + j] /= sum;
      }
      double change = 0.0;
      for (std::size_t e = 0; e < S * S; ++e) change = std::max(change, std::fabs(Q[e] - P[e]));
      P.swap(Q);
      if (change < 1e-14) break;
    }
    std::vector<double> y(S, 0.0);
    for (std::size_t i = 0; i < S; ++i)
      for (std::size_t j = 0; j < S; ++j) y[j] += x[i] * P[i * S + j];
    return y;
  }
  // The non-zero entries only: a state has at most one successor per symbol.
  std::vector<std::vector<std::pair<std::size_t, double>>> out(S);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j < S; ++j)
      if (P[i * S + j] != 0.0) out[i].emplace_back(j, P[i * S + j]);
  std::vector<double> y(S);
  for (int k = 0; k < 1000000; ++k) {
    std::fill(y.begin(), y.end(), 0.0);
    for (std::size_t i = 0; i < S; ++i)
      for (const auto& e : out[i]) y[e.first] += x[i] * e.second;
    double change = 0.0, sum = 0.0;
    for (std::size_t j = 0; j < S; ++j) sum += y[j];
    for (std::size_t j = 0; j < S; ++j) {
      y[j] /= sum;
      change += std::fabs(y[j] - x[j]);
    }
    x.swap(y);
    if (change < 1e-14) break;
  }
  return x;
}

}  // namespace

double PFSA::entropy_rate() const {
  const std::size_t S = aut.size();
  if (S == 0) return 0.0;
  // States are the keys 0..S-1; a row that names another state, or a missing
  // row, keeps the state.
  std::vector<double> P(S * S, 0.0), H(S, 0.0);
  for (std::size_t i = 0; i < S; ++i) {
    const int state = static_cast<int>(i);
    const auto prow = pit.find(state);
    const auto trow = aut.find(state);
    double total = 0.0;
    if (prow != pit.end())
      for (const double p : prow->second) total += std::max(0.0, p);
    if (total <= 0.0 || prow == pit.end()) {
      P[i * S + i] = 1.0;
      continue;
    }
    for (std::size_t x = 0; x < prow->second.size(); ++x) {
      const double p = std::max(0.0, prow->second[x]) / total;
      if (p <= 0.0) continue;
      H[i] -= p * std::log2(p);
      int next = state;
      if (trow != aut.end()) {
        const auto cell = trow->second.find(symbol(static_cast<std::uint32_t>(x)));
        // A missing transition reads as successor 0 (the map convention).
        const int t = cell == trow->second.end() ? 0 : cell->second;
        if (t >= 0 && static_cast<std::size_t>(t) < S) next = t;
      }
      P[i * S + static_cast<std::size_t>(next)] += p;
    }
  }
  const std::vector<double> pi = long_run(std::move(P), S);
  double h = 0.0;
  for (std::size_t i = 0; i < S; ++i) h += pi[i] * H[i];
  return h;
}
