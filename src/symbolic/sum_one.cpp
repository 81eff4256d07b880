// Scaling a row of probabilities to sum exactly 1.
#include "symbolic/sum_one.hpp"

double scale_to_sum_one(double* row, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += row[i];
  if (sum > 0.0)
    for (std::size_t i = 0; i < n; ++i) row[i] /= sum;
  return sum;
}
