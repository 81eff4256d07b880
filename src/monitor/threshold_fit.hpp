// The threshold of a monitor from held-out nominal window scores: the
// empirical quantile where the scores reach the asked rate, a generalized
// Pareto tail fitted over the largest scores where they do not, and how sure
// either is of the rate it promises.
#pragma once

#include <cstddef>
#include <vector>

namespace symdyn {

// A generalized Pareto tail over the scores above `start`: the chance that a
// nominal window scores above t > start is
//   share * (1 + shape (t - start) / scale)^(-1 / shape)   (exp(-(t - start) / scale) at shape 0),
// `share` the fraction of the held-out scores above `start`.
struct score_tail {
  double start = 0;
  double scale = 0;
  double shape = 0;
  double share = 0;
  std::size_t exceedances = 0;  // 0: no tail fitted
};

struct threshold_fit {
  double threshold = 0;
  double asked_rate = 0;
  std::size_t windows = 0;  // held-out scores
  std::size_t alarms = 0;   // held-out scores above the threshold
  score_tail tail;          // exceedances 0 when the threshold is the empirical quantile
  // The 90 % interval of the rate the threshold gives on fresh nominal
  // windows: a bootstrap of the held-out scores refitted each time for a
  // fitted tail, the binomial (Wilson) interval of alarms / windows for an
  // empirical quantile. The windows count as independent.
  double rate_low = 0;
  double rate_high = 1;
  // True when that interval lies within [asked / 2, 2 * asked]: the data
  // support the promised rate to within a factor of 2.
  bool certified = false;
};

// The held-out scores needed before the threshold is an empirical quantile:
// at least this many of them lie above it at the asked rate.
constexpr double empirical_tail_windows = 10;
// The fewest exceedances a tail is fitted to; with fewer held-out windows
// the threshold is the largest held-out score and is never certified.
constexpr std::size_t min_tail_exceedances = 20;

// The threshold for `rate` false alarms per window (an alarm is a score
// above it). With N * rate >= empirical_tail_windows, the smallest score t
// with at most floor(rate * N) scores above it; otherwise the generalized
// Pareto tail (probability-weighted moments, shape held to [0, 0.5])
// over the largest max(min_tail_exceedances, N / 10) scores, solved for
// `rate`. Needs at least one score; deterministic (a fixed bootstrap seed).
threshold_fit fit_threshold(std::vector<double> scores, double rate);

// The tail's chance that a nominal window scores above t (t above the
// tail's start).
double tail_rate(const score_tail& tail, double t);

}  // namespace symdyn
