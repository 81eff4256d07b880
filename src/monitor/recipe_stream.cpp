// The recipe's preparation and bin rule as a stream.
#include "monitor/recipe_stream.hpp"

namespace symdyn {

recipe_stream::recipe_stream(const partition_recipe& recipe, double mean, double deviation)
    : recipe_(recipe), mean_(mean), deviation_(deviation), last_(recipe.passes, 0.0) {}

void recipe_stream::reset() {
  primed_ = 0;
  values_read_ = 0;
}

void recipe_stream::push(const double* values, std::size_t n, std::vector<symbol>& symbols,
                         std::vector<std::uint64_t>& ends) {
  work_.clear();
  const std::size_t first_symbol = symbols.size();
  const std::uint32_t passes = recipe_.passes;
  for (std::size_t i = 0; i < n; ++i) {
    double x = values[i];
    ++values_read_;
    // The band removal keeps a value outside [lower, upper), as remove_freq_val does.
    if (recipe_.band && recipe_.band->first <= x && x < recipe_.band->second) continue;
    // Pass p turns its inputs x(i), x(i+1) into x(i+1) - x(i), as detrend_inplace does.
    std::uint32_t p = 0;
    for (; p < passes; ++p) {
      if (p == primed_) {
        last_[p] = x;
        ++primed_;
        break;
      }
      const double d = x - last_[p];
      last_[p] = x;
      x = d;
    }
    if (p < passes) continue;
    work_.push_back(x);
    ends.push_back(values_read_);
  }
  if (recipe_.normalized) {
    // The arithmetic of normalize_inplace with the fixed constants.
    for (double& x : work_) x = (x - mean_) / deviation_;
  }
  symbols.resize(first_symbol + work_.size());
  recipe_.bin(work_.data(), work_.size(), symbols.data() + first_symbol);
}

}  // namespace symdyn
