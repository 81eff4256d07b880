// The structure search by tests: the Markov order that the order tests find,
// the counting pass of a tested candidate, and the inference of an order-4
// chain, whose 16 states the tolerance grid does not find.
#include <gtest/gtest.h>

#include <cmath>

#include "helpers.hpp"
#include "inference/order_test.hpp"
#include "inference/trevane.hpp"
#include "inference/trevane_multistream.hpp"

namespace {

using namespace inference_test;

// P(1 | the last 4 symbols) of a binary order-4 chain, the context read as a
// binary number with the oldest symbol most significant (numpy's
// default_rng(3).uniform(0.1, 0.9, 16)); an order-k chain for k < 4 takes the
// first 2^k.
const double p1[16] = {0.16851933371489949, 0.28944840527687976, 0.74101957216511749, 0.56572962885149425,
                       0.17530291379231935, 0.44650155218917909, 0.4832410385126672,  0.22779113170966286,
                       0.68766172112737167, 0.19093761593712275, 0.4129825523965297,  0.51339214609709094,
                       0.44450241633134224, 0.56943885715051257, 0.69027022983372821, 0.86501380386887883};

// The order-k chain as a model: state c emits 1 with p1[c] and moves to
// (2c + x) mod 2^k.
PFSA chain(unsigned k) {
  const int n = 1 << k;
  std::vector<std::vector<double>> P;
  std::vector<std::vector<int>> T;
  for (int c = 0; c < n; ++c) {
    P.push_back({1 - p1[c], p1[c]});
    T.push_back({(2 * c) % n, (2 * c + 1) % n});
  }
  return source(P, T);
}

TEST(TestedOrder, OrderOfKnownSources) {
  struct Case {
    const char* name;
    PFSA model;
    unsigned long length;
    unsigned order;
  };
  const Case cases[] = {
      {"biased coin", source({{0.3, 0.7}}, {{0, 0}}), 20000, 0},
      // No two 1s in a row: a 1 fixes the next symbol, so order 1.
      {"golden mean", source({{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}), 20000, 1},
      {"order-2 chain", chain(2), 20000, 2},
      {"order-3 chain", chain(3), 50000, 3},
  };
  const fixed_seeds seeds(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Symbolic_string_ s = sample(c.model, c.length, 2, 11);
    const symdyn::tested_order t = symdyn::markov_order({&s.sequence}, 2, symdyn::order_family_level);
    EXPECT_EQ(t.order, c.order);
    EXPECT_TRUE(t.finite);
    // One count per position from the deepest tested order on, summed over
    // the contexts of the order found.
    ASSERT_EQ(t.counts.size(), 2u << c.order);
    double total = 0;
    for (const auto n : t.counts) total += static_cast<double>(n);
    EXPECT_LE(total, static_cast<double>(c.length));
    EXPECT_GT(total, static_cast<double>(c.length) - 20);
  }
}

TEST(TestedOrder, MemoryBeyondEveryTestedOrder) {
  // Period 10, "000000000 1": after eight 0s the next symbol depends on the
  // ninth symbol back, beyond the deepest order 20000 symbols let the test
  // reach (2^8 contexts of 50 counts each): no finite order is found.
  const Symbolic_string_ s(repeated({0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 20000), 2);
  const symdyn::tested_order t = symdyn::markov_order({&s.sequence}, 2, symdyn::order_family_level);
  EXPECT_FALSE(t.finite);
  EXPECT_EQ(t.order, 8u);
}

TEST(TestedOrder, CountingFollowsTheCandidateFromAContext) {
  // Order 1, context 0 -> state 0, context 1 -> state 1; the candidate is the
  // golden mean automaton (state 1 forbids a 1).
  symdyn::phase_route route;
  route.order = 1;
  route.state_of_context = {0, 1};
  const symdyn::flat_transitions own(transitions({{0, 1}, {0, -1}}), 2);
  struct Case {
    std::vector<std::uint32_t> stream;
    std::vector<std::uint64_t> counts;  // state 0: 0s, 1s; state 1: 0s, 1s
  };
  const Case cases[] = {
      // The first symbol gives the context; 1 0 0 1 0 are then read in the
      // states 0, 1, 0, 0, 1.
      {{0, 1, 0, 0, 1, 0}, {1, 2, 2, 0}},
      // 1 1 0: the second 1 has no transition from state 1 and loses the
      // phase; its context puts the 0 in state 1.
      {{1, 1, 0}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<symbol> s = symbols(c.stream);
    const symdyn::state_counts counts = symdyn::count_by_context(route, own, 2, {&s});
    EXPECT_EQ(counts.count, c.counts);
  }
}

// True when `m` is the order-4 chain up to renumbering of its states, every
// probability within five standard deviations of the chain's.
bool is_order_four_chain(const PFSA& m, double N) {
  if (m.aut.size() != 16) return false;
  for (int start = 0; start < 16; ++start) {
    std::vector<int> context(16, -1), state(16, -1);
    std::vector<int> todo{0};
    context[0] = start;
    state[static_cast<std::size_t>(start)] = 0;
    bool ok = true;
    while (ok && !todo.empty()) {
      const int q = todo.back();
      todo.pop_back();
      const int c = context[static_cast<std::size_t>(q)];
      const double p = p1[c];
      // Each context carries about N / 16 symbols.
      ok = std::fabs(m.pit.at(q)[1] - p) < 5 * std::sqrt(p * (1 - p) / (N / 16));
      for (std::uint32_t x = 0; x < 2 && ok; ++x) {
        const int t = m.aut.at(q).at(symbol(x));
        const int d = (2 * c + static_cast<int>(x)) % 16;
        if (t < 0) {
          ok = false;
        } else if (context[static_cast<std::size_t>(t)] < 0 && state[static_cast<std::size_t>(d)] < 0) {
          context[static_cast<std::size_t>(t)] = d;
          state[static_cast<std::size_t>(d)] = t;
          todo.push_back(t);
        } else {
          ok = context[static_cast<std::size_t>(t)] == d;
        }
      }
    }
    if (ok) return true;
  }
  return false;
}

TEST(TestedOrder, OrderFourChainInferredExactly) {
  // 10^5 symbols: each context is seen about 6000 times, enough to tell the
  // three pairs of contexts whose probabilities differ by less than 0.004
  // (0101 and 1100, 0011 and 1101, 1000 and 1110) apart by where they lead.
  const fixed_seeds seeds(17);
  const Symbolic_string_ s = sample(chain(4), 100000, 2, 3);
  const Trevane single(s, defaults(3));
  EXPECT_TRUE(is_order_four_chain(single.model, 100000));
  std::vector<symbol> stream = s.sequence;
  const Trevane quick(stream, 2);
  EXPECT_TRUE(is_order_four_chain(quick.model, 100000));
  // The same symbols as ten streams: the multi-stream form shares the
  // structure search and the counting.
  std::vector<Symbolic_string_> parts;
  for (std::size_t i = 0; i < 10; ++i)
    parts.emplace_back(std::vector<symbol>(s.sequence.begin() + static_cast<std::ptrdiff_t>(i * 10000),
                                           s.sequence.begin() + static_cast<std::ptrdiff_t>((i + 1) * 10000)),
                       2);
  testing::internal::CaptureStdout();
  const Trevane_multistream multi(parts, defaults(3));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(is_order_four_chain(multi.model, 100000));
}

}  // namespace
