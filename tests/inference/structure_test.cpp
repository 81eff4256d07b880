// The structure search: context statistics, the word counter, the
// synchronizing string, the automata over the tolerance grid and their
// strongly connected parts.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "inference/trevane.hpp"
#include "symbolic/symbolic_string.hpp"

namespace {

using namespace inference_test;

// An empty inference object over `stream` with default parameters, without
// the noise-aware steps (its synchronizing threshold is the fixed one).
Trevane object(const std::vector<symbol>& stream, std::uint32_t A) {
  Trevane t;
  t.params.NOISE_AWARE_ = false;
  t.stream = stream;
  t.alphabet_size = A;
  return t;
}

TEST(Structure, ContextStatistics) {
  // 0 1 0 1: [] -> {0: 2, 1: 2}; [0] is followed by 1 twice (positions 0 and
  // 2); [1] by 0 once (position 1; the last 1 has no successor).
  Trevane t = object(symbols({0, 1, 0, 1}), 2);
  t.getPhi(symbols({0}));
  t.getPhi(symbols({1}));
  using counts = std::map<symbol, std::uint32_t>;
  EXPECT_EQ(t.Phi[{}], (counts{{0, 2}, {1, 2}}));
  EXPECT_EQ(t.Phi[symbols({0})], (counts{{0, 0}, {1, 2}}));
  EXPECT_EQ(t.Phi[symbols({1})], (counts{{0, 1}, {1, 0}}));
  EXPECT_EQ(t.Datapin[symbols({0})][1], (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(t.Datapin[symbols({1})][0], (std::vector<std::uint32_t>{1}));

  // The counts and positions agree with the symbolic string's own for every
  // context up to length 3 of a pseudo-random stream over three symbols.
  std::vector<symbol> s(3000);
  std::uint32_t x = 12345;
  for (auto& v : s) {
    x = x * 1103515245u + 12345u;
    v = symbol((x >> 16) % 3);
  }
  Trevane u = object(s, 3);
  Symbolic_string_ plain(s, 3);
  for (std::vector<symbol> w; w.size() <= 3; u.inc(w)) {
    u.getPhi(w);
    plain.gen_Phi(w);
  }
  EXPECT_EQ(u.Phi, plain.Phi);
  EXPECT_EQ(u.Datapin, plain.Datapin);
}

TEST(Structure, WordCounter) {
  struct Case {
    std::uint32_t A;
    std::vector<std::uint32_t> from, to;
  };
  const Case cases[] = {
      {2, {}, {0}},
      {2, {0}, {1}},
      {2, {1}, {0, 0}},
      {2, {0, 1}, {1, 0}},
      {2, {1, 1}, {0, 0, 0}},
      {3, {1, 2}, {2, 0}},
      {3, {2, 2}, {0, 0, 0}},
      // Over an empty alphabet the counter only lengthens the word.
      {0, {0}, {0, 0}},
  };
  for (const Case& c : cases) {
    Trevane t;
    t.alphabet_size = c.A;
    std::vector<symbol> w = symbols(c.from);
    EXPECT_EQ(t.inc(w), symbols(c.to));
  }
}

TEST(Structure, SynchronizingString) {
  struct Case {
    const char* name;
    std::vector<symbol> stream;
    unsigned int tries;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      // [] fails (dev / 4 = 0.5); [0] meets the unseen [0, 0] and stops with
      // dev 0, which is accepted.
      {"alternating", repeated({0, 1}, 40), 4, {0}},
      {"alternating, no search", repeated({0, 1}, 40), 0, {}},
      // (0 0 1): [] and [0] fail; after [1] always comes 0 and [0, 1] is
      // followed by 0 as well, while [1, 1] is never seen: dev 0.
      {"period three", repeated({0, 0, 1}, 60), 4, {1}},
      // 0 0 0 1 1 1 1: [] gives dev (0.476 + 0.857) / 4; [0] gives 1/3 from
      // [0, 0] and meets the unseen [1, 0]: not accepted, but exhausted, so
      // the search returns the successor of the last string tried.
      {"exhausted, one try", symbols({0, 0, 0, 1, 1, 1, 1}), 1, {}},
      {"exhausted after two tries", symbols({0, 0, 0, 1, 1, 1, 1}), 2, {1}},
      // Nothing is ever seen: [] is accepted with dev 0.
      {"empty stream", {}, 4, {}},
  };
  for (const Case& c : cases) {
    Trevane t = object(c.stream, 2);
    t.params.SYN_PREF_LENGTH_ = c.tries;
    EXPECT_EQ(t.getSync(), symbols(c.expected)) << c.name;
  }

  // The search clears Phi but keeps the positions counted before it.
  Trevane t = object(repeated({0, 1}, 10), 2);
  t.getPhi(symbols({1, 1}));
  t.getSync();
  EXPECT_EQ(t.Phi.count(symbols({1, 1})), 0u);
  EXPECT_EQ(t.Datapin.count(symbols({1, 1})), 1u);
}

TEST(Structure, AutomataOverTheGrid) {
  // The alternating stream from [0]: [0, 0] is unseen, [0, 1] is a new state
  // (next symbol 0 for certain), [0, 1, 0] returns to [0] and [0, 1, 1] is
  // unseen. One component, returned whole, for each of the 49 tolerances.
  Trevane t = object(repeated({0, 1}, 40), 2);
  t.sync = t.getSync();
  t.getAut();
  EXPECT_FALSE(t.no_candidate);
  ASSERT_EQ(t.candidates.size(), 49u);
  for (const auto& c : t.candidates) {
    EXPECT_EQ(c.aut, transitions({{-1, 1}, {0, -1}}));
    EXPECT_EQ(c.origin, symdyn::candidate_origin::tolerance_grid);
  }
  EXPECT_EQ(t.candidates[1].eps, 0.001 + 0.001);

  struct Case {
    const char* name;
    std::vector<symbol> stream;
    unsigned int tries;
    double eps_min, eps_max, eps_step;
    std::size_t candidates;
    aut_table first;
  };
  const Case cases[] = {
      // From the empty string: nothing is seen, every transition is -1.
      {"empty stream", {}, 4, 0.001, 0.05, 0.001, 49, transitions({{-1, -1}})},
      // Without a search the states start from the symbol frequencies: [0]
      // (next 1) and [1] (next 0) differ from [] (0.5, 0.5), and [0, 1] joins
      // [1], [1, 0] joins [0]. The cycle {[0], [1]} comes first, renumbered,
      // then the one-state table for the transient [].
      {"no synchronizing search", repeated({0, 1}, 40), 0, 0.01, 0.01, 0.01, 2, transitions({{0, 1}, {0, 0}})},
      // A step that does not advance runs the one tolerance EPS_MIN_.
      {"zero step", repeated({0, 1}, 40), 4, 0.02, 0.05, 0.0, 1, transitions({{-1, 1}, {0, -1}})},
      // EPS_MIN_ above EPS_MAX_: no tolerance, no candidate.
      {"empty grid", repeated({0, 1}, 40), 4, 0.06, 0.05, 0.001, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trevane u = object(c.stream, 2);
    u.params.SYN_PREF_LENGTH_ = c.tries;
    u.params.EPS_MIN_ = c.eps_min;
    u.params.EPS_MAX_ = c.eps_max;
    u.params.EPS_STEP_ = c.eps_step;
    u.sync = u.getSync();
    u.getAut();
    ASSERT_EQ(u.candidates.size(), c.candidates);
    EXPECT_EQ(u.no_candidate, c.candidates == 0);
    if (c.candidates > 0) {
      EXPECT_EQ(u.candidates.front().aut, c.first);
    }
  }
}

TEST(Structure, StronglyConnectedParts) {
  struct Case {
    const char* name;
    aut_table T;
    std::vector<aut_table> expected;
  };
  const Case cases[] = {
      {"no states", {}, {}},
      // One component: the table itself, -1 entries kept.
      {"one component", transitions({{-1, 1}, {0, -1}}), {transitions({{-1, 1}, {0, -1}})}},
      // {1} with its self loops and {0}: single states only, so just the
      // one-state table.
      {"two single states", transitions({{1, -1}, {1, 1}}), {transitions({{0, 0}})}},
      // Components {2, 3} (completed first) and {0, 1}: 1 -> 2 leaves its
      // part and becomes 1 -> 0, and -1 becomes 0.
      {"two parts",
       transitions({{1, -1}, {0, 2}, {3, -1}, {2, 3}}),
       {transitions({{1, 0}, {0, 1}}), transitions({{1, 0}, {0, 0}})}},
      // A transient state 0 before the cycle {1, 2}: the cycle, then the
      // one-state table once for the single state.
      {"transient state",
       transitions({{1, 1}, {2, 2}, {1, 1}}),
       {transitions({{1, 1}, {0, 0}}), transitions({{0, 0}})}},
      // A target that names no state is no edge (and never grows the graph).
      {"target beyond the table", transitions({{7, 0}}), {transitions({{7, 0}})}},
  };
  for (const Case& c : cases) {
    Trevane t;
    t.alphabet_size = 2;
    EXPECT_EQ(t.getComponent(c.T), c.expected) << c.name;
  }
}

}  // namespace
