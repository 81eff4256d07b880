// Scaling a row of probabilities to sum exactly 1.
#pragma once

#include <cstddef>
#include <vector>

// Scales row[0..n) to sum 1 when its sum is positive and returns that sum (a
// row that sums to 0 or less is left as it is). mk_stochastic's rows, and the
// tables an inference builds from them, sum to 1 only within single-precision
// rounding: whatever needs a proper distribution takes them through this.
double scale_to_sum_one(double* row, std::size_t n);
inline double scale_to_sum_one(std::vector<double>& row) { return scale_to_sum_one(row.data(), row.size()); }
