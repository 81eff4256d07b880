// Differencing and normalization of series.
#include "prep/transform.hpp"

#include <algorithm>
#include <cmath>

// Turns series into differences or standard scores. The in-place forms do the work, and each wider
// one hands its series down to a narrower one; detrend and normalize run them on a copy. A pass
// can overwrite from the front because slot i is not read again once written: 1, 4, 9 becomes 3,
// 5.
void detrend_inplace(std::vector<double>& series) {
  if (series.empty()) return;
  for (std::size_t i = 0; i + 1 < series.size(); ++i) series[i] = series[i + 1] - series[i];
  series.pop_back();
}

void detrend_inplace(std::vector<double>& series, std::uint32_t passes) {
  // Each pass drops one value, so the loop stops early when passes exceed the length: three values
  // are gone after three passes.
  for (std::uint32_t p = 0; p < passes && !series.empty(); ++p) detrend_inplace(series);
}

void detrend_inplace(std::vector<std::vector<double>>& data, std::uint32_t passes) {
  for (auto& series : data) detrend_inplace(series, passes);
}

std::vector<double> detrend(const std::vector<double>& series, std::uint32_t passes) {
  std::vector<double> copy = series;
  detrend_inplace(copy, passes);
  return copy;
}

std::vector<std::vector<double>> detrend(const std::vector<std::vector<double>>& data, std::uint32_t passes) {
  std::vector<std::vector<double>> copy = data;
  detrend_inplace(copy, passes);
  return copy;
}

bool normalize_inplace(std::vector<double>& series) {
  const std::size_t n = series.size();
  if (n == 0) return false;
  double sum = 0;
  for (double x : series) sum += x;
  const double mean = sum / static_cast<double>(n);
  // Two passes: the one-pass sum of squares minus n * mean^2 can fall below
  // zero by rounding and turn the deviation into NaN.
  double squares = 0;
  for (double x : series) squares += (x - mean) * (x - mean);
  // The iterators can be dereferenced below because the empty series has already returned.
  const auto [lo, hi] = std::minmax_element(series.begin(), series.end());
  const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
  // Equal values are caught by comparing them directly, since a rounded mean can leave them a tiny
  // positive deviation. An infinite or NaN value makes the deviation NaN, which isfinite refuses.
  const bool scalable = *lo != *hi && std::isfinite(deviation) && deviation > 0;
  if (!scalable) {
    std::fill(series.begin(), series.end(), 0.0);
    return false;
  }
  for (double& x : series) x = (x - mean) / deviation;
  return true;
}

void normalize_inplace(std::vector<std::vector<double>>& data) {
  // The result is dropped: a series that cannot be scaled stays in the dataset as zeros.
  for (auto& series : data) normalize_inplace(series);
}

std::vector<double> normalize(std::vector<double> series) {
  normalize_inplace(series);
  return series;
}

std::vector<std::vector<double>> normalize(const std::vector<std::vector<double>>& data) {
  std::vector<std::vector<double>> copy = data;
  normalize_inplace(copy);
  return copy;
}
