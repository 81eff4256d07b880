// Values read from text as it arrives: whitespace-separated numbers, any
// number per line; each token is read as soon as a blank or a line end
// closes it, so values are scored as they come whatever the line structure,
// and only the token still open at the end of a read is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace symdyn::monitor_tool {

// Shows `text` in quotes for a message: bytes outside printable ASCII (control
// characters, terminal escape sequences, bytes of other encodings) and the
// backslash as \xNN, at most `most` bytes of it and then "...".
std::string quoted_bytes(const char* text, std::size_t n, std::size_t most = 40);

class value_text {
 public:
  // The longest token read: longer is no number a sensor sends, and bounds
  // what is kept between reads.
  static constexpr std::size_t max_token_bytes = 4096;

  // `name` names the input in messages. With `timed`, every line holds a time
  // and a value (blank lines aside): the times go to the `times` argument of
  // feed and finish, one per value.
  explicit value_text(std::string name, bool timed = false) : name_(std::move(name)), timed_(timed) {}

  // Appends the value of every token `data` completes to `out`, keeping a
  // token still open at the end for the next call. A UTF-8 byte-order mark
  // at the very start is skipped. A token that is not a finite number (or is
  // longer than max_token_bytes) throws input_error
  // "<name>:<line>:<column>: ..."; `out` then holds the values before it.
  void feed(const char* data, std::size_t n, std::vector<double>& out, std::vector<double>* times = nullptr);
  // The end of the input: the token still open, if any.
  void finish(std::vector<double>& out, std::vector<double>* times = nullptr);

  // From now on a token that is no finite number is passed to `report`
  // ("<name>:<line>:<column>: ...") and dropped instead of thrown, as a live
  // monitor drops it and goes on.
  void drop_bad_tokens(std::function<void(const std::string&)> report) { dropped_ = std::move(report); }

  // Lines begun so far (1 before the first line end).
  std::size_t lines() const { return line_; }

 private:
  void token(const char* begin, const char* end, std::uint64_t start, std::vector<double>& out);
  // A token closed: its number goes to the values, or with `timed_` to the
  // time or the value by its place in the line.
  void place(const char* begin, const char* end, std::uint64_t start, std::vector<double>& out,
             std::vector<double>* times);
  // A line ends (at `at`): with `timed_` it must have held a time and a value.
  void line_end(std::uint64_t at);
  [[noreturn]] void refuse(std::uint64_t start, const std::string& what) const;

  std::string name_;
  std::string pending_;             // the open token
  std::uint64_t pending_start_ = 0;  // its offset in the input
  std::uint64_t offset_ = 0;         // input offset of the next byte fed
  std::uint64_t line_start_ = 0;     // input offset where the line began
  std::size_t line_ = 1;
  bool timed_ = false;
  std::size_t in_line_ = 0;  // tokens of the present line
  double time_ = 0;          // the present line's time
  std::function<void(const std::string&)> dropped_;
};

}  // namespace symdyn::monitor_tool
