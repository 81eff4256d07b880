// Scoring shared out in blocks of rows, as the ranks of a distributed run do
// it, against the scoring of every pair in one process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "quantizer/quantizer.hpp"
#include "quantizer/scoring.hpp"
#include "../symbolic/words.hpp"

namespace {

using Labels = std::vector<std::int32_t>;

TEST(SharedScoring, RowShareSplitsRowsInOrder) {
  // n rows over `parts`: n / parts each, the first n % parts one more.
  struct Case {
    std::size_t n, parts;
    std::vector<std::pair<std::size_t, std::size_t>> shares;
  };
  const Case cases[] = {
      {6, 1, {{0, 6}}},
      {6, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {5, 3, {{0, 2}, {2, 4}, {4, 5}}},
      {2, 3, {{0, 1}, {1, 2}, {2, 2}}},  // more parts than rows: the last gets none
  };
  for (const auto& c : cases) {
    for (std::size_t part = 0; part < c.parts; ++part) {
      EXPECT_EQ(row_share(c.n, c.parts, part), c.shares[part]) << c.n << " rows, part " << part;
    }
  }
}

std::vector<word> random_words(std::size_t count, std::size_t length, std::uint32_t alphabet) {
  std::vector<word> words;
  for (std::size_t k = 0; k < count; ++k) words.push_back(uniform_word(length, alphabet, 40 + k));
  return words;
}

// What the ranks of a distributed run do together: each part computes its
// rows and their row label sums; the parts' sums and rows are put together in
// part order and the sums added in row order.
sample_scores score_in_parts(const pair_work& work, bool keep_matrix, std::size_t parts) {
  const std::size_t n = work.sequences.size();
  std::vector<double> sums, matrix;
  for (std::size_t part = 0; part < parts; ++part) {
    const auto [first, last] = row_share(n, parts, part);
    std::vector<double> block((last - first) * n);
    pair_distance_block(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, first * n, last * n,
                        block.data());
    const auto part_sums = row_label_sums(work.labels, first, last, block.data());
    sums.insert(sums.end(), part_sums.begin(), part_sums.end());
    matrix.insert(matrix.end(), block.begin(), block.end());
  }
  sample_scores scores;
  std::tie(scores.sae, scores.discr) = means_from_row_sums(sums, work.labels);
  if (keep_matrix) scores.matrix = std::move(matrix);
  return scores;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SharedScoring, AnySplitOfTheRowsGivesTheSameBits) {
  const auto words = random_words(7, 200, 3);
  const Labels labels{0, 0, 1, 1, 1, 2, 2};
  const pair_work work{words, labels, 3, 8, 2, 17};
  const sample_scores whole = score_sample(work, true);
  ASSERT_EQ(whole.matrix.size(), 49U);
  // The map form of the same matrix reduces to the same means.
  const auto [sae, discr] = label_means(to_distance_map(whole.matrix, 7), labels);
  EXPECT_TRUE(same_bits(sae, whole.sae) && same_bits(discr, whole.discr));

  for (const std::size_t parts : {1, 2, 3, 4, 9}) {
    const sample_scores split = score_in_parts(work, true, parts);
    EXPECT_TRUE(same_bits(split.sae, whole.sae)) << parts << " parts";
    EXPECT_TRUE(same_bits(split.discr, whole.discr)) << parts << " parts";
    EXPECT_EQ(split.matrix, whole.matrix) << parts << " parts";
  }
  EXPECT_TRUE(score_sample(work, false).matrix.empty());
}

TEST(SharedScoring, QuantizerScoresThroughItsScorer) {
  std::vector<std::vector<double>> data;
  for (int s = 0; s < 5; ++s) {
    std::vector<double> series;
    for (int i = 0; i < 150; ++i) series.push_back(std::sin(0.29 * i + s) + 0.1 * s);
    data.push_back(series);
  }
  const Labels labels{0, 1, 0, 1, 1};
  const std::vector<std::vector<double>> levels{{0.5}, {1.0 / 3, 2.0 / 3}};
  std::ostringstream out;
  const Quantizer local(data, labels, -1, levels, 1.0, 2, false, 8, 2, out, 5);
  ASSERT_TRUE(local.statistics.at(0).first);
  std::size_t calls = 0;
  const pair_scorer in_three = [&calls](const pair_work& work, bool keep) {
    ++calls;
    return score_in_parts(work, keep, 3);
  };
  for (const bool keep : {true, false}) {
    const Quantizer shared(data, labels, -1, levels, 1.0, 2, false, 8, 2, out, 5, in_three, keep);
    ASSERT_EQ(shared.statistics.size(), local.statistics.size());
    for (const auto& [key, entry] : local.statistics) {
      const auto& other = shared.statistics.at(key);
      ASSERT_EQ(other.first, entry.first) << key;
      if (!entry.first) continue;
      EXPECT_TRUE(same_bits(other.second.sae, entry.second.sae)) << key;
      EXPECT_TRUE(same_bits(other.second.discr, entry.second.discr)) << key;
      EXPECT_EQ(other.second.dist, keep ? entry.second.dist : distance_map{}) << key;
    }
  }
  EXPECT_GT(calls, 0U);
}

}  // namespace
