// String sets: parallel cell loops over flat buffers, the embedding on flat
// squared distances, and the log-ratio inner product.
#include "symbolic/string_set.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "symbolic/context_levels.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

// Scores strings against freshly drawn inverse streams and embeds the resulting square matrices in
// coordinates. The constructors hand numbered cells to threads; cell_value draws the streams,
// keeps the agreeing symbols and passes them to measure. Results land in flat buffers first and
// are copied to the maps on one thread. The square forms then call embed, which symmetrizes a
// squared copy and lets flat_embedding::run peel off one dimension per step. get_generator and
// check_for_zero expose single parts of that loop on a caller's matrix.
enum class norm_kind { plain, reflected };

// Buffers one thread reuses from cell to cell.
struct cell_worker {
  std::vector<symbol> agree;
  // reflected_norm keeps working tables and cached values in here, so two threads must not use one
  // worker at the same time.
  symdyn::reflected_scratch scratch;
};

// The norm of the string holding z over a symbols: get_norm() for plain
// values, get_reflected_norm(L) for reflected ones. The reflected norm runs
// on the occurring contexts only; a string with symbols outside its alphabet
// takes the enumerating form, which is defined for it.
double measure(const std::vector<symbol>& z, std::uint32_t a, norm_kind kind, unsigned L, cell_worker& w) {
  if (kind == norm_kind::plain) return symdyn::frequency_norm(z, a);
  // reflected_norm indexes its tables by symbol value without a bound check, so each symbol has to
  // be below a before it is called. The plain norm needs no such test, since it skips symbols
  // outside the alphabet.
  if (std::all_of(z.begin(), z.end(), [a](symbol x) { return x.value < a; })) {
    return symdyn::reflected_norm(z, a, L, w.scratch);
  }
  Symbolic_string_ t(z, a);
  t.get_reflected_norm(L);
  return t.norm;
}

// Mean over R repetitions of the norm of the agreement of `kept` with a fresh
// inverse stream of `inverted`, over alphabet size a; the repetitions draw in
// turn from g. With R = 0 the mean is 0 / 0, not a number.
double cell_value(const Symbolic_string_& kept, const Symbolic_string_& inverted, std::uint32_t a, norm_kind kind,
                  unsigned R, unsigned L, symdyn::gsl_generator& g, cell_worker& w) {
  if (R == 0) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (unsigned r = 0; r < R; ++r) {
    const Symbolic_string_ inv = inverted.inverse_stream(g);
    const std::size_t n = std::min(kept.sequence.size(), inv.sequence.size());
    w.agree.resize(n);
    std::size_t k = 0;
    // Compacts without a branch: each symbol is written at k, but k moves on only when the streams
    // agree, so a mismatch is overwritten or cut off by the resize below. Kept 0 1 1 0 against 0 0
    // 1 1 leaves 0 1.
    for (std::size_t p = 0; p < n; ++p) {
      w.agree[k] = kept.sequence[p];
      k += (kept.sequence[p] == inv.sequence[p]) ? 1 : 0;
    }
    w.agree.resize(k);
    // The agreement can be empty. The plain norm is then 10.0; the reflected one counts 1/a for
    // each context, which for a = 2 and L = 1 gives (0.5 + 0.25) / 2 = 0.375.
    sum += measure(w.agree, a, kind, L, w);
  }
  return sum / R;
}

// Calls f(k, worker) for k < count: in parallel, handed out one at a time,
// or in order on the calling thread.
template <typename F>
void for_cells(std::size_t count, bool parallel, F f) {
  const auto m = static_cast<long long>(count);
#pragma omp parallel if (parallel && count > 1)
  {
    // Declared inside the parallel region, so each thread owns one. f itself is shared by the
    // threads and may write only to the slot of its own k.
    cell_worker w;
#pragma omp for schedule(dynamic, 1)
    for (long long k = 0; k < m; ++k) f(static_cast<std::size_t>(k), w);
  }
}

// Square cells: distances[i][j] = value of S[i] against the inverse stream of S[j].
distance_matrix square_cells(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L, norm_kind kind,
                             bool parallel) {
  const std::size_t n = S.size();
  // Threads write separate elements of this buffer; inserting into the nested maps from several
  // threads would be a data race, so they are filled after the loop.
  std::vector<double> flat(n * n);
  const unsigned base = random_seed();
  for_cells(n * n, parallel, [&](std::size_t k, cell_worker& w) {
    const std::size_t i = k / n;
    const std::size_t j = k % n;
    // The generator is seeded from the cell number, not the thread, so the schedule does not
    // decide which draws a cell gets.
    symdyn::gsl_generator g(derive_seed(base, k));
    // Cells (i, j) and (j, i) are measured separately, with different alphabets if the strings
    // differ in theirs, so the matrix is not symmetric in general; embed averages the two.
    flat[k] = cell_value(S[i], S[j], S[i].alphabet_size, kind, R, L, g, w);
  });
  distance_matrix d;
  for (std::size_t i = 0; i < n; ++i) {
    auto& row = d[static_cast<unsigned>(i)];
    for (std::size_t j = 0; j < n; ++j) row.emplace_hint(row.end(), static_cast<unsigned>(j), flat[i * n + j]);
  }
  return d;
}

}  // namespace

Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S)
    : zero_eps(1e-6), num_strings(S.size()) {
  distances = square_cells(S, 1, 0, norm_kind::plain, false);
  embed();
}

Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R)
    : zero_eps(1e-6), num_strings(S.size()) {
  distances = square_cells(S, R, 0, norm_kind::plain, true);
  embed();
}

Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L)
    : zero_eps(1e-6), num_strings(S.size()) {
  distances = square_cells(S, R, L, norm_kind::reflected, true);
  embed();
}

Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L, bool self)
    : zero_eps(1e-6), num_strings(S.size()) {
  // Without self this matches the constructor that takes S, R and L. With it only self_scores is
  // filled: there are no distances and no embedding.
  if (!self) {
    distances = square_cells(S, R, L, norm_kind::reflected, true);
    embed();
    return;
  }
  // One task per (string, repetition), each with its own generator; the
  // repetitions of a string are summed in order afterwards.
  const std::size_t n = S.size();
  std::vector<double> values(n * R);
  const unsigned base = random_seed();
  for_cells(n * R, true, [&](std::size_t k, cell_worker& w) {
    // With R = 0 there are no tasks, so this division by R is not reached.
    const std::size_t s = k / R;
    symdyn::gsl_generator g(derive_seed(base, s, k % R));
    values[k] = cell_value(S[s], S[s], S[s].alphabet_size, norm_kind::reflected, 1, L, g, w);
  });
  self_scores.resize(n);
  for (std::size_t s = 0; s < n; ++s) {
    double sum = 0.0;
    // Floating-point sums depend on their order, so adding in order of r keeps the thread schedule
    // out of the result.
    for (unsigned r = 0; r < R; ++r) sum += values[s * R + r];
    self_scores[s] = R == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / R;
  }
}

Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L,
                                           bool lagged, int lag) {
  if (!lagged) return;
  zero_eps = 1e-6;
  num_strings = S.size();
  // One entry per string; a string with fewer than `lag` predecessors (and
  // every string when lag <= 0) keeps 1.0.
  const std::size_t n = S.size();
  lag_scores.assign(n, 1.0);
  // This test also keeps n - first below from wrapping around. For n = 5 and lag = 2, strings 2, 3
  // and 4 are scored, and string 4 is multiplied over strings 2 and 3.
  if (lag <= 0 || static_cast<std::size_t>(lag) >= n) return;
  const auto first = static_cast<std::size_t>(lag);
  const unsigned base = random_seed();
  const auto count = static_cast<long long>(n - first);
#pragma omp parallel
  {
    cell_worker w;
#pragma omp for schedule(static)
    for (long long k = 0; k < count; ++k) {
      const std::size_t r = first + static_cast<std::size_t>(k);
      double product = 1.0;
      for (std::size_t j = r - first; j < r; ++j) {
        symdyn::gsl_generator g(derive_seed(base, r, j));
        product *= cell_value(S[r], S[j], S[r].alphabet_size, norm_kind::reflected, R, L, g, w);
      }
      lag_scores[r] = product;
    }
  }
}

// Computes one block of rows and columns under their indices in the whole set, without embedding
// it. The row string is the inverted one here, the opposite of square_cells, though the alphabet
// is the row string's in both.
Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& S, unsigned R, unsigned L,
                                           unsigned row_begin, unsigned row_end, unsigned col_begin,
                                           unsigned col_end)
    : zero_eps(1e-6), num_strings(S.size()) {
  // Rows and columns beyond the set do not exist: the ends are clamped.
  const std::size_t n = S.size();
  // The outer max turns a reversed range into an empty one instead of a wrapped size: with n = 10,
  // rows 8 to 20 become 8 to 10, and rows 5 to 3 become 5 to 5.
  const std::size_t r0 = std::min<std::size_t>(row_begin, n), r1 = std::max(r0, std::min<std::size_t>(row_end, n));
  const std::size_t c0 = std::min<std::size_t>(col_begin, n), c1 = std::max(c0, std::min<std::size_t>(col_end, n));
  const std::size_t width = c1 - c0;
  std::vector<double> flat((r1 - r0) * width);
  const unsigned base = random_seed();
  for_cells(flat.size(), true, [&](std::size_t k, cell_worker& w) {
    // An empty column range makes flat empty, so no cell runs and width is not 0 here.
    const std::size_t row = r0 + k / width;
    const std::size_t col = c0 + k % width;
    // Numbered by position in the whole set, so a cell's seed index does not depend on the block's
    // borders; base is still drawn anew for each block.
    symdyn::gsl_generator g(derive_seed(base, row * n + col));
    // The inverse stream of the row string is the left operand, so the
    // alphabet is the row string's.
    flat[k] = cell_value(S[col], S[row], S[row].alphabet_size, norm_kind::reflected, R, L, g, w);
  });
  for (std::size_t row = r0; row < r1; ++row) {
    auto& cells = distances[static_cast<unsigned>(row)];
    for (std::size_t col = c0; col < c1; ++col) {
      cells.emplace_hint(cells.end(), static_cast<unsigned>(col), flat[(row - r0) * width + col - c0]);
    }
  }
}

// Rows come from A and columns from B, and num_strings counts A alone. The matrix may be
// rectangular, so embed, which needs a square one, is not called.
Set_symbolic_string_::Set_symbolic_string_(const std::vector<Symbolic_string_>& A,
                                           const std::vector<Symbolic_string_>& B, unsigned R, unsigned L)
    : zero_eps(1e-6), num_strings(A.size()) {
  const std::size_t na = A.size();
  const std::size_t nb = B.size();
  std::vector<double> flat(na * nb);
  const unsigned base = random_seed();
  for_cells(flat.size(), true, [&](std::size_t k, cell_worker& w) {
    const std::size_t i = k / nb;
    const std::size_t j = k % nb;
    symdyn::gsl_generator g(derive_seed(base, k));
    flat[k] = cell_value(A[i], B[j], A[i].alphabet_size, norm_kind::reflected, R, L, g, w);
  });
  for (std::size_t i = 0; i < na; ++i) {
    auto& row = distances[static_cast<unsigned>(i)];
    for (std::size_t j = 0; j < nb; ++j) row.emplace_hint(row.end(), static_cast<unsigned>(j), flat[i * nb + j]);
  }
}

void Set_symbolic_string_::embed() {
  // The averaging and squaring happen in a copy; distances keeps its raw values and at most gains
  // missing cells as 0.
  symdyn::flat_embedding e = symdyn::symmetrized(distances, num_strings);
  e.run(zero_eps, pivot_distances, coordinates);
  dims = static_cast<std::uint32_t>(pivot_distances.size());
}

namespace {

// Flat signed squares of the n x n cells of M: a negative cell keeps its
// sign, so that it never becomes a pivot.
symdyn::flat_embedding flat_copy(distance_matrix& M, std::size_t n) {
  symdyn::flat_embedding e;
  e.n = n;
  e.d2 = symdyn::square_block(M, n);
  for (double& v : e.d2) v = std::copysign(v * v, v);
  return e;
}

void pivot_of(distance_matrix* M, std::size_t n, std::pair<unsigned, unsigned>* pivot, double* value) {
  // Nothing is averaged here, and pivot scans only cells right of the diagonal, so the lower
  // triangle of M has no say in the choice.
  const symdyn::flat_embedding e = flat_copy(*M, n);
  std::size_t p = 0;
  std::size_t q = 0;
  const double best = e.pivot(p, q);
  *pivot = {static_cast<unsigned>(p), static_cast<unsigned>(q)};
  *value = best > 0.0 ? (*M)[static_cast<unsigned>(p)][static_cast<unsigned>(q)] : 0.0;
}

bool step_on(distance_matrix* M, std::size_t n, double eps, distance_matrix& coordinates, double* m) {
  symdyn::flat_embedding e = flat_copy(*M, n);
  std::vector<double> x;
  // On false *m still holds the largest distance found, coordinates is unchanged and M has at most
  // gained missing cells.
  if (!e.step(eps, x, *m)) return false;
  // The key is the size before the insertion, so dimensions are numbered 0, 1, 2 in the order they
  // are found.
  auto& dim = coordinates[static_cast<unsigned>(coordinates.size())];
  for (std::size_t k = 0; k < n; ++k) dim[static_cast<unsigned>(k)] = x[k];
  for (std::size_t j = 0; j < n; ++j) {
    // Walking in step with i relies on square_block having made keys 0 to n - 1 the first n cells
    // of the row. The roots turn the remaining squares back into distances, so the next call can
    // go on from M.
    auto cell = (*M)[static_cast<unsigned>(j)].begin();
    for (std::size_t i = 0; i < n; ++i, ++cell) cell->second = std::sqrt(e.d2[j * n + i]);
  }
  return true;
}

}  // namespace

void Set_symbolic_string_::get_generator(distance_matrix* M, std::pair<unsigned, unsigned>* pivot,
                                         double* value) const {
  pivot_of(M, num_strings, pivot, value);
}

// Each true result appends one dimension to coordinates and leaves the residual distances in M.
// dims and pivot_distances are set by embed, not here.
bool Set_symbolic_string_::check_for_zero(distance_matrix* M, double* m) {
  return step_on(M, num_strings, zero_eps, coordinates, m);
}

// Swaps the layout: coordinates is keyed by dimension and then string, the result by string and
// then dimension. An entry that is absent reads as 0.
distance_matrix Set_symbolic_string_::embedding_coordinates(unsigned k) const {
  distance_matrix result;
  const unsigned dk = std::min<unsigned>(k, dims);
  if (dk == 0) return result;
  for (std::size_t i = 0; i < num_strings; ++i) {
    auto& row = result[static_cast<unsigned>(i)];
    for (unsigned d = 0; d < dk; ++d) {
      const auto dim = coordinates.find(d);
      double v = 0.0;
      if (dim != coordinates.end()) {
        const auto cell = dim->second.find(static_cast<unsigned>(i));
        if (cell != dim->second.end()) v = cell->second;
      }
      row.emplace_hint(row.end(), d, v);
    }
  }
  return result;
}

Sippl_embed::Sippl_embed(distance_matrix* M) {
  // The row count of M serves as the number of points, and rows are looked up as 0 to n - 1, so
  // M's row keys should be exactly those.
  symdyn::flat_embedding e = symdyn::symmetrized(*M, M->size());
  e.run(zero_eps, pivot_distances, coordinates);
  dims = static_cast<std::uint32_t>(pivot_distances.size());
}

void Sippl_embed::get_generator(distance_matrix* M, std::pair<unsigned, unsigned>* pivot, double* value) const {
  pivot_of(M, M->size(), pivot, value);
}

bool Sippl_embed::check_for_zero(distance_matrix* M, double* m) {
  return step_on(M, M->size(), zero_eps, coordinates, m);
}

// The result stays keyed by dimension first, unlike the string set's version. From k = dims on,
// the stored map is returned whole.
distance_matrix Sippl_embed::embedding_coordinates(unsigned k) const {
  if (k >= dims) return coordinates;
  distance_matrix result;
  const auto first = coordinates.find(0);
  const std::size_t points = first == coordinates.end() ? 0 : first->second.size();
  for (unsigned d = 0; d < k; ++d) {
    const auto dim = coordinates.find(d);
    auto& out = result[d];
    for (std::size_t i = 0; i < points; ++i) {
      double v = 0.0;
      if (dim != coordinates.end()) {
        const auto cell = dim->second.find(static_cast<unsigned>(i));
        if (cell != dim->second.end()) v = cell->second;
      }
      out.emplace_hint(out.end(), static_cast<unsigned>(i), v);
    }
  }
  return result;
}

double SCC_INNER_PROD__::mult(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) {
    SCC_UTIL__::_MESSAGE("ERROR: SIZE MISMATCH",
                         "double SCC_INNER_PROD__::mult(const std::vector<double>&, const std::vector<double>&)");
    return 0.0;  // not reached: the message ends the process
  }
  double sum = 0.0;
  // Writing i + 1 < size keeps an empty vector from wrapping around; vectors of length 0 or 1 give
  // 0. The small constant guards only the divisor, so x[i] and y[i] must be positive for a finite
  // sum.
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    sum += std::log(x[i] / (1e-15 + x[i + 1])) * std::log(y[i] / (1e-15 + y[i + 1]));
  }
  return sum;
}

namespace symdyn {

std::vector<double> square_block(distance_matrix& M, std::size_t n) {
  std::vector<double> out(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    // One walk along the row: keys below n come first and in order; a
    // missing one is inserted at the walk's position.
    auto& row = M[static_cast<unsigned>(i)];
    auto cell = row.begin();
    for (std::size_t j = 0; j < n; ++j, ++cell) {
      // A gap shows as a larger key or the row's end. With keys 0 and 2, the walk stands on 2 at j
      // = 1, inserts 1 before it and then moves on to 2.
      if (cell == row.end() || cell->first != j) cell = row.emplace_hint(cell, static_cast<unsigned>(j), 0.0);
      out[i * n + j] = cell->second;
    }
  }
  return out;
}

flat_embedding symmetrized(distance_matrix& M, std::size_t n) {
  flat_embedding e;
  e.n = n;
  e.d2 = square_block(M, n);
  for (std::size_t i = 0; i < n; ++i) {
    // A string scored against its own inverse stream need not give 0, but a point's distance to
    // itself must.
    e.d2[i * n + i] = 0.0;
    for (std::size_t j = 0; j < i; ++j) {
      // Cells 0.2 and 0.4 average to 0.3 and both become 0.09. A negative average stays negative,
      // so pivot passes over it.
      const double v = (e.d2[i * n + j] + e.d2[j * n + i]) / 2;
      e.d2[i * n + j] = e.d2[j * n + i] = std::copysign(v * v, v);
    }
  }
  return e;
}

double flat_embedding::pivot(std::size_t& p, std::size_t& q) const {
  // Per-thread best cells, combined in row-major order; `>` keeps the first
  // of equal cells and never takes a cell that is not a number.
  const int threads = n > 256 ? omp_get_max_threads() : 1;
  std::vector<double> best(static_cast<std::size_t>(threads), 0.0);
  std::vector<std::size_t> where(static_cast<std::size_t>(threads), 0);
  const auto rows = static_cast<long long>(n);
#pragma omp parallel num_threads(threads)
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    double b = 0.0;
    std::size_t at = 0;
#pragma omp for schedule(dynamic, 8)
    for (long long ii = 0; ii < rows; ++ii) {
      const auto i = static_cast<std::size_t>(ii);
      const double* row = d2.data() + i * n;
      for (std::size_t j = i + 1; j < n; ++j) {
        // Ties go to the smallest row-major index, so the pivot is the same for any number of
        // threads. With n = 4 and equal cells (0, 3) and (1, 2), index 3 beats index 6.
        if (row[j] > b || (row[j] == b && b > 0.0 && i * n + j < at)) {
          b = row[j];
          at = i * n + j;
        }
      }
    }
    best[t] = b;
    where[t] = at;
  }
  double b = 0.0;
  std::size_t at = 0;
  for (std::size_t t = 0; t < best.size(); ++t) {
    if (best[t] > b || (best[t] == b && b > 0.0 && where[t] < at)) {
      b = best[t];
      at = where[t];
    }
  }
  p = n == 0 ? 0 : at / n;
  q = n == 0 ? 0 : at % n;
  return b;
}

bool flat_embedding::step(double eps, std::vector<double>& x, double& m) {
  std::size_t p = 0;
  std::size_t q = 0;
  m = std::sqrt(pivot(p, q));
  // pivot returns a square, hence the root. For eps >= 0 this also stops at m = 0, so twoD below
  // is not 0; x and d2 are untouched on this path.
  if (eps >= m) return false;
  const double D2 = d2[p * n + q];
  const double twoD = 2 * std::sqrt(D2);
  x.resize(n);
  // Projects each point onto the line through p and q by the law of cosines. With squares 9 to p,
  // 16 to q and D2 = 25, x is (9 + 25 - 16) / 10 = 1.8. All of x must be ready before d2 changes,
  // since it reads row p and column q.
  for (std::size_t k = 0; k < n; ++k) x[k] = (std::fabs(d2[p * n + k]) + D2 - std::fabs(d2[k * n + q])) / twoD;
  const auto rows = static_cast<long long>(n);
  const double* xs = x.data();
#pragma omp parallel for schedule(static) if (n > 256)
  for (long long jj = 0; jj < rows; ++jj) {
    const auto j = static_cast<std::size_t>(jj);
    double* row = d2.data() + j * n;
    const double xj = xs[j];
    for (std::size_t i = 0; i < n; ++i) {
      const double dx = xs[i] - xj;
      // Removes the part of the squared distance that x explains: 9 - 1.8 * 1.8 leaves 5.76
      // between that point and p. The outer fabs makes each cell non-negative, so signs do not
      // outlive the first step.
      row[i] = std::fabs(std::fabs(row[i]) - dx * dx);
    }
  }
  return true;
}

void flat_embedding::run(double eps, std::vector<double>& pivot_distances, distance_matrix& coordinates) {
  std::vector<double> x;
  double m = 0.0;
  double floor = 0.0;
  // n points need at most n - 1 dimensions; with n of 0 or 1 the loop does not run.
  for (std::size_t d = 0; d + 1 < n; ++d) {
    if (!step(std::max(eps, floor), x, m)) break;
    // Later steps must also exceed a fixed share of the first pivot distance, so that rounding
    // residue, which fabs makes positive, is not taken for a dimension when the distances are
    // large.
    if (d == 0) floor = kRoundingFloor * m;
    pivot_distances.push_back(m);
    auto& dim = coordinates[static_cast<unsigned>(coordinates.size())];
    for (std::size_t k = 0; k < n; ++k) dim.emplace_hint(dim.end(), static_cast<unsigned>(k), x[k]);
  }
}

}  // namespace symdyn
