// Reading a table's rows as they arrive.
#include "monitor_tool/table_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "monitor_tool/run.hpp"
#include "monitor_tool/value_text.hpp"

namespace symdyn::monitor_tool {

namespace {

// Turns text arriving in chunks of any size into rows of doubles, one value per chosen column.
// feed cuts the chunks at newlines and holds an unfinished line in pending_ until the rest comes
// or finish is called. Each whole line goes to line, which splits it into fields and converts the
// chosen ones. The first non-blank line also fixes the separator and, through first_line, the
// column numbers and names that every later row relies on. Failures become input_error messages
// carrying the input's name and line number.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

using field = std::pair<const char*, const char*>;

// The fields of a line, blanks around each removed.
void split(const char* begin, const char* end, char separator, std::vector<field>& out) {
  // With separator 0 a run of blanks counts as one gap, so no field is ever empty. With a real
  // separator every one counts: "a,,b" gives three fields, the middle one empty.
  out.clear();
  const char* p = begin;
  if (separator == 0) {
    while (true) {
      while (p < end && blank(*p)) ++p;
      if (p == end) return;
      const char* f = p;
      while (p < end && !blank(*p)) ++p;
      out.emplace_back(f, p);
    }
  }
  while (true) {
    const char* f = p;
    while (p < end && *p != separator) ++p;
    const char* a = f;
    const char* b = p;
    while (a < b && blank(*a)) ++a;
    while (b > a && blank(b[-1])) --b;
    out.emplace_back(a, b);
    // The end is tested before the separator is skipped, so "a," goes round once more and yields a
    // second, empty field.
    if (p == end) return;
    ++p;
  }
}

// A field's number; an empty string when it reads, else what is wrong.
std::string number_of(const char* begin, const char* end, double& x) {
  if (begin == end) return "an empty field, expected a number";
  const char* first = begin;
  // from_chars takes no leading plus, so "+1.5" is read from the 1. "+-1" and "++1" keep their
  // plus and are refused.
  if (*first == '+' && first + 1 < end && first[1] != '-' && first[1] != '+') ++first;
  const auto r = std::from_chars(first, end, x);
  const std::string shown = quoted_bytes(begin, static_cast<std::size_t>(end - begin));
  if (r.ec == std::errc::result_out_of_range) return shown + " is out of range of a double";
  // from_chars stops at the first character it cannot use: "12abc" would read as 12 without the
  // test on r.ptr.
  if (r.ec != std::errc() || r.ptr != end) return "cannot read " + shown + " as a number";
  // from_chars also accepts "inf" and "nan", which must not become values of a row.
  if (!std::isfinite(x)) return shown + " is not a finite number";
  return "";
}

}  // namespace

// An item made up wholly of digits is a column number, anything else a name: "temp,3" gives the
// name temp and the number 3, while "3a" is a name. Blanks are not trimmed, and a trailing comma
// leaves an empty item, which is refused.
std::optional<std::vector<column_ref>> parse_columns(const std::string& text) {
  if (text == "all") return std::nullopt;
  std::vector<column_ref> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) throw input_error("--columns: expected 'all' or names and numbers separated by commas, got '" + text + "'");
    column_ref c;
    std::size_t v = 0;
    const auto r = std::from_chars(item.data(), item.data() + item.size(), v);
    if (r.ec == std::errc() && r.ptr == item.data() + item.size()) {
      if (v == 0) throw input_error("--columns: columns are numbered from 1, got '" + item + "'");
      c.number = v;
    } else {
      c.name = item;
    }
    out.push_back(c);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

table_text::table_text(std::string name, std::optional<std::vector<column_ref>> wanted, bool timed)
    : name_(std::move(name)), wanted_(std::move(wanted)), timed_(timed) {}

// Column 0 means the fault concerns the line as a whole. Otherwise the column's name is looked up
// through numbers_, whose positions match those of names_.
void table_text::refuse(std::size_t column, const std::string& what) const {
  std::string where = name_ + ":" + std::to_string(line_) + ": ";
  if (column) {
    const auto at = std::find(numbers_.begin(), numbers_.end(), column);
    where += "column " + (at == numbers_.end() ? std::to_string(column) : names_[at - numbers_.begin()]) + ": ";
  }
  throw input_error(where + what);
}

// Resolves the wanted columns into numbers_ and names_, two parallel lists in the order of a row's
// values.
void table_text::first_line(const std::vector<field>& fields) {
  // A header holds no number at all; a line of data holds some, beside
  // text columns (a status, a date) it may have.
  bool header = true;
  double x = 0;
  for (const auto& [a, b] : fields) header = header && !number_of(a, b, x).empty();
  std::vector<std::string> heads;
  for (const auto& [a, b] : fields) heads.emplace_back(a, b);
  const std::size_t F = fields.size();
  std::vector<column_ref> wanted;
  if (wanted_) {
    wanted = *wanted_;
  } else {
    for (std::size_t c = timed_ ? 2 : 1; c <= F; ++c) wanted.push_back({"", c});
    if (wanted.empty()) refuse(0, "no column to watch beside the time");
  }
  for (const auto& w : wanted) {
    std::size_t number = w.number;
    // A column with both a name and a number is found by its name in a
    // header, by its number without one.
    if (!w.name.empty() && (header || w.number == 0)) {
      if (!header) refuse(0, "no header line naming the columns, so column '" + w.name + "' cannot be found");
      const auto at = std::find(heads.begin(), heads.end(), w.name);
      if (at == heads.end()) refuse(0, "no column '" + w.name + "' in the header");
      number = static_cast<std::size_t>(at - heads.begin()) + 1;
    } else if (number > F) {
      refuse(0, "no column " + std::to_string(number) + ": the first line has " + std::to_string(F) + " fields");
    }
    if (timed_ && number == 1) refuse(0, "column 1 holds the time (--time-column); it is no channel");
    // Compared after names are resolved, so "temp,3" is refused when temp is itself the third
    // column.
    if (std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end()) {
      refuse(0, "column " + std::to_string(number) + " asked for twice");
    }
    numbers_.push_back(number);
    names_.push_back(header ? heads[number - 1] : std::to_string(number));
    // The highest column read decides how many fields a line needs: columns 2 and 5 need five, and
    // further fields are ignored.
    needed_ = std::max(needed_, number);
  }
  if (timed_) needed_ = std::max<std::size_t>(needed_, 1);
  ready_ = true;
  header_line_ = header;
}

void table_text::line(const char* begin, const char* end, std::vector<double>& rows, std::vector<double>* times) {
  // Blank lines and the header count too, so messages give the line's position in the input.
  ++line_;
  if (!bom_checked_) {
    bom_checked_ = true;
    // A UTF-8 byte order mark would otherwise stick to the first field and spoil its name or
    // number.
    if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  }
  if (end > begin && end[-1] == '\r') --end;
  const char* p = begin;
  while (p < end && blank(*p)) ++p;
  if (p == end) return;  // a blank line
  if (!ready_) {
    // Chosen once and kept for all later lines; a first line "a;b,c" is split at the comma.
    if (std::find(begin, end, ',') != end) {
      separator_ = ',';
    } else if (std::find(begin, end, ';') != end) {
      separator_ = ';';
    } else if (std::find(begin, end, '\t') != end) {
      separator_ = '\t';
    }
  }
  split(begin, end, separator_, fields_);
  if (!ready_) {
    first_line(fields_);
    // A header gives no row; a first line of data goes on to be read as one.
    if (header_line_) return;
  }
  // Values are appended as they are read, so a bad third column leaves the first two in `rows`.
  // Cutting back to this size keeps `rows` a whole number of rows. `times` needs no such step, as
  // it is appended to only once nothing more can fail.
  const std::size_t before = rows.size();
  try {
    // Must come before the loop, which indexes fields_ by column number unchecked.
    if (fields_.size() < needed_) {
      refuse(0, "expected at least " + std::to_string(needed_) + " fields, found " + std::to_string(fields_.size()));
    }
    double x = 0;
    for (const std::size_t c : numbers_) {
      const std::string what = number_of(fields_[c - 1].first, fields_[c - 1].second, x);
      if (!what.empty()) refuse(c, what);
      rows.push_back(x);
    }
    if (timed_) {
      const std::string what = number_of(fields_[0].first, fields_[0].second, x);
      if (!what.empty()) refuse(0, "the time: " + what);
      if (times) times->push_back(x);
    }
  } catch (const input_error& e) {
    rows.resize(before);
    if (!dropped_) throw;
    dropped_(e.what());
  }
}

void table_text::feed(const char* data, std::size_t n, std::vector<double>& rows, std::vector<double>* times) {
  const char* end = data + n;
  const char* p = data;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    // Tested before anything is appended, so pending_ never grows past the limit, even if no
    // newline ever comes.
    if (pending_.size() + static_cast<std::size_t>(stop - p) > max_line_bytes) {
      // This line never reaches line(), so it is counted here for the message.
      ++line_;
      refuse(0, "a line of more than " + std::to_string(max_line_bytes) + " bytes");
    }
    if (!nl) {
      pending_.append(p, end);
      return;
    }
    // A line lying wholly inside the chunk is read in place, without a copy. fields_ points into
    // the chunk or into pending_, so its contents hold only during that call.
    if (pending_.empty()) {
      line(p, nl, rows, times);
    } else {
      pending_.append(p, nl);
      line(pending_.data(), pending_.data() + pending_.size(), rows, times);
      pending_.clear();
    }
    p = nl + 1;
  }
}

void table_text::finish(std::vector<double>& rows, std::vector<double>* times) {
  // A last line without a newline is still read; input ending in a newline leaves nothing here.
  if (!pending_.empty()) line(pending_.data(), pending_.data() + pending_.size(), rows, times);
  pending_.clear();
}

}  // namespace symdyn::monitor_tool
