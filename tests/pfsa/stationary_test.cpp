// The long-run state distribution: hand-derived limits on irreducible,
// periodic and reducible chains, the dense, exact and sparse ways agreeing,
// the sparse way on a chain far too large for an S x S matrix, elimination on
// a slowly mixing one, and the averaged powers of gen_Stationary on the same
// reducible chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pfsa/stationary.hpp"
#include "util/rng.hpp"

namespace {

using symdyn::sparse_chain;

// A chain from dense rows (entries 0 are left out).
sparse_chain chain_of(const std::vector<std::vector<double>>& rows) {
  sparse_chain c;
  c.states = rows.size();
  c.row_begin.push_back(0);
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j)
      if (row[j] != 0.0) {
        c.to.push_back(j);
        c.p.push_back(row[j]);
      }
    c.row_begin.push_back(c.p.size());
  }
  return c;
}

std::vector<double> dense_rows(const std::vector<std::vector<double>>& rows) {
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

TEST(LongRun, HandDerivedLimits) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;
    std::vector<double> want;
    bool irreducible;
  };
  const Case cases[] = {
      // Golden mean: pi = (2/3, 1/3).
      {"irreducible", {{0.5, 0.5}, {1, 0}}, {2.0 / 3, 1.0 / 3}, true},
      // Period 2: no power converges, the average does.
      {"periodic", {{0, 1}, {1, 0}}, {0.5, 0.5}, true},
      // Period 3 behind a transient state 3 that enters at state 0.
      {"periodic with a transient state",
       {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
       {1.0 / 3, 1.0 / 3, 1.0 / 3, 0},
       false},
      // Closed states 0 and 1; state 2 falls into 0: from the uniform start
      // 0 holds 2/3 in the long run, 1 holds 1/3.
      {"two closed classes", {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {2.0 / 3, 1.0 / 3, 0}, false},
      // State 2 splits 0.25 / 0.75 between closed {0, 1} (pi (1/2, 1/2)) and
      // closed {3}: {0, 1} gets (2 + 0.25) / 4, state 3 gets (1 + 0.75) / 4.
      {"a split into two classes",
       {{0, 1, 0, 0}, {1, 0, 0, 0}, {0.25, 0, 0, 0.75}, {0, 0, 0, 1}},
       {2.25 / 8, 2.25 / 8, 0, 1.75 / 4},
       false},
  };
  for (const Case& c : cases) {
    const sparse_chain chain = chain_of(c.rows);
    expect_near(symdyn::long_run_dense(chain), c.want, 1e-12, std::string(c.what) + ", dense");
    expect_near(symdyn::long_run_sparse(chain), c.want, 1e-12, std::string(c.what) + ", sparse");
    // Elimination on the irreducible ones, the sparse way on the others.
    expect_near(symdyn::long_run_exact(chain), c.want, 1e-12, std::string(c.what) + ", exact");
    EXPECT_EQ(symdyn::irreducible(chain), c.irreducible) << c.what;
    expect_near(symdyn::long_run_distribution(chain), c.want, 1e-12, c.what);
  }
  EXPECT_TRUE(symdyn::long_run_distribution(sparse_chain{}).empty());
}

// gen_Stationary's averaged powers weigh each closed class alike: on the
// chain with two closed classes the diagonal of I + P + ... + P^10000 is
// (10001, 10001, 1), near (1/2, 1/2, 0), where the uniform start gives
// (2/3, 1/3, 0).
TEST(LongRun, AveragedPowersWeighClosedClassesAlike) {
  const std::vector<std::vector<double>> rows = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  expect_near(symdyn::cesaro_stationary(dense_rows(rows), 3, 10000, false),
              {10001.0 / 20003, 10001.0 / 20003, 1.0 / 20003}, 1e-12, "averaged powers");
}

// Random chains with at most three successors per state, some with absorbing
// states (reducible): the three ways agree.
TEST(LongRun, DenseAndSparseAgree) {
  symdyn::gsl_generator gen(5);
  for (const std::size_t S : {3, 17, 60, 150}) {
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<std::vector<double>> rows(S, std::vector<double>(S, 0.0));
      for (std::size_t i = 0; i < S; ++i) {
        if (trial == 2 && i % 7 == 0) {
          rows[i][i] = 1.0;
          continue;
        }
        double sum = 0.0;
        double w[3];
        for (double& v : w) sum += v = 0.1 + gen.uniform();
        for (double v : w) rows[i][gen.uniform_int(S)] += v / sum;
      }
      const sparse_chain chain = chain_of(rows);
      const std::vector<double> dense = symdyn::long_run_dense(chain);
      const std::string what = std::to_string(S) + " states, trial " + std::to_string(trial);
      expect_near(symdyn::long_run_sparse(chain), dense, 1e-10, what);
      expect_near(symdyn::long_run_exact(chain), dense, 1e-10, what + ", exact");
    }
  }
}

// 2 * 10^5 states (an S x S matrix would need 320 GB): state i goes on to i + 1 or
// back to 0, each with 1/2, so pi(i) = 2^-(i+1) up to the far end's share.
TEST(LongRun, SparseWayNeedsNoSquareMatrix) {
  const std::size_t S = 200000;
  sparse_chain c;
  c.states = S;
  c.row_begin.push_back(0);
  for (std::size_t i = 0; i < S; ++i) {
    c.to.push_back(0);
    c.p.push_back(0.5);
    c.to.push_back(i + 1 < S ? i + 1 : 0);
    c.p.push_back(0.5);
    c.row_begin.push_back(c.p.size());
  }
  const std::vector<double> pi = symdyn::long_run_distribution(c);
  ASSERT_EQ(pi.size(), S);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(pi[i], std::ldexp(1.0, -static_cast<int>(i) - 1), 1e-12) << i;
}

// A birth-death chain of 1000 states that mixes slowly: up with 0.30, down
// with 0.31, else stay, so pi(i) is proportional to (30/31)^i and the chain
// needs about S^2 steps to forget its start. Elimination (the way above 128
// states for an irreducible chain) gives the closed form to rounding.
TEST(LongRun, EliminationIsExactOnASlowlyMixingChain) {
  const std::size_t S = 1000;
  std::vector<std::vector<double>> rows(S, std::vector<double>(S, 0.0));
  for (std::size_t i = 0; i < S; ++i) {
    if (i + 1 < S) rows[i][i + 1] = 0.30;
    if (i > 0) rows[i][i - 1] = 0.31;
    rows[i][i] = 1.0 - (i + 1 < S ? 0.30 : 0.0) - (i > 0 ? 0.31 : 0.0);
  }
  const sparse_chain chain = chain_of(rows);
  ASSERT_TRUE(symdyn::irreducible(chain));
  const double r = 30.0 / 31.0;
  const double total = (1.0 - std::pow(r, static_cast<double>(S))) / (1.0 - r);
  std::vector<double> want(S);
  for (std::size_t i = 0; i < S; ++i) want[i] = std::pow(r, static_cast<double>(i)) / total;
  const std::vector<double> pi = symdyn::long_run_distribution(chain);
  ASSERT_EQ(pi.size(), S);
  for (std::size_t i = 0; i < S; i += 37) EXPECT_NEAR(pi[i] / want[i], 1.0, 1e-9) << i;
}

}  // namespace
