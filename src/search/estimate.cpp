// The estimated ranking: stratified pair sampling, intervals of each ratio
// and the rounds that decide every candidate.
#include "search/estimate.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "search/race_statistics.hpp"
#include "util/rng.hpp"

namespace symdyn::search {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The width of an interval shrinks with the square root of the pairs drawn,
// so (half / precision)^2 times the pairs drawn would just reach the
// precision; the spread behind the interval is itself an estimate, and asking
// a tenth more makes the next look reach it instead of falling just short
// and costing one more round.
constexpr double kNeedMargin = 1.1;

// The largest r with offset(r) <= t, where row r of a triangle holds
// `first - r` entries (offset(r) = r * (2 first - r + 1) / 2): solved in
// doubles, then corrected by whole steps.
std::uint64_t triangle_row(std::uint64_t t, std::uint64_t first) {
  const auto offset = [first](std::uint64_t r) { return r * (2 * first - r + 1) / 2; };
  const double b = 2.0 * static_cast<double>(first) + 1.0;
  const double root = std::sqrt(std::max(0.0, b * b - 8.0 * static_cast<double>(t)));
  auto r = static_cast<std::uint64_t>(std::max(0.0, std::floor((b - root) / 2)));
  r = std::min<std::uint64_t>(r, first == 0 ? 0 : first - 1);
  while (r > 0 && offset(r) > t) --r;
  while (r + 1 < first && offset(r + 1) <= t) ++r;
  return r;
}

}  // namespace

pair_strata::pair_strata(const std::vector<std::int32_t>& labels) : labels_(labels), n_(labels.size()) {
  std::map<std::int32_t, std::vector<std::size_t>> by_label;
  for (std::size_t i = 0; i < labels.size(); ++i) by_label[labels[i]].push_back(i);
  std::uint64_t first = 0;
  for (auto& [label, positions] : by_label) {
    const std::uint64_t c = positions.size();
    starts_.push_back(first);
    first += c * (c + 1) / 2;
    groups_.push_back(std::move(positions));
  }
  const label_pair_counts counts = count_label_pairs(labels);
  same_ = counts.same;
  different_ = counts.different;
  all_ = static_cast<std::uint64_t>(n_) * (n_ == 0 ? 0 : n_ - 1) / 2;
}

std::pair<std::size_t, std::size_t> pair_strata::same(std::uint64_t index) const {
  const std::size_t g =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
  const std::uint64_t c = groups_[g].size();
  const std::uint64_t t = index - starts_[g];
  // Row a of the label's triangle holds the pairs (a, a), ..., (a, c - 1).
  const std::uint64_t a = triangle_row(t, c);
  const std::uint64_t b = a + (t - a * (2 * c - a + 1) / 2);
  return {groups_[g][a], groups_[g][b]};
}

std::pair<std::size_t, std::size_t> pair_strata::off_diagonal(std::uint64_t index) const {
  // Row h holds (h, h + 1), ..., (h, n - 1): a triangle of first row n - 1.
  const std::uint64_t first = n_ - 1;
  const std::uint64_t h = triangle_row(index, first);
  const std::uint64_t k = h + 1 + (index - h * (2 * first - h + 1) / 2);
  return {static_cast<std::size_t>(h), static_cast<std::size_t>(k)};
}

random_order::random_order(std::uint64_t size, std::uint64_t key) : size_(size), key_(key), half_bits_(1) {
  // Two halves of at most 32 bits each cover every 64-bit size.
  while (half_bits_ < 32 && (std::uint64_t{1} << (2 * half_bits_)) < size_) ++half_bits_;
}

std::uint64_t random_order::permute(std::uint64_t x) const {
  const std::uint64_t mask = (std::uint64_t{1} << half_bits_) - 1;
  std::uint64_t left = x >> half_bits_;
  std::uint64_t right = x & mask;
  // Four rounds of a keyed round function make a permutation no test tells
  // from a random one; fewer leave the halves' patterns visible.
  for (std::uint64_t round = 0; round < 4; ++round) {
    const std::uint64_t f = splitmix64(key_ ^ splitmix64(right + (round << 56))) & mask;
    const std::uint64_t next = left ^ f;
    left = right;
    right = next;
  }
  return (left << half_bits_) | right;
}

std::uint64_t random_order::at(std::uint64_t t) const {
  // Cycle walking: the permutation of the power-of-4 range, applied until it
  // gives a number below size_, is a permutation of 0 ... size_ - 1.
  std::uint64_t x = t;
  do {
    x = permute(x);
  } while (x >= size_);
  return x;
}

void score_pairs_here(const pair_work& work, const std::vector<numbered_pair>& pairs, std::vector<double>& values) {
  values.assign(pairs.size(), 0.0);
  pair_distance_list(work.sequences, work.alphabet, work.depth, work.repeats, work.seed, pairs, values.data());
}

void stratum_sums::add(double value) {
  ++drawn;
  const auto m = static_cast<double>(drawn);
  const double delta = value - mean;
  const double delta_m = delta / m;
  const double term = delta * delta_m * (m - 1.0);
  cubes += term * delta_m * (m - 2.0) - 3.0 * delta_m * squares;
  mean += delta_m;
  squares += term;
}

double stratum_sums::mean_third_cumulant() const {
  if (drawn >= population || drawn < 3) return 0.0;
  const auto m = static_cast<double>(drawn);
  const double f = m / static_cast<double>(population);
  return (1.0 - f) * (1.0 - 2.0 * f) * (cubes / m) / (m * m);
}

double stratum_sums::mean_variance() const {
  if (drawn >= population) return 0.0;
  if (drawn < 2) return kInfinity;
  const auto m = static_cast<double>(drawn);
  const double correction = 1.0 - m / static_cast<double>(population);
  return correction * (squares / (m - 1.0)) / m;
}

double look_confidence(double confidence, std::size_t candidates, std::size_t look) {
  const auto c = static_cast<double>(std::max<std::size_t>(candidates, 1));
  const auto k = static_cast<double>(std::max<std::size_t>(look, 1));
  return 1.0 - (1.0 - confidence) / (c * k * (k + 1.0));
}

void bound_estimate(estimate_entry& entry, double confidence) {
  entry.sae = entry.same.mean;
  entry.discr = entry.different.mean;
  if (entry.same.drawn == 0 || entry.different.drawn == 0) {
    entry.sae = entry.same.drawn == 0 ? std::numeric_limits<double>::quiet_NaN() : entry.sae;
    entry.discr = entry.different.drawn == 0 ? std::numeric_limits<double>::quiet_NaN() : entry.discr;
  }
  entry.estimate = entry.sae / entry.discr;
  const double vs = entry.same.mean_variance();
  const double vd = entry.different.mean_variance();
  if (vs == 0 && vd == 0) {
    entry.low = entry.high = entry.estimate;
    return;
  }
  const double R = entry.estimate;
  const double D = entry.discr;
  const double variance = (vs + R * R * vd) / (D * D);
  // Student's t with the smaller stratum's draws less one: the variances are
  // estimated from as few as 64 pairs at a first look.
  const double m = static_cast<double>(std::min(entry.same.drawn, entry.different.drawn));
  const double tail = (1.0 - confidence) / 2;
  const double z = m >= 2 ? gsl_cdf_tdist_Qinv(tail, m - 1.0) : gsl_cdf_ugaussian_Qinv(tail);
  const double sd = std::sqrt(variance);
  // Pair distances are skewed to the right, so a small sample's mean is more
  // often below the stratum's mean than above it, and a symmetric interval
  // misses on one side far more often than its level (the first looks,
  // at levels near 1 - 10^-4, did so several times too often). The
  // Cornish-Fisher term of a studentized mean widens the side the skewness
  // points to by sd * g (2 z^2 + 1) / 6, g the estimate's skewness (third
  // cumulant of S - R D over D^3, over sd^3); the other side keeps z.
  const double third =
      (entry.same.mean_third_cumulant() - R * R * R * entry.different.mean_third_cumulant()) / (D * D * D);
  const double skew = sd > 0 ? third / (variance * sd) : 0.0;
  const double shift = std::isfinite(skew) ? skew * (2.0 * z * z + 1.0) / 6.0 : 0.0;
  const double below = sd * (z + std::max(0.0, -shift));
  const double above = sd * (z + std::max(0.0, shift));
  if (!std::isfinite(below) || !std::isfinite(above) || !std::isfinite(R)) {
    entry.low = -kInfinity;
    entry.high = kInfinity;
    return;
  }
  entry.low = R - below;
  entry.high = R + above;
}

estimate_summary run_estimate(std::vector<estimate_entry>& entries, const estimate_settings& settings,
                              const estimate_scoring& scoring, const event_sink& events) {
  const pair_list_scorer& score = scoring.scorer ? scoring.scorer : pair_list_scorer(score_pairs_here);
  const ranking_stage stage = settings.screening ? ranking_stage::race_screening : ranking_stage::estimate;
  const std::size_t count = entries.size();
  const std::size_t best = settings.best == 0 ? count : std::min(settings.best, count);
  estimate_summary summary;
  summary.candidates = count;
  if (count == 0) return summary;

  std::vector<pair_strata> strata;
  std::vector<random_order> same_orders, other_orders;
  std::vector<std::uint64_t> same_target(count), different_target(count), limit(count);
  strata.reserve(count);
  for (std::size_t e = 0; e < count; ++e) {
    estimate_entry& entry = entries[e];
    strata.emplace_back(entry.sample.labels);
    entry.same.population = strata[e].same_pairs();
    entry.different.population = strata[e].different_pairs();
    same_orders.emplace_back(strata[e].same_pairs(), splitmix64(settings.seed ^ splitmix64(2 * e)));
    other_orders.emplace_back(strata[e].all_off_diagonal(), splitmix64(settings.seed ^ splitmix64(2 * e + 1)));
    // The most pairs the entry draws (at least one); a first draw above it
    // is shared between the strata.
    limit[e] =
        settings.cap >= 1
            ? entry.pairs_all()
            : std::max<std::uint64_t>(
                  1, static_cast<std::uint64_t>(std::ceil(settings.cap * static_cast<double>(entry.pairs_all()))));
    same_target[e] = std::min(estimate_first_draw, entry.same.population);
    different_target[e] = std::min(estimate_first_draw, entry.different.population);
    if (same_target[e] + different_target[e] > limit[e]) {
      same_target[e] = std::min(same_target[e], (limit[e] + 1) / 2);
      different_target[e] = std::min(different_target[e], limit[e] - same_target[e]);
    }
    summary.pairs_all += entry.pairs_all();
    if (entry.same.population == 0 || entry.different.population == 0) {
      // No ratio to estimate (a sample without a pair of one kind): NaN, as
      // the full search gives it.
      bound_estimate(entry, settings.confidence);
      entry.decided = true;
    }
  }

  for (std::size_t round = 0;; ++round) {
    std::size_t undecided = 0;
    double widest = 0;
    std::uint64_t left = 0;
    for (std::size_t e = 0; e < count; ++e) {
      const estimate_entry& entry = entries[e];
      if (entry.decided) continue;
      ++undecided;
      // Pairs still needed: those its interval so far asks for to reach the
      // precision (at least the next round's; at precision 0, up to the
      // cap), two distances per pair.
      // Without a finite interval yet, the entry is taken to grow by the most
      // a round allows, as its next round's draw does.
      double scale = 1;
      if (entry.looks > 0) {
        const double half = (entry.high - entry.low) / 2;
        widest = std::max(widest, half);
        scale = std::isfinite(half) ? (half / settings.precision) * (half / settings.precision)
                                    : std::max(1.5, settings.growth);
      }
      const auto needed = [scale](const stratum_sums& st, std::uint64_t target) {
        const double want = std::min(static_cast<double>(st.population),
                                     std::max(static_cast<double>(target), scale * static_cast<double>(st.drawn)));
        return static_cast<std::uint64_t>(want) - std::min(st.population, st.drawn);
      };
      const std::uint64_t room = limit[e] > entry.pairs_scored() ? limit[e] - entry.pairs_scored() : 0;
      left += 2 * std::min(room, needed(entry.same, same_target[e]) + needed(entry.different, different_target[e]));
    }
    if (events) events(round_started{stage, round + 1, undecided, count, left, settings.screening ? 0.0 : widest});
    if (undecided == 0) break;
    summary.rounds = round + 1;

    for (std::size_t e = 0; e < count; ++e) {
      estimate_entry& entry = entries[e];
      if (entry.decided) continue;
      // The round's pairs: same-label ones first, then different-label ones,
      // each stratum in its random order.
      std::vector<std::pair<std::size_t, std::size_t>> drawn;
      std::size_t same_new = 0;
      while (entry.same.cursor < entry.same.population && entry.same.drawn + same_new < same_target[e]) {
        drawn.push_back(strata[e].same(same_orders[e].at(entry.same.cursor++)));
        ++same_new;
      }
      std::uint64_t different_new = 0;
      while (entry.different.cursor < strata[e].all_off_diagonal() &&
             entry.different.drawn + different_new < different_target[e]) {
        const auto pair = strata[e].off_diagonal(other_orders[e].at(entry.different.cursor++));
        if (strata[e].same_label(pair.first, pair.second)) continue;
        drawn.push_back(pair);
        ++different_new;
      }

      // Only the sequences the pairs use are unpacked; each pair keeps its
      // number in the whole sample, which seeds its draws.
      const std::size_t n = entry.sample.labels.size();
      std::vector<std::size_t> used;
      for (const auto& [h, k] : drawn) {
        used.push_back(h);
        used.push_back(k);
      }
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      const auto local = [&used](std::size_t i) {
        return static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), i) - used.begin());
      };
      std::vector<word> sequences(used.size());
      for (std::size_t u = 0; u < used.size(); ++u) {
        const auto& bytes = entry.sample.symbols[used[u]];
        sequences[u].reserve(bytes.size());
        for (const std::uint8_t v : bytes) sequences[u].push_back(symbol(v));
      }
      std::vector<numbered_pair> ordered;
      for (const auto& [h, k] : drawn) {
        ordered.push_back({local(h), local(k), static_cast<std::uint64_t>(h) * n + k});
        if (h != k) ordered.push_back({local(k), local(h), static_cast<std::uint64_t>(k) * n + h});
      }
      const pair_work work{sequences, entry.sample.labels, entry.sample.alphabet, scoring.depth, scoring.repeats,
                           entry.sample.seed};
      std::vector<double> values;
      score(work, ordered, values);
      // The pair's value is the one the exact means give it: d(h, h) for a
      // self pair, (d(h, k) + d(k, h)) / 2 otherwise.
      std::size_t at = 0;
      for (std::size_t p = 0; p < drawn.size(); ++p) {
        const bool self = drawn[p].first == drawn[p].second;
        const double value = self ? values[at] : 0.5 * (values[at] + values[at + 1]);
        at += self ? 1 : 2;
        (p < same_new ? entry.same : entry.different).add(value);
      }
      summary.pairs_scored += drawn.size();
      summary.distances += values.size();
      ++summary.looks;
      ++entry.looks;
      bound_estimate(entry, look_confidence(settings.confidence, count, entry.looks));
    }

    // Decisions: known to within the precision, or ruled out of the best.
    std::vector<double> uppers;
    for (const estimate_entry& entry : entries) {
      if (!entry.dropped) uppers.push_back(std::isnan(entry.high) ? kInfinity : entry.high);
    }
    double threshold = kInfinity;
    if (uppers.size() > best) {
      std::nth_element(uppers.begin(), uppers.begin() + static_cast<std::ptrdiff_t>(best - 1), uppers.end());
      threshold = uppers[best - 1];
    }
    std::size_t decided_now = 0, dropped_now = 0, capped_now = 0;
    for (std::size_t e = 0; e < count; ++e) {
      estimate_entry& entry = entries[e];
      if (entry.decided) continue;
      const double half = (entry.high - entry.low) / 2;
      if (half <= settings.precision) {
        entry.decided = true;
        ++decided_now;
      } else if (entry.low > threshold) {
        entry.decided = entry.dropped = true;
        ++dropped_now;
        if (events) {
          events(candidate_dropped{stage, entry.name, entry.estimate, entry.low, entry.high, entry.pairs_scored(),
                                   entry.pairs_all()});
        }
      } else if (entry.pairs_scored() >= limit[e]) {
        entry.decided = entry.capped = true;
        ++capped_now;
      } else {
        // Enough pairs, by the interval so far, for the precision, within
        // 1.5 to `growth` times those drawn (`growth` at precision 0), and
        // never more than the cap or the stratum holds.
        const double growth = std::max(1.5, settings.growth);
        const double need =
            std::isfinite(half) ? kNeedMargin * (half / settings.precision) * (half / settings.precision) : growth;
        const double factor = std::min(growth, std::max(1.5, need));
        // Shared between the strata as their parts of the variance ask
        // (Neyman): sigma_S to R sigma_D, so each pair drawn narrows the
        // interval about as much as it can.
        const auto spread = [](const stratum_sums& st) {
          return st.drawn >= 2 ? std::sqrt(st.squares / static_cast<double>(st.drawn - 1)) : 0.0;
        };
        const double ws = spread(entry.same);
        const double wd = std::abs(entry.estimate) * spread(entry.different);
        const double share = ws + wd > 0 && std::isfinite(ws + wd) ? ws / (ws + wd) : 0.5;
        const auto total =
            std::min(limit[e], static_cast<std::uint64_t>(
                                   std::ceil(static_cast<double>(entry.same.drawn + entry.different.drawn) * factor)));
        same_target[e] = std::min(entry.same.population,
                                  std::max(entry.same.drawn + 1,
                                           static_cast<std::uint64_t>(std::llround(static_cast<double>(total) * share))));
        const std::uint64_t rest = total > same_target[e] ? total - same_target[e] : 0;
        different_target[e] = std::min(entry.different.population, std::max(entry.different.drawn + 1, rest));
      }
    }
    if (events) {
      events(round_ended{stage, round + 1, undecided, dropped_now, decided_now, capped_now, best,
                         settings.screening || uppers.size() > best ? std::optional<double>(threshold) : std::nullopt,
                         settings.precision});
    }
  }
  for (const estimate_entry& entry : entries) {
    if (entry.dropped) ++summary.dropped;
    if (entry.capped) ++summary.capped;
  }
  return summary;
}

}  // namespace symdyn::search
