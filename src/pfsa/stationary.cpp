// The long-run state distributions: the sum of matrix powers by repeated
// doubling, and the limit of the lazy chain from the uniform start, dense or
// sparse. Both dense ways share one matrix product.
#include "pfsa/stationary.hpp"

#include <algorithm>
#include <cmath>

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

// Scales every row of the flat S x S matrix `m` to sum 1: rounding would
// otherwise compound with every squaring (a row sum 1 + d becomes 1 + 2d).
void normalise_rows(std::vector<double>& m, std::size_t states) {
  for (std::size_t i = 0; i < states; ++i) {
    double* row = &m[i * states];
    double sum = 0.0;
    for (std::size_t j = 0; j < states; ++j) sum += row[j];
    if (sum > 0.0)
      for (std::size_t j = 0; j < states; ++j) row[j] /= sum;
  }
}

}  // namespace

std::vector<double> long_run_dense(const sparse_chain& chain) {
  const std::size_t S = chain.states;
  if (S == 0) return {};
  // The lazy chain L = (I + P) / 2, squared: L^(2^k) after k products.
  std::vector<double> L(S * S, 0.0);
  for (std::size_t i = 0; i < S; ++i) {
    L[i * S + i] += 0.5;
    for (std::size_t e = chain.row_begin[i]; e < chain.row_begin[i + 1]; ++e)
      L[i * S + chain.to[e]] += 0.5 * chain.p[e];
  }
  std::vector<double> Q(S * S);
  for (int k = 0; k < 64; ++k) {
    multiply(L, L, Q, S, false);
    normalise_rows(Q, S);
    double change = 0.0;
    for (std::size_t e = 0; e < S * S; ++e) change = std::max(change, std::fabs(Q[e] - L[e]));
    L.swap(Q);
    if (change < 1e-14) break;
  }
  std::vector<double> x(S, 0.0);
  const double u = 1.0 / static_cast<double>(S);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j < S; ++j) x[j] += u * L[i * S + j];
  return x;
}

std::vector<double> long_run_sparse(const sparse_chain& chain) {
  const std::size_t S = chain.states;
  if (S == 0) return {};
  std::vector<double> x(S, 1.0 / static_cast<double>(S)), y(S);
  for (unsigned long sweep = 0; sweep < sparse_long_run_sweeps; ++sweep) {
    // y = x (I + P) / 2
    for (std::size_t j = 0; j < S; ++j) y[j] = 0.5 * x[j];
    for (std::size_t i = 0; i < S; ++i) {
      const double half = 0.5 * x[i];
      if (half == 0.0) continue;
      for (std::size_t e = chain.row_begin[i]; e < chain.row_begin[i + 1]; ++e) y[chain.to[e]] += half * chain.p[e];
    }
    double sum = 0.0;
    for (std::size_t j = 0; j < S; ++j) sum += y[j];
    double change = 0.0;
    for (std::size_t j = 0; j < S; ++j) {
      y[j] /= sum;
      change += std::fabs(y[j] - x[j]);
    }
    x.swap(y);
    if (change < 1e-14) break;
  }
  return x;
}

bool irreducible(const sparse_chain& chain) {
  const std::size_t S = chain.states;
  if (S == 0) return false;
  // Every state reached from state 0 along the transitions of positive
  // probability, and state 0 reached from every state (the same search over
  // the reversed transitions).
  std::vector<std::vector<std::size_t>> back(S);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t e = chain.row_begin[i]; e < chain.row_begin[i + 1]; ++e)
      if (chain.p[e] > 0.0) back[chain.to[e]].push_back(i);
  auto all_reached = [S](auto&& successors) {
    std::vector<char> seen(S, 0);
    std::vector<std::size_t> todo{0};
    seen[0] = 1;
    std::size_t reached = 1;
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      successors(i, [&](std::size_t j) {
        if (!seen[j]) {
          seen[j] = 1;
          ++reached;
          todo.push_back(j);
        }
      });
    }
    return reached == S;
  };
  return all_reached([&](std::size_t i, auto&& visit) {
           for (std::size_t e = chain.row_begin[i]; e < chain.row_begin[i + 1]; ++e)
             if (chain.p[e] > 0.0) visit(chain.to[e]);
         }) &&
         all_reached([&](std::size_t i, auto&& visit) {
           for (std::size_t j : back[i]) visit(j);
         });
}

std::vector<double> long_run_exact(const sparse_chain& chain) {
  const std::size_t S = chain.states;
  if (S == 0) return {};
  // Grassmann, Taksar and Heyman's elimination: states are removed from the
  // last down, each one's probability spread over the paths through it. Only
  // sums of positive terms and one division per state occur (no
  // subtraction), so the result is exact to rounding however slowly the
  // chain mixes. The diagonal never enters: a state's own loop does not
  // change where it leads.
  if (!irreducible(chain)) return long_run_sparse(chain);
  std::vector<double> a(S * S, 0.0);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t e = chain.row_begin[i]; e < chain.row_begin[i + 1]; ++e) a[i * S + chain.to[e]] += chain.p[e];
  for (std::size_t n = S - 1; n > 0; --n) {
    const double* row_n = &a[n * S];
    double out = 0.0;
    for (std::size_t j = 0; j < n; ++j) out += row_n[j];
    // On an irreducible chain every state left leads somewhere below it;
    // rounding to 0 would take a chain far beyond double precision.
    if (!(out > 0.0)) return long_run_sparse(chain);
    for (std::size_t i = 0; i < n; ++i) {
      double& to_n = a[i * S + n];
      if (to_n == 0.0) continue;
      to_n /= out;
      double* row_i = &a[i * S];
      for (std::size_t j = 0; j < n; ++j) row_i[j] += to_n * row_n[j];
    }
  }
  std::vector<double> x(S, 0.0);
  x[0] = 1.0;
  double sum = 1.0;
  for (std::size_t j = 1; j < S; ++j) {
    double v = 0.0;
    for (std::size_t i = 0; i < j; ++i) v += x[i] * a[i * S + j];
    x[j] = v;
    sum += v;
  }
  for (double& v : x) v /= sum;
  return x;
}

std::vector<double> long_run_distribution(const sparse_chain& chain) {
  if (chain.states <= dense_long_run_states) return long_run_dense(chain);
  if (chain.states <= exact_long_run_states) return long_run_exact(chain);
  return long_run_sparse(chain);
}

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
