// The monitor's streaming: the recipe as a stream, the window scores derived
// by hand, forbidden symbols, and chunking that never changes a window.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "monitor/monitor.hpp"
#include "monitor/monitor_file.hpp"
#include "monitor/planted_emission.hpp"

namespace symdyn {
namespace {

PFSA model_of(PFSA::prob_table pit, PFSA::trans_table aut) { return PFSA(std::move(pit), std::move(aut), 0, 0); }

// One state, a fair coin.
PFSA coin() { return model_of({{0, {0.5, 0.5}}}, {{0, {{0, 0}, {1, 0}}}}); }

// The golden mean process: state 0 emits 0 (stay) or 1 (to state 1) with
// probability 1/2 each; state 1 must emit 0 and return. Stationary (2/3, 1/3).
PFSA golden_mean() {
  return model_of({{0, {0.5, 0.5}}, {1, {1.0, 0.0}}}, {{0, {{0, 0}, {1, 1}}}, {1, {{0, 0}, {1, -1}}}});
}

monitor_model symbols_monitor(PFSA model, std::size_t window, std::size_t step, window_score score,
                              double threshold = 1.0) {
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[0.500000]");
  m.model = std::move(model);
  m.window = window;
  m.step = step;
  m.score = score;
  m.threshold = threshold;
  return m;
}

std::vector<symbol> symbols_of(std::initializer_list<unsigned> s) {
  std::vector<symbol> out;
  for (unsigned x : s) out.push_back(symbol(x));
  return out;
}

std::vector<window_result> score_symbols(const monitor_model& m, const std::vector<symbol>& s) {
  monitor mon(m);
  std::vector<window_result> out;
  mon.update_symbols(s.data(), s.size(), out);
  return out;
}

TEST(WindowScore, HandDerivedValuesOnTheCoin) {
  // Under the fair coin, "0000" has counts n(0,0) = 4, n(0) = 4:
  // GLR = 2 * 4 * ln(1 / 0.5) = 8 ln 2. Its cross-entropy, ln 2 per symbol,
  // equals the coin's entropy rate, so the excess is 0: the shortcut cannot
  // see a stuck coin. "0101" matches the coin's frequencies: GLR 0.
  // With one state the visit frequencies always equal the stationary ones.
  struct Case {
    std::vector<symbol> s;
    window_score score;
    double expected;
  } cases[] = {
      {symbols_of({0, 0, 0, 0}), window_score::glr, 8 * std::log(2.0)},
      {symbols_of({0, 1, 0, 1}), window_score::glr, 0.0},
      {symbols_of({1, 1, 1, 0}), window_score::glr, 2 * (3 * std::log(3.0 / 4 / 0.5) + std::log(1.0 / 4 / 0.5))},
      {symbols_of({0, 0, 0, 0}), window_score::excess_cross_entropy, 0.0},
      {symbols_of({0, 0, 0, 0}), window_score::state_distance, 0.0},
  };
  for (const auto& c : cases) {
    const auto w = score_symbols(symbols_monitor(coin(), 4, 4, c.score), c.s);
    ASSERT_EQ(w.size(), 1U);
    EXPECT_EQ(w[0].end, 4U);
    EXPECT_NEAR(w[0].score, c.expected, 1e-12) << to_string(c.score);
  }
}

TEST(WindowScore, ForbiddenSymbolCostsTheFloorAndResynchronizes) {
  // Golden mean, "0 1 1 0", floor f = 1e-4. The first 0 is read from the
  // stationary distribution (state not yet known: not counted) and fixes
  // state 0. Then 1 in state 0 (p 1/2, to state 1); 1 in state 1 is
  // forbidden: counted with the floored row (1, f) / (1 + f), then the walk
  // restarts from (2/3, 1/3) and reads that 1, which only state 0 emits:
  // state 1 again; the last 0 in state 1 has probability 1 / (1 + f).
  // GLR = 2 [ln 2 + (ln 1/2 - ln(f/(1+f))) + (ln 1/2 - ln(1/(1+f)))].
  const double f = 1e-4;
  const double expected =
      2 * (std::log(2.0) + (std::log(0.5) - std::log(f / (1 + f))) + (std::log(0.5) - std::log(1 / (1 + f))));
  auto m = symbols_monitor(golden_mean(), 4, 4, window_score::glr);
  m.floor = f;
  const auto w = score_symbols(m, symbols_of({0, 1, 1, 0}));
  ASSERT_EQ(w.size(), 1U);
  EXPECT_NEAR(w[0].score, expected, 1e-9);
  EXPECT_TRUE(w[0].alarm);
  // The cross-entropy: ln(2/3) for the first 0, ln 1/2, ln(f/(1+f)) and
  // ln(1/(1+f)), against the entropy rate (2/3) ln 2 (state 1's floored
  // row adds a little).
  m.score = window_score::excess_cross_entropy;
  const auto x = score_symbols(m, symbols_of({0, 1, 1, 0}));
  monitor probe(m);
  const double h = probe.scorer().entropy_rate();
  EXPECT_NEAR(h, 2.0 / 3 * std::log(2.0), 1e-3);
  EXPECT_NEAR(x[0].score, -(std::log(2.0 / 3) + std::log(0.5) + std::log(f / (1 + f)) + std::log(1 / (1 + f))) / 4 - h,
              1e-12);
}

TEST(WindowScore, EveryScoreStaysFiniteOnStreamsTheModelForbids) {
  // All 1s: under the golden mean every second symbol is forbidden.
  std::vector<symbol> ones(1000, symbol(1));
  for (window_score score : {window_score::glr, window_score::excess_cross_entropy, window_score::state_distance}) {
    const auto w = score_symbols(symbols_monitor(golden_mean(), 100, 50, score), ones);
    ASSERT_EQ(w.size(), 19U);
    for (const auto& r : w) EXPECT_TRUE(std::isfinite(r.score)) << to_string(score);
    EXPECT_GT(w.back().score, 0.0) << to_string(score);
  }
}

TEST(WindowScore, WindowEndsFollowTheStep) {
  // Windows end after W, W + S, W + 2S, ... symbols.
  struct Case {
    std::size_t window, step, n;
    std::vector<std::uint64_t> ends;
  } cases[] = {
      {4, 4, 12, {4, 8, 12}}, {4, 2, 9, {4, 6, 8}}, {3, 5, 14, {3, 8, 13}}, {5, 1, 7, {5, 6, 7}}, {10, 10, 9, {}},
  };
  for (const auto& c : cases) {
    std::vector<symbol> s(c.n, symbol(0));
    const auto w = score_symbols(symbols_monitor(coin(), c.window, c.step, window_score::glr), s);
    std::vector<std::uint64_t> ends;
    for (const auto& r : w) ends.push_back(r.end);
    EXPECT_EQ(ends, c.ends) << c.window << " " << c.step;
  }
}

TEST(RecipeStream, AnyChunkingGivesWhatTheRecipeGivesTheWholeSeries) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(3000);
  for (double& v : x) v = std::round(normal(rng) * 4) / 4;  // repeated values for the band
  for (const char* name :
       {"D0N0[-0.500000 0.000000 0.700000]", "D2N0[-1.000000 1.000000]", "R[-0.250000 0.250000]D1N0[0.000000]",
        "R[0.000000 0.500000]D0N0[0.100000 0.200000 0.300000 "
        "0.400000 0.500000 0.600000]"}) {
    const partition_recipe r = partition_recipe::parse(name);
    const auto expected = r.apply(x).symbols;
    for (int trial = 0; trial < 5; ++trial) {
      recipe_stream stream(r, 0.0, 1.0);
      std::vector<symbol> got;
      std::vector<std::uint64_t> ends;
      std::size_t i = 0;
      while (i < x.size()) {
        const std::size_t n = std::min<std::size_t>(x.size() - i, rng() % 40);
        stream.push(x.data() + i, n, got, ends);
        i += n;
      }
      ASSERT_EQ(got, expected) << name;
      ASSERT_EQ(ends.size(), got.size());
      if (!r.band) {
        EXPECT_EQ(ends.front(), r.passes + 1U) << name;
      }
      EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
    }
  }
  // Normalized: the fixed constants, not the series' own.
  const partition_recipe r = partition_recipe::parse("D1N1[0.000000]");
  recipe_stream stream(r, 10.0, 2.0);
  std::vector<symbol> got;
  std::vector<std::uint64_t> ends;
  const double v[] = {0, 5, 35, 40};  // differences 5, 30, 5: (d - 10) / 2 = -2.5, 10, -2.5
  stream.push(v, 4, got, ends);
  EXPECT_EQ(got, symbols_of({0, 1, 0}));
  EXPECT_EQ(ends, (std::vector<std::uint64_t>{2, 3, 4}));
}

// A series whose dynamics change half-way, for the chunking tests.
std::vector<double> ar_series(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(n);
  double prev = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phi = i < n / 2 ? 0.6 : -0.6;
    prev = phi * prev + std::sqrt(1 - phi * phi) * normal(rng);
    x[i] = prev;
  }
  return x;
}

TEST(Monitor, RandomChunksAndAResetGiveTheWindowsOfOneCall) {
  const PFSA three =
      model_of({{0, {0.6, 0.3, 0.1}}, {1, {0.2, 0.6, 0.2}}, {2, {0.1, 0.3, 0.6}}},
               {{0, {{0, 0}, {1, 1}, {2, 2}}}, {1, {{0, 0}, {1, 1}, {2, 2}}}, {2, {{0, 0}, {1, 1}, {2, -1}}}});
  // State 2 forbids symbol 2: fix that row so it stays a distribution.
  PFSA m3 = model_of({{0, {0.6, 0.3, 0.1}}, {1, {0.2, 0.6, 0.2}}, {2, {0.4, 0.6, 0.0}}}, three.aut);
  const std::vector<double> x = ar_series(20000, 5);
  std::mt19937_64 rng(7);
  for (const char* recipe : {"D0N1[-0.430000 0.430000]", "R[-0.100000 0.100000]D1N0[-0.300000 0.300000]"}) {
    for (window_score score : {window_score::glr, window_score::excess_cross_entropy, window_score::state_distance}) {
      for (std::size_t step : {1, 37, 250, 400}) {
        monitor_model m = symbols_monitor(m3, 250, step, score, 5.0);
        m.recipe = partition_recipe::parse(recipe);
        m.mean = 0.1;
        m.deviation = 0.9;
        const auto whole = score_series(m, x);
        ASSERT_FALSE(whole.empty());
        monitor mon(m);
        std::vector<window_result> parts;
        std::size_t i = 0;
        while (i < x.size()) {
          const std::size_t n = std::min<std::size_t>(x.size() - i, rng() % 700);
          mon.update(x.data() + i, n, parts);
          i += n;
        }
        ASSERT_EQ(parts.size(), whole.size()) << recipe << " " << to_string(score) << " " << step;
        for (std::size_t k = 0; k < whole.size(); ++k) {
          ASSERT_EQ(parts[k].end, whole[k].end);
          ASSERT_EQ(parts[k].score, whole[k].score);  // bit for bit
          ASSERT_EQ(parts[k].alarm, whole[k].alarm);
        }
        // After a reset the ring fills anew: the same windows again.
        mon.reset();
        std::vector<window_result> again;
        mon.update(x.data(), x.size(), again);
        ASSERT_EQ(again.size(), whole.size());
        for (std::size_t k = 0; k < whole.size(); ++k) ASSERT_EQ(again[k].score, whole[k].score);
      }
    }
  }
}

TEST(Monitor, RefusesWhatItCannotRead) {
  monitor mon(symbols_monitor(coin(), 4, 4, window_score::glr));
  std::vector<window_result> out;
  const double values[] = {0.1, std::nan(""), 0.2};
  EXPECT_THROW(mon.update(values, 3, out), monitor_error);
  const auto s = symbols_of({0, 1, 2});
  try {
    mon.update_symbols(s.data(), s.size(), out);
    FAIL();
  } catch (const monitor_error& e) {
    EXPECT_STREQ(e.what(), "symbol 2 (item 2 of the chunk) lies outside 0..1");
  }
  // Nothing was read by the refused chunks.
  EXPECT_EQ(mon.values_read(), 0U);
  EXPECT_EQ(mon.symbols_read(), 0U);

  struct Case {
    void (*spoil)(monitor_model&);
    const char* message;
  } cases[] = {
      {[](monitor_model& m) { m.window = 0; }, "the window must hold at least 1 symbol"},
      {[](monitor_model& m) { m.step = 0; }, "the step must be at least 1 symbol"},
      {[](monitor_model& m) { m.threshold = INFINITY; }, "the threshold is not a finite number"},
      {[](monitor_model& m) { m.floor = 0; }, "the floor must lie strictly between 0 and 1"},
      {[](monitor_model& m) {
         m.model.pit[0] = {0.5, 0.4};
       },
       "state 0: probabilities sum to 0.900000, not 1"},
      {[](monitor_model& m) { m.model.aut[0][symbol(1)] = -1; },
       "state 0: symbol 1 has probability above 0 but no successor"},
      {[](monitor_model& m) { m.recipe = partition_recipe::parse("D0N0[0.000000 1.000000]"); },
       "state 0 has 2 probabilities and 2 successors; the partition has 3 symbols"},
      {[](monitor_model& m) {
         m.recipe.normalized = true;
         m.deviation = 0;
       },
       "a normalized partition needs a finite mean and a positive finite deviation"},
  };
  for (const auto& c : cases) {
    monitor_model m = symbols_monitor(coin(), 4, 4, window_score::glr);
    c.spoil(m);
    try {
      monitor bad(m);
      ADD_FAILURE() << c.message;
    } catch (const monitor_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace symdyn

namespace symdyn {
namespace {

TEST(Explanation, APlantedChangeInOneStatesEmissionIsNamedAsThatState) {
  // The planted fixture (planted_emission.hpp): state 1 emits symbol 1 far
  // more often than the model says. Each alarmed window names (state 1,
  // symbol 1) first, and the file of the same monitor reads as this one.
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (int q = 0; q < 3; ++q) {
    pit[q] = planted::rows[static_cast<std::size_t>(q)];
    aut[q][symbol(0)] = 0;
    aut[q][symbol(1)] = std::min(q + 1, 2);
  }
  std::vector<symbol> stream;
  for (unsigned s : planted::stream(4000)) stream.push_back(symbol(s));
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[0.500000]");
  m.model = PFSA(pit, aut, 0, 0);
  m.window = planted::window;
  m.step = planted::window;
  m.threshold = 30;
  std::istringstream file(planted::monitor_file);
  const monitor_model read = read_monitor(file);
  EXPECT_EQ(read.model.pit, m.model.pit);
  EXPECT_EQ(read.model.aut, m.model.aut);
  EXPECT_EQ(read.threshold, m.threshold);
  monitor mon(m);
  mon.explain_alarms(true);
  std::vector<window_result> windows;
  mon.update_symbols(stream.data(), stream.size(), windows);
  std::vector<window_explanation> why;
  mon.take_explanations(why);
  std::size_t alarms = 0;
  for (const auto& w : windows) alarms += w.alarm;
  ASSERT_EQ(windows.size(), 10U);
  ASSERT_EQ(why.size(), alarms);
  EXPECT_GE(alarms, 9U);
  for (const auto& e : why) {
    ASSERT_FALSE(e.cells.empty());
    EXPECT_EQ(e.cells[0].state, planted::state) << e.window.end;
    EXPECT_EQ(e.cells[0].symbol, planted::symbol) << e.window.end;
    EXPECT_GT(static_cast<double>(e.cells[0].observed), 2 * e.cells[0].expected);
    EXPECT_EQ(e.window.fired, -1);  // the glr score has no terms
  }
}

}  // namespace
}  // namespace symdyn
