// The innermost step of partition scoring, Z = (!X) + Y followed by
// Z.get_norm_new(depth), computed on reusable buffers.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// One thread's scoring step for a fixed alphabet and depth. It draws exactly
// the numbers Symbolic_string_::inverse_stream(r) draws, in the same order,
// and forms the same inverse stream, agreement and norm, so its result equals
//   Z = X.inverse_stream(r) + Y; Z.get_norm_new(depth); Z.norm
// to the last bit. The speed comes from what it leaves out: no strings, no
// allocation once the buffers have grown, the symbols held as bytes, the
// digits of each generator output split independently, and the context counts
// of the shallow levels of the norm taken from one histogram of their longest
// windows, those of the deep levels from one sort of Z's positions by window.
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
  // The same with the draws from a standard Mersenne Twister, which yields the
  // very outputs of GSL's default generator (mt19937) under the same seed
  // (GSL seeds 0 as 4357), without a call through GSL per output.
  double operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, std::mt19937& r);

  // The same step with the thinning drawn as keep masks from 64-bit outputs:
  // every position of every copy is kept with probability exactly 1/a,
  // independently of the others. That is the law of the thinning itself (x[p]
  // is kept when it equals a uniform digit, which happens with probability
  // 1/a whatever x[p] is), so the norm has the same distribution as above,
  // from other draws: about 8 outputs decide 64 positions, where the digits
  // take one output per 13 to 32 positions and a division per position.
  double operator()(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, std::mt19937_64& r);

  // 64 keep decisions, each bit set with probability exactly 1/a and
  // independently: bit k compares a uniform number U_k in [0, 1), read bit by
  // bit from successive outputs, with the binary expansion of 1/a, and is set
  // when U_k < 1/a. The loop ends once every bit is decided (after about
  // log2(64) + 2 outputs), or at once when the expansion ends (a a power of 2).
  static std::uint64_t keep_word(std::uint32_t a, std::mt19937_64& r);

  // The norm get_norm_new(depth) gives a string holding z[0..n) over the
  // alphabet (every symbol below it).
  double norm(const std::uint8_t* z, std::size_t n);

 private:
  // The a - 1 copies made in turn by thin(kept), which returns how many it
  // kept, then combine.
  template <typename Thin>
  double step(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y, Thin thin);
  template <typename Source>
  std::size_t thin(const std::vector<std::uint8_t>& x, Source& r, std::uint8_t* kept);
  std::size_t thin_by_masks(const std::vector<std::uint8_t>& x, std::mt19937_64& r, std::uint8_t* kept) const;
  // Inverse stream of the a - 1 copies (the shortest holds `shortest`
  // symbols), agreement with y and the norm.
  double combine(std::size_t n, std::size_t shortest, const std::vector<std::uint8_t>& y);
  template <std::uint32_t A>
  void level_sums_by_histogram(const std::uint8_t* z, std::size_t n, std::size_t levels);
  void sort_keys(std::size_t n, unsigned window_bits);
  void level_sums_by_sorting(const std::uint8_t* z, std::size_t n, std::size_t levels, std::size_t first);
  double term(std::uint32_t count, std::uint32_t total) const;
  void fill_small_deviations();
  template <std::uint32_t A>
  double context_deviation(const std::uint32_t* counts, std::uint32_t total) const;

  static constexpr std::uint32_t table_totals = 64;  // totals below this read terms_
  static constexpr std::uint32_t small_counts = 16;  // counts below this read small_deviation_

  std::uint32_t a_;
  unsigned depth_;
  double U_;
  std::vector<std::uint8_t> copies_;  // a - 1 thinned copies, n bytes apart
  std::vector<std::uint8_t> z_;
  std::vector<std::uint64_t> power_;  // a^0 ... a^(depth + 1)
  std::vector<std::size_t> offset_;  // where each window length's counts start
  std::vector<std::uint32_t> histogram_;
  std::vector<std::uint64_t> keys_, sorted_;
  std::vector<std::uint8_t> lcp_;
  std::vector<std::uint32_t> counts_;
  std::vector<double> sums_;
  std::vector<double> terms_;  // terms_[k * table_totals + c] = term(c, k)
  std::vector<double> small_deviation_;
};

}  // namespace symdyn
