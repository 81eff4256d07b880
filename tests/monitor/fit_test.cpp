// Fitting: the split, the partition, the threshold rule, a change found, and
// nominal data refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "monitor/fit.hpp"

namespace symdyn {
namespace {

// x(t) = phi x(t-1) + sqrt(1 - phi^2) e(t): N(0, 1) for every phi.
std::vector<double> ar1(std::size_t n, double phi, std::mt19937_64& rng, double level = 0.0) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(n);
  double prev = normal(rng);
  for (double& v : x) {
    prev = phi * prev + std::sqrt(1 - phi * phi) * normal(rng);
    v = prev + level;
  }
  return x;
}

TEST(Fit, EqualFrequencyPartitionModelAndCalibrationFindADynamicsChange) {
  std::mt19937_64 rng(42);
  const std::vector<double> nominal = ar1(40000, 0.6, rng);
  fit_settings s;
  s.alphabet_size = 3;
  s.window = 200;
  s.false_alarm_rate = 0.01;
  s.seed = 3;
  fit_summary summary;
  const monitor_model m = fit_monitor({nominal}, s, &summary);
  // One series: its first half fits, its second half calibrates.
  EXPECT_EQ(summary.fitting_symbols, 20000U);
  EXPECT_EQ(summary.calibration_symbols, 20000U);
  EXPECT_EQ(m.calibration_windows, 100U);
  EXPECT_LE(m.calibration_alarms, 1U);
  EXPECT_EQ(m.step, 200U);
  // Equal-frequency cuts of N(0, 1) values: near -+0.43 (the 1/3 quantiles).
  ASSERT_EQ(m.recipe.cuts.size(), 2U);
  EXPECT_TRUE(m.recipe.normalized);
  EXPECT_NEAR(m.recipe.cuts[0], -0.43, 0.05);
  EXPECT_NEAR(m.recipe.cuts[1], 0.43, 0.05);
  EXPECT_NEAR(m.mean, 0.0, 0.1);
  EXPECT_NEAR(m.deviation, 1.0, 0.05);
  EXPECT_GT(m.threshold, 0.0);
  EXPECT_EQ(summary.chain_order, -1);
  // The same values, same distribution, opposite correlation: every window of
  // the changed series is far above the threshold; new nominal data mostly not.
  const auto changed = score_series(m, ar1(4000, -0.6, rng));
  ASSERT_EQ(changed.size(), 20U);
  for (const auto& w : changed) EXPECT_TRUE(w.alarm) << w.end << " " << w.score;
  const auto fresh = score_series(m, ar1(20000, 0.6, rng));
  std::size_t alarms = 0;
  for (const auto& w : fresh) alarms += w.alarm;
  EXPECT_LE(alarms, 6U);  // 100 windows at 1%: 6 or more has probability below 0.1%
  // Same seed, same monitor.
  const monitor_model again = fit_monitor({nominal}, s);
  EXPECT_EQ(again.threshold, m.threshold);
}

TEST(Fit, GivenRecipeAndSeveralSeriesSplitBySeries) {
  std::mt19937_64 rng(9);
  std::vector<std::vector<double>> nominal;
  for (int i = 0; i < 5; ++i) nominal.push_back(ar1(3000, 0.6, rng, 5.0));
  fit_settings s;
  s.recipe = partition_recipe::parse("D1N0[-0.500000 0.500000]");
  s.window = 100;
  s.step = 50;
  s.seed = 1;
  fit_summary summary;
  const monitor_model m = fit_monitor(nominal, s, &summary);
  EXPECT_EQ(summary.fitting_series, 3U);
  EXPECT_EQ(summary.calibration_series, 2U);
  EXPECT_EQ(summary.fitting_symbols, 3U * 2999U);
  // Each held-out series alone: (2999 - 100) / 50 + 1 = 58 windows.
  EXPECT_EQ(m.calibration_windows, 116U);
  EXPECT_EQ(m.recipe.name(), "D1N0[-0.500000 0.500000]");
  EXPECT_EQ(m.step, 50U);
}

TEST(Fit, AStrictlyPeriodicStreamAndAStuckSensor) {
  // The symbols of a sampled sine, 0 1 1 2 2 2 1 1 0 0 over and over: the
  // model predicts every symbol with probability 1 (the period's ten phases,
  // or the chain of order 3 where the inference finds no model), so held-out
  // windows score at most the floor's share, 2 W ln(1 + 2f). A stuck sensor
  // (all 1) reads "1 1 1", which no phase emits: the walk never settles, and
  // each symbol no state it may be in can emit adds 2 ln(1/f).
  const double period[] = {0, 1, 1, 2, 2, 2, 1, 1, 0, 0};
  std::vector<double> cycle(6000);
  for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = period[i % 10];
  fit_settings s;
  s.recipe = partition_recipe::parse("D0N0[0.500000 1.500000]");
  s.window = 100;
  s.seed = 1;
  s.score = window_score::glr;
  fit_summary summary;
  const monitor_model m = fit_monitor({cycle}, s, &summary);
  EXPECT_TRUE(summary.chain_order == -1 || summary.chain_order == 3) << summary.chain_order;
  EXPECT_GT(m.threshold, 0.0);
  EXPECT_LE(m.threshold, 200 * std::log(1 + 2e-4) + 1e-12);
  const auto stuck = score_series(m, std::vector<double>(300, 1.0));
  ASSERT_EQ(stuck.size(), 3U);
  for (const auto& w : stuck) {
    EXPECT_TRUE(w.alarm);
    EXPECT_GE(w.score, 2 * 30 * std::log(1 / 1e-4));
  }
  // The combined score: every term held still over the held-out windows, so
  // any move of one alarms.
  s.score = window_score::combined;
  const monitor_model c = fit_monitor({cycle}, s);
  for (const auto& w : score_series(c, std::vector<double>(300, 1.0))) {
    EXPECT_TRUE(w.alarm);
    EXPECT_GE(w.fired, 0);
  }
  for (const auto& w : score_series(c, std::vector<double>(cycle.begin(), cycle.begin() + 3000))) {
    EXPECT_FALSE(w.alarm) << w.end;
  }
}

TEST(Fit, AnInferredModelAboveTheBoundGivesWayToItsBestCandidateWithinIt) {
  // A narrow-band resonance (AR(2), period 25, pole radius 0.97) over three
  // symbols: the inference selects hundreds of states. A monitor holds them;
  // held to 128, the fit keeps the inference's best candidate within 128
  // and says so, rather than the chain.
  std::mt19937_64 rng(9112);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double r = 0.97, pi = std::acos(-1.0), a1 = 2 * r * std::cos(2 * pi / 25), a2 = -r * r;
  std::vector<double> x(200000);
  double x1 = 0, x2 = 0;
  for (double& v : x) {
    v = a1 * x1 + a2 * x2 + normal(rng);
    x2 = x1;
    x1 = v;
  }
  fit_settings s;
  s.alphabet_size = 3;
  s.window = 200;
  s.seed = 1;
  fit_summary whole;
  const monitor_model all = fit_monitor({x}, s, &whole);
  const std::size_t selected = all.model.aut.size();
  EXPECT_GT(selected, 128U);
  EXPECT_EQ(whole.chain_order, -1);
  EXPECT_EQ(whole.bounded_from, 0U);
  s.max_states = 128;
  fit_summary held;
  const monitor_model m = fit_monitor({x}, s, &held);
  EXPECT_EQ(held.bounded_from, selected);
  EXPECT_EQ(held.chain_order, -1);
  EXPECT_TRUE(held.chain_because.empty()) << held.chain_because;
  EXPECT_LE(m.model.aut.size(), 128U);
  EXPECT_GT(m.model.aut.size(), 27U);  // not the order-3 chain's size
  // A fit where the inference serves within the bound leaves both empty.
  std::mt19937_64 rng2(42);
  fit_summary plain;
  fit_monitor({ar1(40000, 0.6, rng2)}, s, &plain);
  EXPECT_TRUE(plain.chain_because.empty()) << plain.chain_because;
  EXPECT_EQ(plain.bounded_from, 0U);
  s.max_states = max_monitor_states + 1;
  EXPECT_THROW(fit_monitor({x}, s), monitor_error);
}

TEST(Fit, TheChainOfOrder3AsAModel) {
  // Where the fixed-order chain is the model, a context is the last three
  // symbols: context (0, 1, 1) = 0*9 + 1*3 + 1 = 4 is followed by 2 only, and
  // moves to (1, 1, 2) = 14.
  const double period[] = {0, 1, 1, 2, 2, 2, 1, 1, 0, 0};
  std::vector<symbol> symbols;
  for (std::size_t i = 0; i < 6000; ++i) symbols.push_back(symbol(static_cast<std::uint32_t>(period[i % 10])));
  const PFSA chain = markov_chain_model({symbols}, 3, 3);
  ASSERT_EQ(chain.aut.size(), 27U);
  EXPECT_EQ(chain.pit.at(4), (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(chain.aut.at(4).at(symbol(2)), 14);
  // A context never seen emits every symbol alike.
  EXPECT_EQ(chain.pit.at(13), (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
}

TEST(Fit, RefusesNominalDataItCannotFit) {
  std::mt19937_64 rng(1);
  const auto ok = ar1(2000, 0.5, rng);
  auto with_nan = ok;
  with_nan[10] = std::nan("");
  struct Case {
    std::vector<std::vector<double>> data;
    std::size_t window;
    double rate;
    std::string message;
  } cases[] = {
      {{}, 100, 1e-3, "the nominal data hold no values"},
      {{{}, {}}, 100, 1e-3, "the nominal data hold no values"},
      {{std::vector<double>(500, 2.5)},
       100,
       1e-3,
       "the nominal values (as the partition prepares them) are all equal or too few to normalize"},
      {{with_nan}, 100, 1e-3, "value 11 of nominal series 1 is not a finite number"},
      {{ok},
       1001,
       1e-3,
       "the held-out nominal data give 0 complete windows of 1001 symbols (1000 values held out); a threshold "
       "needs at least 10: give more nominal data or a shorter window"},
      // One held-out window: its score as the threshold would let about half
      // of the nominal windows alarm.
      {{std::vector<double>(ok.begin(), ok.begin() + 600)},
       200,
       1e-3,
       "the held-out nominal data give 1 complete window of 200 symbols (300 values held out); a threshold needs "
       "at least 10: give more nominal data or a shorter window"},
      {{ok}, 100, 0.0, "expected a number strictly between 0 and 1, got '0'"},
      {{ok}, std::size_t{1} << 32, 1e-3, "expected a whole number in 1..4194304, got '4294967296'"},
      {{{0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
       2,
       1e-3,
       "symbol 0 of D0N1[-0.447214 -0.447214] never occurs in the nominal fitting data (too few distinct values for 3 "
       "symbols)"},
  };
  for (const auto& c : cases) {
    fit_settings s;
    s.window = c.window;
    s.false_alarm_rate = c.rate;
    s.seed = 1;
    try {
      fit_monitor(c.data, s);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const monitor_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}


// State-distance needs states to compare: on white noise the model has one
// state, every window would score 0 and none could alarm, so fit refuses.
TEST(Fit, StateDistanceOnAOneStateModelIsRefused) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> noise(8000);
  for (double& x : noise) x = uniform(rng);
  fit_settings s;
  s.window = 100;
  s.seed = 1;
  ASSERT_EQ(fit_monitor({noise}, s).model.aut.size(), 1U);
  s.score = window_score::state_distance;
  try {
    fit_monitor({noise}, s);
    ADD_FAILURE() << "accepted";
  } catch (const monitor_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the model of the nominal data has 1 state, so the state-distance of every window is 0 and none could "
              "alarm; use the combined, glr or excess-cross-entropy score");
  }
}

}  // namespace
}  // namespace symdyn
