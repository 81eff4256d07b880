// The data-matrix loaders and reflect.
#include "readers/data_matrix.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <utility>

#include "readers/text_scan.hpp"

namespace {

// Largest unsigned value, so the unlimited form runs the same loop as the limited ones: a row
// would need 4294967295 symbols before the limit test could end it.
constexpr unsigned no_limit = ~0u;

// Reads one delimited row into `row`: a value, then one separator character,
// and again.
void delimited_row(std::string_view line, unsigned limit, std::vector<symbol>& row) {
  // The row never grows past `limit`: a batch is added only when at least eight places remain, a
  // single value only when one does. The unsigned difference limit - row.size() therefore cannot
  // wrap, and a limit of 0 leaves the row empty.
  symdyn::line_cursor c(line);
  row.clear();
  std::uint32_t v = 0;
  symbol eight[8];
  for (;;) {
    // Runs of one-digit values are read eight at a time.
    while (limit - row.size() >= 8 && c.eight_digits(eight, false)) row.insert(row.end(), eight, eight + 8);
    // The limit is tested before the parse, so no value beyond it is converted. Text that is not a
    // natural number ends the row here, keeping what was read before it.
    if (row.size() >= limit || !c.natural(v)) break;
    row.emplace_back(v);
    // The last value has no separator after it, so the end of the line must be tested before one
    // is skipped.
    if (c.at_end()) break;
    c.skip_separator();
  }
}

// The bin indices of at most `limit` real values of a line, into `row`.
void real_row(std::string_view line, const symdyn::cut_finder& bin, unsigned limit, std::vector<symbol>& row) {
  symdyn::line_cursor c(line);
  // Clearing keeps the vector's capacity, which is why the callers pass the same buffer again for
  // the next line.
  row.clear();
  double x = 0.0;
  while (row.size() < limit && c.real(x)) row.push_back(bin(x));
}

// Each row is read into a buffer with room for the row before it.
void load_delimited(std::istream& in, unsigned limit, data_matrix* out) {
  std::vector<symbol> row;
  symdyn::for_each_line(in, [&](std::string_view line) {
    delimited_row(line, limit, row);
    // A row is added even when nothing could be read from the line, so row indices keep following
    // the lines.
    out->push_back(symdyn::take_row(row));
    return true;
  });
}

// Shared by the matrix and the string loaders, which differ only in what `emit` does with a row.
// `emit` gets the shared buffer itself, not a copy, and the buffer is cleared for the next line,
// so `emit` has to take the symbols out before it returns.
template <typename Emit>
void load_real_rows(std::istream& in, const std::vector<double>& cuts, unsigned limit, Emit emit) {
  const symdyn::cut_finder bin(cuts);
  std::vector<symbol> row;
  symdyn::for_each_line(in, [&](std::string_view line) {
    real_row(line, bin, limit, row);
    emit(row);
    return true;
  });
}

// Calls load(in) on each numbered file from first to last, in order, until
// load returns false.
template <typename Load>
void for_each_numbered_file(unsigned first, unsigned last, unsigned width, Load load) {
  // The counter is 64 bits wide so that the loop also ends when `last` is 4294967295; a 32-bit one
  // would wrap to 0 and start over. With first > last no file is opened.
  for (std::uint64_t k = first; k <= last; ++k) {
    std::ifstream in(numbered_file_name(static_cast<unsigned>(k), width));
    if (!load(in)) return;
  }
}

// The row of one numbered file: the value at `column` of each line holding
// text, for at most `limit` lines. False when a line has no such value.
bool column_row(std::istream& in, unsigned column, const std::vector<double>& cuts, unsigned limit,
                std::vector<symbol>& row) {
  // for_each_line stops in the same way for a full row and for a missing column, so this flag
  // carries the difference out of the callback.
  bool complete = true;
  // The callback tests the limit only after adding a symbol, so a limit of 0 has to be handled
  // before any line is read. The result is still true: the file counts as complete and gives an
  // empty row.
  if (limit == 0) return complete;
  const symdyn::cut_finder bin(cuts);
  symdyn::for_each_line(in, [&](std::string_view line) {
    symdyn::line_cursor c(line);
    if (c.at_end()) return true;  // a blank line holds no value
    double x = 0.0;
    // Values are reached by reading past those before them: for column 2 the loop reads three
    // values and `x` ends up holding the third.
    for (unsigned i = 0; i <= column; ++i) {
      if (!c.real(x)) {
        std::cout << " Column number too large for datafile " << std::endl;
        complete = false;
        return false;
      }
    }
    row.push_back(bin(x));
    return row.size() < limit;
  });
  return complete;
}

template <typename Emit>
void load_numbered_column(unsigned first, unsigned last, unsigned width, unsigned column,
                          const std::vector<double>& cuts, unsigned limit, Emit emit) {
  for_each_numbered_file(first, last, width, [&](std::istream& in) {
    // A fresh vector per file, since `emit` may move it away. It is emitted only after the whole
    // file succeeded; rows of earlier files stay in place when a later file ends the load.
    std::vector<symbol> row;
    if (!column_row(in, column, cuts, limit, row)) return false;
    emit(std::move(row));
    return true;
  });
}

}  // namespace

void get_Symbolic_DataMatrix(std::istream& in, char /*delimiter*/, data_matrix* out) {
  load_delimited(in, no_limit, out);
}

void get_Symbolic_DataMatrix(std::istream& in, char /*delimiter*/, unsigned limit, data_matrix* out) {
  load_delimited(in, limit, out);
}

void get_Symbolic_DataMatrix(const std::string& path, char delimiter, data_matrix* out) {
  // If the path cannot be opened the stream starts in a failed state and yields no lines, so `out`
  // stays as it was.
  std::ifstream in(path);
  get_Symbolic_DataMatrix(in, delimiter, out);
}

void get_Symbolic_DataMatrix(const std::string& path, char delimiter, unsigned limit, data_matrix* out) {
  std::ifstream in(path);
  get_Symbolic_DataMatrix(in, delimiter, limit, out);
}

void get_continuous_DataMatrix(std::istream& in, const std::vector<double>& cuts, unsigned limit, data_matrix* out) {
  load_real_rows(in, cuts, limit, [&](std::vector<symbol>& row) { out->push_back(symdyn::take_row(row)); });
}

void get_continuous_DataMatrix(const std::string& path, std::vector<double> cuts, unsigned limit, data_matrix* out) {
  std::ifstream in(path);
  get_continuous_DataMatrix(in, cuts, limit, out);
}

void get_continuous_DataMatrix(std::istream& in, const std::string& orientation, const std::vector<double>& cuts,
                               unsigned limit, std::vector<symbol>& out) {
  const symdyn::cut_finder bin(cuts);
  // The comparison is exact: "Across" or an empty string selects the reading by first values
  // below.
  if (orientation == "across") {
    bool read = false;
    symdyn::for_each_line(in, [&](std::string_view line) {
      // Records that a line existed, not that it held values, so a blank first line appends
      // nothing and prints no message.
      read = true;
      symdyn::line_cursor c(line);
      double x = 0.0;
      while (out.size() < limit && c.real(x)) out.push_back(bin(x));
      return false;
    });
    if (!read) std::cout << "COULDNOT READ DATAFILE" << std::endl;
    return;
  }
  symdyn::for_each_line(in, [&](std::string_view line) {
    // `out` may already be full on entry, or the limit may be 0; this test keeps the first line
    // from adding a symbol in those cases.
    if (out.size() >= limit) return false;
    symdyn::line_cursor c(line);
    double x = 0.0;
    // A line that does not start with a number adds nothing, so positions in `out` need not match
    // line numbers.
    if (c.real(x)) out.push_back(bin(x));
    return out.size() < limit;
  });
}

void get_continuous_DataMatrix(const std::string& path, const std::string& orientation, std::vector<double> cuts,
                               unsigned limit, std::vector<symbol>& out) {
  std::ifstream in(path);
  get_continuous_DataMatrix(in, orientation, cuts, limit, out);
}

void get_continuous_DataMatrix(std::istream& in, const std::vector<double>& cuts, unsigned limit,
                               std::vector<Symbolic_string_>& out) {
  // n cut points separate n + 1 bins: three cuts give the symbols 0 to 3 and alphabet size 4. The
  // size comes from the cuts, so a row that misses some bins still gets the full alphabet.
  const auto a = static_cast<unsigned>(cuts.size() + 1);
  load_real_rows(in, cuts, limit, [&](std::vector<symbol>& row) {
    out.emplace_back(std::vector<symbol>(), a);
    out.back().sequence = symdyn::take_row(row);
  });
}

void get_continuous_DataMatrix(const std::string& path, std::vector<double> cuts, unsigned limit,
                               std::vector<Symbolic_string_>& out) {
  std::ifstream in(path);
  get_continuous_DataMatrix(in, cuts, limit, out);
}

std::string numbered_file_name(unsigned k, unsigned width) {
  // Two steps: the format itself ("%03d.txt" for width 3), then the name.
  char format[32];
  // "%0" is passed as an argument so that its percent sign is copied, not interpreted. The longest
  // result, with an 11-character width, takes 18 characters and the terminator, which fits the 32
  // bytes.
  std::snprintf(format, sizeof format, "%s%dd%s", "%0", static_cast<int>(width), ".txt");
  // With a null buffer and size 0, snprintf only returns the length, without the terminator. The
  // string gets that size, and the second call may write size() + 1 bytes because the last one is
  // the null the string already ends with.
  const int n = std::snprintf(nullptr, 0, format, static_cast<int>(k));
  std::string name(static_cast<std::size_t>(n), '\0');
  std::snprintf(name.data(), name.size() + 1, format, static_cast<int>(k));
  return name;
}

void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, unsigned column, std::vector<double> cuts,
                               unsigned limit, data_matrix* out) {
  load_numbered_column(first, last, width, column, cuts, limit,
                       [&](std::vector<symbol>&& row) { out->push_back(std::move(row)); });
}

void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, unsigned column, std::vector<double> cuts,
                               unsigned limit, std::vector<Symbolic_string_>& out) {
  const auto a = static_cast<unsigned>(cuts.size() + 1);
  load_numbered_column(first, last, width, column, cuts, limit,
                       [&](std::vector<symbol>&& row) { out.emplace_back(row, a); });
}

void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, std::vector<unsigned> columns,
                               std::map<unsigned, std::map<unsigned, double>> cut_table, unsigned limit,
                               std::vector<Symbolic_string_>& out) {
  // Cut list j belongs to the j-th smallest position, not to the j-th one listed. Sorting also
  // puts the largest position last, where `needed` picks it up.
  std::sort(columns.begin(), columns.end());
  const std::size_t m = columns.size();
  // Entry j's cut points are stored under the keys 0..n_j - 1 (a missing key
  // reads 0); its bin index is a digit of radix n_j + 1.
  std::vector<std::vector<double>> cuts(m);
  std::vector<symdyn::cut_finder> bins;
  std::vector<std::uint64_t> weight(m);
  std::uint64_t alphabet = 1;
  for (std::size_t j = 0; j < m; ++j) {
    // An entry absent from the table is created empty: it has no cuts, one bin and radix 1, and
    // leaves the alphabet unchanged. The table is a by-value parameter, so these insertions do not
    // reach the caller.
    std::map<unsigned, double>& row = cut_table[static_cast<unsigned>(j)];
    // The size is taken before the loop because reading a missing key inserts it and would make
    // the map grow while it is being walked.
    const std::size_t n = row.size();
    for (std::size_t q = 0; q < n; ++q) cuts[j].push_back(row[static_cast<unsigned>(q)]);
    // The weight is the product of the radices before j. Cut counts 2, 1 and 3 give radices 3, 2
    // and 4, weights 1, 3 and 6, and alphabet 24.
    weight[j] = alphabet;
    alphabet *= n + 1;
  }
  for (const auto& c : cuts) bins.emplace_back(c);
  // Values a line must hold; counted wide, since the position after column
  // 4294967295 does not fit in 32 bits.
  const std::size_t needed = m == 0 ? 0 : static_cast<std::size_t>(columns.back()) + 1;
  std::vector<double> values;
  for_each_numbered_file(first, last, width, [&](std::istream& in) {
    std::vector<symbol> row;
    // As in column_row, the limit is tested after a symbol is added, so 0 must skip the reading.
    // The file still gives an empty string.
    if (limit > 0) {
      symdyn::for_each_line(in, [&](std::string_view line) {
        symdyn::line_cursor c(line);
        if (c.at_end()) return true;  // a blank line holds no value
        values.clear();
        double x = 0.0;
        while (values.size() < needed && c.real(x)) values.push_back(x);
        if (values.size() < needed) {
          std::cout << "Error In Reading Multiple Column" << std::endl;
          // A short line is skipped and the file goes on, unlike in column_row, where it ends the
          // whole load.
          return true;
        }
        std::uint64_t code = 0;
        // With weights 1, 3 and 6, bins 2, 0 and 3 give 2 + 0 + 18 = 20; the largest bins 2, 1 and
        // 3 give 23, one below the alphabet size. The index columns[j] is in range because the
        // line was found to hold `needed` values.
        for (std::size_t j = 0; j < m; ++j) code += bins[j](values[columns[j]]).value * weight[j];
        row.emplace_back(static_cast<std::uint32_t>(code));
        return row.size() < limit;
      });
    }
    out.emplace_back(row, static_cast<unsigned>(alphabet));
    return true;
  });
}

std::vector<symbol> reflect(std::vector<symbol> s, unsigned a) {
  // For a = 4 the symbols 0, 2, 3 become 1, 3, 0. Only the exact value a - 1 wraps; a symbol of a
  // or more is just increased by one.
  for (symbol& x : s) x = (x.value + 1 == a) ? symbol(0) : symbol(x.value + 1);
  return s;
}
