// Parsing values line by line, with the place of a bad token.
#include "monitor_tool/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "monitor_tool/run.hpp"

namespace symdyn::monitor_tool {

namespace {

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
      if (m != 0) ++digits;
      if (point) ++decimals;
      any = true;
      if (digits > 15 || decimals > 22) return false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) return false;
  x = static_cast<double>(m) / powers[decimals];
  if (negative) x = -x;
  return true;
}

}  // namespace

void value_text::parse_line(const char* begin, const char* end, std::vector<double>& out) {
  ++line_;
  const char* p = begin;
  while (true) {
    while (p < end && blank(*p)) ++p;
    if (p == end) return;
    const char* token = p;
    while (p < end && !blank(*p)) ++p;
    // A leading '+' is allowed, as strtod allows it.
    const char* first = token;
    if (*first == '+' && first + 1 < p && first[1] != '-' && first[1] != '+') ++first;
    double x = 0;
    if (plain_decimal(first, p, x)) {
      out.push_back(x);
      continue;
    }
    const auto r = std::from_chars(first, p, x);
    const std::string where = name_ + ":" + std::to_string(line_) + ":" + std::to_string(token - begin + 1) + ": ";
    std::string shown(token, static_cast<std::size_t>(std::min<std::ptrdiff_t>(p - token, 40)));
    if (p - token > 40) shown += "...";
    if (r.ec == std::errc::result_out_of_range)
      throw input_error(where + "'" + shown + "' is out of range of a double");
    if (r.ec != std::errc() || r.ptr != p) throw input_error(where + "cannot read '" + shown + "' as a number");
    if (!std::isfinite(x)) throw input_error(where + "'" + shown + "' is not a finite number");
    out.push_back(x);
  }
}

void value_text::feed(const char* data, std::size_t n, std::vector<double>& out) {
  const char* end = data + n;
  const char* p = data;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!nl) {
      pending_.append(p, end);
      return;
    }
    if (!pending_.empty()) {
      pending_.append(p, nl);
      parse_line(pending_.data(), pending_.data() + pending_.size(), out);
      pending_.clear();
    } else {
      parse_line(p, nl, out);
    }
    p = nl + 1;
  }
}

void value_text::finish(std::vector<double>& out) {
  if (pending_.empty()) return;
  parse_line(pending_.data(), pending_.data() + pending_.size(), out);
  pending_.clear();
}

}  // namespace symdyn::monitor_tool
