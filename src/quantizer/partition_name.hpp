// A candidate name's text: "%f" numbers, the preparation prefix and the cuts,
// written and read by one grammar (partition_recipe::parse and name() are
// defined with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace symdyn {

// "%f" at whatever length the value needs: 7e300 has 301 digits before the
// point, and a fixed buffer would cut them short.
std::string fixed_text(double x);

// The most differencing passes a name may ask for. The search writes 0 or 1;
// each pass is a pass over every value, so a name must not ask for billions.
constexpr std::uint32_t max_differencing_passes = 64;

// "R[lower upper]" when a band is removed, then "D<passes>N<0|1>", as the
// search names a combination of preparations.
std::string recipe_prefix(const std::optional<std::pair<double, double>>& band, std::uint32_t passes,
                          bool normalized);

// prefix + "[" + the cuts in "%f" form separated by single spaces + "]".
std::string recipe_name(const std::string& prefix, const std::vector<double>& cuts);

// A text refused as a candidate name: what was expected, at which byte.
class recipe_parse_error : public std::invalid_argument {
 public:
  recipe_parse_error(const std::string& text, std::size_t offset, const std::string& expected);
  std::size_t offset;
};

}  // namespace symdyn
