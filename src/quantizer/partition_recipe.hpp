// One found partition as a recipe that carries it to new series: the band of
// values removed, the differencing passes, the normalization and the cut
// values, with the candidate name the search writes for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quantizer/partition_name.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// What became of one series under a recipe.
enum class series_status {
  ok,
  empty,             // nothing left after the band removal and the differencing
  not_normalizable,  // normalized, but fewer than two values or all values equal
};

// "ok", "empty", "not normalizable".
const char* to_string(series_status status);

// The symbols of one series and what became of it.
struct applied_series {
  std::vector<symbol> symbols;
  series_status status = series_status::ok;
};

// One candidate's recipe. Applying it repeats the search's combination loop on
// each series (band removal, differencing, normalization, with the same
// functions and so the same arithmetic) and then the search's bin rule.
struct partition_recipe {
  std::optional<std::pair<double, double>> band;  // the removed values [lower, upper)
  std::uint32_t passes = 0;                       // differencing passes
  bool normalized = false;                        // each series centred and scaled on its own
  std::vector<double> cuts;                       // ascending (equal neighbours allowed)

  // Reads a candidate name as the search writes it:
  //   [R[<lower> <upper>]]D<passes>N<0|1>[<cut> <cut> ...]
  // at most max_differencing_passes passes, every number in "%f" form (an optional '-', digits without a leading zero
  // unless the part is 0, '.', six digits), at least one cut, cuts ascending,
  // lower not above upper. A number must be one "%f" prints for some double,
  // so the name reads back byte for byte. Throws recipe_parse_error with the
  // offset where the text stops being a name.
  static partition_recipe parse(const std::string& text);

  // The candidate name, as the search writes it.
  std::string name() const;

  std::size_t alphabet_size() const { return cuts.size() + 1; }

  // Prepares `series` in place as the search's combination loop does and says
  // what became of it. An empty result is `empty`; a normalized series that
  // cannot be scaled becomes all zeros (the search's handling) and is
  // `not_normalizable`.
  series_status prepare(std::vector<double>& series) const;

  // The same on `n` values left as they are: the prepared copy, its status in
  // `status`.
  std::vector<double> prepared(const double* values, std::size_t n, series_status& status) const;

  // The search's bin rule on `n` values: the number of cuts each value
  // reaches, a value equal to a cut taking the symbol above it, a value that
  // is not a number symbol 0.
  template <typename Out>
  void bin(const double* values, std::size_t n, Out* out) const;

  // Prepares a copy of `series` and bins it. An empty series gives no
  // symbols; a series that could not be normalized gives the symbol of 0.0
  // for each of its values, as in the search.
  applied_series apply(const std::vector<double>& series) const;
  std::vector<applied_series> apply(const std::vector<std::vector<double>>& data) const;

  // Whether applying needs no preparation, so the values can be binned as given.
  bool plain() const { return !band && passes == 0 && !normalized; }
};

// Every series prepared as `r` says (its band, passes and normalization; the
// cuts play no part), each on its own as the search's combination loop
// prepares them.
std::vector<std::vector<double>> prepared_series(const std::vector<std::vector<double>>& series,
                                                 const partition_recipe& r);

namespace recipe_detail {

template <std::size_t M, typename Out>
void bin_fixed(const double* x, std::size_t n, const double* c, Out* out) {
  for (std::size_t i = 0; i < n; ++i) {
    // Counting the cuts a value reaches equals the position of the first
    // larger cut in an ascending list, and a NaN reaches none.
    unsigned s = 0;
    for (std::size_t j = 0; j < M; ++j) s += x[i] >= c[j] ? 1U : 0U;
    out[i] = static_cast<Out>(static_cast<std::uint32_t>(s));
  }
}

}  // namespace recipe_detail

template <typename Out>
void partition_recipe::bin(const double* x, std::size_t n, Out* out) const {
  const double* c = cuts.data();
  switch (cuts.size()) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Out>(std::uint32_t{0});
      return;
    case 1: return recipe_detail::bin_fixed<1>(x, n, c, out);
    case 2: return recipe_detail::bin_fixed<2>(x, n, c, out);
    case 3: return recipe_detail::bin_fixed<3>(x, n, c, out);
    case 4: return recipe_detail::bin_fixed<4>(x, n, c, out);
    default: break;
  }
  const std::size_t m = cuts.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Binary search for the first cut above the value.
    std::size_t lo = 0, hi = m;
    if (!(x[i] >= c[0])) {
      hi = 0;
    } else {
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (x[i] >= c[mid]) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    out[i] = static_cast<Out>(static_cast<std::uint32_t>(hi));
  }
}

}  // namespace symdyn
