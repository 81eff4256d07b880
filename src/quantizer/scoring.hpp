// Distances between symbolized series and their reduction to the same-label
// and different-label means that score a partition.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "symbolic/symbol.hpp"

using distance_map = std::map<std::uint32_t, std::map<std::uint32_t, double>>;

// For every ordered pair (i, j) of the sequences, the mean over `repeats`
// repetitions of the depth-`depth` norm of (!X) + Y, X and Y the strings of
// sequences i and j over `alphabet` symbols. Runs as one OpenMP parallel
// region: the pairs, numbered i * n + j, are split into contiguous blocks, one
// per thread, and every cell is created before the region so each thread only
// assigns its own cells. Each pair draws from its own generator, seeded by
// (seed, pair) when `seed` is given, so the matrix does not depend on the
// thread count, and by random_seed() otherwise.
distance_map pair_distances(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                            std::uint32_t repeats, std::optional<std::uint64_t> seed = std::nullopt);

// The distances of the pairs numbered [begin, end) only (pair p = i * n + j),
// written to out[p - begin], split over the OpenMP threads as above. A pair's
// value depends only on the sequences, the seed and p, never on which block or
// thread computes it, so blocks may be computed anywhere and put together.
void pair_distance_block(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                         std::uint32_t repeats, std::optional<std::uint64_t> seed, std::size_t begin, std::size_t end,
                         double* out);

// Distances from every query sequence to every reference sequence, for
// comparing new series with kept ones: out[q * references.size() + r] is the
// mean of d(q, r) and d(r, q), d(x, y) the pair distance above (the mean over
// `repeats` of the depth-`depth` norm of (!X) + Y), symmetrized as the
// scoring's label means symmetrize it. Each direction of each reference draws
// from its own generator, seeded by (seed, reference, direction) when `seed`
// is given: a query's row then depends only on that query, the references and
// the seed, not on the other queries, their order or the thread count.
// Split over the OpenMP threads like pair_distance_block.
std::vector<double> cross_distances(const std::vector<word>& queries, const std::vector<word>& references,
                                    std::uint32_t alphabet, std::uint32_t depth, std::uint32_t repeats,
                                    std::optional<std::uint64_t> seed = std::nullopt);

// The distances of every pair of the listed rows (pair rows[r] * n + j for
// each column j in ascending order), written to out[r * n + j], split over
// the OpenMP threads as above; the same values pair_distances gives them.
void pair_distance_rows(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                        std::uint32_t repeats, std::optional<std::uint64_t> seed,
                        const std::vector<std::size_t>& rows, double* out);

// An ordered pair of sequences to measure: i and j index the sequences given,
// `number` is the pair's place i' * n + j' in its whole sample (of n
// sequences), which seeds its draws as pair_distance_block seeds them.
struct numbered_pair {
  std::size_t i = 0;
  std::size_t j = 0;
  std::uint64_t number = 0;
};

// The distance of every listed pair, written to out[k] for pairs[k], split
// over the OpenMP threads as above; a pair's value is the one its number
// gets in pair_distance_block over the whole sample, so a few sequences of a
// large sample can be measured without the others.
void pair_distance_list(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                        std::uint32_t repeats, std::optional<std::uint64_t> seed,
                        const std::vector<numbered_pair>& pairs, double* out);

// What the scoring has done so far, for a progress display. While one is
// registered with set_scoring_progress, Quantizer::_calc_statistics sets
// `candidates` to the number of keys it scores and `candidates_done` to the
// keys finished, `candidate_pairs` to the pairs of the candidate it is
// scoring (n^2, 0 while none), and pair_distance_block adds 1 to `pairs` per
// finished pair, from any thread. Readers may see the counts a little apart.
struct scoring_progress {
  std::atomic<std::uint64_t> pairs{0};
  std::atomic<std::uint64_t> candidate_pairs{0};
  std::atomic<std::uint64_t> candidate_pairs_start{0};  // `pairs` when the candidate began
  std::atomic<std::uint32_t> candidates{0};
  std::atomic<std::uint32_t> candidates_done{0};
};

// Registers the process-wide progress record (nullptr, the initial state,
// turns the counting off; then it costs one pointer read per call).
void set_scoring_progress(scoring_progress* progress);

// The ordered map of a flat n * n row-major matrix.
distance_map to_distance_map(const std::vector<double>& flat, std::size_t n);

// (sae, discr): the mean of (dist[h][k] + dist[k][h]) / 2 over the pairs
// h <= k with equal labels, and over those with different labels. A mean
// without any pair is 0 / 0 (NaN). Summed as row_label_sums and
// means_from_row_sums do, so it agrees bit for bit with a sample scored in
// row blocks anywhere.
std::pair<double, double> label_means(const distance_map& dist, const std::vector<std::int32_t>& labels);

// The pair work of one scoring sample: its sequences and labels and what each
// pair distance is computed with.
struct pair_work {
  const std::vector<word>& sequences;
  const std::vector<std::int32_t>& labels;
  std::uint32_t alphabet;
  std::uint32_t depth;
  std::uint32_t repeats;
  std::optional<std::uint64_t> seed;
};

// The scores of one sample: the label means and, when kept, the n * n
// distances row-major (empty otherwise).
struct sample_scores {
  double sae = 0;
  double discr = 0;
  std::vector<double> matrix;
};

// One candidate's scoring sample as drawn, not scored: its sequences kept as
// one byte per symbol (an alphabet of at most 256 symbols), their labels, the
// alphabet and the seed its pair distances are drawn from. Scoring it later,
// anywhere, gives the values scoring it at once would have given.
struct drawn_sample {
  std::vector<std::vector<std::uint8_t>> symbols;
  std::vector<std::int32_t> labels;
  std::uint32_t alphabet = 0;
  std::optional<std::uint64_t> seed;
};

// The sequences of a drawn sample as words.
std::vector<word> sample_words(const drawn_sample& sample);

// Computes the scores of one sample, keeping the matrix when asked. The
// Quantizer calls score_sample unless it is given another scorer, for
// instance one that shares the rows out among processes.
using pair_scorer = std::function<sample_scores(const pair_work& work, bool keep_matrix)>;

// Rows [first, second) of `part` among `parts` contiguous blocks of n rows;
// the first n mod parts blocks are one row longer.
std::pair<std::size_t, std::size_t> row_share(std::size_t n, std::size_t parts, std::size_t part);

// The rows of `part` among `parts` when n rows are dealt out in turn: part,
// part + parts, part + 2 parts, ... Rows of one label lie together in a
// sample, and one label's rows can cost more than another's, so dealing them
// out spreads every label over all parts.
std::vector<std::size_t> interleaved_rows(std::size_t n, std::size_t parts, std::size_t part);

// For each row i in [first, last): the sum over j in ascending order of
// w(i, j) * dist[i][j] with w 1 on the diagonal and 0.5 elsewhere, once over
// the columns with the label of i and once over the others, as two values
// per row. `values` holds the rows' distances row-major. Summing these row
// sums in row order gives the label sums of every unordered pair h <= k, in an
// order that does not depend on how the rows were shared out.
std::vector<double> row_label_sums(const std::vector<std::int32_t>& labels, std::size_t first, std::size_t last,
                                   const double* values);

// (sae, discr) from the row sums of all n = labels.size() rows, added in row
// order and divided by the numbers of same-label and different-label pairs
// h <= k (NaN for a mean without pairs).
std::pair<double, double> means_from_row_sums(const std::vector<double>& sums,
                                              const std::vector<std::int32_t>& labels);

// Scores the sample with every pair computed by this process.
sample_scores score_sample(const pair_work& work, bool keep_matrix);
