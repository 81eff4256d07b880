// String sets, their embedding, the caller's-matrix embedding and the
// log-ratio inner product: hand-derived matrices, plain recomputations of the
// cells written here, and the fast reflected norm against the enumerating one.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "symbolic/context_levels.hpp"
#include "symbolic/string_set.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"
#include "words.hpp"

namespace {

// A reflected norm from occurring orbits must equal the enumerating one on
// every kind of string: empty, shorter than the depth, periodic (few orbits)
// and random, for alphabets 1 to 5.
TEST(ReflectedNorm, MatchesTheEnumeratingNorm) {
  symdyn::reflected_scratch scratch;
  std::vector<word> strings;
  for (std::uint32_t a = 1; a <= 5; ++a) {
    strings = {W({}), W({0}), uniform_word(2, a, 1), uniform_word(7, a, 2), uniform_word(150, a, 3 + a)};
    word periodic;
    for (std::uint32_t p = 0; p < 60; ++p) periodic.emplace_back(p % a);
    strings.push_back(periodic);
    for (const word& s : strings) {
      for (unsigned L : {0u, 1u, 2u, 4u}) {
        if (a == 5 && L == 4) continue;  // 781 words per string through maps
        Symbolic_string_ t(s, a);
        t.get_reflected_norm(L);
        EXPECT_NEAR(symdyn::reflected_norm(s, a, L, scratch), t.norm, 1e-12 * std::fabs(t.norm) + 1e-15)
            << "a = " << a << ", L = " << L << ", length " << s.size();
      }
    }
  }
#ifdef NDEBUG
  // The depth of the set benchmarks, a = 3 and L = 8, on a short string.
  const word s = uniform_word(140, 3, 9);
  Symbolic_string_ t(s, 3);
  t.get_reflected_norm(8);
  EXPECT_NEAR(symdyn::reflected_norm(s, 3, 8, scratch), t.norm, 1e-12 * t.norm);
#endif
}

std::vector<Symbolic_string_> random_strings(std::size_t n, std::size_t length, std::uint32_t a,
                                             unsigned long seed) {
  std::vector<Symbolic_string_> S;
  for (std::size_t i = 0; i < n; ++i) S.emplace_back(uniform_word(length, a, seed + i), a);
  return S;
}

// Plain value of one cell: the mean over R repetitions, drawn from the
// generator seeded as the set seeds the cell, of the norm of kept + (!inverted)
// over the alphabet of `kept_first ? kept : inverse`, with the map-based norms.
double plain_cell(const Symbolic_string_& kept, const Symbolic_string_& inverted, bool kept_first, unsigned R,
                  unsigned L, bool reflected, unsigned seed) {
  symdyn::gsl_generator g(seed);
  double sum = 0.0;
  for (unsigned r = 0; r < R; ++r) {
    const Symbolic_string_ inv = inverted.inverse_stream(g);
    Symbolic_string_ z = kept_first ? kept + inv : inv + kept;
    if (reflected) {
      z.get_reflected_norm(L);
    } else {
      z.get_norm();
    }
    sum += z.norm;
  }
  return sum / R;
}

// Every constructor against a plain recomputation of its cells. The set takes
// one random_seed() and seeds cell k with derive_seed(base, k) (the block:
// row * n + col), so the same base seed reproduces its draws here.
TEST(StringSet, CellsMatchPlainRecomputation) {
  const std::size_t n = 4;
  const unsigned R = 3, L = 3;
  const auto S = random_strings(n, 300, 3, 40);
  const auto B = random_strings(3, 250, 3, 80);
  set_random_base_seed(7);
  const unsigned base = random_seed();

  struct Case {
    const char* name;
    bool reflected;
    unsigned R;
  };
  auto check_square = [&](const Set_symbolic_string_& set, const Case& c) {
    ASSERT_EQ(set.distances.size(), n) << c.name;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const double expected = plain_cell(S[i], S[j], true, c.R, L, c.reflected, derive_seed(base, i * n + j));
        EXPECT_NEAR(set.distances.at(i).at(j), expected, 1e-12) << c.name << " cell " << i << ", " << j;
      }
    }
    EXPECT_EQ(set.num_strings, n);
    EXPECT_EQ(set.zero_eps, 1e-6);
  };
  set_random_base_seed(7);
  check_square(Set_symbolic_string_(S), {"(S)", false, 1});
  set_random_base_seed(7);
  check_square(Set_symbolic_string_(S, R), {"(S, R)", false, R});
  set_random_base_seed(7);
  check_square(Set_symbolic_string_(S, R, L), {"(S, R, L)", true, R});
  set_random_base_seed(7);
  check_square(Set_symbolic_string_(S, R, L, false), {"(S, R, L, false)", true, R});

  // Block rows 1..2, columns 2..5 (clamped to 2..3): inverse of the row string first.
  set_random_base_seed(7);
  const Set_symbolic_string_ block(S, R, L, 1, 3, 2, 6);
  ASSERT_EQ(block.distances.size(), 2u);
  for (unsigned row = 1; row < 3; ++row) {
    ASSERT_EQ(block.distances.at(row).size(), 2u);
    for (unsigned col = 2; col < 4; ++col) {
      EXPECT_NEAR(block.distances.at(row).at(col),
                  plain_cell(S[col], S[row], false, R, L, true, derive_seed(base, row * n + col)), 1e-12);
    }
  }
  EXPECT_EQ(block.dims, 0u);
  EXPECT_TRUE(block.coordinates.empty());

  set_random_base_seed(7);
  const Set_symbolic_string_ two(S, B, R, L);
  EXPECT_EQ(two.num_strings, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < B.size(); ++j) {
      EXPECT_NEAR(two.distances.at(i).at(j), plain_cell(S[i], B[j], true, R, L, true, derive_seed(base, i * 3 + j)),
                  1e-12);
    }
  }
  EXPECT_EQ(two.dims, 0u);
  clear_random_base_seed();
}

TEST(StringSet, OneThreadAndTwoAgree) {
  const auto S = random_strings(6, 400, 3, 60);
  const int before = omp_get_max_threads();
  set_random_base_seed(11);
  omp_set_num_threads(1);
  const Set_symbolic_string_ one(S, 4, 4);
  set_random_base_seed(11);
  omp_set_num_threads(2);
  const Set_symbolic_string_ two(S, 4, 4);
  omp_set_num_threads(before);
  clear_random_base_seed();
  EXPECT_EQ(one.distances, two.distances);
  EXPECT_EQ(one.pivot_distances, two.pivot_distances);
  EXPECT_EQ(one.coordinates, two.coordinates);
}

// Self scores are cells of a string against itself; lag scores give every
// string an entry, 1.0 below the lag.
TEST(StringSet, SelfAndLagScores) {
  const auto S = random_strings(3, 300, 2, 90);
  const Set_symbolic_string_ self(S, 4, 3, true);
  ASSERT_EQ(self.self_scores.size(), 3u);
  for (double v : self.self_scores) EXPECT_TRUE(std::isfinite(v) && v > 0.0);
  EXPECT_TRUE(self.distances.empty());
  EXPECT_EQ(self.dims, 0u);

  struct Case {
    std::size_t n;
    int lag;
    std::vector<bool> scored;  // entries multiplied by cell values
  };
  const Case cases[] = {
      {0, 1, {}},
      {1, 1, {false}},
      {2, 1, {false, true}},
      {3, 2, {false, false, true}},
      {3, 3, {false, false, false}},  // lag >= n: nothing scored
      {3, 7, {false, false, false}},
      {3, 0, {false, false, false}},  // no predecessors to multiply
      {3, -2, {false, false, false}},
  };
  for (const auto& c : cases) {
    const std::vector<Symbolic_string_> part(S.begin(), S.begin() + static_cast<long>(c.n));
    const Set_symbolic_string_ lagged(part, 2, 3, true, c.lag);
    ASSERT_EQ(lagged.lag_scores.size(), c.n) << "n = " << c.n << ", lag = " << c.lag;
    for (std::size_t r = 0; r < c.n; ++r) {
      if (c.scored[r]) {
        EXPECT_NE(lagged.lag_scores[r], 1.0) << "n = " << c.n << ", lag = " << c.lag << ", r = " << r;
        EXPECT_GT(lagged.lag_scores[r], 0.0);
      } else {
        EXPECT_EQ(lagged.lag_scores[r], 1.0) << "n = " << c.n << ", lag = " << c.lag << ", r = " << r;
      }
    }
    EXPECT_EQ(lagged.num_strings, c.n);
  }

  // lag 2 over 3 strings: the one product is that of the two cells, seeded by
  // (base, r, j).
  set_random_base_seed(3);
  const unsigned base = random_seed();
  set_random_base_seed(3);
  const Set_symbolic_string_ lagged(S, 2, 3, true, 2);
  clear_random_base_seed();
  const double expected = plain_cell(S[2], S[0], true, 2, 3, true, derive_seed(base, 2, 0)) *
                          plain_cell(S[2], S[1], true, 2, 3, true, derive_seed(base, 2, 1));
  EXPECT_NEAR(lagged.lag_scores[2], expected, 1e-12);

  const Set_symbolic_string_ nothing(S, 2, 3, false, 1);
  EXPECT_TRUE(nothing.lag_scores.empty() && nothing.self_scores.empty() && nothing.distances.empty());
  EXPECT_EQ(nothing.zero_eps, 0.0);
  EXPECT_EQ(nothing.num_strings, 0u);
}

// R = 0 stores 0 / 0 in every cell; the pivot search skips such cells, so
// nothing is embedded.
TEST(StringSet, NoRepetitionsGiveNotANumberAndNoEmbedding) {
  const auto S = random_strings(3, 100, 2, 5);
  const Set_symbolic_string_ set(S, 0, 2);
  for (const auto& row : set.distances) {
    for (const auto& cell : row.second) EXPECT_TRUE(std::isnan(cell.second));
  }
  EXPECT_EQ(set.dims, 0u);
  EXPECT_TRUE(set.embedding_coordinates(3).empty());
  const Set_symbolic_string_ self(S, 0, 2, true);
  for (double v : self.self_scores) EXPECT_TRUE(std::isnan(v));

  distance_matrix M{{0, {{0, 0.0}, {1, std::nan("")}}}, {1, {{0, std::nan("")}, {1, 0.0}}}};
  const Sippl_embed e(&M);
  EXPECT_EQ(e.dims, 0u);
}

TEST(StringSet, EmptyAndSingleSets) {
  const std::vector<Symbolic_string_> none;
  const Set_symbolic_string_ empty(none, 2, 2);
  EXPECT_EQ(empty.dims, 0u);
  EXPECT_TRUE(empty.distances.empty() && empty.coordinates.empty() && empty.pivot_distances.empty());
  const Set_symbolic_string_ one(random_strings(1, 50, 2, 1), 2, 2);
  EXPECT_EQ(one.distances.size(), 1u);
  EXPECT_EQ(one.dims, 0u);  // no pair i < j
}

distance_matrix triangle() {
  // Right triangle with legs 3 and 4: points 0 and 2 are the hypotenuse's ends.
  return {{0, {{0, 0.0}, {1, 3.0}, {2, 5.0}}}, {1, {{0, 3.0}, {1, 0.0}, {2, 4.0}}}, {2, {{0, 5.0}, {1, 4.0}, {2, 0.0}}}};
}

// Pivot (0, 2), D = 5: x[k] = (M[0][k]^2 + 25 - M[k][2]^2) / 10 gives 0, (9 + 25 - 16) / 10 = 1.8, 5.
// Residuals: [0][1] = sqrt(9 - 1.8^2) = 2.4, [1][2] = sqrt(16 - 3.2^2) = 2.4, [0][2] = 0; the second
// pivot (0, 1) with D = 2.4 gives 0, 2.4 and (0 + 5.76 - 5.76) / 4.8 = 0. Then everything is 0.
TEST(SipplEmbed, RightTriangle) {
  distance_matrix M = triangle();
  const Sippl_embed e(&M);
  ASSERT_EQ(e.dims, 2u);
  EXPECT_DOUBLE_EQ(e.pivot_distances[0], 5.0);
  EXPECT_NEAR(e.pivot_distances[1], 2.4, 1e-12);
  const double first[] = {0.0, 1.8, 5.0};
  const double second[] = {0.0, 2.4, 0.0};
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_NEAR(e.coordinates.at(0).at(k), first[k], 1e-12);
    EXPECT_NEAR(e.coordinates.at(1).at(k), second[k], 1e-12);
  }
  EXPECT_EQ(M, triangle());  // the caller's matrix keeps its values

  // Dimension-major coordinates: all of them from k = dims on, the first k otherwise.
  EXPECT_EQ(e.embedding_coordinates(5), e.coordinates);
  EXPECT_EQ(e.embedding_coordinates(2), e.coordinates);
  const distance_matrix one = e.embedding_coordinates(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(0), e.coordinates.at(0));
  EXPECT_TRUE(e.embedding_coordinates(0).empty());

  // The steps one at a time on the caller's matrix.
  Sippl_embed steps(&M);
  steps.coordinates.clear();
  std::pair<unsigned, unsigned> pivot;
  double value = 0.0;
  steps.get_generator(&M, &pivot, &value);
  EXPECT_EQ(pivot, std::make_pair(0u, 2u));
  EXPECT_EQ(value, 5.0);
  double m = 0.0;
  ASSERT_TRUE(steps.check_for_zero(&M, &m));
  EXPECT_EQ(m, 5.0);
  EXPECT_NEAR(M.at(0).at(1), 2.4, 1e-12);
  EXPECT_NEAR(M.at(2).at(1), 2.4, 1e-12);
  EXPECT_NEAR(M.at(0).at(2), 0.0, 1e-7);
  ASSERT_TRUE(steps.check_for_zero(&M, &m));
  EXPECT_NEAR(m, 2.4, 1e-12);
  EXPECT_FALSE(steps.check_for_zero(&M, &m));
  EXPECT_EQ(steps.coordinates.size(), 2u);
}

TEST(SipplEmbed, SmallMatrices) {
  struct Case {
    const char* name;
    distance_matrix M;
    std::uint32_t dims;
    std::vector<double> pivots;
  };
  const Case cases[] = {
      // Symmetrized to 3; the diagonal is ignored.
      {"asymmetric pair", {{0, {{0, 7.0}, {1, 2.0}}}, {1, {{0, 4.0}, {1, 9.0}}}}, 1, {3.0}},
      {"one point", {{0, {{0, 1.0}}}}, 0, {}},
      {"below threshold", {{0, {{1, 1e-9}}}, {1, {{0, 1e-9}}}}, 0, {}},
      {"negative cells never pivot", {{0, {{1, -2.0}}}, {1, {{0, -2.0}}}}, 0, {}},
  };
  for (const auto& c : cases) {
    distance_matrix M = c.M;
    const Sippl_embed e(&M);
    EXPECT_EQ(e.dims, c.dims) << c.name;
    EXPECT_EQ(e.pivot_distances, c.pivots) << c.name;
  }
  distance_matrix pair = cases[0].M;
  const Sippl_embed e(&pair);
  EXPECT_EQ(e.coordinates.at(0).at(0), 0.0);
  EXPECT_EQ(e.coordinates.at(0).at(1), 3.0);

  // Missing cells read as 0 and are added to the caller's matrix.
  distance_matrix sparse{{0, {{1, 2.0}}}, {1, {}}};
  const Sippl_embed s(&sparse);
  EXPECT_EQ(s.pivot_distances, std::vector<double>{1.0});
  EXPECT_EQ(sparse.at(1).at(0), 0.0);
}

// A matrix that is not Euclidean keeps producing residuals through the
// absolute value; the loop stops after n - 1 dimensions at the latest.
TEST(SipplEmbed, NonEuclideanMatrixEnds) {
  const std::size_t n = 7;
  symdyn::gsl_generator g(5);
  distance_matrix M;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = 0; j < n; ++j) M[i][j] = i == j ? 0.0 : 1.0 + 10 * g.uniform();
  }
  const Sippl_embed e(&M);
  EXPECT_GE(e.dims, 1u);
  EXPECT_LE(e.dims, n - 1);
}

// Points in 10 dimensions: the embedding finds 10 dimensions and reproduces
// every distance. The residuals left after 10 steps are rounding noise of
// about sqrt(10 * 2^-52) times the largest distance: near 1e-7 at scale 1
// (above the absolute threshold 1e-8) and 1e-5 at scale 100; the rounding
// floor of 1e-6 of the first pivot distance keeps them out.
TEST(SipplEmbed, EuclideanPointsInTenDimensions) {
#ifdef NDEBUG
  const std::size_t n = 400;
#else
  const std::size_t n = 150;
#endif
  const std::size_t dim = 10;
  for (double scale : {0.1, 1.0, 100.0}) {
    symdyn::gsl_generator g(17);
    std::vector<std::vector<double>> x(n, std::vector<double>(dim));
    for (auto& p : x) {
      for (double& v : p) v = scale * g.uniform();
    }
    auto distance = [&](std::size_t i, std::size_t j, const auto& pts) {
      double s = 0.0;
      for (std::size_t d = 0; d < pts[i].size(); ++d) s += (pts[i][d] - pts[j][d]) * (pts[i][d] - pts[j][d]);
      return std::sqrt(s);
    };
    distance_matrix M;
    for (unsigned i = 0; i < n; ++i) {
      for (unsigned j = 0; j < n; ++j) M[i][j] = distance(i, j, x);
    }
    const Sippl_embed e(&M);
    ASSERT_EQ(e.dims, dim) << "scale " << scale;
    std::vector<std::vector<double>> y(n, std::vector<double>(dim));
    for (unsigned d = 0; d < dim; ++d) {
      for (unsigned i = 0; i < n; ++i) y[i][d] = e.coordinates.at(d).at(i);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        worst = std::max(worst, std::fabs(distance(i, j, y) - M[i][j]) / M[i][j]);
      }
    }
    EXPECT_LT(worst, 1e-9) << "scale " << scale;
  }
}

// Strings from two sources: i.i.d. symbols with P(0) = 0.8 and with P(0) = 0.2.
// Within a source the inverse stream cancels the bias (the agreement is near
// uniform, value near 0); across sources the agreement keeps the bias, so the
// first coordinate, along the most distant pair, splits the two groups.
TEST(StringSet, FirstCoordinateSeparatesTwoSources) {
  const std::size_t per_group = 5;
  std::vector<Symbolic_string_> S;
  symdyn::gsl_generator g(23);
  for (std::size_t i = 0; i < 2 * per_group; ++i) {
    const double p0 = i < per_group ? 0.8 : 0.2;
    word w(1000);
    for (auto& s : w) s = g.uniform() < p0 ? 0u : 1u;
    S.emplace_back(w, 2);
  }
  const Set_symbolic_string_ set(S, 5, 3);
  ASSERT_GE(set.dims, 1u);
  const distance_matrix points = set.embedding_coordinates(1);
  ASSERT_EQ(points.size(), S.size());
  double low_max = -1e300, low_min = 1e300, high_max = -1e300, high_min = 1e300;
  for (unsigned i = 0; i < S.size(); ++i) {
    ASSERT_EQ(points.at(i).size(), 1u);
    const double c = points.at(i).at(0);
    if (i < per_group) {
      low_max = std::max(low_max, c);
      low_min = std::min(low_min, c);
    } else {
      high_max = std::max(high_max, c);
      high_min = std::min(high_min, c);
    }
  }
  EXPECT_TRUE(low_max < high_min || high_max < low_min)
      << "group 1 in [" << low_min << ", " << low_max << "], group 2 in [" << high_min << ", " << high_max << "]";
  EXPECT_TRUE(set.embedding_coordinates(0).empty());
  EXPECT_EQ(set.embedding_coordinates(100).at(0).size(), set.dims);
}

TEST(InnerProduct, LogRatios) {
  const double e = std::exp(1.0);
  // ln(1 / (1e-15 + e))^2 = 1 up to rounding.
  EXPECT_NEAR(SCC_INNER_PROD__::mult({1.0, e}, {1.0, e}), 1.0, 1e-12);
  EXPECT_EQ(SCC_INNER_PROD__::mult({2.0}, {3.0}), 0.0);
  EXPECT_EQ(SCC_INNER_PROD__::mult({}, {}), 0.0);
  // ln(4 / 2) * ln(1 / e) + ln(2 / 1) * ln(e / 1) = 0 up to the 1e-15 offsets.
  EXPECT_NEAR(SCC_INNER_PROD__::mult({4.0, 2.0, 1.0}, {1.0, e, 1.0}), 0.0, 1e-12);
}

TEST(InnerProductDeathTest, SizeMismatchEndsTheProcess) {
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        std::atexit([] { std::fputs(testing::internal::GetCapturedStdout().c_str(), stderr); });
        SCC_INNER_PROD__::mult({1.0, 2.0}, {1.0});
      },
      testing::ExitedWithCode(0),
      "^ERROR: SIZE MISMATCH in function double SCC_INNER_PROD__::mult\\(const std::vector<double>&, const "
      "std::vector<double>&\\)\n$");
}

}  // namespace
