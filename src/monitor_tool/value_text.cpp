// Parsing values line by line, with the place of a bad token.
#include "monitor_tool/value_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "monitor_tool/run.hpp"

namespace symdyn::monitor_tool {

namespace {

// The newline is left out because feed tests for it separately: a line end also moves the line
// count and the line start.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The common plain decimal ("-12.345678") read exactly: at most 15 digits
// make an integer m below 2^53 and at most 22 decimals a power 10^f, both
// exact doubles, so m / 10^f is the correctly rounded value, as from_chars
// gives it. False for anything else (exponents, more digits, nan, inf).
bool plain_decimal(const char* p, const char* end, double& x) {
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  bool point = false, any = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      m = m * 10 + static_cast<std::uint64_t>(c - '0');
      // Leading zeros do not count, since m is still 0: "0.00123" ends with m = 123, digits = 3
      // and decimals = 5, read as 123 / 1e5.
      if (m != 0) ++digits;
      if (point) ++decimals;
      any = true;
      // Tested after every digit, so m stops growing at the 16th significant digit, far below the
      // 64-bit limit, and decimals never passes 22, the last index of powers.
      if (digits > 15 || decimals > 22) return false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone "-" or "." holds no digit and is left to from_chars, which rejects it.
  if (!any) return false;
  x = static_cast<double>(m) / powers[decimals];
  // Negating after the division keeps the sign of zero: "-0" gives -0.0.
  if (negative) x = -x;
  return true;
}

}  // namespace

std::string quoted_bytes(const char* text, std::size_t n, std::size_t most) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "'";
  for (std::size_t i = 0; i < n && i < most; ++i) {
    // Unsigned, so that a byte above 0x7f gives nibbles 0 to 15 as indices into hex: 0xEF is shown
    // as \xef.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += n > most ? "'..." : "'";
  return out;
}

// The column counts bytes from 1: a token at offset 12 on a line that began at offset 10 is
// reported in column 3.
void value_text::refuse(std::uint64_t start, const std::string& what) const {
  throw input_error(name_ + ":" + std::to_string(line_) + ":" + std::to_string(start - line_start_ + 1) + ": " + what);
}

void value_text::token(const char* begin, const char* end, std::uint64_t start, std::vector<double>& out) {
  // The same bound whether the token came in one read or in several.
  if (static_cast<std::size_t>(end - begin) > max_token_bytes) {
    refuse(start, "a token of more than " + std::to_string(max_token_bytes) + " bytes (" +
                      quoted_bytes(begin, static_cast<std::size_t>(end - begin)) + ")");
  }
  // A UTF-8 byte-order mark opening the input is no part of the first token.
  if (start == 0 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
    begin += 3;
    start += 3;
    // The first line now begins after the mark, so a number right behind it is in column 1.
    line_start_ = 3;
    if (begin == end) return;
  }
  // A leading '+' is allowed, as strtod allows it.
  const char* first = begin;
  // from_chars takes no leading '+', so one is skipped here. "+-5" and "++5" keep theirs and are
  // refused, as is a lone "+". Reading *first needs a token of at least one byte, which feed and
  // finish ensure.
  if (*first == '+' && first + 1 < end && first[1] != '-' && first[1] != '+') ++first;
  double x = 0;
  if (plain_decimal(first, end, x)) {
    out.push_back(x);
    return;
  }
  // An error code alone is not enough: "1.5abc" yields 1.5 and stops at the 'a', so r.ptr must
  // reach the end, and "nan" or "inf" parse without error, hence the isfinite test.
  const auto r = std::from_chars(first, end, x);
  const std::string shown = quoted_bytes(begin, static_cast<std::size_t>(end - begin));
  std::string what;
  if (r.ec == std::errc::result_out_of_range) {
    what = shown + " is out of range of a double";
  } else if (r.ec != std::errc() || r.ptr != end) {
    what = "cannot read " + shown + " as a number";
  } else if (!std::isfinite(x)) {
    what = shown + " is not a finite number";
  }
  if (!what.empty()) {
    if (!dropped_) refuse(start, what);
    dropped_(name_ + ":" + std::to_string(line_) + ":" + std::to_string(start - line_start_ + 1) + ": " + what);
    return;
  }
  out.push_back(x);
}

void value_text::place(const char* begin, const char* end, std::uint64_t start, std::vector<double>& out,
                       std::vector<double>* times) {
  if (!timed_) {
    token(begin, end, start, out);
    return;
  }
  if (++in_line_ > 2) refuse(start, "expected a time and a value on each line, found more");
  // A separate vector shows whether token produced a number before it is taken as a time or a
  // value.
  std::vector<double> one;
  token(begin, end, start, one);
  if (one.empty()) {  // the byte-order mark alone
    --in_line_;
    return;
  }
  if (in_line_ == 1) {
    time_ = one[0];
    return;
  }
  out.push_back(one[0]);
  // Times are stored only together with a value, which keeps both vectors in step. time_ is a
  // member because the value may arrive in a later feed than its time.
  if (times) times->push_back(time_);
}

void value_text::line_end(std::uint64_t at) {
  // A count of 0 is a blank line and passes; place has already refused a third token.
  if (timed_ && in_line_ == 1) refuse(at, "expected a time and a value on each line, found a time alone");
  in_line_ = 0;
}

void value_text::feed(const char* data, std::size_t n, std::vector<double>& out, std::vector<double>* times) {
  const char* end = data + n;
  const char* p = data;
  // Taken before offset_ advances, so that at() turns a pointer into this chunk into an offset in
  // the whole input.
  const std::uint64_t base = offset_;
  offset_ += n;
  const auto at = [&](const char* q) { return base + static_cast<std::uint64_t>(q - data); };
  if (!pending_.empty()) {
    const char* q = p;
    while (q < end && !blank(*q) && *q != '\n') ++q;
    // Checked before appending, so a token without end cannot make pending_ grow with the size of
    // a chunk; at most 64 further bytes are added for the message.
    if (pending_.size() + static_cast<std::size_t>(q - p) > max_token_bytes) {
      pending_.append(p, std::min<std::size_t>(static_cast<std::size_t>(q - p), 64));
      refuse(pending_start_, "a token of more than " + std::to_string(max_token_bytes) + " bytes (" +
                                 quoted_bytes(pending_.data(), pending_.size()) + ")");
    }
    pending_.append(p, q);
    if (q == end) return;
    place(pending_.data(), pending_.data() + pending_.size(), pending_start_, out, times);
    pending_.clear();
    // p stays on the byte that closed the token, so a newline there is still counted by the loop
    // below.
    p = q;
  }
  while (true) {
    while (p < end && (blank(*p) || *p == '\n')) {
      if (*p == '\n') {
        // Runs before the line number moves, so that a refusal names the line that just ended.
        line_end(at(p));
        ++line_;
        line_start_ = at(p) + 1;
      }
      ++p;
    }
    if (p == end) return;
    const char* t = p;
    while (p < end && !blank(*p) && *p != '\n') ++p;
    // A token touching the end of the chunk may go on in the next one: "12" followed by "34 " is
    // the single number 1234.
    if (p == end) {
      if (static_cast<std::size_t>(p - t) > max_token_bytes) {
        refuse(at(t), "a token of more than " + std::to_string(max_token_bytes) + " bytes (" +
                          quoted_bytes(t, static_cast<std::size_t>(p - t)) + ")");
      }
      pending_.assign(t, p);
      pending_start_ = at(t);
      return;
    }
    place(t, p, at(t), out, times);
  }
}

void value_text::finish(std::vector<double>& out, std::vector<double>* times) {
  if (!pending_.empty()) place(pending_.data(), pending_.data() + pending_.size(), pending_start_, out, times);
  pending_.clear();
  // Checks a last line without a newline too; after a final newline the count is already 0 and
  // this passes.
  line_end(offset_);
}

}  // namespace symdyn::monitor_tool
