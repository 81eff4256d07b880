// Values read from text as it arrives: whitespace-separated numbers, any
// number per line; each complete line is parsed as soon as it is in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace symdyn::monitor_tool {

class value_text {
 public:
  // `name` names the input in messages.
  explicit value_text(std::string name) : name_(std::move(name)) {}

  // Appends the values of every line completed by `data` to `out`, keeping
  // an unfinished last line for the next call. A token that is not a finite
  // number throws input_error "<name>:<line>:<column>: ...".
  void feed(const char* data, std::size_t n, std::vector<double>& out);
  // The end of the input: the unfinished last line, if any.
  void finish(std::vector<double>& out);

  std::size_t lines() const { return line_; }

 private:
  void parse_line(const char* begin, const char* end, std::vector<double>& out);

  std::string name_;
  std::string pending_;
  std::size_t line_ = 0;
};

}  // namespace symdyn::monitor_tool
