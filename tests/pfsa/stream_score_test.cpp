// Scoring streams: the entropy rate is the rate of the process that
// log_likelihood scores (streams generated from random models with forbidden
// transitions), a forbidden transition emits with its probability and keeps
// the state, and a scorer carried to another floor scores as a fresh one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "models.hpp"
#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "util/rng.hpp"

namespace {

using namespace pfsa_test;

// A random model: symbol 0 leads from i to i + 1 (mod S), so every state is
// recurrent; any other transition is forbidden with probability 1/4, and of
// those half emit nothing (probability 0) and half emit and keep the state.
PFSA random_model(std::size_t S, unsigned K, unsigned long seed) {
  symdyn::gsl_generator gen(seed);
  std::vector<std::vector<double>> pit(S, std::vector<double>(K, 0.0));
  std::vector<std::vector<int>> aut(S, std::vector<int>(K, 0));
  for (std::size_t i = 0; i < S; ++i) {
    double sum = 0.0;
    for (unsigned s = 0; s < K; ++s) {
      aut[i][s] = s == 0 ? static_cast<int>((i + 1) % S) : static_cast<int>(gen.uniform_int(S));
      pit[i][s] = 0.1 + gen.uniform();
      if (s > 0 && gen.uniform() < 0.25) {
        aut[i][s] = -1;
        if (gen.uniform() < 0.5) pit[i][s] = 0.0;
      }
      sum += pit[i][s];
    }
    for (double& p : pit[i]) p /= sum;
  }
  return quiet_model(pit, aut);
}

// -log2-likelihood per symbol of 10^6 generated symbols against the entropy
// rate. The per-symbol information of these models has a standard deviation
// below 1.5 bits, so the mean of 10^6 fast-mixing symbols is off by about
// 0.0015 bits at most: 0.005 is over three of those.
TEST(StreamScore, EntropyRateIsTheRateOfTheScoredProcess) {
  struct Case {
    std::size_t states;
    unsigned symbols;
    unsigned long seed;
  };
  const Case cases[] = {{1, 3, 1}, {2, 2, 2}, {5, 3, 3}, {20, 2, 4}, {50, 4, 5}, {300, 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.states) + " states, " + std::to_string(c.symbols) + " symbols");
    PFSA m = random_model(c.states, c.symbols, c.seed);
    symdyn::gsl_generator gen(100 + c.seed);
    const auto seq = m.gen_data(1000000, gen).sequence;
    const double rate = -m.log_likelihood(seq) / std::log(2.0) / static_cast<double>(seq.size());
    EXPECT_NEAR(rate, m.entropy_rate(), 0.005);
    EXPECT_GT(m.entropy_rate(), 0.1);
  }
}

TEST(StreamScore, ForbiddenTransitionEmitsAndKeepsTheState) {
  // State 0: symbol 0 leads to 1 (0.6); symbol 1 is forbidden, emitted with
  // 0.4, and keeps state 0. State 1 leads to 0 on both. Chain [[0.4, 0.6],
  // [1, 0]]: pi = (0.625, 0.375). Its log-likelihoods are in
  // LogLikelihood.HandDerivedValues.
  const PFSA leaky = quiet_model({{0.6, 0.4}, {0.5, 0.5}}, {{1, -1}, {0, 0}});
  const symdyn::stream_scorer scorer(leaky);
  EXPECT_NEAR(scorer.stationary()[0], 0.625, 1e-12);
  EXPECT_EQ(scorer.next(0, 1), 0);
  EXPECT_DOUBLE_EQ(scorer.prob(0, 1), 0.4);
  // pi(0) H(0.6) + pi(1) * 1 bit.
  const double h06 = -(0.6 * std::log2(0.6) + 0.4 * std::log2(0.4));
  EXPECT_NEAR(leaky.entropy_rate(), 0.625 * h06 + 0.375, 1e-12);
  // A forbidden transition with probability 0 cannot be read.
  const PFSA golden = quiet_model({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}});
  EXPECT_EQ(symdyn::stream_scorer(golden).next(1, 1), -1);
  EXPECT_EQ(golden.log_likelihood(symbols({1, 1})), -std::numeric_limits<double>::infinity());
}

TEST(StreamScore, AnotherFloorScoresAsAFreshScorer) {
  const PFSA m = random_model(20, 3, 9);
  symdyn::gsl_generator gen(10);
  PFSA other = random_model(20, 3, 11);
  const auto seq = other.gen_data(5000, gen).sequence;
  const symdyn::stream_scorer base(m);
  for (const double floor : {0.0, 1e-4, 0.05}) {
    const symdyn::stream_scorer fresh(m, floor);
    const symdyn::stream_scorer carried = base.with_floor(floor);
    EXPECT_EQ(carried.floor(), floor);
    EXPECT_EQ(carried.stationary(), fresh.stationary());
    EXPECT_EQ(carried.log_likelihood(seq.data(), seq.size()), fresh.log_likelihood(seq.data(), seq.size())) << floor;
  }
}

// Restarting where a symbol cannot be read. Golden mean, stationary start
// (5/7, 2/7): "0" has 5/7 * 0.6 + 2/7 = 5/7 and fixes state 0; "1" has 0.4
// and leads to state 1, which cannot read "1": that costs `lost` and the
// pass starts anywhere (1/2, 1/2), where "0" has 0.8. A stream the model can
// read scores as log_likelihood does.
TEST(StreamScore, RestartingCostsTheUnreadableSymbolsOnly) {
  const PFSA golden = quiet_model({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}});
  const symdyn::stream_scorer scorer(golden);
  const double lost = std::log(1e-3);
  const auto s = symbols({0, 1, 1, 0});
  EXPECT_NEAR(scorer.log_likelihood_restarting(s.data(), s.size(), lost),
              std::log(5.0 / 7) + std::log(0.4) + lost + std::log(0.8), 1e-12);
  const auto twice = symbols({1, 1, 1});
  EXPECT_NEAR(scorer.log_likelihood_restarting(twice.data(), twice.size(), lost),
              std::log(2.0 / 7) + lost + std::log(0.2), 1e-12);
  const PFSA m = random_model(30, 3, 21);
  symdyn::gsl_generator gen(22);
  PFSA copy = m;
  const auto own = copy.gen_data(20000, gen).sequence;
  EXPECT_DOUBLE_EQ(scorer.log_likelihood_restarting(own.data(), 0, lost), 0.0);
  const symdyn::stream_scorer random_scorer(m);
  EXPECT_DOUBLE_EQ(random_scorer.log_likelihood_restarting(own.data(), own.size(), lost),
                   random_scorer.log_likelihood(own.data(), own.size()));
}

// A batch large enough for the thread team (3 * 10^5 symbols), streams of
// unequal lengths, one empty and one impossible: each score as the scorer
// gives it alone.
TEST(StreamScore, BatchScoresAsOneAtATime) {
  PFSA golden = quiet_model({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}});
  symdyn::gsl_generator gen(12);
  std::vector<std::vector<symbol>> streams;
  for (int i = 0; i < 60; ++i) streams.push_back(golden.gen_data(1000 + 160 * i, gen).sequence);
  streams.push_back({});
  streams.push_back(symbols({1, 1}));
  const symdyn::stream_scorer scorer(golden);
  for (const bool parallel : {false, true}) {
    std::vector<double> got(streams.size());
    scorer.log_likelihoods(streams, got.data(), parallel);
    for (std::size_t i = 0; i < streams.size(); ++i)
      EXPECT_EQ(got[i], scorer.log_likelihood(streams[i].data(), streams[i].size())) << i << " " << parallel;
  }
}

}  // namespace
