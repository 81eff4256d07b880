// The innermost step of partition scoring, Z = (!X) + Y followed by
// Z.get_norm_new(depth), computed on reusable buffers.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// One thread's scoring step for a fixed alphabet and depth. It draws exactly
// the numbers Symbolic_string_::inverse_stream(r) draws, in the same order,
// and forms the same inverse stream, agreement and norm, so its result equals
//   Z = X.inverse_stream(r) + Y; Z.get_norm_new(depth); Z.norm
// to the last bit. The speed comes from what it leaves out: no strings, no
// allocation once the buffers have grown, the symbols held as bytes, and the
// context counts of every level of the norm taken from one histogram of the
// longest windows (or, when that histogram would be large for a short Z,
// from one sort of Z's positions by their windows).
//
// It serves alphabets of 2 to 64 symbols with sequences whose symbols are all
// below the alphabet, and generators whose range holds at least one base-a
// digit; `usable` says whether a call qualifies, and the caller takes the
// plain string operations otherwise.
class scoring_step {
 public:
  scoring_step(std::uint32_t alphabet, unsigned depth);

  // Whether steps over `alphabet` at `depth`, drawing from generators like
  // `r`, can go through this class.
  static bool usable(std::uint32_t alphabet, unsigned depth, const gsl_rng* r);

  // The symbols of s as bytes; false (and `out` unspecified) when a symbol is
  // not below the alphabet.
  bool prepare(const std::vector<symbol>& s, std::vector<std::uint8_t>& out) const;

  // The norm of (inverse stream of x drawn from r) + y.
  double operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, gsl_rng* r);

  // The norm get_norm_new(depth) gives a string holding z[0..n) over the
  // alphabet (every symbol below it).
  double norm(const std::uint8_t* z, std::size_t n);

 private:
  std::size_t thin(const std::vector<std::uint8_t>& x, gsl_rng* r, std::uint8_t* kept);
  void level_sums_by_histogram(const std::uint8_t* z, std::size_t n, std::size_t levels);
  void level_sums_by_sorting(const std::uint8_t* z, std::size_t n, std::size_t levels);
  double context_deviation(const std::uint32_t* counts, std::uint32_t total) const;

  std::uint32_t a_;
  unsigned depth_;
  double U_;
  std::vector<std::uint8_t> copies_;  // a - 1 thinned copies, n bytes apart
  std::vector<std::uint8_t> z_;
  std::vector<std::uint64_t> power_;  // a^0 ... a^(depth + 1)
  std::vector<std::size_t> offset_;  // where each window length's counts start
  std::vector<std::uint32_t> histogram_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint8_t> lcp_;
  std::vector<std::uint32_t> counts_;
  std::vector<double> sums_;
};

}  // namespace symdyn
