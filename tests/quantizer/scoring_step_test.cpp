// The scoring step on byte buffers against a plain step written out here from
// the definitions of thinning, inverse stream, agreement and norm. Where both
// draw the same numbers from generators seeded alike (the digits, or the keep
// masks), the norms must agree to the last bit; the keep masks against the
// library's digits, which are other draws of the same law, must give the same
// distribution of norms.
#include "quantizer/scoring_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"

namespace {

using Seq = std::vector<std::uint32_t>;

// Thinned copy: keeps s[p] when it equals the p-th uniform digit; a fresh
// digit source per copy, as the inverse stream draws them.
Seq plain_thin(const Seq& s, std::uint32_t a, gsl_rng* r) {
  Seq kept;
  symdyn::with_uniform_digits(r, a, [&](auto& draw) {
    for (std::uint32_t x : s) {
      if (x == draw()) kept.push_back(x);
    }
  });
  return kept;
}

// Thinned copy by keep masks: s[p] is kept when bit p % 64 of the
// (p / 64)-th keep word is set; a copy takes its words in turn.
Seq plain_thin_by_masks(const Seq& s, std::uint32_t a, std::mt19937_64& r) {
  Seq kept;
  std::uint64_t word = 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (p % 64 == 0) word = symdyn::scoring_step::keep_word(a, r);
    if ((word >> (p % 64)) & 1U) kept.push_back(s[p]);
  }
  return kept;
}

// (!x) + y from the a - 1 copies `thin` makes in turn.
template <typename Thin>
Seq plain_inverse_plus_of(const Seq& x, const Seq& y, std::uint32_t a, Thin thin) {
  std::vector<Seq> copies;
  std::size_t shortest = x.size();
  for (std::uint32_t c = 0; c + 1 < a; ++c) {
    copies.push_back(thin());
    shortest = std::min(shortest, copies.back().size());
  }
  Seq inverse;
  for (std::size_t p = 0; p < shortest; ++p) {
    std::vector<bool> left(a, true);
    for (const Seq& c : copies) left[c[p]] = false;
    std::uint32_t remaining = 0, symbol = 0;
    for (std::uint32_t j = 0; j < a; ++j) {
      if (left[j]) {
        ++remaining;
        symbol = j;
      }
    }
    if (remaining == 1) inverse.push_back(symbol);
  }
  Seq z;
  for (std::size_t p = 0; p < std::min(inverse.size(), y.size()); ++p) {
    if (inverse[p] == y[p]) z.push_back(inverse[p]);
  }
  return z;
}

Seq plain_inverse_plus(const Seq& x, const Seq& y, std::uint32_t a, gsl_rng* r) {
  return plain_inverse_plus_of(x, y, a, [&] { return plain_thin(x, a, r); });
}

// ((a-1)/a) * sum over levels i <= L of a^(-2i) * sum over the contexts w of
// length i followed by a symbol, in lexicographic order, of
// max_j |P(j | w) - 1/a|.
double plain_norm(const Seq& z, std::uint32_t a, unsigned L) {
  const double U = 1.0 / a;
  double norm = 0.0;
  for (std::size_t i = 0; i <= L; ++i) {
    std::map<Seq, std::vector<std::uint32_t>> counts;
    for (std::size_t p = 0; p + i < z.size(); ++p) {
      auto& c = counts[Seq(z.begin() + static_cast<std::ptrdiff_t>(p), z.begin() + static_cast<std::ptrdiff_t>(p + i))];
      c.resize(a, 0);
      ++c[z[p + i]];
    }
    double sum = 0.0;
    for (const auto& [context, c] : counts) {
      std::uint32_t k = 0;
      for (std::uint32_t x : c) k += x;
      double d = 0.0;
      for (std::uint32_t x : c) d = std::max(d, std::fabs(static_cast<double>(x) / k - U));
      sum += d;
    }
    norm += sum / std::pow(static_cast<double>(a), 2.0 * static_cast<double>(i));
  }
  return norm * (a - 1) / a;
}

// Random strings of three shapes: uniform, biased towards symbol 0 (long
// runs, few contexts), and a period-3 pattern with noise.
Seq make_string(std::size_t n, std::uint32_t a, int shape, unsigned long seed) {
  symdyn::gsl_generator g(seed);
  Seq s(n);
  for (std::size_t p = 0; p < n; ++p) {
    const auto u = static_cast<std::uint32_t>(g.uniform_int(a));
    if (shape == 0) s[p] = u;
    if (shape == 1) s[p] = g.uniform() < 0.8 ? 0 : u;
    if (shape == 2) s[p] = g.uniform() < 0.9 ? static_cast<std::uint32_t>(p % 3) % a : u;
  }
  return s;
}

std::vector<symbol> as_symbols(const Seq& s) { return std::vector<symbol>(s.begin(), s.end()); }

// Every case of the table: alphabets, depths, the given lengths and three
// string shapes, x and a y that may be longer, both also as bytes.
struct step_case {
  std::uint32_t a;
  unsigned depth;
  std::size_t n;
  int shape;
  unsigned long seed;
  Seq x, y;
  std::vector<std::uint8_t> xb, yb;
};

template <typename Check>
void for_each_case(const std::vector<std::size_t>& lengths, Check check) {
  for (std::uint32_t a : {2U, 3U, 4U, 5U, 7U, 12U}) {
    for (unsigned depth : {0U, 3U, 8U}) {
      symdyn::scoring_step step(a, depth);
      for (std::size_t n : lengths) {
        for (int shape = 0; shape < 3; ++shape) {
          step_case c{a, depth, n, shape, 1000 * a + 10 * n + static_cast<unsigned long>(shape), {}, {}, {}, {}};
          c.x = make_string(n, a, shape, c.seed);
          c.y = make_string(n + shape, a, shape, c.seed + 7);
          ASSERT_TRUE(step.prepare(as_symbols(c.x), c.xb));
          ASSERT_TRUE(step.prepare(as_symbols(c.y), c.yb));
          SCOPED_TRACE("a=" + std::to_string(a) + " depth=" + std::to_string(depth) + " n=" + std::to_string(n) +
                       " shape=" + std::to_string(shape));
          check(step, c);
        }
      }
    }
  }
}

TEST(ScoringStep, SameDrawsGiveTheSameNormToTheLastBit) {
  // Lengths from empty to a few thousand: short ones reach the edge cases
  // (Z shorter than the depth, no Z at all), long ones the histogram of the
  // longest windows (a = 2) and the sort of positions (larger a).
  for_each_case({0, 1, 2, 5, 9, 10, 40, 300, 3000}, [](symdyn::scoring_step& step, const step_case& c) {
    symdyn::gsl_generator g1(c.seed + 1), g2(c.seed + 1), g3(c.seed + 1);
    std::mt19937 g4(static_cast<std::uint32_t>(c.seed + 1));  // GSL's default generator, seeded alike
    const Symbolic_string_ X(as_symbols(c.x), c.a);
    for (int r = 0; r < 3; ++r) {  // repetitions draw in turn from one generator
      const double fast = step(c.xb, c.yb, g1.get());
      const double plain = plain_norm(plain_inverse_plus(c.x, c.y, c.a, g2.get()), c.a, c.depth);
      Symbolic_string_ Z = X.inverse_stream(g3) + as_symbols(c.y);
      Z.get_norm_new(c.depth);
      ASSERT_EQ(fast, plain);
      ASSERT_EQ(fast, Z.norm);
      ASSERT_EQ(step(c.xb, c.yb, g4), fast);
    }
  });
}

TEST(ScoringStep, KeepMasksGiveThePlainStepOfTheSameMasks) {
  // The step the scoring runs: copies thinned by keep masks from the 64-bit
  // Mersenne Twister. Given the same masks, the inverse stream, agreement and
  // norm must be the plain ones to the last bit.
  for_each_case({0, 1, 5, 63, 64, 65, 300, 3000}, [](symdyn::scoring_step& step, const step_case& c) {
    std::mt19937_64 g1(c.seed), g2(c.seed);
    for (int r = 0; r < 3; ++r) {
      const double fast = step(c.xb, c.yb, g1);
      const Seq z = plain_inverse_plus_of(c.x, c.y, c.a, [&] { return plain_thin_by_masks(c.x, c.a, g2); });
      ASSERT_EQ(fast, plain_norm(z, c.a, c.depth));
    }
  });
}

TEST(ScoringStep, KeepWordsSetEachBitWithProbabilityOneOverA) {
  // 2^20 bits per alphabet: the share of set bits, and of set pairs of
  // neighbouring bits (within a word and the same bit of successive words),
  // must match 1/a and 1/a^2 within 6 standard deviations.
  constexpr std::size_t words = 1 << 14;
  for (std::uint32_t a : {2U, 3U, 4U, 5U, 7U, 12U, 64U}) {
    std::mt19937_64 r(a);
    std::vector<std::uint64_t> w(words);
    for (auto& x : w) x = symdyn::scoring_step::keep_word(a, r);
    double ones = 0, along = 0, across = 0;
    for (std::size_t k = 0; k < words; ++k) {
      ones += __builtin_popcountll(w[k]);
      along += __builtin_popcountll(w[k] & (w[k] >> 1));
      if (k + 1 < words) across += __builtin_popcountll(w[k] & w[k + 1]);
    }
    const double p = 1.0 / a, q = p * p;
    const double n1 = 64.0 * words, n2 = 63.0 * words, n3 = 64.0 * (words - 1);
    EXPECT_NEAR(ones / n1, p, 6 * std::sqrt(p * (1 - p) / n1)) << "a=" << a;
    EXPECT_NEAR(along / n2, q, 6 * std::sqrt(q * (1 - q) / n2) * 2) << "a=" << a;
    EXPECT_NEAR(across / n3, q, 6 * std::sqrt(q * (1 - q) / n3)) << "a=" << a;
  }
}

TEST(ScoringStep, KeepMasksGiveTheNormsTheStringsGive) {
  // Other draws, same law: the mean norm of the masked step and of the
  // library's inverse stream on the same strings agree within 6 standard
  // errors of their difference (1500 steps each).
  constexpr int steps = 1500;
  for (std::uint32_t a : {2U, 3U, 5U}) {
    symdyn::scoring_step step(a, 8);
    const Seq x = make_string(240, a, 2, 10 + a), y = make_string(240, a, 2, 20 + a);
    std::vector<std::uint8_t> xb, yb;
    ASSERT_TRUE(step.prepare(as_symbols(x), xb));
    ASSERT_TRUE(step.prepare(as_symbols(y), yb));
    const Symbolic_string_ X(as_symbols(x), a);
    std::mt19937_64 r(a);
    symdyn::gsl_generator g(a);
    double s1 = 0, q1 = 0, s2 = 0, q2 = 0;
    for (int k = 0; k < steps; ++k) {
      const double m = step(xb, yb, r);
      Symbolic_string_ Z = X.inverse_stream(g) + as_symbols(y);
      Z.get_norm_new(8);
      s1 += m;
      q1 += m * m;
      s2 += Z.norm;
      q2 += Z.norm * Z.norm;
    }
    const double m1 = s1 / steps, m2 = s2 / steps;
    const double v1 = q1 / steps - m1 * m1, v2 = q2 / steps - m2 * m2;
    EXPECT_NEAR(m1, m2, 6 * std::sqrt((v1 + v2) / steps)) << "a=" << a;
    EXPECT_NEAR(v1, v2, 0.25 * (v1 + v2)) << "a=" << a;  // spreads alike
  }
}

TEST(ScoringStep, NormOfGivenStrings) {
  symdyn::scoring_step two(2, 1);
  // 0 1 0 1 with a = 2: level 0 deviates 0, the contexts [0] and [1] deviate
  // 0.5 each: (1/2) * (0 + (0.5 + 0.5) / 4) = 0.125.
  const std::uint8_t alternating[] = {0, 1, 0, 1};
  EXPECT_EQ(two.norm(alternating, 4), 0.125);
  EXPECT_EQ(two.norm(alternating, 0), 0.0);
  // A single symbol: only level 0, where 0 is seen with frequency 1:
  // (1/2) * |1 - 1/2| = 0.25.
  EXPECT_EQ(two.norm(alternating, 1), 0.25);
}

TEST(ScoringStep, WhatItServes) {
  symdyn::gsl_generator g(1);
  struct Case {
    std::uint32_t a;
    unsigned depth;
    bool usable;
  };
  // A window of depth + 1 digit fields of bit-width(a - 1) bits, plus 6 bits
  // for its length, must fit 64 bits: a = 2 up to depth 57, a = 64 (6 bits)
  // up to depth 8.
  for (const Case c : {Case{1, 8, false}, Case{2, 8, true}, Case{2, 57, true}, Case{2, 58, false}, Case{64, 8, true},
                       Case{64, 9, false}, Case{65, 8, false}}) {
    EXPECT_EQ(symdyn::scoring_step::usable(c.a, c.depth, g.get()), c.usable) << c.a << " " << c.depth;
  }
  symdyn::scoring_step step(3, 8);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(step.prepare({symbol(0), symbol(2)}, out));
  EXPECT_FALSE(step.prepare({symbol(0), symbol(3)}, out));  // 3 is outside 0..2
}

}  // namespace
