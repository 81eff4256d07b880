// The noise-aware steps of inference: the synchronizing threshold derived from
// the counts, the merging of indistinguishable states, the selection that
// prefers the lowest cost (else the fewest states) within the noise, counting in phase across
// several streams, and a lean check of whole inferences on small sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "inference/estimation.hpp"
#include "inference/minimize.hpp"
#include "inference/state_merging.hpp"
#include "inference/trevane.hpp"
#include "inference/trevane_multistream.hpp"
#include "inference/trevane_x.hpp"
#include "util/rng.hpp"

namespace {

using namespace inference_test;

TEST(NoiseAware, SynchronizingThresholdFromTheCounts) {
  // Streams of 20000 symbols. A coin with P(1) = 0.7 needs no synchronizing
  // word: the deviation of [] is sampling noise (about sqrt(0.21 / 10000) =
  // 0.005 per entry), within the threshold derived from the counts, so [] is
  // accepted at once; the fixed threshold 0.001 refuses all four candidates
  // and falls back to [] as well. The golden mean's [] deviates for real;
  // [0] is exact (after a 0 the source is in its first state) and accepted
  // with its noise, while the fixed threshold waits for [1], whose deviation
  // is exactly 0 because [1, 1] never occurs. The order-2 chain (the state is
  // the last two symbols) is synchronized by [0, 0] only: found with the
  // derived threshold, while the fixed one gives up with [].
  const fixed_seeds seeds(41);
  struct Case {
    const char* name;
    PFSA source;
    std::vector<symbol> noise_aware, fixed;
  };
  const Case cases[] = {
      {"coin", inference_test::source({{0.3, 0.7}}, {{0, 0}}), {}, {}},
      {"golden mean", inference_test::source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}), {symbol(0)}, {symbol(1)}},
      {"order two",
       inference_test::source({{0.8, 0.2}, {0.3, 0.7}, {0.55, 0.45}, {1, 0}}, {{0, 1}, {2, 3}, {0, 1}, {2, -1}}),
       {symbol(0), symbol(0)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trevane t;
    t.stream = sample(c.source, 20000, 2, 42).sequence;
    t.alphabet_size = 2;
    EXPECT_EQ(t.getSync(), c.noise_aware);
    Trevane plain;
    plain.stream = t.stream;
    plain.alphabet_size = 2;
    plain.NOISE_AWARE_ = false;
    EXPECT_EQ(plain.getSync(), c.fixed);
  }
}

TEST(NoiseAware, MergingIndistinguishableStates) {
  struct Case {
    const char* name;
    aut_table T;
    std::vector<std::vector<std::uint64_t>> counts;  // per state, per symbol
    aut_table merged;
    std::vector<int> to_state;
  };
  const Case cases[] = {
      // Two copies of the golden mean: A [60, 40] and A' [58, 42] do not
      // differ (chi-square 0.08 on one degree of freedom), B [40, 0] and
      // B' [42, 0] neither, while A and B do (chi-square about 30). No target
      // is counted 200 times, so no transition splits a group. The groups
      // {0, 2} and {1, 3} are numbered breadth first from state 0; B's 1 is
      // forbidden in both copies and stays forbidden.
      {"two copies",
       transitions({{2, 1}, {0, -1}, {0, 3}, {2, -1}}),
       {{60, 40}, {40, 0}, {58, 42}, {42, 0}},
       transitions({{0, 1}, {0, -1}}),
       {0, 1, 0, 1}},
      // States 0 and 1 emit alike, but a 0 leads from 0 to state 2 (only 0s)
      // and from 1 to state 3 (only 1s), both counted 300 times: the
      // refinement splits 0 from 1, and nothing merges.
      {"same emissions, different futures",
       transitions({{2, 0}, {3, 1}, {0, -1}, {-1, 1}}),
       {{150, 150}, {150, 150}, {300, 0}, {0, 300}},
       transitions({{1, 0}, {0, -1}, {3, 2}, {-1, 2}}),
       {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.T.size();
    symdyn::state_counts counts(n, 2);
    for (std::size_t q = 0; q < n; ++q)
      for (std::size_t x = 0; x < 2; ++x) counts.count[q * 2 + x] = c.counts[q][x];
    symdyn::phase_route route{c.T, {0, 1, 2, 3}, {}, 0, {}};
    EXPECT_EQ(symdyn::merge_indistinguishable(c.T, 2, route, counts, counts, symdyn::merge_level), c.merged);
    EXPECT_EQ(route.to_state, c.to_state);
  }
}

TEST(NoiseAware, FewestStatesWithinTheNoise) {
  // Three draws each: means 1.0 (5 states), 1.05 (2 states), 2.0 (1 state).
  // The spreads give standard errors 0.1 / sqrt(3) = 0.058, so the 2-state
  // candidate lies within 2 sqrt(2) 0.058 = 0.16 of the best and is chosen;
  // the 1-state one does not. With `extra` 1 (the stream's own noise) the
  // 1-state candidate is within reach too. A NaN mean is never chosen.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<symdyn::scored_candidate> c = {
      {0, 5, {1.0, 1.1, 0.9}, 0.0}, {1, 2, {1.05, 1.15, 0.95}, 0.0}, {2, 1, {2.0, 2.0, 2.0}, 0.0}, {3, 1, {nan}, 0.0}};
  EXPECT_EQ(symdyn::lowest_cost_within_noise(c), 1u);
  c[0].extra = 1.0;
  EXPECT_EQ(symdyn::lowest_cost_within_noise(c), 2u);
  EXPECT_EQ(symdyn::lowest_cost_within_noise({}), 0u);
  EXPECT_EQ(symdyn::lowest_cost_within_noise({{0, 1, {nan}, 0.0}}), 1u);
}

TEST(NoiseAware, EachStreamCountedInItsOwnPhase) {
  // The even process (runs of 1s of even length): four streams, two of which
  // start in the state that must emit a 1 (one extra leading 1). Counted from
  // a fixed or random start state these would put 1s in the wrong state; in
  // phase, the model has the source's two states, state A with [0.5, 0.5]
  // and B with [0, 1], for every stream's start.
  const fixed_seeds seeds(43);
  const PFSA even = source({{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}});
  std::vector<std::vector<symbol>> streams;
  for (unsigned long k = 0; k < 4; ++k) {
    std::vector<symbol> s = sample(even, 5000, 2, 50 + k).sequence;
    // Start in A by dropping everything up to the first 0; then, for odd k,
    // start in B with one more 1 in front.
    s.erase(s.begin(), std::find(s.begin(), s.end(), symbol(0)));
    if (k % 2 == 1) s.insert(s.begin(), symbol(1));
    streams.push_back(std::move(s));
  }
  for (const bool noise_aware : {true, false}) {
    SCOPED_TRACE(noise_aware ? "NOISE_AWARE_ 1" : "NOISE_AWARE_ 0");
    gParam p = short_grid();
    p.NOISE_AWARE_ = noise_aware;
    const Trevane_multistream t(streams, p);
    ASSERT_EQ(t.model.aut.size(), 2u);
    const int a = t.model.pit.at(0)[0] > 0.25 ? 0 : 1;
    // 20000 symbols, about 2/3 of them read in A: sd sqrt(0.25 / 13000).
    EXPECT_NEAR(t.model.pit.at(a)[1], 0.5, 4 * std::sqrt(0.25 / 13000));
    EXPECT_EQ(t.model.pit.at(1 - a)[1], 1.0f);
  }
}

// The sources of the validation sweep (bench/inference/inference_sweep.cpp),
// with their minimal numbers of states.
struct known_source {
  const char* name;
  std::uint32_t A;
  std::vector<std::vector<double>> pit;
  std::vector<std::vector<int>> aut;
};

const known_source sources[] = {
    {"biased coin", 2, {{0.3, 0.7}}, {{0, 0}}},
    {"golden mean", 2, {{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}},
    {"even process", 2, {{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}}},
    {"three symbols", 3, {{0.6, 0.3, 0.1}, {0.2, 0.5, 0.3}, {0.3, 0.2, 0.5}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
    {"order two without 111", 2, {{0.8, 0.2}, {0.3, 0.7}, {0.55, 0.45}, {1, 0}}, {{0, 1}, {2, 3}, {0, 1}, {2, -1}}},
};

TEST(NoiseAware, QuickConstructorFindsTheMinimalModel) {
  // 10000 symbols of each synchronizing source, from a seed that starts
  // them in a random state: the quick constructor returns exactly as many
  // states as the source's minimal automaton, and an entropy rate within
  // 0.03 bits (about four standard deviations of an estimate from 10000
  // symbols for these sources; the validation sweep's worst error over 30
  // seeds at this length is 0.02).
  for (const known_source& src : sources) {
    SCOPED_TRACE(src.name);
    const fixed_seeds seeds(60);
    const PFSA model = source(src.pit, src.aut);
    std::vector<symbol> stream = sample(model, 10000, src.A, 61).sequence;
    const Trevane t(stream, src.A);
    ASSERT_EQ(t.model.aut.size(), src.aut.size());
    const pit_table P = probabilities(src.pit);
    const aut_table T = transitions(src.aut);
    EXPECT_NEAR(entropy_rate(t.model.pit, stationary(t.model.pit, t.model.aut)), entropy_rate(P, stationary(P, T)),
                0.03);
  }
}

}  // namespace

namespace {

// A stream that repeats the symbol three steps back with probability 0.9:
// every window of up to three symbols is uniform, as a coin's would be, so
// statistics of short contexts cannot tell the source from a coin, while the
// order-3 chain predicts it with H(0.1) = 0.469 bits per symbol.
std::vector<symbol> lag_three_copy(std::size_t n, unsigned long seed) {
  symdyn::gsl_generator gen(seed);
  std::vector<symbol> s(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint32_t fresh = gen.uniform() < 0.5 ? 1u : 0u;
    s[j] = symbol(j < 3 ? fresh : (gen.uniform() < 0.9 ? s[j - 3].value : 1u - s[j - 3].value));
  }
  return s;
}

}  // namespace

TEST(Floor, AChainOfLowerCostReplacesTheSelectedModel) {
  // Means as a source with long memory and uniform short windows gives them:
  // the one-state candidate's generated statistics match best (0.01) and set
  // the noise window; the floor chain (k = 7) matches slightly worse (0.2,
  // outside the window) but costs far less on the stream. The selection
  // alone keeps the one-state model; the floor hands the choice to the chain.
  std::vector<symdyn::scored_candidate> c = {{0, 1, {0.01, 0.011, 0.009}, 0.0}, {7, 8, {0.2, 0.21, 0.19}, 0.0}};
  c[0].fit = 69000.0;
  c[1].fit = 34000.0;
  c[1].sets_window = false;
  const std::size_t chosen = symdyn::lowest_cost_within_noise(c);
  EXPECT_EQ(chosen, 0u);
  EXPECT_EQ(symdyn::keep_floor(c, chosen, 7), 1u);
  // No floor among the scored candidates, or a floor of higher cost: the
  // selection stands.
  EXPECT_EQ(symdyn::keep_floor(c, chosen, 9), 0u);
  c[1].fit = 70000.0;
  EXPECT_EQ(symdyn::keep_floor(c, chosen, 7), 0u);
}

TEST(Floor, InferenceOnLongMemoryWithUniformShortWindows) {
  // The whole inference on that source: the returned model predicts as the
  // order-3 chain does (rate within 0.02 of H(0.1); a coin would give 1) with
  // at most the chain's 8 states, and the floor chain is among the
  // candidates.
  const std::vector<symbol> s = lag_three_copy(50000, 3);
  gParam p("", 3);
  const Trevane t(Symbolic_string_(s, 2), p);
  ASSERT_FALSE(t.model.aut.empty());
  EXPECT_LT(t.floor_candidate, t.candidate_aut.size());
  EXPECT_LE(t.model.aut.size(), 8u);
  EXPECT_NEAR(t.model.entropy_rate(), 0.469, 0.02);
}

TEST(Floor, MultiStreamInferenceKeepsTheFloor) {
  // The same source cut into four streams: the multi-stream selections take
  // the same floor, so the model predicts as the order-3 chain does.
  const std::vector<symbol> s = lag_three_copy(60000, 5);
  std::vector<std::vector<symbol>> streams;
  for (std::size_t i = 0; i < 4; ++i)
    streams.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(i * 15000),
                         s.begin() + static_cast<std::ptrdiff_t>((i + 1) * 15000));
  gParam p("", 3);
  const Trevane_multistream t(streams, p);
  ASSERT_FALSE(t.model.aut.empty());
  EXPECT_LT(t.floor_candidate, t.candidate_aut.size());
  EXPECT_LE(t.model.aut.size(), 8u);
  EXPECT_NEAR(t.model.entropy_rate(), 0.469, 0.02);
}

TEST(Floor, CrossInferenceHasTheCrossChainAsFloor) {
  // The second stream repeats the first three steps late, flipped with
  // probability 0.1; the first is a fair coin. Windows of one or two symbols
  // of the first stream tell nothing of the second, which looks like a fair
  // coin to them; the floor is the cross chain of order 3, whose 8 states
  // each predict the next symbol of the second stream with 0.9, and the
  // model returned predicts as well as it.
  symdyn::gsl_generator gen(11);
  const std::size_t n = 40000;
  std::vector<symbol> first(n), second(n);
  for (std::size_t j = 0; j < n; ++j) {
    first[j] = symbol(gen.uniform() < 0.5 ? 1u : 0u);
    const std::uint32_t late = j < 3 ? 0u : first[j - 3].value;
    second[j] = symbol(gen.uniform() < 0.9 ? late : 1u - late);
  }
  gParam p("", 3);
  const Trevane_x t(Symbolic_string_(first, 2), Symbolic_string_(second, 2), p);
  ASSERT_FALSE(t.model.aut.empty());
  EXPECT_LT(t.floor_candidate, t.candidate_aut.size());
  EXPECT_EQ(t.model.aut.size(), 8u);
  // Each row's larger probability within four standard deviations of 0.9
  // (about 5000 counts a state).
  for (const auto& row : t.model.pit) {
    ASSERT_EQ(row.second.size(), 2u);
    EXPECT_NEAR(std::max(row.second[0], row.second[1]), 0.9, 4 * std::sqrt(0.09 / 5000)) << "state " << row.first;
  }
}

TEST(ChainCost, AllOrdersFromOnePassAgreeWithEachOrderCountedAlone) {
  // Two streams over three symbols, the first with a symbol outside the
  // alphabet (which starts the contexts afresh); the cost of each order k is
  // checked against a plain count: the symbols after every run of k
  // in-alphabet symbols, minus their log-likelihood under their own rows plus
  // ln N per free probability.
  symdyn::gsl_generator gen(7);
  std::vector<symbol> a(3000), b(1700);
  for (auto& x : a) x = symbol(static_cast<std::uint32_t>(gen.uniform_int(3)));
  for (auto& x : b) x = symbol(gen.uniform() < 0.7 ? 0u : 2u);
  a[1000] = symbol(3);
  const std::vector<const std::vector<symbol>*> streams = {&a, &b};
  const double N = 4700.0;
  const std::vector<double> all = symdyn::chain_costs(streams, streams, 3, 3, 5);
  ASSERT_EQ(all.size(), 6u);
  for (unsigned k = 0; k <= 5; ++k) {
    std::map<std::vector<std::uint32_t>, std::map<std::uint32_t, double>> rows;
    for (const auto* s : streams)
      for (std::size_t j = k; j < s->size(); ++j) {
        bool inside = (*s)[j].value < 3;
        std::vector<std::uint32_t> context;
        for (std::size_t i = j - k; i < j; ++i) {
          inside = inside && (*s)[i].value < 3;
          context.push_back((*s)[i].value);
        }
        if (inside) rows[context][(*s)[j].value] += 1.0;
      }
    double ll = 0.0, params = 0.0;
    for (const auto& row : rows) {
      double total = 0.0;
      for (const auto& c : row.second) total += c.second;
      for (const auto& c : row.second) ll += c.second * std::log(c.second / total);
      params += static_cast<double>(row.second.size()) - 1.0;
    }
    const double plain = -ll + params * std::log(N);
    EXPECT_NEAR(all[k], plain, 1e-6 * plain) << "order " << k;
    EXPECT_NEAR(symdyn::chain_cost(streams, 3, k), plain, 1e-6 * plain) << "order " << k;
  }
}
