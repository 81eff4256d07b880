// data_reader: file layouts, value kinds, labels, limits, differencing and
// per-sequence cut lists; the streaming reader over a server_.
#include "readers/data_reader.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <utility>

#include "readers/text_scan.hpp"

namespace {

using value_kind = sequence_format::value_kind;

// Ends the process with status 0. std::exit does not unwind the stack, so local objects of the
// callers are not destroyed. Being noreturn, it serves as a plain guard: the code after a call can
// rely on the cut list being there.
[[noreturn]] void partition_vec_too_small() {
  std::cout << "PARTITION VEC TOO SMALL" << std::endl;
  std::exit(0);
}

// The cut search of every sequence, built once per read.
struct cut_search {
  // Without per-sequence cuts exactly one search is built, from `cuts`, even for the token and
  // natural kinds, which never consult it.
  explicit cut_search(const sequence_format& f) {
    if (f.per_sequence_cuts) {
      for (const auto& cuts : f.cut_lists) lists.emplace_back(cuts);
    } else {
      lists.emplace_back(f.cuts);
    }
    per_sequence = f.per_sequence_cuts;
  }
  // With one shared list `k` is ignored. With per-sequence lists it is not range-checked here:
  // read_lines ends the program before a value could be looked up without a list, and read_columns
  // keeps k below the number of lists.
  const symdyn::cut_finder& operator[](std::size_t k) const { return lists[per_sequence ? k : 0]; }

  std::vector<symdyn::cut_finder> lists;
  bool per_sequence = false;
};

// Reads the next value of a line for sequence k and turns it into a symbol;
// false (nothing read) at the end of the line or at a value that is not a
// number. Only tokens converted with strtol turn a non-number into 0.
template <value_kind K>
bool next_symbol(const sequence_format& f, const cut_search& search, symdyn::line_cursor& c, std::size_t k,
                 double& previous, symbol& out) {
  // `if constexpr` keeps only the branch of the kind K, so the choice costs nothing per value.
  if constexpr (K == value_kind::token) {
    const std::string_view t = c.token();
    if (t.empty()) return false;
    // The conversion to 32 bits is modular, so a result of -1 becomes the symbol 4294967295.
    out = static_cast<std::uint32_t>(symdyn::token_to_long(t));
    return true;
  } else if constexpr (K == value_kind::natural) {
    std::uint32_t v = 0;
    if (!c.natural(v)) return false;
    out = v;
    return true;
  } else {
    double x = 0.0;
    if (!c.real(x)) return false;
    // The raw value is saved before `x` is replaced, since the next difference needs it.
    // `previous` starts at 0, so the first symbol is the bin of the first value itself: 5, 7, 4
    // are cut as 5, 2, -3.
    if (f.differenced) {
      const double d = x - previous;
      previous = x;
      x = d;
    }
    // The search is indexed only after a value was parsed; a blank line beyond the last cut list
    // therefore never reaches it.
    out = search[k](x);
    return true;
  }
}

// One sequence per line; with labels the line's first token names it.
template <value_kind K>
void read_lines(std::istream& in, const sequence_format& f, std::vector<std::vector<symbol>>& sequences,
                std::map<std::string, int>& labels) {
  // SIZE_MAX stands for no limit, so the loop needs a single test. Here a limit of 0 gives empty
  // sequences, whereas read_columns takes 0 as unlimited.
  const std::size_t limit = f.limited ? f.limit : SIZE_MAX;
  const cut_search search(f);
  // Counts the lines of this read from 0. It picks the cut list and is the number stored under a
  // label, whatever `sequences` held before.
  std::size_t k = 0;
  // Each line is read into a buffer with room for the line before it.
  std::vector<symbol> s;
  symdyn::for_each_line(in, [&](std::string_view line) {
    symdyn::line_cursor c(line);
    s.clear();
    // The label is taken off before the cut-list check, so a line with nothing after its label
    // needs no list. A repeated label keeps the number of its last line.
    if (f.labelled) {
      const std::string_view label = c.token();
      if (!label.empty()) labels[std::string(label)] = static_cast<int>(k);
    }
    // A line holding data needs its own cut list.
    if (f.per_sequence_cuts && k >= f.cut_lists.size() && !c.at_end()) partition_vec_too_small();
    // Declared inside the callback, so differencing starts afresh on each line.
    double previous = 0.0;
    symbol x;
    symbol eight[8];
    for (;;) {
      if constexpr (K != value_kind::real) {
        // Runs of one-digit symbols are read eight at a time.
        while (limit - s.size() >= 8 && c.eight_digits(eight, true)) s.insert(s.end(), eight, eight + 8);
      }
      // The limit comes first, so no value past it is parsed. s.size() never exceeds `limit`,
      // which keeps the subtraction in the batch test above from wrapping.
      if (s.size() >= limit || !next_symbol<K>(f, search, c, k, previous, x)) break;
      s.push_back(x);
    }
    // An empty line adds a sequence too; skipping it would shift the later sequences away from
    // their labels and cut lists.
    sequences.push_back(symdyn::take_row(s));
    ++k;
    return true;
  });
}

// One sequence per column; with labels the first line names the columns.
template <value_kind K>
void read_columns(std::istream& in, const sequence_format& f, std::vector<std::vector<symbol>>& sequences,
                  std::map<std::string, int>& labels) {
  // Columns of this read go after the sequences already present: column k is sequences[first + k].
  const std::size_t first = sequences.size();
  const cut_search search(f);
  bool label_line = f.labelled;
  // Lives outside the callback because differences run down a column, from one line to the next.
  std::vector<double> previous;  // per column, for differencing
  // next_symbol needs a double to refer to in the kinds without differencing. `previous` stays
  // empty for those, and the conditional at the call does not evaluate previous[k] for them.
  double unused = 0.0;
  std::vector<symbol> row;
  symdyn::for_each_line(in, [&](std::string_view line) {
    symdyn::line_cursor c(line);
    if (label_line) {
      // Only the very first line is taken for labels, even if it is blank. Positions count from 0,
      // and a repeated name keeps its last position.
      label_line = false;
      int position = 0;
      for (std::string_view t = c.token(); !t.empty(); t = c.token()) labels[std::string(t)] = position++;
      return true;
    }
    // The line's values, one per column; text beyond the last cut list has
    // no partition.
    const std::size_t columns = f.per_sequence_cuts ? f.cut_lists.size() : SIZE_MAX;
    row.clear();
    symbol x;
    symbol eight[8];
    for (std::size_t k = 0; k < columns; ++k) {
      if constexpr (K != value_kind::real) {
        // Both `k` and the row advance by eight, so k stays equal to row.size(). The difference
        // test keeps a batch from running past the last column.
        while (columns - k >= 8 && c.eight_digits(eight, true)) {
          row.insert(row.end(), eight, eight + 8);
          k += 8;
        }
        // Batches can end exactly at the last column: with 16 columns two of them bring k to 16,
        // and reading on would take a value that has no column.
        if (k == columns) break;
      } else {
        // Grows when a line reaches a new column, whose first difference is then taken from 0.
        if (previous.size() <= k) previous.resize(k + 1, 0.0);
      }
      if (!next_symbol<K>(f, search, c, k, K == value_kind::real ? previous[k] : unused, x)) break;
      row.push_back(x);
    }
    // The row is full and text remains, so a value has no cut list. Without per-sequence cuts
    // `columns` is SIZE_MAX and this does not happen.
    if (row.size() == columns && !c.at_end()) partition_vec_too_small();
    // A line wider than those before it opens new sequences. A shorter one adds nothing to the
    // remaining columns, so sequences can differ in length and a symbol's index need not be its
    // line number.
    if (sequences.size() < first + row.size()) sequences.resize(first + row.size());
    for (std::size_t k = 0; k < row.size(); ++k) sequences[first + k].push_back(row[k]);
    // Stop after the line at which the first sequence reaches the limit.
    return !(f.limited && f.limit > 0 && sequences.size() > first && sequences[first].size() >= f.limit);
  });
}

template <value_kind K>
void read_as(std::istream& in, const sequence_format& f, std::vector<std::vector<symbol>>& sequences,
             std::map<std::string, int>& labels) {
  if (f.across) {
    read_lines<K>(in, f, sequences, labels);
  } else {
    read_columns<K>(in, f, sequences, labels);
  }
}

sequence_format line_format(value_kind kind) {
  sequence_format f;
  f.kind = kind;
  return f;
}

sequence_format oriented_format(const std::string& orientation, value_kind kind) {
  sequence_format f;
  // Only the exact word "across" selects one sequence per line; other text means one per column.
  f.across = orientation == "across";
  f.kind = kind;
  return f;
}

}  // namespace

void read_sequences(std::istream& in, const sequence_format& format, std::vector<std::vector<symbol>>& sequences,
                    std::map<std::string, int>& labels) {
  // Turns the run-time kind into a template argument once per read, so the loops over values do
  // not test it again.
  switch (format.kind) {
    case value_kind::token:
      return read_as<value_kind::token>(in, format, sequences, labels);
    case value_kind::natural:
      return read_as<value_kind::natural>(in, format, sequences, labels);
    case value_kind::real:
      return read_as<value_kind::real>(in, format, sequences, labels);
  }
}

// Fills no sequences: getlist asks the server, while getsymbolic_string_vector and keys look at
// `sequences` and find it empty.
data_reader::data_reader(int port, int capacity, listen_on address)
    : streaming(true), server(std::make_unique<server_>(port, capacity, address, true)) {}

// Token reading: a word that is not a number becomes 0 and the line goes on.
data_reader::data_reader(const std::string& path) { read_file(path, line_format(value_kind::token)); }

data_reader::data_reader(const std::string& path, unsigned limit) {
  sequence_format f = line_format(value_kind::token);
  f.limited = true;
  f.limit = limit;
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, std::vector<double> cuts) {
  sequence_format f = line_format(value_kind::real);
  f.cuts = std::move(cuts);
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, std::vector<double> cuts, unsigned limit) {
  sequence_format f = line_format(value_kind::real);
  f.cuts = std::move(cuts);
  f.limited = true;
  f.limit = limit;
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, const std::string& orientation) {
  // Natural reading, in contrast to the path-only form: text that is not a number ends the line
  // instead of giving 0.
  read_file(path, oriented_format(orientation, value_kind::natural));
}

data_reader::data_reader(const std::string& path, const std::string& orientation, std::vector<double> cuts) {
  sequence_format f = oriented_format(orientation, value_kind::real);
  f.cuts = std::move(cuts);
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, const std::string& orientation, unsigned limit, bool labelled) {
  sequence_format f = oriented_format(orientation, value_kind::natural);
  f.limited = true;
  f.limit = limit;
  f.labelled = labelled;
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, const std::string& orientation, std::vector<double> cuts,
                         unsigned limit, bool labelled, bool differenced) {
  sequence_format f = oriented_format(orientation, value_kind::real);
  f.cuts = std::move(cuts);
  f.limited = true;
  f.limit = limit;
  f.labelled = labelled;
  f.differenced = differenced;
  read_file(path, f);
}

data_reader::data_reader(const std::string& path, const std::string& orientation,
                         std::vector<std::vector<double>> cut_lists, unsigned limit, bool labelled) {
  sequence_format f = oriented_format(orientation, value_kind::real);
  // Selects `cut_lists` over `cuts`. The file may not hold more sequences with data than there are
  // lists, or the program ends.
  f.per_sequence_cuts = true;
  f.cut_lists = std::move(cut_lists);
  f.limited = true;
  f.limit = limit;
  f.labelled = labelled;
  read_file(path, f);
}

data_reader::data_reader(std::istream& in, const sequence_format& format) {
  read_sequences(in, format, sequences, labels);
}

void data_reader::read_file(const std::string& path, const sequence_format& format) {
  // A file that cannot be opened yields no lines, so `sequences` and `labels` stay empty and no
  // error is raised.
  std::ifstream in(path);
  read_sequences(in, format, sequences, labels);
}

std::vector<symbol> data_reader::getlist() {
  if (streaming) {
    const std::list<symbol> received = server->snapshot();
    return std::vector<symbol>(received.begin(), received.end());
  }
  // Of a file with several sequences only the first is returned.
  return sequences.empty() ? std::vector<symbol>() : sequences.front();
}

Symbolic_string_ data_reader::getsymbolic_string() { return Symbolic_string_(getlist()); }

std::vector<Symbolic_string_> data_reader::getsymbolic_string_vector() {
  std::vector<Symbolic_string_> out;
  out.reserve(sequences.size());
  for (const auto& s : sequences) out.emplace_back(s);
  return out;
}

std::map<std::string, int> data_reader::keys() {
  // Without labels the indices become the names, so three sequences give "0", "1" and "2". They
  // are stored in `labels`, and later calls return them unchanged. The map orders its keys as
  // text, which puts "10" before "2".
  if (labels.empty()) {
    for (std::size_t i = 0; i < sequences.size(); ++i) {
      char text[24];
      std::snprintf(text, sizeof text, "%d", static_cast<int>(i));
      labels[text] = static_cast<int>(i);
    }
  }
  return labels;
}
