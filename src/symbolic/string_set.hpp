// Sets of symbolic strings compared pair by pair, the embedding of their
// distance matrix, the same embedding of a caller's matrix, and a small inner
// product of log-ratios.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "symbolic/symbolic_string.hpp"

// Row key -> (column key -> value): distance matrices and coordinate tables.
using distance_matrix = std::map<unsigned, std::map<unsigned, double>>;

// Compares the strings of a set with each other (string i agreement-summed
// with a fresh inverse stream of string j, measured by a norm and averaged
// over repetitions) and, for the square forms, embeds the strings as points
// whose distances approximate the symmetrized values.
// Each cell draws its repetitions from one generator of its own, seeded from
// one random_seed() per constructor and the cell's position, so a set does
// not depend on the number of threads once set_random_base_seed is in force.
class Set_symbolic_string_ {
 public:
  // Plain values (frequency norm), one repetition, computed sequentially.
  explicit Set_symbolic_string_(const std::vector<Symbolic_string_>& S);
  // Plain values, mean of R repetitions, in parallel.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R);
  // Reflected values (get_reflected_norm(L)), mean of R repetitions.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L);
  // self = false: as (S, R, L). self = true: only self_scores, the mean over R
  // of each string against its own inverse stream; no matrix.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L, bool self);
  // lagged = true: only lag_scores, one entry per string: the product of the
  // string's reflected values against the `lag` strings before it (1.0 for
  // the strings with fewer than `lag` predecessors). lagged = false: nothing
  // at all, every member stays empty or 0.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L, bool lagged, int lag);
  // The block of cells [row][col], row_begin <= row < row_end and
  // col_begin <= col < col_end (ends clamped to the set's size): reflected
  // value of the inverse stream of string row agreement-summed with string col.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L, unsigned row_begin,
                       unsigned row_end, unsigned col_begin, unsigned col_end);
  // Cells [i][j] of A[i] against the inverse stream of B[j]; num_strings = |A|.
  Set_symbolic_string_(const std::vector<Symbolic_string_>& A, const std::vector<Symbolic_string_>& B, unsigned R,
                       unsigned L);

  // Pivot search over rows and columns 0..num_strings-1: the pair i < j with
  // the largest cell (ties to the first in row-major order) and its value;
  // (0, 0) and 0 when no cell exceeds 0. Cells that are not a number never win.
  void get_generator(distance_matrix* M, std::pair<unsigned, unsigned>* pivot, double* value) const;
  // One embedding step on the complete num_strings x num_strings matrix M:
  // writes the pivot distance to *m, adds one dimension to `coordinates` and
  // replaces M by the residual distances; false (M untouched) when the pivot
  // distance does not exceed zero_eps.
  bool check_for_zero(distance_matrix* M, double* m);
  // Point-major: result[i][d] = coordinates[d][i] for d < min(k, dims).
  distance_matrix embedding_coordinates(unsigned k) const;

  std::uint32_t dims = 0;
  double zero_eps = 0.0;
  std::uint64_t num_strings = 0;
  distance_matrix distances;
  distance_matrix coordinates;
  std::vector<double> pivot_distances;
  std::vector<double> self_scores;
  std::vector<double> lag_scores;

 private:
  // Symmetrizes `distances` and embeds it.
  void embed();
};

// The embedding of a distance matrix supplied by the caller.
class Sippl_embed {
 public:
  // Symmetrizes *M (n = number of rows; missing cells among rows and columns
  // 0..n-1 are added to *M with value 0 when read) and embeds it. *M keeps its
  // values; no copy of it is kept.
  explicit Sippl_embed(distance_matrix* M);

  // As Set_symbolic_string_'s, with n = number of rows of *M.
  void get_generator(distance_matrix* M, std::pair<unsigned, unsigned>* pivot, double* value) const;
  bool check_for_zero(distance_matrix* M, double* m);
  // Dimension-major: all of `coordinates` when k >= dims, otherwise the
  // dimensions d < k over the strings of dimension 0.
  distance_matrix embedding_coordinates(unsigned k) const;

  std::vector<double> pivot_distances;
  double zero_eps = 1e-8;
  std::uint32_t dims = 0;
  distance_matrix coordinates;
};

namespace SCC_INNER_PROD__ {

// Sum over i < N - 1 of ln(x[i] / (1e-15 + x[i+1])) * ln(y[i] / (1e-15 + y[i+1]));
// 0 when N <= 1. Vectors of different lengths end the process through
// SCC_UTIL__::_MESSAGE ("ERROR: SIZE MISMATCH").
double mult(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace SCC_INNER_PROD__

namespace symdyn {

// The embedding on flat storage, shared by both classes. `d2` holds the n x n
// squared distances row-major; each step finds the pivot, appends its
// coordinates and replaces d2 by the squared residuals. Squares are kept
// instead of distances: the residual rule, sqrt(|M^2 - dx^2|),
// is squared again by the next step, so storing M^2 skips a root per cell.
struct flat_embedding {
  std::size_t n = 0;
  std::vector<double> d2;

  // The pair i < j with the largest d2 (ties to the first in row-major order,
  // cells that are not a number skipped); pivot (0, 0) and 0 when none is
  // positive. Returns the largest squared distance.
  double pivot(std::size_t& p, std::size_t& q) const;
  // One step when the pivot distance exceeds `eps`: x receives the pivot
  // coordinates and d2 the squared residuals; false otherwise.
  bool step(double eps, std::vector<double>& x, double& m);
  // Steps until the pivot distance is at most `eps`, or at most
  // kRoundingFloor times the first pivot distance, and at most n - 1 times
  // (n points span at most n - 1 dimensions; the bound ends the loop on
  // matrices that are not Euclidean). Appends the pivot distances and
  // fills coordinates[d][i].
  void run(double eps, std::vector<double>& pivot_distances, distance_matrix& coordinates);

  // Each squared residual carries an absolute rounding error of a few units
  // in the last place of the largest squared distance, so residuals up to
  // about 1e-7 of the largest distance are rounding, whatever the absolute
  // threshold says (with distances near 1, ten exact dimensions would be
  // followed by hundreds made of rounding noise near 1e-7).
  static constexpr double kRoundingFloor = 1e-6;
};

// The cells of rows and columns 0..n-1 of M, row-major. Missing cells are
// created with value 0, as a lookup through operator[] would.
std::vector<double> square_block(distance_matrix& M, std::size_t n);

// Symmetrized signed squared distances of the first n rows and columns of M
// (missing cells created with value 0): cells i != j get v * |v| with
// v = (M[i][j] + M[j][i]) / 2, the diagonal 0.
flat_embedding symmetrized(distance_matrix& M, std::size_t n);

}  // namespace symdyn
