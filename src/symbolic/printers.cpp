// Text printers of the symbolic subsystem.
#include "symbolic/printers.hpp"

// Writes containers of symbols, counts and reals as text in iteration order, without restoring or
// changing the stream's formatting; the nested count map hands each row's counts to the count-map
// printer.
std::ostream& operator<<(std::ostream& out, const std::vector<symbol>& w) {
  for (symbol x : w) out << x << ' ';
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::list<symbol>& w) {
  for (symbol x : w) out << x << '.';
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::map<symbol, unsigned>& counts) {
  // The cast applies floating-point formatting: at the default precision of 6, a count of 1234567
  // prints as 1.23457e+06.
  for (const auto& entry : counts) out << static_cast<double>(entry.second) << ' ';
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::map<word, std::map<symbol, unsigned>>& counts) {
  for (const auto& entry : counts) {
    out << entry.first << ": " << entry.second << std::endl;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::map<word, std::vector<double>>& rows) {
  for (const auto& entry : rows) {
    out << entry.first << "-->";
    // The space comes first here, so a row without values ends at the arrow.
    for (double v : entry.second) out << ' ' << v;
    out << std::endl;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, std::vector<double>& v) {
  for (double x : v) out << x << std::endl;
  out << std::endl;
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::vector<double>& v) {
  for (double x : v) out << x << ' ';
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::map<unsigned, std::map<unsigned, double>>& m) {
  for (const auto& row : m) {
    // Absent columns leave no gap: cells {0: 5, 2: 7} print as "5 7 ".
    for (const auto& cell : row.second) out << cell.second << ' ';
    out << std::endl;
  }
  return out;
}
