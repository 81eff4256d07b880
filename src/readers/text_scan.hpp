// Line and value scanning shared by the readers: lines from a stream read in
// large blocks, and values read from a line as stream extraction reads them.
#pragma once

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace symdyn {

// Calls on_line(view) for every line of `in` (lines end at "\n"; a last line
// without one counts when it is not empty) until on_line returns false.
template <typename F>
void for_each_line(std::istream& in, F&& on_line) {
  std::vector<char> block(std::size_t{1} << 20);
  std::string carry;  // the start of a line that runs past the block
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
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

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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
    if (q == end_ || *q < '0' || *q > '9') return false;
    std::uint64_t v = 0;
    for (; q != end_ && *q >= '0' && *q <= '9'; ++q) {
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
    if (q == end_ || !((*q >= '0' && *q <= '9') || *q == '.')) return false;
    // Fast path: at most 15 significant digits, a point, no exponent. The
    // digits form an integer below 2^53 and 10^k (k <= 15) is exact, so one
    // division rounds correctly.
    const char* r = q;
    std::uint64_t m = 0;
    int digits = 0;
    int fraction = 0;
    for (; r != end_ && *r >= '0' && *r <= '9' && digits < 16; ++r, ++digits)
      m = m * 10 + static_cast<std::uint64_t>(*r - '0');
    if (r != end_ && *r == '.') {
      for (++r; r != end_ && *r >= '0' && *r <= '9' && digits < 16; ++r, ++digits, ++fraction) {
        m = m * 10 + static_cast<std::uint64_t>(*r - '0');
      }
    }
    if (digits > 0 && digits <= 15 &&
        (r == end_ || !((*r >= '0' && *r <= '9') || *r == '.' || *r == 'e' || *r == 'E'))) {
      static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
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
  const char* p_;
  const char* end_;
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
