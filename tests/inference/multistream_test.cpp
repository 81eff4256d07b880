// The multi-stream variant: pooled statistics, one counting pass per stream,
// the alphabet rules of its constructors and their edge cases.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "inference/trevane_multistream.hpp"

namespace {

using namespace inference_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The non-empty position lists of one context (lookups of longer contexts
// leave empty lists behind).
std::map<symbol, std::vector<std::uint32_t>> positions(const std::map<symbol, std::vector<std::uint32_t>>& pins) {
  std::map<symbol, std::vector<std::uint32_t>> kept;
  for (const auto& entry : pins)
    if (!entry.second.empty()) kept.insert(entry);
  return kept;
}

TEST(Multistream, PooledStatistics) {
  // The pooled counts of every context are the sums of the single-stream
  // counts, contexts never spanning two streams; each stream keeps its own
  // positions.
  const fixed_seeds seeds(31);
  std::vector<std::vector<symbol>> streams = {repeated({0, 1, 1}, 40), repeated({1, 0}, 31), symbols({1})};
  CaptureStdout();
  Trevane_multistream t(streams, short_grid());
  GetCapturedStdout();
  ASSERT_EQ(t.stream_Datapin.size(), 3u);
  EXPECT_TRUE(t.stream.empty());
  EXPECT_TRUE(t.Datapin.empty());
  for (std::vector<symbol> w; w.size() <= 3; t.inc(w)) {
    t.getPhi(w);
    std::map<symbol, std::uint32_t> sum;
    for (std::size_t m = 0; m < streams.size(); ++m) {
      Trevane one;
      one.stream = streams[m];
      one.alphabet_size = 2;
      one.getPhi(w);
      for (const auto& entry : one.Phi[w]) sum[entry.first] += entry.second;
      EXPECT_EQ(positions(t.stream_Datapin[m][w]), positions(one.Datapin[w]));
    }
    EXPECT_EQ(t.Phi[w], sum);
  }
}

TEST(Multistream, OnePassPerStream) {
  // Each stream is run once from state 0 or 1. 0 1 0 1 counts 0:[0,2]
  // 1:[1,0] from state 0 (the first 0 is skipped) and 0:[0,2] 1:[2,0] from
  // state 1; 1 0 1 counts 0:[0,2] 1:[1,0] from 0 and 0:[0,1] 1:[1,0] from 1.
  // Either way the rows are [0, 1] and [1, 0]. The third state, which no
  // pass reaches, gets its uniform row over its defined transitions, and
  // nothing is written.
  const fixed_seeds seeds(32);
  std::vector<std::vector<symbol>> streams = {symbols({0, 1, 0, 1}), symbols({1, 0, 1})};
  CaptureStdout();
  Trevane_multistream t(streams, short_grid());
  t.params.NOISE_AWARE_ = false;
  t.sync.clear();
  t.candidates = given({transitions({{-1, 1}, {0, -1}, {2, -1}})});
  t.no_candidate = false;
  t.getPit();
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(t.candidates.size(), 1u);
  EXPECT_EQ(t.candidates[0].pit, probabilities({{0, 1}, {1, 0}, {1, 0}}));
}

TEST(Multistream, AlphabetRules) {
  // {0, 1, 1} and {2, 2}: the larger distinct count, 2, although three
  // values occur; 2 lies outside that alphabet and the streams are refused.
  std::vector<std::vector<symbol>> streams = {symbols({0, 1, 1}), symbols({2, 2})};
  CaptureStdout();
  const Trevane_multistream counted(streams, short_grid());
  EXPECT_EQ(GetCapturedStdout(), "EXCEPTION: stream symbol 2 outside the alphabet of 2 symbols; no model inferred\n");
  EXPECT_EQ(counted.alphabet_size, 2u);
  EXPECT_TRUE(counted.no_candidate);
  EXPECT_TRUE(counted.model.aut.empty());

  // From symbolic strings: the largest alphabet size, announced first.
  const fixed_seeds seeds(33);
  std::vector<Symbolic_string_> strings = {Symbolic_string_(repeated({0, 1}, 50), 2),
                                           Symbolic_string_(repeated({0, 1, 2}, 60), 3)};
  CaptureStdout();
  const Trevane_multistream from_strings(strings, short_grid());
  EXPECT_EQ(GetCapturedStdout().rfind("multi-stream Trevane..\n", 0), 0u);
  EXPECT_EQ(from_strings.alphabet_size, 3u);
  EXPECT_FALSE(from_strings.no_candidate);
}

TEST(Multistream, EmptyListsOfStreams) {
  // No streams: nothing is counted. The quick constructor selects by the
  // statistics of generated data: the four contexts [], [0], [1], [0, 0] of
  // depth 3 meet no counted context, 100 each, 400 in all (it never reads a
  // first stream that is not there); the constructor from vectors has an
  // empty alphabet and no candidate.
  const fixed_seeds seeds(34);
  std::vector<std::vector<symbol>> none;
  CaptureStdout();
  const Trevane_multistream quick(none, 2u);
  gParam p = short_grid();
  p.EXTREMELY_SHORT_ = false;
  const Trevane_multistream scored(none, p);
  GetCapturedStdout();
  EXPECT_FALSE(quick.no_candidate);
  EXPECT_EQ(quick.best_score, 400.0);
  EXPECT_EQ(quick.params.EVALUATION_DEPTH, 3u);
  EXPECT_TRUE(scored.model.aut.empty());
  EXPECT_EQ(scored.best_score, 10000);
}

}  // namespace
