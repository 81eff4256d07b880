// Text printers of symbols, words, count maps, probability vectors and
// matrices.
#pragma once

#include <list>
#include <map>
#include <ostream>
#include <vector>

#include "symbolic/symbol.hpp"

// Each symbol in the stream's current base, followed by one space.
std::ostream& operator<<(std::ostream& out, const std::vector<symbol>& w);
// Each symbol followed by ".", no spaces.
std::ostream& operator<<(std::ostream& out, const std::list<symbol>& w);
// Each count as a real number followed by " ", in symbol order.
std::ostream& operator<<(std::ostream& out, const std::map<symbol, unsigned>& counts);
// One line per word: its symbols each followed by " ", then ": ", then the
// counts as real numbers each followed by " ".
std::ostream& operator<<(std::ostream& out, const std::map<word, std::map<symbol, unsigned>>& counts);
// One line per word: its symbols each followed by " ", "-->", then " " and
// each value.
std::ostream& operator<<(std::ostream& out, const std::map<word, std::vector<double>>& rows);
// A modifiable vector prints one value per line and then an empty line ...
std::ostream& operator<<(std::ostream& out, std::vector<double>& v);
// ... while a const or temporary vector prints its values on one line, each
// followed by " ".
std::ostream& operator<<(std::ostream& out, const std::vector<double>& v);
// One line per row in key order: the row's values in column order, each
// followed by " "; keys are not printed.
std::ostream& operator<<(std::ostream& out, const std::map<unsigned, std::map<unsigned, double>>& m);
