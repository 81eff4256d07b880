// Dynamics: transition matrices, the stationary distribution against the
// plain power loop, predictions, visit frequencies, data generation and
// driving a model with a string.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "models.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace {

using namespace pfsa_test;
using matrix = PFSA::matrix;

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// The stationary distribution as the plain loop computes it: n products
// M <- M * PI, A <- A + M from A = M = I, A / n, normalised diagonal.
std::vector<double> plain_stationary(const matrix& P, unsigned n) {
  const std::size_t S = P.size();
  matrix M(S, std::vector<double>(S, 0.0)), A = M;
  for (std::size_t i = 0; i < S; ++i) M[i][i] = A[i][i] = 1.0;
  for (unsigned it = 0; it < n; ++it) {
    matrix next(S, std::vector<double>(S, 0.0));
    for (std::size_t i = 0; i < S; ++i)
      for (std::size_t j = 0; j < S; ++j)
        for (std::size_t l = 0; l < S; ++l) next[i][j] += M[i][l] * P[l][j];
    M = next;
    for (std::size_t i = 0; i < S; ++i)
      for (std::size_t j = 0; j < S; ++j) A[i][j] += M[i][j];
  }
  std::vector<double> d(S);
  double sum = 0.0;
  for (std::size_t i = 0; i < S; ++i) sum += d[i] = A[i][i] / n;
  for (double& v : d) v /= sum;
  return d;
}

TEST(Dynamics, TransitionMatrices) {
  // Two states, each symbol leads to its own state: PI rows [0.5, 0.5].
  PFSA even = quiet_model({{0.5, 0.5}, {0.5, 0.5}}, {{0, 1}, {0, 1}});
  even.gen_PI();
  even.gen_Stationary();
  EXPECT_EQ(even.PI, (matrix{{0.5, 0.5}, {0.5, 0.5}}));
  expect_near(even.stationary, {0.5, 0.5}, 1e-12, "stationary");

  // A forbidden transition and a successor naming no state add nothing:
  // state 0 keeps 0.2 (symbol 0 -> 1); row 1 keeps 0.6 (symbol 1 -> 0).
  PFSA leaky = quiet_model({{0.2, 0.8}, {0.4, 0.6}}, {{1, -1}, {7, 0}});
  leaky.gen_PI();
  leaky.gen_Gamma();
  EXPECT_EQ(leaky.PI, (matrix{{0.0, 0.2}, {0.6, 0.0}}));
  ASSERT_EQ(leaky.Gamma.size(), 2u);
  EXPECT_EQ(leaky.Gamma[0], (matrix{{0.0, 0.2}, {0.0, 0.0}}));
  EXPECT_EQ(leaky.Gamma[1], (matrix{{0.0, 0.0}, {0.6, 0.0}}));

  PFSA empty;
  empty.gen_PI();
  empty.gen_Stationary();
  EXPECT_TRUE(empty.PI.empty());
  EXPECT_TRUE(empty.stationary.empty());
}

TEST(Dynamics, StationaryAgreesWithPlainLoop) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> pit;
    std::vector<std::vector<int>> aut;
  };
  const Case cases[] = {
      {"asymmetric two states", {{0.9, 0.1}, {0.2, 0.8}}, {{0, 1}, {0, 1}}},
      {"periodic three-cycle", {{1.0}, {1.0}, {1.0}}, {{1}, {2}, {0}}},
      {"periodic with a transient state", {{0.5, 0.5}, {1.0, 0.0}, {1.0, 0.0}}, {{1, 2}, {2, 0}, {1, 0}}},
      {"reducible: two closed classes and a transient state",
       {{0.3, 0.3, 0.4}, {0.5, 0.5, 0.0}, {0.5, 0.5, 0.0}, {1.0, 0.0, 0.0}},
       {{0, 1, 3}, {1, 2, 0}, {2, 1, 0}, {3, 3, 3}}},
      {"substochastic", {{0.6, 0.3}, {0.5, 0.4}}, {{1, -1}, {0, 1}}},
      {"five states",
       {{0.1, 0.2, 0.7}, {0.3, 0.3, 0.4}, {0.9, 0.05, 0.05}, {0.2, 0.2, 0.6}, {0.5, 0.25, 0.25}},
       {{1, 2, 3}, {4, 0, 1}, {2, 3, 4}, {0, 0, 1}, {3, 4, 2}}},
  };
  for (const auto& c : cases) {
    PFSA m = quiet_model(c.pit, c.aut);
    m.gen_PI();
    m.gen_Stationary();
    expect_near(m.stationary, plain_stationary(m.PI, 10000), 1e-9, std::string(c.name) + ", 10000");
    for (const unsigned n : {1u, 2u, 3u, 6u, 64u, 1000u}) {
      m.gen_Stationary(n);
      expect_near(m.stationary, plain_stationary(m.PI, n), 1e-9, std::string(c.name) + ", n=" + std::to_string(n));
    }
  }
}

// Forty states: the products are shared out over threads. The parallel form
// must match the serial one and the plain loop.
TEST(Dynamics, StationaryParallelProducts) {
  symdyn::gsl_generator gen(40);
  std::vector<std::vector<double>> pit(40, std::vector<double>(3));
  std::vector<std::vector<int>> aut(40, std::vector<int>(3));
  for (std::size_t i = 0; i < 40; ++i) {
    pit[i] = {0.2, 0.3, 0.5};
    for (int& next : aut[i]) next = static_cast<int>(gen.uniform_int(40));
  }
  PFSA m = quiet_model(pit, aut);
  m.gen_Stationary();
  const std::vector<double> serial = m.stationary;
  m.gen_Stationary(10000);
  expect_near(m.stationary, serial, 1e-12, "parallel 10000");
  m.gen_Stationary(37);
  expect_near(m.stationary, plain_stationary(m.PI, 37), 1e-9, "parallel 37");
}

TEST(Dynamics, StationaryWithoutIterationsIsUniform) {
  // No product at all: A = I, whose normalised diagonal is uniform.
  PFSA m = quiet_model({{0.9, 0.1}, {0.2, 0.8}, {1.0, 0.0}}, {{0, 1}, {0, 1}, {2, 2}});
  m.gen_Stationary(0);
  expect_near(m.stationary, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1e-15, "n=0");
}

TEST(Dynamics, Run) {
  // Alternating model: state 0 emits 0 and moves to 1, state 1 emits 1 and
  // moves to 0; every other transition is forbidden. PI swaps the states and
  // the stationary distribution is [0.5, 0.5] (5001 even powers of each).
  PFSA alt = quiet_model({{1.0, 0.0}, {0.0, 1.0}}, {{1, -1}, {-1, 0}});
  const double e = 1e-06;
  const double a = e / (0.5 + 2 * e), b = (0.5 + e) / (0.5 + 2 * e);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> seq;
    unsigned n;
    std::vector<std::vector<double>> expected;
  };
  const Case cases[] = {
      {"empty sequence predicts from stationary", {}, 1, {{0.5, 0.5}}},
      {"horizon 0 gives one step", {}, 0, {{0.5, 0.5}}},
      // After 0: x = [0, 0.5] + 1e-6, normalised; then PI swaps the entries.
      {"after symbol 0", {0}, 3, {{a, b}, {b, a}, {a, b}}},
      {"impossible sequence predicts from uniform", {0, 0}, 2, {{0.5, 0.5}, {0.5, 0.5}}},
      {"a symbol without a Gamma matrix is impossible", {5}, 1, {{0.5, 0.5}}},
  };
  for (const auto& c : cases) {
    const auto got = alt.run(symbols(c.seq), c.n);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k)
      expect_near(got[k], c.expected[k], 1e-12, std::string(c.name) + " step " + std::to_string(k));
  }
  EXPECT_FALSE(alt.PI.empty() || alt.Gamma.empty() || alt.stationary.empty());
  EXPECT_EQ(alt.sequence.size(), 0u);  // run changes nothing but the caches
}

TEST(Dynamics, RunX) {
  // Four states cycling 0 -> 1 -> 2 -> 3 -> 0 on one symbol; the cross
  // probabilities are one-hot on the state, so a prediction is the state
  // distribution itself.
  const std::vector<std::vector<double>> eye = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  auto model = [&] {
    PFSA m = quiet_model({{1.0}, {1.0}, {1.0}, {1.0}}, {{1}, {2}, {3}, {0}});
    m.Xpit = probabilities(eye);
    return m;
  };
  const double e = 1e-06, z = e / (1 + 4 * e), one = (1 + e) / (1 + 4 * e);
  const std::vector<double> quarter(4, 0.25);

  PFSA m = model();
  expect_near(m.runX({}, 1, std::string("uniform"))[0], quarter, 1e-15, "uniform");
  expect_near(m.runX({}, 1, std::string("stationary"))[0], quarter, 1e-12, "stationary");
  expect_near(m.runX({}, 1)[0], quarter, 1e-12, "no init");
  expect_near(m.runX({}, 1, std::string("anything"))[0], {one, z, z, z}, 1e-15, "unit at 0");
  // From state 2 after one symbol the model is in 3, then moves on to 0.
  const auto from2 = m.runX(symbols({0}), 2, 2);
  ASSERT_EQ(from2.size(), 2u);
  expect_near(from2[0], {z, z, z, one}, 1e-15, "state 2, step 1");
  expect_near(from2[1], {one, z, z, z}, 1e-15, "state 2, step 2");
  expect_near(m.runX({}, 1, 9)[0], quarter, 1e-15, "a start naming no state starts from zeros");

  std::vector<double> out;
  expect_near(m.runX({}, 1, std::vector<double>(4, 0.0), out)[0], quarter, 1e-15, "zero vector");
  expect_near(out, quarter, 1e-15, "out after zero vector");
  // A negative sum is not divided: x = init + 1e-6 as it is.
  m.runX({}, 1, std::vector<double>{-1, 0, 0, 0}, out);
  expect_near(out, {-1 + e, e, e, e}, 1e-15, "negative sum");

  symdyn::gsl_generator gen(4);
  const auto random = m.runX({}, 1, std::string("random"), gen)[0];
  int units = 0;
  for (int i = 0; i < 4; ++i) units += random[i] > 0.5;
  EXPECT_EQ(units, 1);
  EXPECT_LT(random[3], 0.5);  // the highest state is never the random start

  // No cross probabilities, or one row too few: empty results.
  PFSA plain = quiet_model({{1.0}, {1.0}}, {{1}, {0}});
  EXPECT_TRUE(plain.runX({}, 3).empty());
  EXPECT_TRUE(plain.runX({}, 3, std::string("uniform")).empty());
  EXPECT_TRUE(plain.runX({}, 3, 0).empty());
  EXPECT_TRUE(plain.runX({}, 3, std::vector<double>{1, 0}, out).empty());
  plain.Xpit = probabilities({{1.0}});
  EXPECT_TRUE(plain.runX({}, 3, std::string("stationary")).empty());

  // One state: "random" starts from zeros, i.e. uniform over the one state.
  PFSA single = quiet_model({{1.0}}, {{0}});
  single.Xpit = probabilities({{0.3, 0.7}});
  expect_near(single.runX({}, 1, std::string("random"))[0], {0.3, 0.7}, 1e-15, "one state random");
}

TEST(Dynamics, RunGraph) {
  // The state is the last symbol read; two states start at 0.
  PFSA last = quiet_model({{0.5, 0.5}, {0.5, 0.5}}, {{0, 1}, {0, 1}});
  // States before each symbol: 0 1 1 0 1 0 0 0 1 1.
  const auto f = last.run_graph(symbols({1, 1, 0, 1, 0, 0, 0, 1, 1, 1}));
  expect_near(f, {0.5, 0.5}, 0.0, "ten symbols");
  EXPECT_EQ(last.current_state, 1);
  EXPECT_EQ(last.run_graph({}), (std::vector<double>{0.0, 0.0}));

  // State 1 cannot read 0: the state stays. States before: 0 1 1 -> [1/3, 2/3].
  PFSA alt = quiet_model({{1.0, 0.0}, {0.0, 1.0}}, {{1, -1}, {-1, 0}});
  expect_near(alt.run_graph(symbols({0, 0, 0})), {1.0 / 3, 2.0 / 3}, 1e-15, "forbidden");
  EXPECT_EQ(alt.current_state, 1);
  // A symbol beyond every row is a missing transition: successor 0.
  expect_near(alt.run_graph(symbols({0, 9, 0})), {2.0 / 3, 1.0 / 3}, 1e-15, "missing");

  PFSA none;
  EXPECT_TRUE(none.run_graph(symbols({0, 1})).empty());
}

TEST(GenData, LengthsAndAlphabet) {
  PFSA m = quiet_model({{0.9, 0.1}, {0.2, 0.8}}, {{0, 1}, {0, 1}});
  const Symbolic_string_ none = m.gen_data(0);
  EXPECT_TRUE(none.sequence.empty());
  EXPECT_EQ(none.alphabet_size, 2u);
  const Symbolic_string_ thousand = m.gen_data();
  EXPECT_EQ(thousand.sequence.size(), 1000u);
  EXPECT_EQ(thousand.alphabet_size, 2u);
  EXPECT_TRUE(m.sequence.empty());  // the model's own sequence is untouched

  PFSA stateless(probabilities({{0.5, 0.5}}), {}, 0, 0);
  const Symbolic_string_ empty = stateless.gen_data(10);
  EXPECT_TRUE(empty.sequence.empty());

  symdyn::gsl_generator a(21), b(21);
  EXPECT_EQ(m.gen_data(500, a).sequence, m.gen_data(500, b).sequence);
}

TEST(GenData, FrequenciesMatchTheChain) {
  // The state is the last symbol: P(1 | 0) = 0.1, P(1 | 1) = 0.8, so the
  // stationary share of symbol 1 is 0.1 / (0.1 + 0.2) = 1/3. The indicator of
  // symbol 1 is a two-state chain with second eigenvalue 0.7: the variance of
  // its mean over N symbols is p(1-p)(1+0.7)/(1-0.7)/N = 1.26/N, sd 0.0025
  // for N = 200000; the conditional share P(1 | 0) over its ~133000 trials has
  // sd sqrt(0.09 / 133000) = 0.00082. Tolerances are five sd.
  PFSA m = quiet_model({{0.9, 0.1}, {0.2, 0.8}}, {{0, 1}, {0, 1}});
  symdyn::gsl_generator gen(2024);
  const auto seq = m.gen_data(200000, gen).sequence;
  double ones = 0, after0 = 0, one_after0 = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    ones += seq[i].value == 1;
    if (i > 0 && seq[i - 1].value == 0) {
      ++after0;
      one_after0 += seq[i].value == 1;
    }
  }
  EXPECT_NEAR(ones / seq.size(), 1.0 / 3, 0.0126);
  EXPECT_NEAR(one_after0 / after0, 0.1, 0.0041);
  EXPECT_EQ(m.current_state, static_cast<int>(seq.back().value));
}

TEST(GenData, ForbiddenDrawKeepsTheState) {
  // State 0 emits 0 or 1 and goes to 1. State 1's row [0.3, 0.3] leaves 0.7
  // to symbol 1, whose transition is forbidden: the symbol is kept and the
  // state stays 1. State chain: 0 -> 1, 1 -> 0 (0.3), 1 -> 1 (0.7), so
  // pi = [0.3, 1] / 1.3 and P(symbol 1) = (0.3 * 0.5 + 0.7) / 1.3 = 0.6538.
  // With N = 100000 the sd of that share is below 0.0025; tolerance 0.0125.
  PFSA m = quiet_model({{0.5, 0.5}, {0.3, 0.3}}, {{1, 1}, {0, -1}});
  symdyn::gsl_generator gen(8);
  const auto seq = m.gen_data(100000, gen).sequence;
  ASSERT_EQ(seq.size(), 100000u);
  double ones = 0;
  for (const symbol s : seq) ones += s.value == 1;
  EXPECT_NEAR(ones / seq.size(), 0.85 / 1.3, 0.0125);
  EXPECT_TRUE(m.current_state == 0 || m.current_state == 1);
}

TEST(Drive, StringDrivesTheModel) {
  // The state is the last input symbol; state 0 emits 0 and state 1 emits 1,
  // so every output symbol is the input symbol before it (0 at the start).
  PFSA last = quiet_model({{1.0, 0.0}, {0.0, 1.0}}, {{0, 1}, {0, 1}});
  Symbolic_string_ input(symbols({1, 1, 0, 1, 2}), 3);
  const Symbolic_string_ out = input * last;
  // Input 2 is beyond every row: successor 0.
  EXPECT_EQ(out.sequence, symbols({0, 1, 1, 0, 1}));
  EXPECT_EQ(out.alphabet_size, 2u);
  EXPECT_TRUE(last.sequence.empty());
  EXPECT_EQ(last.current_state, 0);

  // Every transition forbidden: zeros as long as the input.
  PFSA closed = quiet_model({{0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}}, {{-1, -1, -1}, {-1, -1, -1}});
  const Symbolic_string_ zeros = input * closed;
  EXPECT_EQ(zeros.sequence, symbols({0, 0, 0, 0, 0}));
  EXPECT_EQ(zeros.alphabet_size, 3u);

  // State 1 cannot read 0: slot left 0, state kept. Inputs 1 0 1: states
  // before 0, 1, 1 -> outputs 0, (skipped) 0, 1.
  PFSA alt = quiet_model({{1.0, 0.0}, {0.0, 1.0}}, {{1, 1}, {-1, 1}});
  symdyn::gsl_generator gen(1);
  EXPECT_EQ(symdyn::drive(Symbolic_string_(symbols({1, 0, 1}), 2), alt, gen).sequence, symbols({0, 0, 1}));

  // No output symbols: nothing can be emitted.
  PFSA silent(probabilities({{}}), transitions({{0}}), 0, 0);
  EXPECT_TRUE((input * silent).sequence.empty());
}

}  // namespace

// Log-likelihoods derived by hand: an i.i.d. coin; the golden mean (two states,
// stationary (5/7, 2/7), state 1 never emits 1); and a model whose state the
// symbols never reveal (0 swaps the states, 1 keeps them; stationary (2/11,
// 9/11)), where the forward pass must sum over both paths. A floor raises
// forbidden symbols, and a forbidden transition then keeps the state.
TEST(LogLikelihood, HandDerivedValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const PFSA coin = quiet_model({{0.3, 0.7}}, {{0, 0}});
  const PFSA golden = quiet_model({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}});
  const PFSA hidden = quiet_model({{0.9, 0.1}, {0.2, 0.8}}, {{1, 0}, {0, 1}});
  const PFSA leaky = quiet_model({{0.6, 0.4}, {0.5, 0.5}}, {{1, -1}, {0, 0}});
  // An inferred model's row, rounded in single precision: it sums to 1 + 3e-8.
  const PFSA rounded = quiet_model({{0.50458336, 0.49541667}}, {{0, 0}});
  struct Case {
    const char* what;
    const PFSA* model;
    std::vector<std::uint32_t> seq;
    double floor;
    double want;
  };
  const std::vector<Case> cases = {
      {"coin", &coin, {0, 1, 1}, 0.0, std::log(0.3) + 2 * std::log(0.7)},
      {"coin, empty stream", &coin, {}, 0.0, 0.0},
      {"coin, symbol outside the alphabet", &coin, {0, 2}, 0.0, -inf},
      {"golden mean", &golden, {1, 0, 0}, 0.0, std::log(2.0 / 7) + std::log(0.6)},
      {"golden mean, forbidden 11", &golden, {0, 1, 1}, 0.0, -inf},
      // State 0's forbidden symbol 1 (probability 0.4) is emitted and keeps
      // the state: pi = (0.625, 0.375), "11" has 0.4375 * 0.4.
      {"forbidden transition with a probability", &leaky, {1, 1}, 0.0, std::log(0.4375) + std::log(0.4)},
      // State 1 emits 1 with the floor and stays: (2/7 + 2/7 * 0.01), then 0.01.
      {"golden mean, 11 under a floor", &golden, {1, 1}, 0.01, std::log(2.02 / 7) + std::log(0.01)},
      {"coin, floor below every probability", &coin, {0, 1, 1}, 0.2, std::log(0.3) + 2 * std::log(0.7)},
      {"state never revealed", &hidden, {0, 1}, 0.0, std::log(1.62 / 11)},
      {"row sum rounded above 1", &rounded, {0, 1}, 0.0, std::log(0.50458336) + std::log(0.49541667)},
  };
  for (const auto& c : cases) {
    const double got = c.model->log_likelihood(symbols(c.seq), c.floor);
    if (std::isinf(c.want)) {
      EXPECT_EQ(got, c.want) << c.what;
    } else {
      EXPECT_NEAR(got, c.want, 1e-12) << c.what;
    }
  }
}

// The probabilities of all streams of one length sum to 1, from any model whose
// rows sum to 1: here three states, some symbols leading to several states.
TEST(LogLikelihood, StreamsOfOneLengthSumToOne) {
  const PFSA m = quiet_model({{0.5, 0.3, 0.2}, {0.1, 0.1, 0.8}, {0.6, 0.0, 0.4}}, {{1, 2, 0}, {0, 1, 2}, {2, -1, 1}});
  double total = 0;
  for (std::uint32_t code = 0; code < 81; ++code) {
    std::vector<std::uint32_t> seq;
    for (std::uint32_t c = code, i = 0; i < 4; ++i, c /= 3) seq.push_back(c % 3);
    total += std::exp(m.log_likelihood(symbols(seq)));
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
}
namespace {

double h2(double p) { return -(p * std::log2(p) + (1 - p) * std::log2(1 - p)); }

TEST(Dynamics, EntropyRate) {
  using pfsa_test::quiet_model;
  struct Case {
    const char* name;
    std::vector<std::vector<double>> pit;
    std::vector<std::vector<int>> aut;
    double rate;
  };
  const Case cases[] = {
      {"biased coin", {{0.3, 0.7}}, {{0, 0}}, h2(0.3)},
      // pi = (2/3, 1/3); only state 0 chooses.
      {"golden mean", {{0.5, 0.5}, {1, 0}}, {{0, 1}, {0, -1}}, 2.0 / 3},
      // pi = (1/1.4, 0.4/1.4): probabilities that binary fractions do not hold.
      {"golden mean 0.6", {{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}, h2(0.4) / 1.4},
      {"even process", {{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}}, 2.0 / 3},
      // Not synchronizing: no word fixes the phase, yet the successor is a
      // function of state and symbol, so the rate is H(0.1) exactly.
      {"noisy period 2", {{0.9, 0.1}, {0.1, 0.9}}, {{1, 1}, {0, 0}}, h2(0.1)},
      // Period 3, every symbol certain: 0; the period does not upset pi.
      {"cycle", {{1, 0}, {0, 1}, {1, 0}}, {{1, -1}, {-1, 2}, {0, -1}}, 0.0},
      // State 0 is left for good: the rate is that of state 1.
      {"transient state", {{0.5, 0.5}, {0.3, 0.7}}, {{1, 1}, {1, 1}}, h2(0.3)},
      // Rows that do not sum to 1 are normalised: [1, 3] is [0.25, 0.75].
      {"unnormalised row", {{1, 3}}, {{0, 0}}, h2(0.25)},
      // Two closed states, each reached from the uniform start with 1/2.
      {"two classes", {{0.5, 0.5}, {1, 0}}, {{0, 0}, {1, -1}}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(quiet_model(c.pit, c.aut).entropy_rate(), c.rate, 1e-9);
  }
  EXPECT_EQ(PFSA().entropy_rate(), 0.0);
  // A cycle of 300 states (the large-model path), coins of 0.5 and 0.9 in
  // turn: pi is uniform, the rate the mean of the two entropies.
  std::vector<std::vector<double>> pit;
  std::vector<std::vector<int>> aut;
  for (int i = 0; i < 300; ++i) {
    pit.push_back(i % 2 == 0 ? std::vector<double>{0.5, 0.5} : std::vector<double>{0.9, 0.1});
    aut.push_back({(i + 1) % 300, (i + 1) % 300});
  }
  EXPECT_NEAR(quiet_model(pit, aut).entropy_rate(), (1 + h2(0.1)) / 2, 1e-9);
}

}  // namespace
