// Candidate names written and read: the one grammar the result files, the
// recovery of a commit, --apply and the Python package share.
#include "quantizer/partition_name.hpp"

#include <charconv>
#include <limits>

#include "quantizer/partition_recipe.hpp"

namespace symdyn {

std::string fixed_text(double x) {
  // std::to_chars writes what "%f" writes in the C locale, whatever locale
  // the process has set (a comma-decimal one would make names unreadable).
  char text[400];  // the largest double has 309 digits before the point
  // An infinity comes out as "inf", which partition_recipe::parse refuses for want of digits.
  const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return std::string();
  return std::string(text, result.ptr);
}

std::string recipe_prefix(const std::optional<std::pair<double, double>>& band, std::uint32_t passes,
                          bool normalized) {
  std::string prefix;
  // A band of 0.5 to 1 with one pass and normalization gives "R[0.500000 1.000000]D1N1".
  if (band) prefix = "R[" + fixed_text(band->first) + " " + fixed_text(band->second) + "]";
  return prefix + "D" + std::to_string(passes) + "N" + (normalized ? "1" : "0");
}

std::string recipe_name(const std::string& prefix, const std::vector<double>& cuts) {
  std::string name = prefix + "[";
  // Cuts {0.5, 1.25} after "D1N0" give "D1N0[0.500000 1.250000]". An empty list gives "[]", which
  // the parser does not accept.
  for (std::size_t i = 0; i < cuts.size(); ++i) name += (i ? " " : "") + fixed_text(cuts[i]);
  return name + "]";
}

namespace {

// The rest of the text from `offset`, cut short for a message.
std::string rest_of(const std::string& text, std::size_t offset) {
  constexpr std::size_t shown = 40;
  if (offset >= text.size()) return "end of text";
  std::string rest = text.substr(offset, shown);
  return "'" + rest + (text.size() - offset > shown ? "...'" : "'");
}

std::string parse_message(const std::string& text, std::size_t offset, const std::string& expected) {
  // Only the quoted text is shortened; the offset still counts in the full text and may lie beyond
  // the part shown.
  const std::string shown = text.size() > 200 ? text.substr(0, 200) + "..." : text;
  return "cannot read '" + shown + "' as a partition name: at offset " + std::to_string(offset) + " (" +
         rest_of(text, offset) + "): expected " + expected;
}

// A cursor over the name being read.
class reader {
 public:
  explicit reader(const std::string& text) : text_(text) {}

  [[noreturn]] void fail(const std::string& expected) const { throw recipe_parse_error(text_, at_, expected); }
  // Used when an element has been read whole before it proves wrong, so the error points to its
  // start instead of the cursor.
  [[noreturn]] void fail_at(std::size_t offset, const std::string& expected) const {
    throw recipe_parse_error(text_, offset, expected);
  }

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool done() const { return at_ == text_.size(); }
  std::size_t at() const { return at_; }

  void expect(char c, const char* what) {
    if (!peek(c)) fail(what);
    ++at_;
  }

  // Decimal digits without a leading zero (a lone 0 excepted).
  std::string digits(const char* what) {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // Testing for an empty run first ensures that text_[start] below is a digit.
    if (at_ == start) fail(what);
    if (text_[start] == '0' && at_ - start > 1) fail_at(start, std::string(what) + " without leading zeros");
    return text_.substr(start, at_ - start);
  }

  // A number as "%f" prints it, which must read back to the same text.
  double number() {
    const std::size_t start = at_;
    const char* what = "a number in %f form (digits, '.', six digits)";
    if (peek('-')) ++at_;
    // Called for its checks and to move the cursor; the digits themselves are converted below with
    // the sign and decimals.
    digits(what);
    if (!peek('.')) fail(what);
    ++at_;
    const std::size_t decimals = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ - decimals != 6) fail_at(decimals, "exactly six digits after the point");
    double value = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // std::from_chars ignores the locale, as fixed_text does, and must consume the whole span. A
    // number too large for a double sets the error code.
    const auto result = std::from_chars(first, last, value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != last) fail_at(start, "a number within the range of a double");
    const std::string written = fixed_text(value);
    // Several decimal texts can round to one double, and only the one fixed_text writes is
    // accepted. 9007199254740993.000000 reads as 9007199254740992 and is refused; -0.000000 keeps
    // its sign and passes.
    if (written != text_.substr(start, at_ - start)) {
      fail_at(start, "a number %f prints (the nearest double prints as " + written + ")");
    }
    return value;
  }

 private:
  // A reference, so the string must outlive the reader; parse uses it only within the call.
  const std::string& text_;
  // Moves only past a character already checked, so it never exceeds text_.size().
  std::size_t at_ = 0;
};

}  // namespace

// The base is built before the member `offset`, so the message has to use the parameter.
recipe_parse_error::recipe_parse_error(const std::string& text, std::size_t offset_, const std::string& expected)
    : std::invalid_argument(parse_message(text, offset_, expected)), offset(offset_) {}

partition_recipe partition_recipe::parse(const std::string& text) {
  reader in(text);
  partition_recipe r;
  if (in.peek('R')) {
    in.expect('R', "'R'");
    in.expect('[', "'[' after 'R'");
    // Remembered because the bounds can be compared only after both are read. Equal bounds are
    // accepted.
    const std::size_t lower_at = in.at();
    const double lower = in.number();
    in.expect(' ', "one space between the band's bounds");
    const double upper = in.number();
    if (lower > upper) in.fail_at(lower_at, "a band whose lower bound does not exceed its upper bound");
    in.expect(']', "']' closing the band");
    r.band = std::make_pair(lower, upper);
  }
  in.expect('D', "'D' and the number of differencing passes (or 'R[' and a band)");
  const std::size_t passes_at = in.at();
  const std::string passes = in.digits("the number of differencing passes");
  unsigned long long count = 0;
  const auto parsed = std::from_chars(passes.data(), passes.data() + passes.size(), count);
  // A digit run too long for the integer sets the error code, so `count` is compared only after a
  // successful conversion. The limit of 64 also makes the narrowing cast below lossless.
  if (parsed.ec != std::errc() || count > max_differencing_passes) {
    in.fail_at(passes_at, "at most " + std::to_string(max_differencing_passes) + " differencing passes");
  }
  r.passes = static_cast<std::uint32_t>(count);
  in.expect('N', "'N' and the normalization flag");
  if (in.peek('0') || in.peek('1')) {
    // The flag is taken while the cursor is still on it; the expect that follows only steps over
    // it.
    r.normalized = in.peek('1');
    in.expect(r.normalized ? '1' : '0', "'0' or '1'");
  } else {
    in.fail("the normalization flag '0' or '1'");
  }
  in.expect('[', "'[' opening the cuts");
  if (in.peek(']')) in.fail("at least one cut");
  // Each cut must be followed by ']' or one space and another number, so a space before ']' fails
  // in number().
  while (true) {
    const std::size_t cut_at = in.at();
    const double cut = in.number();
    // partition_recipe::bin searches the cuts by bisection when there are more than four, which
    // needs this order. Equal neighbours pass.
    if (!r.cuts.empty() && cut < r.cuts.back()) in.fail_at(cut_at, "cuts in ascending order");
    r.cuts.push_back(cut);
    if (in.peek(']')) break;
    in.expect(' ', "one space before the next cut, or ']'");
  }
  in.expect(']', "']'");
  // Anything after the bracket is refused, even a newline, since name() could not write it back.
  if (!in.done()) in.fail("the end of the name after ']'");
  return r;
}

// For a parsed recipe this returns the text that was read. Cuts set directly are rounded to six
// decimals: 0.12345678 is written as 0.123457.
std::string partition_recipe::name() const { return recipe_name(recipe_prefix(band, passes, normalized), cuts); }

}  // namespace symdyn
