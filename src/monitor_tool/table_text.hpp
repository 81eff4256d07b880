// Rows of a table read as they arrive: a plant's log with one line per time
// and one column per sensor. The fields of a line are separated by commas,
// semicolons or tabs (a comma if the first line holds one, else a semicolon,
// else a tab), or else by blanks; blanks around a field are no part of it. A first line with a
// field that is no number is the header that names the columns. Only the
// columns asked for are read as numbers, so other columns may hold anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace symdyn::monitor_tool {

// A column asked for by its header name or its number (from 1); with both,
// by the name where the input has a header and by the number otherwise.
struct column_ref {
  std::string name;        // empty: by number
  std::size_t number = 0;  // 0: by name
};

// "all", or a comma-separated list of names and numbers ("temp,3").
// nullopt for "all"; throws input_error for an empty item.
std::optional<std::vector<column_ref>> parse_columns(const std::string& text);

class table_text {
 public:
  // The longest line read.
  static constexpr std::size_t max_line_bytes = std::size_t{1} << 20;

  // `name` names the input in messages; `wanted` the columns read, in the
  // order of the values of a row (nullopt: every column but the time);
  // with `timed` the first column holds each row's time.
  table_text(std::string name, std::optional<std::vector<column_ref>> wanted, bool timed);

  // Appends each complete line's values (one per wanted column) to `rows`
  // and with `timed` its time to `times`; keeps the open line for the next
  // call. A field that is no finite number, a missing column or a line
  // longer than max_line_bytes throws input_error "<name>:<line>:<column>:
  // ..."; `rows` then holds the rows before it.
  void feed(const char* data, std::size_t n, std::vector<double>& rows, std::vector<double>* times = nullptr);
  // The end of the input: the open line, if any.
  void finish(std::vector<double>& rows, std::vector<double>* times = nullptr);

  // From now on a bad line is passed to `report` and dropped, not thrown.
  void drop_bad_lines(std::function<void(const std::string&)> report) { dropped_ = std::move(report); }

  // Once the first line is read: the columns' names (the header's, or the
  // numbers as text) and numbers (from 1), in the order of a row's values.
  bool ready() const { return ready_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::size_t>& numbers() const { return numbers_; }
  std::size_t lines() const { return line_; }

 private:
  void line(const char* begin, const char* end, std::vector<double>& rows, std::vector<double>* times);
  void first_line(const std::vector<std::pair<const char*, const char*>>& fields);
  [[noreturn]] void refuse(std::size_t column, const std::string& what) const;

  std::string name_;
  std::optional<std::vector<column_ref>> wanted_;
  bool timed_;
  char separator_ = 0;  // ',', ';', '\t', or 0 for blanks
  bool ready_ = false;
  bool header_line_ = false;
  std::vector<std::pair<const char*, const char*>> fields_;  // scratch: the fields of a line
  std::vector<std::string> names_;
  std::vector<std::size_t> numbers_;
  std::size_t needed_ = 0;  // fields a line must have
  std::string pending_;
  std::size_t line_ = 0;  // the line being read, from 1
  bool bom_checked_ = false;
  std::function<void(const std::string&)> dropped_;
};

}  // namespace symdyn::monitor_tool
