// Model construction: the walk rule, the sample walk, the tagged model file,
// copy and assignment, the flat single-state model and the printers.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models.hpp"
#include "pfsa/flat_chain.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace {

using namespace pfsa_test;

// The walk rule as written: symbol 0 when K is 1 or u <= row[0]; otherwise
// the first index 1..K-2 whose running sum reaches u; otherwise K-1.
unsigned reference_pick(const std::vector<double>& row, unsigned K, double u) {
  auto at = [&](unsigned i) { return i < row.size() ? row[i] : 0.0; };
  if (K == 1 || u <= at(0)) return 0;
  double sum = at(0);
  for (unsigned i = 1; i + 1 < K; ++i) {
    sum += at(i);
    if (sum >= u) return i;
  }
  return K - 1;
}

unsigned pick(const std::vector<double>& row, unsigned K, double u) {
  const symdyn::flat_chain chain(probabilities({row}), transitions({{}}), 1, K);
  return chain.pick(0, u);
}

TEST(WalkRule, HandCases) {
  struct Case {
    std::vector<double> row;
    unsigned K;
    double u;
    unsigned expected;
  };
  const Case cases[] = {
      {{0.3, 0.7}, 2, 0.3, 0},                          // u exactly row[0] draws symbol 0
      {{0.3, 0.7}, 2, 0.3000001, 1},                    //
      {{0.2, 0.2, 0.2}, 3, 0.9, 2},                     // sum below 1: the last symbol takes the rest
      {{0.25, 0.25, 0.5}, 3, 0.5, 1},                   // running sum 0.5 reaches u at index 1
      {{0.0}, 1, 0.99, 0},                              // one symbol is always drawn
      {{0.5}, 3, 0.7, 2},                               // short row: missing entries read 0
      {std::vector<double>(16, 1.0 / 16), 16, 0.5, 7},  // 8/16 reaches 0.5 at index 7
      {std::vector<double>(16, 1.0 / 16), 16, 0.0, 0},
      {std::vector<double>(16, 0.0), 16, 0.25, 15},
      {std::vector<double>(64, 1.0 / 64), 64, 0.5, 31},    // 32/64 reaches 0.5 at index 31
      {std::vector<double>(64, 1.0 / 128), 64, 0.75, 63},  // the row sums to 0.5
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.row, c.K, c.u), c.expected) << "K=" << c.K << " u=" << c.u;
}

// The flat rule (counting on monotone rows up to 33 symbols, bisection on
// longer monotone rows, a plain scan on the others)
// against the rule as written, on random rows and on u at every running sum.
TEST(WalkRule, AgreesWithReferenceOnRandomRows) {
  symdyn::gsl_generator gen(7);
  for (const unsigned K : {1u, 2u, 3u, 5u, 12u, 33u, 34u, 40u, 64u}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> row(K);
      for (double& p : row) p = gen.uniform() / K;
      if (trial % 5 == 0 && K > 2) row[1] = -0.1;  // a negative entry breaks monotonicity
      std::vector<double> us;
      for (int i = 0; i < 50; ++i) us.push_back(gen.uniform());
      double sum = 0.0;
      for (const double p : row) us.push_back(sum += p);
      for (const double u : us) ASSERT_EQ(pick(row, K, u), reference_pick(row, K, u)) << "K=" << K << " u=" << u;
    }
  }
}

TEST(PfsaConstruct, TwoTableWalks) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> pit;
    std::vector<std::vector<int>> aut;
    int start;
    unsigned long length;
    std::vector<std::uint32_t> sequence;
    int end_state;
  };
  // Deterministic rows (probability 1 on one symbol) make the walks exact.
  const Case cases[] = {
      {"first transition forbidden", {{1.0}}, {{-1}}, 0, 1000, {}, 0},
      {"successor naming no state", {{1.0}}, {{5}}, 0, 1000, {}, 0},
      // 0 emits 0 and goes to 1; 1 emits 0, which is forbidden there.
      {"stops at a forbidden transition", {{1.0, 0.0}, {1.0, 0.0}}, {{1, 0}, {-1, 0}}, 0, 1000, {0}, 1},
      {"length zero", {{1.0}}, {{0}}, 0, 0, {}, 0},
      {"exact length", {{0.0, 1.0}, {1.0, 0.0}}, {{1, 1}, {0, 0}}, 0, 5, {1, 0, 1, 0, 1}, 1},
      {"start naming no state", {{1.0}}, {{0}}, 3, 10, {}, 3},
      {"no transition rows", {{1.0}}, {}, 0, 10, {}, 0},
  };
  for (const auto& c : cases) {
    const PFSA m(probabilities(c.pit), transitions(c.aut), c.start, c.length);
    EXPECT_EQ(m.sequence, symbols(c.sequence)) << c.name;
    EXPECT_EQ(m.current_state, c.end_state) << c.name;
    EXPECT_TRUE(m.PI.empty() && m.Gamma.empty() && m.stationary.empty()) << c.name;
  }
}

TEST(PfsaConstruct, CountsAndRandomStart) {
  // All transitions forbidden: the walk draws nothing, so current_state is the
  // random start state, which is 0 for one and for two states.
  for (const std::size_t states : {1u, 2u}) {
    const std::vector<std::vector<double>> pit(states, {1.0});
    const std::vector<std::vector<int>> aut(states, {-1});
    const PFSA m(probabilities(pit), transitions(aut));
    EXPECT_EQ(m.current_state, 0);
    EXPECT_TRUE(m.sequence.empty());
    EXPECT_EQ(m.num_states, states);
    EXPECT_EQ(m.alphabet_size, 1u);
  }
  // Five states: the start is one of 0..3, never the highest state.
  std::set<int> seen;
  symdyn::gsl_generator gen(11);
  for (int i = 0; i < 200; ++i) {
    const PFSA m(probabilities({{1}, {1}, {1}, {1}, {1}}), transitions({{-1}, {-1}, {-1}, {-1}, {-1}}), 0, gen);
    seen.insert(m.current_state);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
  const int drawn = symdyn::random_start_state(5);
  EXPECT_GE(drawn, 0);
  EXPECT_LE(drawn, 3);
}

TEST(PfsaConstruct, SameGeneratorSeedSameWalk) {
  symdyn::gsl_generator a(99), b(99);
  const PFSA x(probabilities({{0.5, 0.5}, {0.1, 0.9}}), transitions({{0, 1}, {1, 0}}), 200, a);
  const PFSA y(probabilities({{0.5, 0.5}, {0.1, 0.9}}), transitions({{0, 1}, {1, 0}}), 200, b);
  EXPECT_EQ(x.sequence.size(), 200u);
  EXPECT_EQ(x.sequence, y.sequence);
  EXPECT_EQ(x.current_state, y.current_state);
}

TEST(TaggedModelFile, Lines) {
  struct Case {
    const char* name;
    const char* text;
    prob_table pit;
    trans_table aut;
    int state;  // current_state after reading; -1: one of the random starts 0..S-2
    std::size_t length;
  };
  const trans_table two = transitions({{1, 0}, {0, 1}});
  const Case cases[] = {
      {"the six-line example", "$ 0.3 0.7\n$ 0.5 0.5\n@ 1 0\n@ 0 1\ns 0\nlen 20\n",
       probabilities({{0.3, 0.7}, {0.5, 0.5}}), two, -2, 20},
      {"-1 in a $ row is skipped", "$ 0.5 -1 0.5\n@ 0 0\ns 0\nlen 0\n", probabilities({{0.5, 0.5}}),
       transitions({{0, 0}}), 0, 0},
      {"interleaved rows, other tags and blank lines",
       "@ 1 0\n# remark\n\n$ 0.3 0.7\n@ 0 1\nx 1 2\n$ 0.5 0.5\ns 1\nlen 0", probabilities({{0.3, 0.7}, {0.5, 0.5}}),
       two, 1, 0},
      {"a row ends at its first non-number", "$ 0.2 x 0.8\n@ 0 zz 0\n@ 1.5 0\n$ 1e0junk\ns 0\nlen 0\n",
       probabilities({{0.2}, {}}), transitions({{0}, {}}), 0, 0},
      {"different row counts leave the model empty", "$ 1\n$ 1\n@ 0\ns 0\nlen 5\n", {}, {}, 0, 0},
      {"no len line walks 1000", "$ 1\n@ 0\n", probabilities({{1}}), transitions({{0}}), 0, 1000},
      {"the last valid s and len win", "$ 1\n$ 1\n$ 1\n@ 1\n@ 2\n@ 2\ns 1\ns 2\nlen 4\nlen 3\n",
       probabilities({{1}, {1}, {1}}), transitions({{1}, {2}, {2}}), 2, 3},
      {"negative, non-numeric and empty s and len set nothing",
       "$ 1\n$ 1\n$ 1\n@ 0\n@ 1\n@ 2\ns 1\ns -1\ns two\ns\nlen 0\nlen -5\nlen x\nlen\n", probabilities({{1}, {1}, {1}}),
       transitions({{0}, {1}, {2}}), 1, 0},
      {"an s that names no state gives the random start", "$ 1\n$ 1\n$ 1\n@ 0\n@ 1\n@ 2\ns 3\nlen 0\n",
       probabilities({{1}, {1}, {1}}), transitions({{0}, {1}, {2}}), -1, 0},
      {"empty text", "", {}, {}, 0, 0},
      // A walk above max_walk_length (2^24) would let the file decide the
      // memory taken: such a len counts as no len line.
      {"len above the cap", "$ 1\n@ 0\ns 0\nlen 10000000000000\n", probabilities({{1}}), transitions({{0}}), 0, 1000},
      {"len above the cap keeps an earlier len", "$ 1\n@ 0\ns 0\nlen 7\nlen 16777217\n", probabilities({{1}}),
       transitions({{0}}), 0, 7},
  };
  // 4097 states x 4096 symbols exceed max_table_cells (2^24): an empty model.
  {
    std::string big = "$";
    for (int s = 0; s < 4096; ++s) big += " 0";
    big += "\n";
    std::string text;
    for (int i = 0; i < 4097; ++i) text += (i == 0 ? big : "$ 1\n");
    for (int i = 0; i < 4097; ++i) text += "@ 0\n";
    std::istringstream in(text);
    symdyn::gsl_generator gen(5);
    const PFSA m(in, gen);
    EXPECT_TRUE(m.pit.empty() && m.aut.empty() && m.sequence.empty());
  }
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    symdyn::gsl_generator gen(5);
    const PFSA m(in, gen);
    EXPECT_EQ(m.pit, c.pit) << c.name;
    EXPECT_EQ(m.aut, c.aut) << c.name;
    EXPECT_EQ(m.num_states, c.aut.size()) << c.name;
    EXPECT_EQ(m.sequence.size(), c.length) << c.name;
    if (c.state == -1) {
      EXPECT_TRUE(m.current_state >= 0 && m.current_state < static_cast<int>(c.aut.size()) - 1) << c.name;
    } else if (c.state >= 0) {
      EXPECT_EQ(m.current_state, c.state) << c.name;
    }
  }
}

TEST(TaggedModelFile, FromPath) {
  const PFSA m(std::string(SYMDYN_TEST_DATA_DIR "/pfsa/two_state.model"));
  EXPECT_EQ(m.pit, probabilities({{0.3, 0.7}, {0.5, 0.5}}));
  EXPECT_EQ(m.aut, transitions({{1, 0}, {0, 1}}));
  EXPECT_EQ(m.alphabet_size, 2u);
  EXPECT_EQ(m.num_states, 2u);
  EXPECT_EQ(m.sequence.size(), 20u);

  const PFSA missing(std::string(SYMDYN_TEST_DATA_DIR "/pfsa/no_such.model"));
  EXPECT_TRUE(missing.pit.empty() && missing.aut.empty() && missing.sequence.empty());
  EXPECT_EQ(missing.current_state, 0);
}

TEST(PfsaCopy, CopyDrawsAFreshSequenceFromTheSourceState) {
  symdyn::gsl_generator gen(3);
  PFSA src(probabilities({{0.25, 0.25, 0.25, 0.25}}), transitions({{0, 0, 0, 0}}), 0, 37, gen);
  src.Xpit = probabilities({{1.0}});
  src.gen_Stationary(3);
  src.gen_Gamma();
  const PFSA copy(src);
  EXPECT_EQ(copy.pit, src.pit);
  EXPECT_EQ(copy.Xpit, src.Xpit);
  EXPECT_EQ(copy.aut, src.aut);
  EXPECT_EQ(copy.alphabet_size, 4u);
  EXPECT_EQ(copy.num_states, 1u);
  EXPECT_EQ(copy.sequence.size(), 37u);
  EXPECT_NE(copy.sequence, src.sequence);  // equal with probability 4^-37
  EXPECT_TRUE(copy.PI.empty() && copy.Gamma.empty() && copy.stationary.empty());

  // Source: 0 emits 0 and moves to 1, where 0 is forbidden. Its one-symbol
  // sequence ends in state 1, so the copy's walk stops at once.
  const PFSA stopper(probabilities({{1.0, 0.0}, {1.0, 0.0}}), transitions({{1, 0}, {-1, 0}}), 0, 1);
  ASSERT_EQ(stopper.sequence.size(), 1u);
  const PFSA short_copy(stopper);
  EXPECT_TRUE(short_copy.sequence.empty());
  EXPECT_EQ(short_copy.current_state, 1);
}

TEST(PfsaCopy, Assignment) {
  PFSA target(probabilities({{0.5, 0.5}, {0.5, 0.5}}), transitions({{0, 1}, {0, 1}}), 0, 500);
  target.gen_Stationary(2);
  target.gen_Gamma();
  const PFSA source(probabilities({{1.0}}), transitions({{0}}), 0, 12);
  target = source;
  EXPECT_EQ(target.pit, source.pit);
  EXPECT_EQ(target.aut, source.aut);
  EXPECT_EQ(target.num_states, 1u);
  EXPECT_EQ(target.alphabet_size, 1u);
  EXPECT_EQ(target.sequence, symbols(std::vector<std::uint32_t>(12, 0)));  // the old 500 symbols are gone
  EXPECT_TRUE(target.PI.empty() && target.Gamma.empty() && target.stationary.empty());

  PFSA self(probabilities({{0.5, 0.5}}), transitions({{0, 0}}), 0, 30);
  self.gen_PI();
  const auto before = self.sequence;
  PFSA& alias = self;
  self = alias;
  EXPECT_EQ(self.sequence, before);
  EXPECT_FALSE(self.PI.empty());

  PFSA moved(std::move(self));
  EXPECT_EQ(moved.sequence, before);
}

TEST(Fwn, FlatSingleStateModel) {
  const PFSA m = SCC_UTIL__::FWN(4);
  EXPECT_EQ(m.pit, probabilities({{0.25, 0.25, 0.25, 0.25}}));
  EXPECT_EQ(m.aut, transitions({{0, 0, 0, 0}}));
  EXPECT_EQ(m.num_states, 1u);
  EXPECT_EQ(m.alphabet_size, 4u);
  EXPECT_EQ(m.current_state, 0);
  EXPECT_EQ(m.sequence.size(), 1000u);
  for (const symbol s : m.sequence) EXPECT_LT(s.value, 4u);

  const PFSA none = SCC_UTIL__::FWN(0);
  EXPECT_EQ(none.pit, probabilities({{}}));
  EXPECT_TRUE(none.aut.empty());
  EXPECT_TRUE(none.sequence.empty());
}

TEST(PfsaPrint, SequenceInHexAndTransitionRows) {
  PFSA m;
  m.sequence = symbols({10, 255, 0, 16});
  std::ostringstream out;
  out << m << 42;
  EXPECT_EQ(out.str(), "a ff 0 10 42");  // the stream stays decimal

  trans_table aut = transitions({{1, 0}, {-1, 12}});
  std::ostringstream rows;
  rows << std::hex;
  rows << aut;
  EXPECT_EQ(rows.str(), "1 0 \n-1 12 \n");  // successors are decimal even on a hex stream
}

}  // namespace
