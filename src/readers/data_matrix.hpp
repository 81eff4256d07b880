// Data-matrix loaders: delimited symbol files, rows of real values, a single
// row or column, numbered series of files; and the cyclic shift `reflect`.
// Every loader appends to the container it is given and never clears it.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "symbolic/symbolic_string.hpp"

using data_matrix = std::vector<std::vector<symbol>>;

// One row per line: unsigned integers, each followed by one separator
// character (any non-blank character; `delimiter` is not compared), at most
// `limit` per line in the limited forms.
void get_Symbolic_DataMatrix(const std::string& path, char delimiter, data_matrix* out);
void get_Symbolic_DataMatrix(const std::string& path, char delimiter, unsigned limit, data_matrix* out);
void get_Symbolic_DataMatrix(std::istream& in, char delimiter, data_matrix* out);
void get_Symbolic_DataMatrix(std::istream& in, char delimiter, unsigned limit, data_matrix* out);

// One row per line: the bin indices in `cuts` of at most `limit` real values.
void get_continuous_DataMatrix(const std::string& path, std::vector<double> cuts, unsigned limit, data_matrix* out);
void get_continuous_DataMatrix(std::istream& in, const std::vector<double>& cuts, unsigned limit, data_matrix* out);

// Orientation "across": the bin indices of the first line's values; any other:
// of the first value of each line. Stops once `out` (counting what it held
// before) holds `limit` symbols. "across" on a file without a line prints
// "COULDNOT READ DATAFILE" and appends nothing.
void get_continuous_DataMatrix(const std::string& path, const std::string& orientation, std::vector<double> cuts,
                               unsigned limit, std::vector<symbol>& out);
void get_continuous_DataMatrix(std::istream& in, const std::string& orientation, const std::vector<double>& cuts,
                               unsigned limit, std::vector<symbol>& out);

// One string per line: the line's row as the row loader above reads it, with
// alphabet size |cuts| + 1.
void get_continuous_DataMatrix(const std::string& path, std::vector<double> cuts, unsigned limit,
                               std::vector<Symbolic_string_>& out);
void get_continuous_DataMatrix(std::istream& in, const std::vector<double>& cuts, unsigned limit,
                               std::vector<Symbolic_string_>& out);

// The name of numbered file k: k padded with zeros to `width` digits, then
// ".txt" (7 and width 3 give "007.txt"), relative to the working directory.
std::string numbered_file_name(unsigned k, unsigned width);

// Numbered files `first`..`last`: one row per file of the bin indices of the
// value at 0-based position `column` of each line, at most `limit` lines. A
// line without that value prints " Column number too large for datafile " and
// ends the whole load, dropping that file's row. A missing file gives an
// empty row.
void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, unsigned column, std::vector<double> cuts,
                               unsigned limit, data_matrix* out);
// As above, each row as a string with alphabet size |cuts| + 1.
void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, unsigned column, std::vector<double> cuts,
                               unsigned limit, std::vector<Symbolic_string_>& out);

// Numbered files `first`..`last`, one string per file: each line's values at
// the listed positions, cut by cut_table[j] (cut points under keys 0..n_j - 1)
// for the j-th position in ascending order, combine into the mixed-radix
// number sum_j u_j * prod_{i<j} (n_i + 1); the alphabet size is
// prod_j (n_j + 1). A line without every listed position prints
// "Error In Reading Multiple Column" and gives no symbol.
void get_continuous_DataMatrix(unsigned first, unsigned last, unsigned width, std::vector<unsigned> columns,
                               std::map<unsigned, std::map<unsigned, double>> cut_table, unsigned limit,
                               std::vector<Symbolic_string_>& out);

// Each symbol x becomes x + 1, except a - 1, which becomes 0.
std::vector<symbol> reflect(std::vector<symbol> s, unsigned a);
