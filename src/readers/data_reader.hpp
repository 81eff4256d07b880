// data_reader: symbol sequences from a data file (one per line or one per
// column), or the live symbol list of a stream server.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stream/server.hpp"
#include "symbolic/symbolic_string.hpp"

// How a data file is laid out and how its values become symbols.
struct sequence_format {
  enum class value_kind {
    token,    // blank-separated tokens converted with strtol (0 when not a number)
    natural,  // unsigned decimal integers
    real      // real numbers, symbolized by their bin index
  };
  bool across = true;  // one sequence per line; otherwise one per column
  value_kind kind = value_kind::natural;
  bool labelled = false;  // first token of each line / first line holds labels
  bool limited = false;   // whether `limit` applies
  unsigned limit = 0;
  bool differenced = false;        // real values: x - previous x
  std::vector<double> cuts;        // real values: one cut list for all
  bool per_sequence_cuts = false;  // real values: cut_lists[k] for sequence k
  std::vector<std::vector<double>> cut_lists;
};

class data_reader {
 public:
  // Streaming: owns a server_(port, capacity) listening at `address` (see
  // server_); the constructor returns once the first client connected.
  data_reader(int port, int capacity, listen_on address = listen_on::any_address);
  // Line mode, tokens converted with strtol; optionally at most `limit` each.
  explicit data_reader(const std::string& path);
  data_reader(const std::string& path, unsigned limit);
  // Line mode, real values cut by `cuts`.
  data_reader(const std::string& path, std::vector<double> cuts);
  data_reader(const std::string& path, std::vector<double> cuts, unsigned limit);
  // Line mode when `orientation` is "across", column mode otherwise.
  data_reader(const std::string& path, const std::string& orientation);
  data_reader(const std::string& path, const std::string& orientation, std::vector<double> cuts);
  data_reader(const std::string& path, const std::string& orientation, unsigned limit, bool labelled);
  data_reader(const std::string& path, const std::string& orientation, std::vector<double> cuts, unsigned limit,
              bool labelled, bool differenced);
  // Sequence k is cut by cut_lists[k]; data beyond the cut lists print
  // "PARTITION VEC TOO SMALL" and end the process with status 0.
  data_reader(const std::string& path, const std::string& orientation, std::vector<std::vector<double>> cut_lists,
              unsigned limit, bool labelled);
  // Reads the text of `in` laid out as `format` (what the file constructors do
  // after opening their file).
  data_reader(std::istream& in, const sequence_format& format);

  // Streaming: the server's list, oldest first, copied under its lock. File:
  // the first sequence (empty when there is none).
  std::vector<symbol> getlist();
  // getlist() as a string whose alphabet size counts its distinct symbols.
  Symbolic_string_ getsymbolic_string();
  // One string per sequence, each with its distinct symbols counted; empty
  // for a streaming reader.
  std::vector<Symbolic_string_> getsymbolic_string_vector();
  // The labels; first gives every sequence its index as label ("0", "1", ...)
  // when there are sequences but no labels.
  std::map<std::string, int> keys();

  bool streaming = false;
  // The stream server of a streaming reader, released with the reader.
  std::unique_ptr<server_> server;
  std::vector<std::vector<symbol>> sequences;
  std::map<std::string, int> labels;

 private:
  void read_file(const std::string& path, const sequence_format& format);
};

// Reads the sequences and labels of `in` laid out as `format`, appending to
// `sequences` and `labels`.
void read_sequences(std::istream& in, const sequence_format& format, std::vector<std::vector<symbol>>& sequences,
                    std::map<std::string, int>& labels);
