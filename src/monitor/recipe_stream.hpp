// A partition recipe applied to values as they arrive: the band removal, the
// differencing passes and the bin rule carry their state from one chunk to
// the next, and the normalization uses constants fixed beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quantizer/partition_recipe.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

class recipe_stream {
 public:
  // `mean` and `deviation` scale every value after the differencing when the
  // recipe is normalized (deviation > 0); they are ignored otherwise.
  recipe_stream(const partition_recipe& recipe, double mean, double deviation);

  // Reads `n` values; appends the symbol of each value that is not removed
  // and has passed every differencing pass to `symbols`, and to `ends` the
  // number of values read up to and including the value that completed it.
  // Any split of a series into chunks gives the symbols of one call.
  void push(const double* values, std::size_t n, std::vector<symbol>& symbols, std::vector<std::uint64_t>& ends);

  // Forgets the values read: the next value starts a new series.
  void reset();

  std::uint64_t values_read() const { return values_read_; }
  // The prepared value (normalized for a normalized recipe) of each symbol
  // the last push appended, in order.
  const std::vector<double>& prepared() const { return work_; }

 private:
  partition_recipe recipe_;
  double mean_;
  double deviation_;
  std::vector<double> last_;  // the last input of each differencing pass
  std::uint32_t primed_ = 0;  // passes that hold a last input
  std::uint64_t values_read_ = 0;
  std::vector<double> work_;
};

}  // namespace symdyn
