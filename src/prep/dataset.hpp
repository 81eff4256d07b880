// Loading a dataset directory into series and labels: the `dataset` file, or a
// `library_list` with the data files it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Largest magnitude of a data value: half the largest double, so that the
// difference of any two values (one differencing pass) stays finite.
constexpr double max_series_magnitude = std::numeric_limits<double>::max() / 2;

// One fault found while reading a dataset: the file as opened, the line (from
// 1; 0 when the fault concerns the whole file) and what is wrong with it.
struct data_problem {
  std::string file;
  std::size_t line = 0;
  std::string message;
};

// "<file>:<line>: <message>", or "<file>: <message>" when there is no line.
std::string to_string(const data_problem& problem);

// One line of a `library_list`: a data file, the label of its series and the
// number of series (lines) it holds.
struct library_entry {
  std::string file;
  std::int32_t label = 0;
  std::uint32_t count = 0;
  std::size_t line = 0;  // its line in the list file, from 1
};

// The numbers of one series line, read left to right. Reading stops at the
// first token that is not a number as a whole ("12abc" included); that token
// is stored in `bad_token` (left empty when the whole line was read).
std::vector<double> parse_series_line(const std::string& line, std::string* bad_token = nullptr);

// Appends one series per line of `in` to `data` and returns the number of
// lines read (a last line without a newline counts, an empty line gives an
// empty series, a UTF-8 byte-order mark before the first line is skipped). A
// token that is not a number, and a value whose magnitude exceeds
// max_series_magnitude, is reported under `name`.
std::size_t read_series(std::istream& in, const std::string& name, std::vector<std::vector<double>>& data,
                        std::vector<data_problem>* problems = nullptr);

// The entries of a `library_list`. A byte-order mark is skipped, blank lines too; a line without a
// file name, a signed 32-bit label and an unsigned 32-bit count is reported
// under `name` and skipped, so it names no file and gives no labels.
std::vector<library_entry> read_library_list(std::istream& in, const std::string& name,
                                             std::vector<data_problem>* problems = nullptr);

// Reads the dataset in `directory` (file names are appended to it as given):
// kind 0 reads directory + "/dataset", every line its own label; kind 1 reads
// directory + "/library_list" and its files, labelled by a running number;
// every other kind does the same with the labels of the list. A file that
// cannot be opened, a directory and anything but a regular file (a device, a
// pipe) read as empty and are reported. Labels always stay in step with the series:
// when a data file holds a different number of lines than its count, its
// series are labelled as they were read. Every fault is appended to `problems`
// when given; an empty list means the directory was read as it is meant.
// Things that are allowed but likely a mistake (a data file listed twice,
// whose series are then read twice) are appended to `notices` when given.
std::pair<std::vector<std::vector<double>>, std::vector<std::int32_t>> get_data(
    const std::string& directory, std::uint32_t type, std::vector<data_problem>* problems = nullptr,
    std::vector<data_problem>* notices = nullptr);
