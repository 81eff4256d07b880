// Scoring of candidate partitions: sampling, pairwise distances and means.
#include "quantizer/scoring.hpp"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "quantizer/quantizer.hpp"
#include "quantizer/sampling.hpp"
#include "quantizer/scoring_step.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

std::atomic<scoring_progress*> registered_progress{nullptr};

}  // namespace

void set_scoring_progress(scoring_progress* progress) { registered_progress.store(progress); }

namespace {

// One ordered pair to measure: d(sequences[i], sequences[j]) drawn from a
// generator seeded with `seed`.
struct pair_task {
  std::size_t i;
  std::size_t j;
  unsigned seed;
};

// out[k] = d(task(k)) for k in [0, count), the tasks split into contiguous
// blocks, one per OpenMP thread. A value depends only on the two sequences and
// the task's seed, never on the thread that computes it.
template <typename Task>
void measure_pairs(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                   std::uint32_t repeats, std::size_t count, Task task, double* out) {
  const std::size_t n = sequences.size();
  if (count == 0 || n == 0) return;
  scoring_progress* progress = registered_progress.load();
  // The step on byte buffers serves the usual alphabets; the strings are the
  // fallback for the rest (and for symbols outside the alphabet). With GSL's
  // default generator the step draws its thinning as keep masks; with another
  // one chosen through GSL_RNG_TYPE it draws the very numbers the strings draw
  // and gives the same value as they do.
  bool fast = false;
  bool mersenne = false;
  std::vector<std::vector<std::uint8_t>> bytes;
  {
    symdyn::gsl_generator probe(1);  // also reads GSL_RNG_TYPE into gsl_rng_default
    fast = symdyn::scoring_step::usable(alphabet, depth, probe.get());
    mersenne = gsl_rng_default == gsl_rng_mt19937;
  }
  if (fast) {
    const symdyn::scoring_step prep(alphabet, depth);
    bytes.resize(n);
    for (std::size_t s = 0; s < n && fast; ++s) fast = prep.prepare(sequences[s], bytes[s]);
  }
  // Inverse streams only read their operand, so the strings are built once
  // and shared read-only by the threads.
  std::vector<Symbolic_string_> strings;
  if (!fast) {
    strings.reserve(n);
    for (const auto& s : sequences) strings.emplace_back(s, alphabet);
  }

#pragma omp parallel
  {
    const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
    const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t share = count / threads;
    const std::size_t extra = count % threads;
    const std::size_t first = t * share + std::min(t, extra);
    const std::size_t last = first + share + (t < extra ? 1 : 0);
    symdyn::scoring_step step(alphabet, depth);
    for (std::size_t k = first; k < last; ++k) {
      const pair_task p = task(k);
      // One generator per pair serves its repetitions in turn.
      double sum = 0;
      if (fast && mersenne) {
        // The thinning drawn as keep masks (the same law as the digits, far
        // fewer draws) from the 64-bit Mersenne Twister.
        std::mt19937_64 engine(p.seed);
        for (std::uint32_t r = 0; r < repeats; ++r) sum += step(bytes[p.i], bytes[p.j], engine);
      } else {
        symdyn::gsl_generator generator(p.seed);
        for (std::uint32_t r = 0; r < repeats; ++r) {
          if (fast) {
            sum += step(bytes[p.i], bytes[p.j], generator.get());
          } else {
            Symbolic_string_ Z = strings[p.i].inverse_stream(generator) + sequences[p.j];
            Z.get_norm_new(depth);
            sum += Z.norm;
          }
        }
      }
      out[k] = repeats == 0 ? 0.0 : sum / repeats;
      if (progress != nullptr) progress->pairs.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

void pair_distance_block(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                         std::uint32_t repeats, std::optional<std::uint64_t> seed, std::size_t begin, std::size_t end,
                         double* out) {
  const std::size_t n = sequences.size();
  if (end <= begin || n == 0) return;
  // Pair p = i * n + j, its generator seeded by the pair's position under a
  // base seed, from random_seed() otherwise.
  measure_pairs(sequences, alphabet, depth, repeats, end - begin,
                [&](std::size_t k) {
                  const std::size_t p = begin + k;
                  return pair_task{p / n, p % n, seed ? derive_seed(*seed, p) : random_seed()};
                },
                out);
}

std::vector<double> cross_distances(const std::vector<word>& queries, const std::vector<word>& references,
                                    std::uint32_t alphabet, std::uint32_t depth, std::uint32_t repeats,
                                    std::optional<std::uint64_t> seed) {
  const std::size_t nq = queries.size();
  const std::size_t nr = references.size();
  std::vector<double> out(nq * nr, 0.0);
  if (nq == 0 || nr == 0) return out;
  std::vector<word> sequences(queries);
  sequences.insert(sequences.end(), references.begin(), references.end());
  // Task k measures query q = k / (2 nr) against reference r = (k / 2) mod nr,
  // from the query's inverse stream when k is even and from the reference's
  // when k is odd; the seed names the reference and the direction only.
  std::vector<double> both(2 * nq * nr);
  measure_pairs(sequences, alphabet, depth, repeats, both.size(),
                [&](std::size_t k) {
                  const std::size_t q = k / (2 * nr);
                  const std::size_t r = (k / 2) % nr;
                  const std::size_t direction = k % 2;
                  const unsigned pair_seed = seed ? derive_seed(*seed, r, direction, 1) : random_seed();
                  return direction == 0 ? pair_task{q, nq + r, pair_seed} : pair_task{nq + r, q, pair_seed};
                },
                both.data());
  for (std::size_t c = 0; c < nq * nr; ++c) out[c] = 0.5 * (both[2 * c] + both[2 * c + 1]);
  return out;
}

void pair_distance_rows(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                        std::uint32_t repeats, std::optional<std::uint64_t> seed,
                        const std::vector<std::size_t>& rows, double* out) {
  const std::size_t n = sequences.size();
  if (rows.empty() || n == 0) return;
  // The pairs rows[r] * n + j, seeded as pair_distance_block seeds them.
  measure_pairs(sequences, alphabet, depth, repeats, rows.size() * n,
                [&](std::size_t k) {
                  const std::size_t p = rows[k / n] * n + k % n;
                  return pair_task{p / n, p % n, seed ? derive_seed(*seed, p) : random_seed()};
                },
                out);
}

void pair_distance_list(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                        std::uint32_t repeats, std::optional<std::uint64_t> seed,
                        const std::vector<numbered_pair>& pairs, double* out) {
  if (pairs.empty() || sequences.empty()) return;
  measure_pairs(sequences, alphabet, depth, repeats, pairs.size(),
                [&](std::size_t k) {
                  const numbered_pair& p = pairs[k];
                  return pair_task{p.i, p.j, seed ? derive_seed(*seed, p.number) : random_seed()};
                },
                out);
}

distance_map to_distance_map(const std::vector<double>& flat, std::size_t n) {
  distance_map dist;
  for (std::size_t i = 0; i < n; ++i) {
    auto& row = dist[static_cast<std::uint32_t>(i)];
    for (std::size_t j = 0; j < n; ++j) row[static_cast<std::uint32_t>(j)] = flat[i * n + j];
  }
  return dist;
}

distance_map pair_distances(const std::vector<word>& sequences, std::uint32_t alphabet, std::uint32_t depth,
                            std::uint32_t repeats, std::optional<std::uint64_t> seed) {
  const std::size_t n = sequences.size();
  // Flat results first; the ordered map is filled once, after the region.
  std::vector<double> flat(n * n, 0.0);
  pair_distance_block(sequences, alphabet, depth, repeats, seed, 0, n * n, flat.data());
  return to_distance_map(flat, n);
}

std::pair<std::size_t, std::size_t> row_share(std::size_t n, std::size_t parts, std::size_t part) {
  const std::size_t share = n / parts;
  const std::size_t extra = n % parts;
  const std::size_t first = part * share + std::min(part, extra);
  return {first, first + share + (part < extra ? 1 : 0)};
}

std::vector<std::size_t> interleaved_rows(std::size_t n, std::size_t parts, std::size_t part) {
  std::vector<std::size_t> rows;
  for (std::size_t i = part; i < n; i += parts) rows.push_back(i);
  return rows;
}

std::vector<double> row_label_sums(const std::vector<std::int32_t>& labels, std::size_t first, std::size_t last,
                                   const double* values) {
  const std::size_t n = labels.size();
  std::vector<double> sums(2 * (last - first), 0.0);
  for (std::size_t i = first; i < last; ++i) {
    const double* row = values + (i - first) * n;
    double same = 0, different = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // (dist[h][k] + dist[k][h]) / 2 over h < k is half of each ordered
      // pair; a self pair counts once, whole.
      const double term = i == j ? row[j] : 0.5 * row[j];
      (labels[i] == labels[j] ? same : different) += term;
    }
    sums[2 * (i - first)] = same;
    sums[2 * (i - first) + 1] = different;
  }
  return sums;
}

std::pair<double, double> means_from_row_sums(const std::vector<double>& sums,
                                              const std::vector<std::int32_t>& labels) {
  const std::size_t n = labels.size();
  double same = 0, different = 0;
  for (std::size_t i = 0; i < n; ++i) {
    same += sums[2 * i];
    different += sums[2 * i + 1];
  }
  std::size_t same_count = 0, different_count = 0;
  for (std::size_t h = 0; h < n; ++h) {
    for (std::size_t k = h; k < n; ++k) ++(labels[h] == labels[k] ? same_count : different_count);
  }
  // A mean without terms is undefined: 0 / 0 gives NaN.
  return {same / static_cast<double>(same_count), different / static_cast<double>(different_count)};
}

std::pair<double, double> label_means(const distance_map& dist, const std::vector<std::int32_t>& labels) {
  const std::size_t n = std::min(dist.size(), labels.size());
  const std::vector<std::int32_t> used(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> flat(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) flat[i * n + j] = dist.at(i).at(j);
  return means_from_row_sums(row_label_sums(used, 0, n, flat.data()), used);
}

std::vector<word> sample_words(const drawn_sample& sample) {
  std::vector<word> words(sample.symbols.size());
  for (std::size_t s = 0; s < sample.symbols.size(); ++s) {
    words[s].reserve(sample.symbols[s].size());
    for (const std::uint8_t v : sample.symbols[s]) words[s].push_back(symbol(v));
  }
  return words;
}

sample_scores score_sample(const pair_work& work, bool keep_matrix) {
  const std::size_t n = work.sequences.size();
  std::vector<double> flat(n * n, 0.0);
  pair_distance_block(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, 0, n * n, flat.data());
  sample_scores scores;
  std::tie(scores.sae, scores.discr) = means_from_row_sums(row_label_sums(work.labels, 0, n, flat.data()), work.labels);
  if (keep_matrix) scores.matrix = std::move(flat);
  return scores;
}

void Quantizer::_calc_statistics(double percentage, std::uint32_t type) {
  scoring_progress* progress = registered_progress.load();
  if (progress != nullptr) {
    progress->candidates.store(partitions.empty() ? 0 : partitions.rbegin()->first + 1);
    progress->candidates_done.store(0);
  }
  for (std::uint32_t key = 0; key < partitions.size(); ++key) {
    auto& entry = partitions[key];
    if (entry.first) {
      statistics[key] = _calc_statistics(entry.second, percentage, type, key);
    } else {
      statistics[key] = {false, stat{}};
    }
    if (progress != nullptr) progress->candidates_done.store(key + 1);
  }
}

std::pair<bool, Quantizer::stat> Quantizer::_calc_statistics(const std::vector<double>& cuts, double percentage,
                                                             std::uint32_t type) {
  return _calc_statistics(cuts, percentage, type, 0);
}

std::pair<bool, Quantizer::stat> Quantizer::_calc_statistics(const std::vector<double>& cuts, double percentage,
                                                             std::uint32_t type, std::uint32_t key) {
  if (labels.size() != data.size()) {
    throw std::invalid_argument("Quantizer: " + std::to_string(labels.size()) + " labels for " +
                                std::to_string(data.size()) + " series");
  }
  auto [ok, sequences] = _fit(cuts);
  if (!ok) return {false, stat{}};

  chooser pick = choose;
  if (seed) {
    // One generator for the whole sample, so label groups draw in turn.
    auto g = std::make_shared<symdyn::gsl_generator>(derive_seed(*seed, key, 0x5a3e));
    pick = [g](std::uint32_t n, std::uint32_t m) { return choose_seeded(n, m, *g); };
  }
  // The positions are sampled (the same draws as sampling the sequences), so
  // the record can say which series each matrix row stands for.
  std::vector<std::uint32_t> positions(sequences.size());
  std::iota(positions.begin(), positions.end(), 0U);
  auto picked = type < 2 ? down_sampling(positions, labels, percentage, pick)
                         : down_sampling_labeled(positions, labels, percentage, pick);
  std::pair<std::vector<word>, std::vector<std::int32_t>> sample;
  sample.second = std::move(picked.second);
  for (const std::uint32_t p : picked.first) sample.first.push_back(std::move(sequences[p]));

  const auto alphabet = static_cast<std::uint32_t>(cuts.size() + 1);
  std::optional<std::uint64_t> pair_seed;
  if (seed) pair_seed = derive_seed(*seed, key, 0x9a1f);

  if (sampling == mode::draw) {
    // Handed over as drawn: one byte per symbol until the caller scores it.
    if (alphabet > 256) {
      throw std::length_error("Quantizer: a drawn sample holds at most 256 symbols, not " + std::to_string(alphabet));
    }
    stat result;
    result.sae = result.discr = std::numeric_limits<double>::quiet_NaN();
    result.drawn.labels = std::move(sample.second);
    result.drawn.alphabet = alphabet;
    result.drawn.seed = pair_seed;
    result.drawn.symbols.reserve(sample.first.size());
    for (const word& w : sample.first) {
      std::vector<std::uint8_t> bytes(w.size());
      for (std::size_t p = 0; p < w.size(); ++p) bytes[p] = static_cast<std::uint8_t>(w[p].value);
      result.drawn.symbols.push_back(std::move(bytes));
    }
    result.sample = std::move(picked.first);
    return {true, std::move(result)};
  }

  const pair_work work{sample.first, sample.second, alphabet, norm_depth, repeats, pair_seed};
  sample_scores scores = scorer ? scorer(work, keep_matrices) : score_sample(work, keep_matrices);
  stat result;
  if (scoring_progress* progress = registered_progress.load()) {
    const std::uint64_t n = sample.first.size();
    progress->candidate_pairs_start.store(progress->pairs.load());
    progress->candidate_pairs.store(n * n);
  }
  result.sae = scores.sae;
  result.discr = scores.discr;
  if (!scores.matrix.empty()) result.dist = to_distance_map(scores.matrix, sample.first.size());
  result.sample = std::move(picked.first);
  return {true, std::move(result)};
}
