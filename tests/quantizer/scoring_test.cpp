// Sampling, the unit's random numbers, entropy, pairwise distances and the
// scoring of candidate partitions.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "quantizer/quantizer.hpp"
#include "quantizer/sampling.hpp"
#include "quantizer/scoring.hpp"

namespace {

using Labels = std::vector<std::int32_t>;

TEST(Sampling, ShareOfSequencesInPositionOrder) {
  const std::vector<int> seqs{10, 11, 12, 13, 14};
  const Labels labels{0, 1, 2, 3, 4};
  // Percentage 1: every sequence, in order, whatever the draws.
  const auto all = down_sampling(seqs, labels, 1.0);
  EXPECT_EQ(all.first, seqs);
  EXPECT_EQ(all.second, labels);

  struct Case {
    double percentage;
    std::size_t size;
  };
  for (const Case c : {Case{0.5, 2}, Case{0.0, 1}, Case{0.99, 4}}) {
    const auto sample = down_sampling(seqs, labels, c.percentage);
    ASSERT_EQ(sample.first.size(), c.size) << c.percentage;
    for (std::size_t k = 0; k < sample.first.size(); ++k) {
      EXPECT_EQ(sample.first[k] - 10, sample.second[k]);  // labels stay with their sequences
      if (k > 0) {
        EXPECT_LT(sample.second[k - 1], sample.second[k]);
      }
    }
  }
}

TEST(Sampling, LabelledSampleGoesLabelByLabel) {
  const std::vector<int> seqs{0, 1, 2, 3, 4};
  const auto sample = down_sampling_labeled(seqs, Labels{3, 1, 3, 1, 3}, 1.0);
  EXPECT_EQ(sample.first, (std::vector<int>{1, 3, 0, 2, 4}));
  EXPECT_EQ(sample.second, (Labels{1, 1, 3, 3, 3}));
  // At least one per label, even for a tiny share.
  const auto small = down_sampling_labeled(seqs, Labels{3, 1, 3, 1, 3}, 0.01);
  EXPECT_EQ(small.second, (Labels{1, 3}));
}

TEST(Sampling, ChooseGivesDistinctAscendingNumbers) {
  EXPECT_EQ(choose(4, 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(choose(0, 0).empty());
  symdyn::gsl_generator g(3);
  for (std::uint32_t m = 0; m <= 9; ++m) {
    for (const auto& picked : {choose(9, m), choose_seeded(9, m, g)}) {
      ASSERT_EQ(picked.size(), m);
      EXPECT_EQ(std::set<std::uint32_t>(picked.begin(), picked.end()).size(), m);
      EXPECT_TRUE(std::is_sorted(picked.begin(), picked.end()));
      if (m > 0) {
        EXPECT_LT(picked.back(), 9U);
      }
    }
  }
  symdyn::gsl_generator a(77), b(77);
  EXPECT_EQ(choose_seeded(100, 10, a), choose_seeded(100, 10, b));
}

TEST(SamplingDeathTest, ChoosingMoreThanTheSetHoldsEndsTheProcess) {
  EXPECT_EXIT(choose(4, 6), testing::ExitedWithCode(1),
              "^ERROR: there is no way to choose 6 number from a set of size 4.\n$");
}

TEST(Sampling, RandomNumbers) {
  for (int i = 0; i < 100; ++i) {
    const double key = random_key();
    EXPECT_GE(key, 0.0);
    EXPECT_LE(key, 1.0);
    EXPECT_LT(random_int(7), 7U);
    EXPECT_LT(get_rand_seed(), 2147483647U);
  }
  EXPECT_EQ(random_int(0), 0U);
}

TEST(Entropy, EmpiricalSymbolEntropyInBits) {
  const word alternating{0, 1, 0, 1};
  const word constant{2, 2, 2};
  EXPECT_DOUBLE_EQ(get_entropy(alternating), 1.0);
  EXPECT_DOUBLE_EQ(get_entropy(constant), 0.0);
  EXPECT_DOUBLE_EQ(get_entropy(std::vector<word>{alternating, constant}), 0.5);
  EXPECT_DOUBLE_EQ(get_entropy(word{0, 1, 2, 3}), 2.0);
  EXPECT_DOUBLE_EQ(get_entropy(word{}), 0.0);
  EXPECT_DOUBLE_EQ(get_entropy(std::vector<word>{}), 0.0);
}

TEST(Scoring, LabelMeansOverUnorderedPairs) {
  // Two labels with three sequences each. dist[i][j] = 10 * i + j, so
  // w(h, k) = (10h + k + 10k + h) / 2 = 5.5 (h + k).
  distance_map dist;
  for (std::uint32_t i = 0; i < 6; ++i)
    for (std::uint32_t j = 0; j < 6; ++j) dist[i][j] = 10.0 * i + j;
  const Labels labels{0, 0, 0, 1, 1, 1};
  // Same-label pairs (h <= k): 6 self pairs with h + k summing to 30, and
  // (0,1),(0,2),(1,2),(3,4),(3,5),(4,5) summing to 30: 12 terms, 5.5 * 60 / 12.
  // Different-label pairs: 9 terms, h + k summing to 3 * 3 + 3 * 12 = 45.
  const auto [sae, discr] = label_means(dist, labels);
  EXPECT_DOUBLE_EQ(sae, 5.5 * 60 / 12);
  EXPECT_DOUBLE_EQ(discr, 5.5 * 45 / 9);
  // One label only: no different-label pair, so discr is undefined.
  EXPECT_TRUE(std::isnan(label_means(dist, Labels(6, 4)).second));
}

std::vector<word> random_words(std::size_t count, std::size_t length, std::uint32_t alphabet, unsigned seed) {
  symdyn::gsl_generator g(seed);
  std::vector<word> words(count, word(length));
  for (auto& w : words)
    for (auto& s : w) s = static_cast<std::uint32_t>(g.uniform_int(alphabet));
  return words;
}

TEST(Scoring, SeededDistancesDoNotDependOnTheThreadCount) {
  const auto words = random_words(5, 300, 3, 11);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = pair_distances(words, 3, 8, 3, 99);
  omp_set_num_threads(2);
  const auto two = pair_distances(words, 3, 8, 3, 99);
  omp_set_num_threads(threads);
  EXPECT_EQ(one, two);
  ASSERT_EQ(one.size(), 5U);
  EXPECT_EQ(one.at(4).size(), 5U);
  EXPECT_NE(pair_distances(words, 3, 8, 3, 100), one);
  // Unseeded distances have the same shape and positive entries.
  const auto plain = pair_distances(words, 3, 8, 3);
  ASSERT_EQ(plain.size(), 5U);
  EXPECT_GT(plain.at(0).at(1), 0.0);
}

TEST(Scoring, CrossDistancesOfAQueryDependOnlyOnItAndTheReferences) {
  const auto queries = random_words(4, 300, 3, 21);
  const auto references = random_words(3, 250, 3, 22);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = cross_distances(queries, references, 3, 8, 3, 7);
  omp_set_num_threads(2);
  const auto all = cross_distances(queries, references, 3, 8, 3, 7);
  omp_set_num_threads(threads);
  ASSERT_EQ(all.size(), 12U);
  EXPECT_EQ(one, all);
  // A query alone, or the queries in reverse order, give the same rows.
  for (std::size_t q = 0; q < 4; ++q) {
    const auto alone = cross_distances({queries[q]}, references, 3, 8, 3, 7);
    const std::vector<double> row(all.begin() + 3 * q, all.begin() + 3 * q + 3);
    EXPECT_EQ(alone, row) << q;
  }
  const std::vector<word> reversed(queries.rbegin(), queries.rend());
  const auto back = cross_distances(reversed, references, 3, 8, 3, 7);
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(back[3 * (3 - q) + r], all[3 * q + r]);
  EXPECT_NE(cross_distances(queries, references, 3, 8, 3, 8), all);
  EXPECT_TRUE(cross_distances({}, references, 3, 8, 3, 7).empty());
  EXPECT_TRUE(cross_distances(queries, {}, 3, 8, 3, 7).empty());
}

TEST(Scoring, CrossDistancesAreSymmetrizedPairDistances) {
  // Three sources over 3 symbols: uniform draws, a persistent chain and a
  // period 0 1 2, measured against each other both ways.
  symdyn::gsl_generator g(41);
  auto source = [&](int kind) {
    word w(400);
    for (std::size_t k = 0; k < w.size(); ++k) {
      const std::uint32_t previous = k == 0 ? 0 : w[k - 1].value;
      const std::uint32_t u = static_cast<std::uint32_t>(g.uniform_int(3));
      w[k] = kind == 0 ? u : kind == 1 ? (g.uniform() < 0.9 ? previous : u) : static_cast<std::uint32_t>(k % 3);
    }
    return w;
  };
  const std::vector<word> words{source(0), source(1), source(2)};
  // Both estimate E[(d(x, y) + d(y, x)) / 2] from 400 draws per direction,
  // so their difference has sd sqrt(2) * s / 20, s the sd of a one-draw
  // value, estimated here from 30 seeds; they must agree within 5 of those sd.
  const auto cross = cross_distances(words, words, 3, 8, 400, 3);
  const auto pairs = pair_distances(words, 3, 8, 400, 4);
  std::vector<double> sum(9, 0.0), squares(9, 0.0);
  for (unsigned seed = 100; seed < 130; ++seed) {
    const auto one = cross_distances(words, words, 3, 8, 1, seed);
    for (std::size_t c = 0; c < 9; ++c) {
      sum[c] += one[c];
      squares[c] += one[c] * one[c];
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const std::size_t c = 3 * i + j;
      const double sd = std::sqrt((squares[c] - sum[c] * sum[c] / 30) / 29);
      const double symmetrized = 0.5 * (pairs.at(i).at(j) + pairs.at(j).at(i));
      EXPECT_NEAR(cross[c], symmetrized, 5 * std::sqrt(2.0) * sd / 20) << i << " " << j;
    }
  }
}

TEST(Scoring, QuantizerScoresEveryValidCandidate) {
  // Series 0..3 cover [-1, 1]; series 4 is clipped at 0.1, above the median
  // (about 0) but below the two-thirds quantile (about 0.5), so two symbols
  // score while the three-symbol partition is rejected.
  std::vector<std::vector<double>> data;
  for (int s = 0; s < 4; ++s) {
    std::vector<double> series;
    for (int i = 0; i < 200; ++i) series.push_back(std::sin(0.37 * i + s));
    data.push_back(series);
  }
  std::vector<double> low;
  for (int i = 0; i < 200; ++i) low.push_back(std::min(0.1, std::sin(0.11 * i)));
  data.push_back(low);
  std::ostringstream out;
  const Quantizer q(data, Labels{0, 0, 1, 1, 1}, -1, {{0.5}, {1.0 / 3, 2.0 / 3}}, 1.0, 2, false, 8, 2, out, 5);
  ASSERT_EQ(q.statistics.size(), 2U);
  ASSERT_TRUE(q.statistics.at(0).first);
  const auto& st = q.statistics.at(0).second;
  EXPECT_EQ(st.dist.size(), 5U);
  EXPECT_TRUE(std::isfinite(st.sae));
  EXPECT_TRUE(std::isfinite(st.discr));
  EXPECT_FALSE(q.statistics.at(1).first);
  EXPECT_TRUE(q.statistics.at(1).second.dist.empty());
}

TEST(Scoring, KeysWithoutPartitionAreFilledAsInvalid) {
  std::ostringstream out;
  Quantizer q({{0, 1, 2, 3}}, Labels{0}, -1, {}, 1.0, 0, false, 8, 1, out);
  q.partitions[2] = {true, {1.5}};
  q._calc_statistics(1.0, 0);
  ASSERT_EQ(q.statistics.size(), 3U);
  EXPECT_FALSE(q.statistics.at(0).first);
  EXPECT_FALSE(q.statistics.at(1).first);
  EXPECT_TRUE(q.statistics.at(2).first);
  EXPECT_EQ(q.partitions.size(), 3U);
}

}  // namespace
