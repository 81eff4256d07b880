// One series line.
#include <cmath>

#include "fuzz_input.hpp"
#include "prep/dataset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bad;
  const auto values = parse_series_line(symdyn::fuzz::text(data, size), &bad);
  // Stream extraction never yields a NaN: "nan" is not a number to it.
  for (const double x : values) {
    if (std::isnan(x)) __builtin_trap();
  }
  return 0;
}
