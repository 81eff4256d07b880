// Empirical quantiles, generalized Pareto tails and their bootstrap.
#include "monitor/threshold_fit.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace symdyn {

namespace {

constexpr std::size_t bootstrap_draws = 200;
constexpr double max_shape = 0.5;
// The two-sided 90 % normal quantile, for the Wilson interval.
constexpr double z90 = 1.6448536269514722;

// The tail over the largest scores of `sorted` (descending); exceedances 0
// when too few scores lie above the start.
score_tail fit_tail(const std::vector<double>& sorted) {
  score_tail tail;
  const std::size_t n = sorted.size();
  std::size_t k = std::max(min_tail_exceedances, n / 10);
  if (k + 1 > n) return tail;
  tail.start = sorted[k];
  std::vector<double> y;
  for (std::size_t i = 0; i < k && sorted[i] > tail.start; ++i) y.push_back(sorted[i] - tail.start);
  if (y.size() < min_tail_exceedances) return tail;
  // Probability-weighted moments a0 = E[Y], a1 = E[Y (1 - F(Y))] on the
  // exceedances in ascending order.
  std::reverse(y.begin(), y.end());
  const double m = static_cast<double>(y.size());
  double a0 = 0, a1 = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    a0 += y[i];
    a1 += (1 - (static_cast<double>(i + 1) - 0.35) / m) * y[i];
  }
  a0 /= m;
  a1 /= m;
  const double d = a0 - 2 * a1;
  double shape = d > 0 ? 2 - a0 / d : max_shape;
  double scale = d > 0 ? 2 * a0 * a1 / d : 0;
  // A window score is a sum over many symbols, so its tail is at least as
  // heavy as an exponential one; a bounded tail (shape below 0) fitted to a
  // few dozen exceedances would put the threshold too low far out.
  if (!(shape <= max_shape && shape >= 0) || !(scale > 0)) {
    shape = std::clamp(std::isfinite(shape) ? shape : max_shape, 0.0, max_shape);
    scale = a0 * (1 - shape);  // the mean of the tail, a0, kept
  }
  tail.shape = shape;
  tail.scale = scale;
  tail.exceedances = y.size();
  tail.share = m / static_cast<double>(n);
  return tail;
}

double solve_tail(const score_tail& tail, double rate) {
  const double ratio = tail.share / rate;
  if (std::fabs(tail.shape) < 1e-9) return tail.start + tail.scale * std::log(ratio);
  return tail.start + tail.scale / tail.shape * (std::pow(ratio, tail.shape) - 1);
}

double share_above(const std::vector<double>& sorted, double t) {
  // Sorted descending: the scores above t come first.
  const auto above = std::lower_bound(sorted.begin(), sorted.end(), t, std::greater<double>()) - sorted.begin();
  return static_cast<double>(above) / static_cast<double>(sorted.size());
}

}  // namespace

double tail_rate(const score_tail& tail, double t) {
  const double x = (t - tail.start) / tail.scale;
  if (std::fabs(tail.shape) < 1e-9) return tail.share * std::exp(-x);
  const double base = 1 + tail.shape * x;
  if (base <= 0) return 0;
  return tail.share * std::pow(base, -1 / tail.shape);
}

threshold_fit fit_threshold(std::vector<double> scores, double rate) {
  threshold_fit fit;
  fit.asked_rate = rate;
  fit.windows = scores.size();
  std::sort(scores.begin(), scores.end(), std::greater<double>());
  const std::size_t n = scores.size();
  const double nd = static_cast<double>(n);
  auto count_above = [&](double t) {
    return static_cast<std::size_t>(std::count_if(scores.begin(), scores.end(), [t](double x) { return x > t; }));
  };
  if (nd * rate >= empirical_tail_windows) {
    std::size_t allowed = static_cast<std::size_t>(std::floor(rate * nd));
    if (allowed >= n) allowed = n - 1;
    fit.threshold = scores[allowed];
    fit.alarms = count_above(fit.threshold);
    // Wilson's interval for the share above the threshold.
    const double p = static_cast<double>(fit.alarms) / nd;
    const double z2 = z90 * z90;
    const double centre = (p + z2 / (2 * nd)) / (1 + z2 / nd);
    const double half = z90 * std::sqrt(p * (1 - p) / nd + z2 / (4 * nd * nd)) / (1 + z2 / nd);
    fit.rate_low = std::max(0.0, centre - half);
    fit.rate_high = std::min(1.0, centre + half);
  } else {
    fit.tail = fit_tail(scores);
    if (fit.tail.exceedances == 0) {
      // Too few held-out windows for a tail: the largest score, uncertified.
      fit.threshold = scores.front();
      fit.alarms = 0;
      fit.rate_low = 0;
      fit.rate_high = 1;
      fit.certified = false;
      return fit;
    }
    fit.threshold = std::max(solve_tail(fit.tail, rate), fit.tail.start);
    fit.alarms = count_above(fit.threshold);
    // The bootstrap: the rate the threshold gives under the tail refitted
    // to each resample of the held-out scores.
    std::mt19937_64 rng(0x9e3779b97f4a7c15ULL);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    std::vector<double> rates, draw(n);
    for (std::size_t b = 0; b < bootstrap_draws; ++b) {
      for (double& x : draw) x = scores[pick(rng)];
      std::sort(draw.begin(), draw.end(), std::greater<double>());
      const score_tail t = fit_tail(draw);
      rates.push_back(t.exceedances && fit.threshold > t.start ? tail_rate(t, fit.threshold)
                                                               : share_above(draw, fit.threshold));
    }
    std::sort(rates.begin(), rates.end());
    fit.rate_low = rates[bootstrap_draws / 20];
    fit.rate_high = rates[bootstrap_draws - 1 - bootstrap_draws / 20];
  }
  fit.certified = fit.rate_low >= rate / 2 && fit.rate_high <= 2 * rate;
  return fit;
}

}  // namespace symdyn
