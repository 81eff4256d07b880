// Frequent-value range detection on a coarse histogram and removal of its runs.
#include "prep/frequent.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace {

// Histograms with more bins than this are not built; the resolution is then
// too fine for a coarse histogram to mean anything.
constexpr double max_bins = 1 << 24;

void print_range(const freq_val_range& range, double concentration, std::ostream& out) {
  out << "lower = " << range.lower << "\n";
  out << "upper = " << range.upper << "\n";
  out << "concentration = " << concentration << "\n";
}

freq_val_range detect(const std::vector<double>& values, double resolution, double threshold, std::ostream& out) {
  freq_val_range range;
  const double f = 10.0 / resolution;
  if (values.empty() || !(resolution > 0) || !(f < max_bins)) return range;
  const auto bins = static_cast<std::uint32_t>(f) + 1;
  const double n = static_cast<double>(values.size());

  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const double min = *lo_it;
  const double max = *hi_it;
  if (min == max) {
    // One value holds everything; the half-open range must still contain it.
    if (1.0 >= threshold) {
      range = {true, min, std::nextafter(min, std::numeric_limits<double>::infinity())};
      print_range(range, 1.0, out);
    }
    return range;
  }

  // Values near both ends of the double range have a span beyond the largest
  // double; the bins are then laid over the halved values (halving is exact
  // and keeps every position) and the range is doubled back.
  const double scale = std::isfinite(max - min) ? 1.0 : 0.5;
  const double origin = min * scale;
  const double width = (max * scale - origin) / bins;
  // A span too small to divide into bins holds no band worth removing.
  if (!(width > 0) || !std::isfinite(width)) return range;
  std::vector<std::uint32_t> counts(bins, 0);
  for (double x : values) {
    const double position = std::fabs(x * scale - origin) / width;
    // The largest value lands on index `bins`; rounding may put it a little
    // further. Both belong to the top bin.
    const std::uint32_t bin = position < bins ? static_cast<std::uint32_t>(position) : bins - 1;
    ++counts[bin];
  }

  // Most populated first; equal counts keep the lower bin index first.
  std::vector<std::uint32_t> order(bins);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });

  std::uint32_t low = order[0];
  std::uint32_t high = order[0];
  double total = counts[order[0]];
  double concentration = total / n;
  bool found = concentration >= threshold;
  for (std::uint32_t taken = 1; !found && taken < 9 && taken < bins; ++taken) {
    const std::uint32_t v = order[taken];
    if (v >= low + 10 || high >= v + 10) break;
    low = std::min(low, v);
    high = std::max(high, v);
    total += counts[v];
    concentration = total / n;
    found = concentration >= threshold;
  }
  if (!found) return range;

  const double top = std::numeric_limits<double>::max();
  range = {true, std::max(-top, (low * width + origin) / scale), std::min(top, ((high + 1) * width + origin) / scale)};
  print_range(range, concentration, out);
  return range;
}

std::vector<double> finite_values(const std::vector<double>& series) {
  std::vector<double> values;
  values.reserve(series.size());
  for (double x : series) {
    if (std::isfinite(x)) values.push_back(x);
  }
  return values;
}

}  // namespace

freq_val_range get_freq_val_range(const std::vector<double>& series, double resolution, double threshold,
                                  std::ostream& out) {
  return detect(finite_values(series), resolution, threshold, out);
}

freq_val_range get_freq_val_range(const std::vector<std::vector<double>>& data, double resolution, double threshold,
                                  std::ostream& out) {
  std::vector<double> values;
  for (const auto& series : data) {
    for (double x : series) {
      if (std::isfinite(x)) values.push_back(x);
    }
  }
  return detect(values, resolution, threshold, out);
}

std::vector<double> remove_freq_val(const std::vector<double>& series, std::pair<double, double> range,
                                    double min_run_fraction) {
  const auto [lower, upper] = range;
  const double min_run = min_run_fraction * static_cast<double>(series.size());
  std::vector<double> kept;
  kept.reserve(series.size());
  std::size_t i = 0;
  while (i < series.size()) {
    if (!(lower <= series[i] && series[i] < upper)) {
      kept.push_back(series[i++]);
      continue;
    }
    const std::size_t start = i;
    while (i < series.size() && lower <= series[i] && series[i] < upper) ++i;
    if (static_cast<double>(i - start) < min_run) kept.insert(kept.end(), series.begin() + start, series.begin() + i);
  }
  return kept;
}

std::vector<std::vector<double>> remove_freq_val(std::vector<std::vector<double>> data, std::pair<double, double> range,
                                                 double min_run_fraction) {
  for (auto& series : data) series = remove_freq_val(series, range, min_run_fraction);
  return data;
}

freq_val_range prune_inplace(std::vector<std::vector<double>>& data, double resolution, double threshold,
                             double min_run_fraction, std::ostream& out) {
  const freq_val_range range = get_freq_val_range(data, resolution, threshold, out);
  if (range.found) data = remove_freq_val(std::move(data), {range.lower, range.upper}, min_run_fraction);
  return range;
}

freq_val_range prune_inplace(std::vector<double>& series, double resolution, double threshold, double min_run_fraction,
                             std::ostream& out) {
  const freq_val_range range = get_freq_val_range(series, resolution, threshold, out);
  if (range.found) series = remove_freq_val(series, {range.lower, range.upper}, min_run_fraction);
  return range;
}
