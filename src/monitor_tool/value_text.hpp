// Values read from text as it arrives: whitespace-separated numbers, any
// number per line; each token is read as soon as a blank or a line end
// closes it, so values are scored as they come whatever the line structure,
// and only the token still open at the end of a read is kept.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // `name` names the input in messages.
  explicit value_text(std::string name) : name_(std::move(name)) {}

  // Appends the value of every token `data` completes to `out`, keeping a
  // token still open at the end for the next call. A UTF-8 byte-order mark
  // at the very start is skipped. A token that is not a finite number (or is
  // longer than max_token_bytes) throws input_error
  // "<name>:<line>:<column>: ..."; `out` then holds the values before it.
  void feed(const char* data, std::size_t n, std::vector<double>& out);
  // The end of the input: the token still open, if any.
  void finish(std::vector<double>& out);

  // Lines begun so far (1 before the first line end).
  std::size_t lines() const { return line_; }

 private:
  void token(const char* begin, const char* end, std::uint64_t start, std::vector<double>& out);
  [[noreturn]] void refuse(std::uint64_t start, const std::string& what) const;

  std::string name_;
  std::string pending_;             // the open token
  std::uint64_t pending_start_ = 0;  // its offset in the input
  std::uint64_t offset_ = 0;         // input offset of the next byte fed
  std::uint64_t line_start_ = 0;     // input offset where the line began
  std::size_t line_ = 1;
};

}  // namespace symdyn::monitor_tool
