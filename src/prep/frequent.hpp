// Detection of an over-frequent band of values with a coarse histogram, and
// removal of the values inside such a band.
#pragma once

#include <iostream>
#include <utility>
#include <vector>

// A frequent-value range: the half-open interval [lower, upper); both are 0
// when no range was found.
struct freq_val_range {
  bool found = false;
  double lower = 0;
  double upper = 0;
};

// Finds the band that holds at least the share `threshold` of the values
// within at most 9 of the 10 / `resolution` + 1 histogram bins, the bins taken
// most populated first (equal counts: lowest bin first) and all lying within
// 10 consecutive bins. A found range prints "lower = ", "upper = " and
// "concentration = " lines to `out`. Non-finite values are not counted. No
// values, or a resolution that gives no usable histogram, find nothing. When
// all values are equal, that one value holds everything: the range is
// [value, next double above value), found when the threshold is at most 1.
freq_val_range get_freq_val_range(const std::vector<double>& series, double resolution, double threshold,
                                  std::ostream& out = std::cout);

// The same over all values of all series, pooled in series order.
freq_val_range get_freq_val_range(const std::vector<std::vector<double>>& data, double resolution, double threshold,
                                  std::ostream& out = std::cout);

// The series without the values of every maximal run of values in
// [lower, upper) whose length is at least `min_run_fraction` times the
// series length; the other values keep their order.
std::vector<double> remove_freq_val(const std::vector<double>& series, std::pair<double, double> range,
                                    double min_run_fraction);

// Removal applied to every series on its own.
std::vector<std::vector<double>> remove_freq_val(std::vector<std::vector<double>> data, std::pair<double, double> range,
                                                 double min_run_fraction);

// Finds the range and, when one is found, removes it; returns the range.
freq_val_range prune_inplace(std::vector<std::vector<double>>& data, double resolution, double threshold,
                             double min_run_fraction, std::ostream& out = std::cout);
freq_val_range prune_inplace(std::vector<double>& series, double resolution, double threshold, double min_run_fraction,
                             std::ostream& out = std::cout);
