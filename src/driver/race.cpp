// The race of the candidates: rounds of growing row blocks, confidence bounds
// of each ratio, and the drop rule.
#include "driver/race.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "driver/progress.hpp"
#include "util/rng.hpp"

namespace symdyn::quantize {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Numbers of same-label and different-label pairs h <= k of a sample.
std::pair<double, double> pair_counts(const std::vector<std::int32_t>& labels) {
  std::map<std::int32_t, double> per_label;
  for (const std::int32_t l : labels) per_label[l] += 1;
  double same = 0;
  for (const auto& [label, c] : per_label) same += c * (c + 1) / 2;
  const auto n = static_cast<double>(labels.size());
  return {same, n * (n + 1) / 2 - same};
}

std::vector<word> to_words(const std::vector<std::vector<std::uint8_t>>& symbols) {
  std::vector<word> words(symbols.size());
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    words[s].reserve(symbols[s].size());
    for (const std::uint8_t v : symbols[s]) words[s].push_back(symbol(v));
  }
  return words;
}

// A dropped entry keeps no distances; a survivor's rows become its matrix
// (on the process that writes; elsewhere the rows stay empty).
void release(race_entry& e) {
  e.symbols = {};
  if (!e.dropped && !e.matrix_rows.empty() && !e.matrix_rows.front().empty()) {
    for (auto& row : e.matrix_rows) {
      e.matrix.insert(e.matrix.end(), row.begin(), row.end());
      row = {};
    }
  }
  e.matrix_rows = {};
}

}  // namespace

void score_rows_here(const pair_work& work, const std::vector<std::size_t>& rows, bool keep, std::vector<double>& sums,
                     std::vector<double>& distances) {
  const std::size_t n = work.sequences.size();
  std::vector<double> values(rows.size() * n);
  pair_distance_rows(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, rows, values.data());
  sums.resize(2 * rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto two = row_label_sums(work.labels, rows[r], rows[r] + 1, values.data() + r * n);
    sums[2 * r] = two[0];
    sums[2 * r + 1] = two[1];
  }
  if (keep) {
    distances = std::move(values);
  } else {
    distances.clear();
  }
}

ratio_bounds bound_ratio(const std::vector<double>& row_sums, const std::vector<std::int32_t>& labels,
                         const std::vector<std::size_t>& rows, double confidence) {
  const std::size_t n = labels.size();
  const std::size_t m = rows.size();
  if (m == n) {
    // Every row: the exact means, added in row order.
    const auto [sae, discr] = means_from_row_sums(row_sums, labels);
    const double ratio = sae / discr;
    return {ratio, ratio, ratio};
  }
  const auto [same_pairs, different_pairs] = pair_counts(labels);
  const double scale = different_pairs / same_pairs;
  ratio_bounds bounds{std::numeric_limits<double>::quiet_NaN(), -kInfinity, kInfinity};
  if (m == 0) return bounds;

  // Strata: the rows of each label. The race scores each label's rows in a
  // random order, a prefix holding about the label's share, so the scored rows
  // of a label are a simple random sample of that label's rows.
  struct stratum {
    double all = 0;  // N_h: the label's rows in the sample
    std::vector<std::size_t> rows;
    double a = 0, b = 0;
  };
  std::map<std::int32_t, stratum> strata;
  for (const std::int32_t l : labels) strata[l].all += 1;
  for (const std::size_t i : rows) {
    stratum& h = strata[labels[i]];
    h.rows.push_back(i);
    h.a += row_sums[2 * i];
    h.b += row_sums[2 * i + 1];
  }
  bool stratified = strata.size() > 1;
  for (const auto& [label, h] : strata) {
    const auto mh = static_cast<double>(h.rows.size());
    stratified = stratified && (h.rows.size() >= 2 || (mh == h.all && mh > 0));
  }

  // The ratio estimator (Cochran, Sampling Techniques, 6.3 and 6.11): with
  // y_i and x_i the same-label and different-label sums of row i, R = sum y /
  // sum x over all rows is estimated by Y / X from the scored rows, and its
  // variance, to first order, by sum_h N_h^2 (1 - m_h / N_h) s_h^2 / (m_h X^2),
  // s_h^2 the sample variance of the residuals y_i - R x_i among the m_h
  // scored rows of stratum h (one stratum of all rows when some label has
  // fewer than two scored rows: the unstratified estimator, whose variance is
  // the larger for rows drawn in proportion to the labels).
  if (!stratified) {
    stratum all;
    all.all = static_cast<double>(n);
    for (auto& [label, h] : strata) {
      all.rows.insert(all.rows.end(), h.rows.begin(), h.rows.end());
      all.a += h.a;
      all.b += h.b;
    }
    strata.clear();
    strata.emplace(0, std::move(all));
  }
  double y = 0, x = 0;
  for (const auto& [label, h] : strata) {
    if (h.rows.empty()) continue;
    const auto mh = static_cast<double>(h.rows.size());
    y += h.all * h.a / mh;
    x += h.all * h.b / mh;
  }
  if (!(x > 0)) return bounds;
  const double r = y / x;
  bounds.estimate = r * scale;
  if (!std::isfinite(bounds.estimate) || m < 2) return bounds;
  double variance = 0;
  double freedom = 0;
  for (const auto& [label, h] : strata) {
    const auto mh = static_cast<double>(h.rows.size());
    if (mh < 2 || mh >= h.all) continue;
    double mean = 0;
    for (const std::size_t i : h.rows) mean += row_sums[2 * i] - r * row_sums[2 * i + 1];
    mean /= mh;
    double squares = 0;
    for (const std::size_t i : h.rows) {
      const double e = row_sums[2 * i] - r * row_sums[2 * i + 1] - mean;
      squares += e * e;
    }
    variance += h.all * h.all * (1.0 - mh / h.all) * (squares / (mh - 1.0)) / mh;
    freedom += mh - 1.0;
  }
  variance /= x * x;
  if (freedom < 1) freedom = 1;
  const double t = gsl_cdf_tdist_Pinv(0.5 + confidence / 2, freedom);
  const double half = t * std::sqrt(variance) * scale;
  if (!std::isfinite(half)) return bounds;
  bounds.low = bounds.estimate - half;
  bounds.high = bounds.estimate + half;
  return bounds;
}

std::vector<std::size_t> race_order(const std::vector<std::int32_t>& labels, unsigned seed) {
  std::map<std::int32_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < labels.size(); ++i) groups[labels[i]].push_back(i);
  gsl_generator g(seed);
  // Place t of a label of c rows gets the key (t + 1/2) / c; sorted by key
  // (ties in a random order), the labels take turns in proportion to their
  // sizes.
  std::vector<std::tuple<double, unsigned long, std::size_t>> keyed;
  for (auto& [label, rows] : groups) {
    for (std::size_t k = rows.size(); k > 1; --k) {
      std::swap(rows[k - 1], rows[gsl_rng_uniform_int(g.get(), k)]);
    }
    const auto c = static_cast<double>(rows.size());
    for (std::size_t t = 0; t < rows.size(); ++t) {
      keyed.emplace_back((static_cast<double>(t) + 0.5) / c, gsl_rng_get(g.get()), rows[t]);
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(std::get<2>(k));
  return order;
}

std::size_t race_rows_after(std::size_t round, std::size_t n) {
  std::size_t rows = std::min(n, std::max<std::size_t>(8, (n + 15) / 16));
  for (std::size_t r = 0; r < round && rows < n; ++r) rows = std::min(n, rows + (rows + 1) / 2);
  return rows;
}

void run_race(std::vector<race_entry>& entries, std::size_t best, double confidence, bool keep_matrices,
              std::uint32_t depth, std::uint32_t repeats, const row_scorer& scorer, bool verbose, std::ostream& out,
              progress_display* progress) {
  const row_scorer& score = scorer ? scorer : row_scorer(score_rows_here);
  std::vector<std::size_t> alive(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    alive[e] = e;
    race_entry& entry = entries[e];
    const std::size_t n = entry.labels.size();
    entry.row_sums.assign(2 * n, 0.0);
    if (keep_matrices) entry.matrix_rows.assign(n, {});
  }
  best = std::max<std::size_t>(best, 1);
  std::uint64_t pairs_scored = 0, pairs_all = 0;
  for (const race_entry& entry : entries)
    pairs_all += static_cast<std::uint64_t>(entry.labels.size()) * entry.labels.size();

  for (std::size_t round = 0;; ++round) {
    bool scored = false;
    if (progress != nullptr) {
      std::uint64_t left = 0;
      for (const std::size_t e : alive) {
        const std::uint64_t n = entries[e].labels.size();
        left += (n - entries[e].rows_scored) * n;
      }
      progress->race_round(round + 1, alive.size(), entries.size(), left);
    }
    for (const std::size_t e : alive) {
      race_entry& entry = entries[e];
      const std::size_t n = entry.labels.size();
      const std::size_t target = race_rows_after(round, n);
      if (target <= entry.rows_scored) continue;
      const std::vector<std::size_t> rows(entry.order.begin() + static_cast<std::ptrdiff_t>(entry.rows_scored),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(target));
      const std::vector<word> sequences = to_words(entry.symbols);
      const pair_work work{sequences, entry.labels, entry.alphabet, depth, repeats, entry.seed};
      std::vector<double> sums, distances;
      score(work, rows, keep_matrices, sums, distances);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        entry.row_sums[2 * rows[r]] = sums[2 * r];
        entry.row_sums[2 * rows[r] + 1] = sums[2 * r + 1];
        if (keep_matrices && !distances.empty()) {
          entry.matrix_rows[rows[r]].assign(distances.begin() + static_cast<std::ptrdiff_t>(r * n),
                                            distances.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
        }
      }
      pairs_scored += static_cast<std::uint64_t>(rows.size()) * n;
      entry.rows_scored = target;
      scored = true;
    }
    if (!scored) break;

    // Bounds of every entry still in the race; the best-th smallest upper
    // bound is what a lower bound must exceed to rule an entry out.
    std::vector<ratio_bounds> bounds(alive.size());
    std::vector<double> uppers;
    for (std::size_t a = 0; a < alive.size(); ++a) {
      const race_entry& entry = entries[alive[a]];
      const std::vector<std::size_t> rows(entry.order.begin(),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(entry.rows_scored));
      bounds[a] = bound_ratio(entry.row_sums, entry.labels, rows, confidence);
      // An undefined bound (NaN) rules nobody out.
      uppers.push_back(std::isnan(bounds[a].high) ? kInfinity : bounds[a].high);
    }
    std::vector<std::size_t> kept;
    std::vector<std::size_t> dropped;
    if (alive.size() > best) {
      std::nth_element(uppers.begin(), uppers.begin() + static_cast<std::ptrdiff_t>(best - 1), uppers.end());
      const double threshold = uppers[best - 1];
      for (std::size_t a = 0; a < alive.size(); ++a) {
        // One scored on every row has its exact ratio: it is ranked, not dropped.
        const race_entry& entry = entries[alive[a]];
        if (entry.rows_scored < entry.labels.size() && bounds[a].low > threshold) {
          dropped.push_back(a);
        } else {
          kept.push_back(alive[a]);
        }
      }
      if (verbose) {
        out << "race round " << round + 1 << ": " << alive.size() << " candidates, " << kept.size() << " remain (best "
            << best << " at most " << threshold << ")\n";
      }
    } else {
      kept = alive;
      if (verbose) {
        out << "race round " << round + 1 << ": " << alive.size() << " candidates, " << kept.size() << " remain\n";
      }
    }
    for (const std::size_t a : dropped) {
      race_entry& entry = entries[alive[a]];
      entry.dropped = true;
      entry.estimate = bounds[a].estimate;
      entry.low = bounds[a].low;
      entry.high = bounds[a].high;
      const auto [same_pairs, different_pairs] = pair_counts(entry.labels);
      const std::vector<std::size_t> rows(entry.order.begin(),
                                          entry.order.begin() + static_cast<std::ptrdiff_t>(entry.rows_scored));
      double same = 0, different = 0;
      for (const std::size_t i : rows) {
        same += entry.row_sums[2 * i];
        different += entry.row_sums[2 * i + 1];
      }
      // Sums over the scored rows, scaled up to all rows.
      const double share = static_cast<double>(entry.labels.size()) / static_cast<double>(rows.size());
      entry.sae = same * share / same_pairs;
      entry.discr = different * share / different_pairs;
      if (verbose) {
        out << "\tdropped\t" << entry.name << "\tratio ~ " << entry.estimate << " in [" << entry.low << ", "
            << entry.high << "] after " << entry.rows_scored << " of " << entry.labels.size() << " rows\n";
      }
      release(entry);
    }
    alive = std::move(kept);
  }

  if (verbose) {
    out << "race: " << alive.size() << " of " << entries.size() << " candidates scored on every row, " << pairs_scored
        << " of " << pairs_all << " pairs scored\n";
  }
  for (const std::size_t e : alive) {
    race_entry& entry = entries[e];
    std::tie(entry.sae, entry.discr) = means_from_row_sums(entry.row_sums, entry.labels);
    entry.estimate = entry.sae / entry.discr;
    entry.low = entry.high = entry.estimate;
    release(entry);
  }
}

}  // namespace symdyn::quantize
