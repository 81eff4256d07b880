// The data readers and loaders: the input read by every reader from memory,
// and, written as a numbered file, by the two column loaders, the column
// number taken from the input's first four bytes (little-endian).
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <fstream>

#include "fuzz_input.hpp"
#include "readers/data_matrix.hpp"
#include "readers/data_reader.hpp"

namespace {

const std::vector<double> cuts{-0.5, 0.0, 0.5};

// Numbered files are named relative to the working directory, so the target
// works in a directory of its own; the loaders' notices on standard output
// are dropped.
void enter_own_directory() {
  static const bool entered = [] {
    // In memory where it can be: a file written for every input would
    // otherwise wait on the disk. The directory goes when the run ends.
    static std::string dir = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                             "/symdyn_fuzz_readers_XXXXXX";
    static const struct removal {
      ~removal() {
        ::unlink((dir + "/" + "0.txt").c_str());
        ::rmdir(dir.c_str());
      }
    } removed{};
    if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) __builtin_trap();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    return true;
  }();
  (void)entered;
}

void check_bins(const data_matrix& m, std::size_t alphabet) {
  for (const auto& row : m) {
    for (const symbol s : row) {
      if (s.value >= alphabet) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_own_directory();
  std::uint32_t column = 0;
  if (size >= 4) {
    std::memcpy(&column, data, 4);
    data += 4;
    size -= 4;
  }
  const std::string text = symdyn::fuzz::text(data, size);

  {
    std::istringstream in(text);
    data_matrix m;
    get_Symbolic_DataMatrix(in, ',', 16, &m);
    for (const auto& row : m) {
      if (row.size() > 16) __builtin_trap();
    }
  }
  {
    std::istringstream in(text);
    data_matrix m;
    get_continuous_DataMatrix(in, cuts, UINT_MAX, &m);
    check_bins(m, cuts.size() + 1);
  }
  for (const char* orientation : {"across", "down"}) {
    std::istringstream in(text);
    std::vector<symbol> out;
    get_continuous_DataMatrix(in, orientation, cuts, 64, out);
    if (out.size() > 64) __builtin_trap();
  }
  for (const bool across : {true, false}) {
    for (const auto kind : {sequence_format::value_kind::token, sequence_format::value_kind::natural,
                            sequence_format::value_kind::real}) {
      sequence_format f;
      f.across = across;
      f.kind = kind;
      f.labelled = (column & 1) != 0;
      f.limited = (column & 2) != 0;
      f.limit = column >> 28;
      f.differenced = (column & 4) != 0;
      f.cuts = cuts;
      std::istringstream in(text);
      data_reader r(in, f);
      (void)r.keys();
      if (kind == sequence_format::value_kind::real) check_bins(r.sequences, cuts.size() + 1);
    }
  }

  // The same bytes as numbered file 0.txt, one column or two.
  std::ofstream("0.txt", std::ios::binary | std::ios::trunc) << text;
  {
    data_matrix m;
    get_continuous_DataMatrix(0, 0, 0, column, cuts, 64, &m);
    check_bins(m, cuts.size() + 1);
  }
  {
    const std::map<unsigned, std::map<unsigned, double>> table{{0, {{0, 0.0}}}, {1, {{0, -0.5}, {1, 0.5}}}};
    std::vector<Symbolic_string_> out;
    get_continuous_DataMatrix(0, 0, 0, {column, column / 2}, table, 64, out);
    for (const auto& s : out) {
      for (const symbol x : s.sequence) {
        if (x.value >= s.alphabet_size) __builtin_trap();
      }
    }
  }
  return 0;
}
