// Sum of matrix powers by repeated doubling, for the stationary distribution.
#include "pfsa/stationary.hpp"

#include <algorithm>

namespace symdyn {

namespace {

// c <- a * b for flat S x S matrices, row by row.
void multiply(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& c, std::size_t states,
              bool parallel) {
  const long rows = static_cast<long>(states);
  // Small products finish before a thread team would start.
  const bool team = parallel && states >= 32;
#pragma omp parallel for schedule(dynamic) if (team)
  for (long ri = 0; ri < rows; ++ri) {
    const std::size_t i = static_cast<std::size_t>(ri);
    double* out = &c[i * states];
    std::fill(out, out + states, 0.0);
    const double* arow = &a[i * states];
    for (std::size_t k = 0; k < states; ++k) {
      const double aik = arow[k];
      if (aik == 0.0) continue;
      const double* brow = &b[k * states];
      for (std::size_t j = 0; j < states; ++j) out[j] += aik * brow[j];
    }
  }
}

// Diagonal of a * b only.
void add_diagonal_of_product(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& diag,
                             std::size_t states) {
  for (std::size_t i = 0; i < states; ++i) {
    double d = 0.0;
    for (std::size_t k = 0; k < states; ++k) d += a[i * states + k] * b[k * states + i];
    diag[i] += d;
  }
}

}  // namespace

std::vector<double> cesaro_stationary(const std::vector<double>& P, std::size_t states, unsigned long n,
                                      bool parallel) {
  std::vector<double> diag(states, 1.0);
  if (states == 0) return diag;
  const std::size_t cells = states * states;
  // With m = n + 1 terms, walk the bits of m from the top: T holds the sum of
  // the first j powers and Q = P^j. Doubling: T <- T + Q T, Q <- Q Q (j -> 2j);
  // a set bit: T <- T + Q, Q <- Q P (j -> j + 1). Products whose result is no
  // longer needed are skipped, and the last doubling, when it ends the walk,
  // only needs the diagonal of Q T.
  const unsigned long long m = static_cast<unsigned long long>(n) + 1;
  int top = 63;
  while (((m >> top) & 1ULL) == 0) --top;
  if (top > 0) {
    std::vector<double> T(cells, 0.0);
    for (std::size_t i = 0; i < states; ++i) T[i * states + i] = 1.0;
    std::vector<double> Q = P;
    std::vector<double> tmp(cells);
    bool diagonal_only = false;
    for (int bit = top - 1; bit >= 0; --bit) {
      const bool last = bit == 0;
      const bool set = ((m >> bit) & 1ULL) != 0;
      if (last && !set) {
        for (std::size_t i = 0; i < states; ++i) diag[i] = T[i * states + i];
        add_diagonal_of_product(Q, T, diag, states);
        diagonal_only = true;
        break;
      }
      multiply(Q, T, tmp, states, parallel);
      for (std::size_t c = 0; c < cells; ++c) T[c] += tmp[c];
      multiply(Q, Q, tmp, states, parallel);
      Q.swap(tmp);
      if (set) {
        for (std::size_t c = 0; c < cells; ++c) T[c] += Q[c];
        if (!last) {
          multiply(Q, P, tmp, states, parallel);
          Q.swap(tmp);
        }
      }
    }
    if (!diagonal_only)
      for (std::size_t i = 0; i < states; ++i) diag[i] = T[i * states + i];
  }
  double sum = 0.0;
  for (const double d : diag) sum += d;
  if (sum != 0.0)
    for (double& d : diag) d /= sum;
  return diag;
}

}  // namespace symdyn
