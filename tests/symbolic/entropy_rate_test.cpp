// The consistent entropy-rate estimate on sources of known rate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "symbolic/entropy_rate.hpp"
#include "symbolic/symbolic_string.hpp"

namespace {

// A unifilar source: emission rows and successors per state.
struct source {
  const char* name;
  std::uint32_t A;
  std::vector<std::vector<double>> pit;
  std::vector<std::vector<int>> aut;
  double rate;  // bits per symbol, derived by hand
};

double h2(double p) { return -(p * std::log2(p) + (1 - p) * std::log2(1 - p)); }

std::vector<symbol> draw(const source& s, std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<symbol> out(n);
  std::size_t q = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = u(gen);
    std::uint32_t x = 0;
    while (x + 1 < s.A && v >= s.pit[q][x]) v -= s.pit[q][x++];
    out[i] = symbol(x);
    q = static_cast<std::size_t>(s.aut[q][x]);
  }
  return out;
}

TEST(EntropyRate, KnownSources) {
  // Golden mean (no 11): pi0 = 1/1.5 with p = 0.5, rate 2/3. Even process
  // (1s in runs of even length): rate 2/3, but no finite context fixes the
  // parity of a run of 1s. Noisy period 2 (phase never certain): rate H(0.1).
  const source sources[] = {
      {"biased coin", 2, {{0.3, 0.7}}, {{0, 0}}, h2(0.3)},
      {"golden mean", 2, {{0.5, 0.5}, {1, 0}}, {{0, 1}, {0, -1}}, 2.0 / 3},
      {"even process", 2, {{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}}, 2.0 / 3},
      {"noisy period 2", 2, {{0.9, 0.1}, {0.1, 0.9}}, {{1, 1}, {0, 0}}, h2(0.1)},
  };
  for (const source& s : sources) {
    SCOPED_TRACE(s.name);
    Symbolic_string_ str(draw(s, 30000, 5), s.A);
    // About four standard errors of 30000 symbols, and the bias.
    EXPECT_NEAR(str.entropy_rate(), s.rate, 0.02);
  }
  // entropy() counts the contexts after the synchronizing word by
  // their weight and misses the even process's parity: more than 0.1 too high.
  Symbolic_string_ even(draw(sources[2], 30000, 5), 2);
  EXPECT_GT(even.entropy() - 2.0 / 3, 0.1);
  EXPECT_NEAR(even.entropy_rate(), 2.0 / 3, 0.02);
}

TEST(EntropyRate, DeterministicAndEdgeCases) {
  // A cycle 0 1 2 0 1 2 ...: every symbol is fixed by the one before.
  std::vector<symbol> cycle(3000);
  for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = symbol(static_cast<std::uint32_t>(i % 3));
  EXPECT_NEAR(Symbolic_string_(cycle, 3).entropy_rate(), 0.0, 1e-12);
  // One symbol, an empty string, an empty alphabet.
  EXPECT_EQ(Symbolic_string_(std::vector<symbol>(100, symbol(0)), 1).entropy_rate(), 0.0);
  EXPECT_EQ(Symbolic_string_(std::vector<symbol>(), 2).entropy_rate(), 0.0);
  const auto none = symdyn::context_tree_entropy_rate({}, 2);
  EXPECT_EQ(none.bits, 0.0);
  EXPECT_EQ(none.positions, 0u);
}

TEST(EntropyRate, SeveralStreamsPool) {
  // Pieces of one golden-mean stream estimate the rate together; contexts do
  // not reach across the start of a piece, nor across a symbol outside the
  // alphabet, which is not counted.
  const source golden{"golden mean", 2, {{0.5, 0.5}, {1, 0}}, {{0, 1}, {0, -1}}, 2.0 / 3};
  const std::vector<symbol> whole = draw(golden, 40000, 8);
  std::vector<std::vector<symbol>> pieces(4);
  for (std::size_t i = 0; i < whole.size(); ++i) pieces[i / 10000].push_back(whole[i]);
  const auto pooled = symdyn::context_tree_entropy_rate({&pieces[0], &pieces[1], &pieces[2], &pieces[3]}, 2);
  EXPECT_EQ(pooled.positions, 40000u);
  EXPECT_NEAR(pooled.bits, 2.0 / 3, 0.015);
  // A cycle cut by a symbol outside the alphabet: still fully predictable
  // after the first symbol of each piece, and the cut symbol is skipped.
  std::vector<symbol> cut;
  for (int i = 0; i < 200; ++i) cut.push_back(symbol(static_cast<std::uint32_t>(i % 2)));
  cut.push_back(symbol(7));
  for (int i = 0; i < 200; ++i) cut.push_back(symbol(static_cast<std::uint32_t>(i % 2)));
  const auto e = symdyn::context_tree_entropy_rate({&cut}, 2);
  EXPECT_EQ(e.positions, 400u);
  EXPECT_LT(e.bits, 0.01);
}

}  // namespace
