// Line and value scanning shared by the readers: lines from a stream read in
// large blocks, and values read from a line as stream extraction reads them.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "symbolic/bin_index.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// The block the line loop reads into: 1 MB, made once per thread and reused
// by every read on that thread (a fresh block per call cost more than a small
// read itself). A read started from within another's line callback gets a
// block of its own.
class line_block {
 public:
  static constexpr std::size_t size = std::size_t{1} << 20;
  line_block() {
    shared& s = mine();
    if (!s.busy) {
      if (!s.data) s.data.reset(new char[size]);  // left uninitialized: reads fill it
      s.busy = true;
      data_ = s.data.get();
    } else {
      own_.reset(new char[size]);
      data_ = own_.get();
    }
  }
  ~line_block() {
    if (!own_) mine().busy = false;
  }
  line_block(const line_block&) = delete;
  line_block& operator=(const line_block&) = delete;
  char* data() const { return data_; }

 private:
  struct shared {
    std::unique_ptr<char[]> data;
    bool busy = false;
  };
  static shared& mine() {
    thread_local shared s;
    return s;
  }
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};

// Calls on_line(view) for every line of `in` (lines end at "\n"; a last line
// without one counts when it is not empty) until on_line returns false.
template <typename F>
void for_each_line(std::istream& in, F&& on_line) {
  const line_block block;
  std::string carry;  // the start of a line that runs past the block
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(line_block::size));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    const char* p = block.data();
    const char* const end = p + n;
    for (;;) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) {
        carry.append(p, end);
        break;
      }
      bool more;
      if (carry.empty()) {
        more = on_line(std::string_view(p, static_cast<std::size_t>(nl - p)));
      } else {
        carry.append(p, nl);
        more = on_line(std::string_view(carry));
        carry.clear();
      }
      if (!more) return;
      p = nl + 1;
    }
  }
  if (!carry.empty()) on_line(std::string_view(carry));
}

// The blanks of stream extraction: ' ', '\t', '\n', '\v', '\f', '\r'.
inline bool is_blank(char c) {
  constexpr std::uint64_t blanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\v') | (1ull << '\f') |
                                   (1ull << '\r');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((blanks >> u) & 1u) != 0;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

#if defined(__SSE2__)
// Bit i tells whether byte i of the 16 bytes at p is a decimal digit.
inline unsigned digit_bits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
}

// Bit i tells whether byte i of the 16 bytes at p is a blank.
inline unsigned blank_bits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // '\t'..'\r' become 0..4
  const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))));
}
#endif

// A read position in one line.
class line_cursor {
 public:
  explicit line_cursor(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // Skips blanks; true when nothing but blanks was left.
  bool at_end() {
    while (p_ != end_ && is_blank(*p_)) ++p_;
    return p_ == end_;
  }

  // The next blank-separated token; empty at the end of the line.
  std::string_view token() {
    at_end();
    const char* start = p_;
    while (p_ != end_ && !is_blank(*p_)) ++p_;
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  // Reads eight one-digit values, each followed by one separator, when the
  // next 16 characters (after blanks) have exactly that shape; otherwise
  // reads nothing and returns false. The separators are blanks (`spaced`) or
  // characters that are neither blanks nor digits. The values are those
  // natural(), token() or natural() with skip_separator() read one by one.
  bool eight_digits(symbol* out, bool spaced) {
#if defined(__SSE2__)
    if (at_end() || end_ - p_ < 16) return false;
    const unsigned blanks = blank_bits(p_) & 0xAAAAu;
    if (digit_bits(p_) != 0x5555u || blanks != (spaced ? 0xAAAAu : 0u)) return false;
    // Even bytes hold the digits: keep the low byte of each 16-bit lane and
    // widen the lanes to 32 bits.
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p_)), _mm_set1_epi8('0'));
    const __m128i d = _mm_and_si128(v, _mm_set1_epi16(0xFF));
    static_assert(sizeof(symbol) == 4, "symbols are stored as 32-bit values");
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(d, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(d, _mm_setzero_si128()));
    p_ += 16;
    return true;
#else
    (void)out;
    (void)spaced;
    return false;
#endif
  }

  // Skips blanks and one character after them (a separator).
  void skip_separator() {
    if (!at_end()) ++p_;
  }

  // Reads an unsigned decimal integer as stream extraction does: blanks
  // skipped, an optional '+', digits, a value that fits in 32 bits. On
  // failure returns false (a sign '-' fails too).
  bool natural(std::uint32_t& value) {
    if (at_end()) return false;
    const char* q = p_;
    if (*q == '+') ++q;
    if (q == end_ || !is_digit(*q)) return false;
    std::uint64_t v = 0;
    for (; q != end_ && is_digit(*q); ++q) {
      v = v * 10 + static_cast<std::uint64_t>(*q - '0');
      if (v > UINT32_MAX) return false;
    }
    value = static_cast<std::uint32_t>(v);
    p_ = q;
    return true;
  }

  // Reads a real number as stream extraction does: blanks skipped, an
  // optional sign, decimal digits with an optional point and exponent; no
  // "inf", "nan" or out-of-range values. The result is the correctly rounded
  // value, as std::from_chars gives it.
  bool real(double& value) {
    if (at_end()) return false;
    const char* q = p_;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (q == end_ || !(is_digit(*q) || *q == '.')) return false;
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr std::uint64_t scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
#if defined(__SSE2__)
    // The common short decimal (1 to 7 digits, a point, at most 8 digits)
    // seen in one 16-character window; the same value as the path below.
    if (end_ - q >= 16) {
      const unsigned digits = digit_bits(q);
      const auto whole = static_cast<unsigned>(__builtin_ctz(~digits));
      if (whole - 1 < 7 && q[whole] == '.') {
        const auto fraction = static_cast<unsigned>(__builtin_ctz(~(digits >> (whole + 1))));
        const unsigned stop = whole + 1 + fraction;
        if (fraction <= 8 && stop < 16 && q[stop] != '.' && q[stop] != 'e' && q[stop] != 'E') {
          std::uint64_t m = 0;
          for (unsigned i = 0; i < whole; ++i) m = m * 10 + static_cast<std::uint64_t>(q[i] - '0');
          m = m * scale[fraction] + (fraction == 0 ? 0 : digits_value(q + whole + 1, fraction));
          const double v = static_cast<double>(m) / powers[fraction];
          value = negative ? -v : v;
          p_ = q + stop;
          return true;
        }
      }
    }
#endif
    // Fast path: at most 15 significant digits, a point, no exponent. The
    // digits form an integer below 2^53 and 10^k (k <= 15) is exact, so one
    // division rounds correctly.
    const char* r = q + digit_run(q);
    const char* const point = r;
    const char* fraction_start = point;
    std::size_t fraction = 0;
    if (r != end_ && *r == '.') {
      fraction_start = r + 1;
      fraction = digit_run(fraction_start);
      r = fraction_start + fraction;
    }
    const std::size_t whole = static_cast<std::size_t>(point - q);
    if (whole + fraction - 1 < 15 && (r == end_ || !(*r == '.' || *r == 'e' || *r == 'E'))) {
      std::uint64_t m = digits_value(q, whole);
      if (fraction <= 8) {
        m = m * scale[fraction] + digits_value(fraction_start, fraction);
      } else {
        for (const char* d = fraction_start; d != r; ++d) m = m * 10 + static_cast<std::uint64_t>(*d - '0');
      }
      const double v = static_cast<double>(m) / powers[fraction];
      value = negative ? -v : v;
      p_ = r;
      return true;
    }
    const char* from = negative ? q - 1 : q;  // from_chars takes '-' but no '+'
    const auto [stop, ec] = std::from_chars(from, end_, value, std::chars_format::general);
    if (ec != std::errc()) return false;
    p_ = stop;
    return true;
  }

 private:
  // The number of digits from p on (at most up to the end of the line).
  std::size_t digit_run(const char* p) const {
#if defined(__SSE2__)
    if (end_ - p >= 16) {
      const unsigned stops = ~digit_bits(p);  // bit 16 set: at most 16 counted
      return static_cast<std::size_t>(__builtin_ctz(stops));
    }
#endif
    const char* q = p;
    while (q != end_ && is_digit(*q)) ++q;
    return static_cast<std::size_t>(q - p);
  }

  // The value of the n digits at p.
  std::uint64_t digits_value(const char* p, std::size_t n) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n - 1 < 8 && end_ - p >= 8) {
      // Eight characters as one little-endian word; the n digits are moved
      // to its top as digit values (the rest become 0), paired, and the pairs
      // combined in two multiplications.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const unsigned shift = static_cast<unsigned>(8 * (8 - n));
      w = (w << shift) - (0x3030303030303030ull << shift);
      w = w * 10 + (w >> 8);
      w = (((w & 0x000000FF000000FFull) * 0x000F424000000064ull) +
           (((w >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
      return w & 0xFFFFFFFFull;
    }
#endif
    std::uint64_t m = 0;
    for (const char* d = p; d != p + n; ++d) m = m * 10 + static_cast<std::uint64_t>(*d - '0');
    return m;
  }

  const char* p_;
  const char* end_;
};

// Hands over the symbols of `row` and leaves it empty with room for as many
// again, so the next line of a similar length is read without regrowing. The
// buffer itself is handed over unless it has much spare room (then its
// symbols are copied at their size).
inline std::vector<symbol> take_row(std::vector<symbol>& row) {
  const std::size_t n = row.size();
  std::vector<symbol> out;
  if (row.capacity() - n <= n / 8 + 16) {
    out = std::move(row);
    row = std::vector<symbol>();
    row.reserve(n);
  } else {
    out.assign(row.begin(), row.end());
    row.clear();
  }
  return out;
}

// bin_index(x, cuts) for the finite or infinite x the readers produce, with
// the search chosen once per cut list: when the cuts are ascending (ties
// allowed, no NaN) the bin index is the number of cuts <= x, counted without
// branches for a few cuts and by binary search for many; other lists are
// scanned as bin_index scans them.
class cut_finder {
 public:
  explicit cut_finder(const std::vector<double>& cuts) : cuts_(&cuts) {
    ascending_ = std::all_of(cuts.begin(), cuts.end(), [](double c) { return c == c; }) &&
                 std::is_sorted(cuts.begin(), cuts.end());
    // A few cuts are compared all at once; the NaN padding is never <= x.
    std::fill(few_.begin(), few_.end(), std::numeric_limits<double>::quiet_NaN());
    if (cuts.size() <= few_.size()) std::copy(cuts.begin(), cuts.end(), few_.begin());
  }

  symbol operator()(double x) const {
    const std::vector<double>& c = *cuts_;
    if (!ascending_ || x != x) return bin_index(x, c);
    if (c.size() <= 4) return count_at_most<4>(x);
    if (c.size() <= few_.size()) return count_at_most<8>(x);
    return static_cast<std::uint32_t>(std::upper_bound(c.begin(), c.end(), x) - c.begin());
  }

 private:
  template <std::size_t N>
  std::uint32_t count_at_most(double x) const {
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < N; ++j) n += static_cast<std::uint32_t>(few_[j] <= x);
    return n;
  }

  const std::vector<double>* cuts_;
  bool ascending_ = false;
  std::array<double, 8> few_{};
};

// strtol in base 10 on one token: an optional sign and the leading digits,
// saturated to the range of long; 0 when the token does not begin with a number.
inline long token_to_long(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  unsigned long long v = 0;
  constexpr unsigned long long cap = static_cast<unsigned long long>(LONG_MAX) + 1;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9' && v < cap; ++i) {
    v = v > cap / 10 ? cap : std::min(cap, v * 10 + static_cast<unsigned long long>(token[i] - '0'));
  }
  if (negative) return v >= cap ? LONG_MIN : -static_cast<long>(v);
  return v >= cap ? LONG_MAX : static_cast<long>(v);
}

}  // namespace symdyn
