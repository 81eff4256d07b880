// The symbol value type and the word order used by every word-keyed map.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

// One symbol of a symbolic sequence: an unsigned 32-bit value, equal and
// ordered by that value. Words (vectors of symbols) compare lexicographically,
// a proper prefix before its extensions, through std::vector's own ordering.
class symbol {
 public:
  constexpr symbol() = default;
  constexpr symbol(std::uint32_t v) : value(v) {}  // NOLINT: a symbol is made from its value

  std::uint32_t value = 0;
};

constexpr bool operator==(symbol a, symbol b) { return a.value == b.value; }
constexpr bool operator!=(symbol a, symbol b) { return a.value != b.value; }
constexpr bool operator<(symbol a, symbol b) { return a.value < b.value; }
constexpr bool operator>(symbol a, symbol b) { return a.value > b.value; }
constexpr bool operator<=(symbol a, symbol b) { return a.value <= b.value; }
constexpr bool operator>=(symbol a, symbol b) { return a.value >= b.value; }

// Reads an unsigned decimal integer.
inline std::istream& operator>>(std::istream& in, symbol& s) { return in >> s.value; }

// Writes the value as an unsigned integer in the stream's current base.
inline std::ostream& operator<<(std::ostream& out, symbol s) { return out << s.value; }

using word = std::vector<symbol>;
