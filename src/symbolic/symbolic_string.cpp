// Constructors, stream operators, word counter and printer of Symbolic_string_.
#include "symbolic/symbolic_string.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <set>
#include <utility>

#include "symbolic/bin_index.hpp"
#include "util/c_number.hpp"
#include "util/rng.hpp"

namespace {

std::uint32_t count_distinct(const std::vector<symbol>& s) {
  std::set<symbol> seen(s.begin(), s.end());
  return static_cast<std::uint32_t>(seen.size());
}

// Outcome of reading one value from a line.
enum class field { missing, invalid, number };

const char* skip_blanks(const char* p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Reads an unsigned decimal that fits in 32 bits (an optional '+', then
// digits) at the start of p, after blanks.
field read_unsigned(const char*& p, std::uint32_t& value) {
  p = skip_blanks(p);
  if (*p == '\0') return field::missing;
  const char* q = p;
  if (*q == '+') ++q;
  if (!std::isdigit(static_cast<unsigned char>(*q))) return field::invalid;
  std::uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
    v = v * 10 + static_cast<std::uint64_t>(*q - '0');
    if (v > UINT32_MAX) return field::invalid;
  }
  value = static_cast<std::uint32_t>(v);
  p = q;
  return field::number;
}

// Reads one real number as strtod does, after blanks.
field read_real(const char*& p, double& value) {
  p = skip_blanks(p);
  if (*p == '\0') return field::missing;
  char* end = nullptr;
  const double v = symdyn::strtod_c(p, &end);
  if (end == p) return field::invalid;
  value = v;
  p = end;
  return field::number;
}

// Calls on_line(text) for every line of `in`.
template <typename F>
void for_each_line(std::istream& in, F on_line) {
  std::string line;
  while (std::getline(in, line)) on_line(line.c_str());
}

// The file at `path` when it is a regular file; anything else (missing,
// a directory, a device or pipe that might never end) reads as empty.
std::ifstream open_regular(const std::string& path) {
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, ec)) in.open(path);
  return in;
}

// Reads one value per line: a blank line repeats the previous value (the
// first time: 0), a line that does not start with a number gives 0.
template <typename T, typename Read>
std::vector<T> read_column(std::istream& in, Read read) {
  std::vector<T> values;
  T last{};
  for_each_line(in, [&](const char* p) {
    T v{};
    switch (read(p, v)) {
      case field::number:
        last = v;
        break;
      case field::invalid:
        last = T{};
        break;
      case field::missing:
        break;
    }
    values.push_back(last);
  });
  return values;
}

}  // namespace

Symbolic_string_::Symbolic_string_(const std::vector<symbol>& s) : sequence(s), alphabet_size(count_distinct(s)) {}

Symbolic_string_::Symbolic_string_(const std::vector<symbol>& s, unsigned a) : sequence(s), alphabet_size(a) {}

Symbolic_string_::Symbolic_string_(const Symbolic_string_& o) : sequence(o.sequence), alphabet_size(o.alphabet_size) {}

Symbolic_string_::Symbolic_string_(Symbolic_string_&& o) noexcept
    : sequence(std::move(o.sequence)), alphabet_size(o.alphabet_size) {}

Symbolic_string_& Symbolic_string_::operator=(const Symbolic_string_& o) {
  if (this != &o) *this = Symbolic_string_(o);
  return *this;
}

Symbolic_string_& Symbolic_string_::operator=(Symbolic_string_&& o) noexcept {
  if (this != &o) {
    sequence = std::move(o.sequence);
    alphabet_size = o.alphabet_size;
    sync.clear();
    partition.clear();
    Phi.clear();
    Datapin.clear();
    norm = 0.0;
  }
  return *this;
}

Symbolic_string_::Symbolic_string_(const std::string& path) {
  std::ifstream in = open_regular(path);
  *this = read_symbols(in);
}

Symbolic_string_ Symbolic_string_::read_symbols(std::istream& in) {
  std::vector<symbol> s;
  for (std::uint32_t v : read_column<std::uint32_t>(in, read_unsigned)) s.emplace_back(v);
  return Symbolic_string_(s);
}

Symbolic_string_::Symbolic_string_(const std::string& path, std::vector<double> cuts)
    : Symbolic_string_(
          [&] {
            std::ifstream in = open_regular(path);
            return read_column<double>(in, read_real);
          }(),
          std::move(cuts)) {}

Symbolic_string_ Symbolic_string_::read_values(std::istream& in, std::vector<double> cuts) {
  return Symbolic_string_(read_column<double>(in, read_real), std::move(cuts));
}

Symbolic_string_::Symbolic_string_(const std::vector<double>& values, std::vector<double> cuts) {
  sequence.reserve(values.size());
  for (double x : values) sequence.push_back(bin_index(x, cuts));
  alphabet_size = static_cast<std::uint32_t>(cuts.size() + 1);
  partition = std::move(cuts);
}

Symbolic_string_::Symbolic_string_(const std::string& path, const std::vector<double>& cuts1,
                                   const std::vector<double>& cuts2) {
  std::ifstream in = open_regular(path);
  *this = read_pairs(in, cuts1, cuts2);
}

Symbolic_string_ Symbolic_string_::read_pairs(std::istream& in, const std::vector<double>& cuts1,
                                              const std::vector<double>& cuts2) {
  std::vector<symbol> sequence;
  // Blank lines repeat the previous pair; where a value is not a number, it
  // and the values after it on the line read as 0.
  // The pair (i, j) of bin indices gives the symbol i + j * |cuts2|, so
  // different pairs can share a symbol, e.g. (1, 0) and (0, 1) for one cut each.
  const std::uint64_t k2 = cuts2.size();
  double x = 0.0;
  double y = 0.0;
  for_each_line(in, [&](const char* p) {
    double v = 0.0;
    const field fx = read_real(p, v);
    if (fx == field::number) {
      x = v;
      const field fy = read_real(p, v);
      if (fy == field::number) {
        y = v;
      } else if (fy == field::invalid) {
        y = 0.0;
      }
    } else if (fx == field::invalid) {
      x = 0.0;
      y = 0.0;
    }
    const std::uint64_t code = bin_index(x, cuts1).value + bin_index(y, cuts2).value * k2;
    sequence.emplace_back(static_cast<std::uint32_t>(code));
  });
  return Symbolic_string_(sequence);
}

Symbolic_string_ Symbolic_string_::operator~() const {
  symdyn::gsl_generator g(random_seed());
  return thinned(g.get());
}

Symbolic_string_ Symbolic_string_::thinned(gsl_rng* r) const {
  std::vector<symbol> kept;
  // No symbol can match a draw from an empty alphabet (and GSL cannot draw
  // from an empty range), so a = 0 keeps nothing.
  if (alphabet_size == 0 || sequence.empty()) return Symbolic_string_(kept, alphabet_size);
  kept.resize(sequence.size());
  std::size_t n = 0;
  symdyn::with_uniform_digits(r, alphabet_size, [&](auto& draw) {
    for (symbol s : sequence) {
      kept[n] = s;
      n += (s.value == draw()) ? 1 : 0;
    }
  });
  kept.resize(n);
  return Symbolic_string_(kept, alphabet_size);
}

Symbolic_string_ Symbolic_string_::operator+(const std::vector<symbol>& t) const {
  std::vector<symbol> agree;
  const std::size_t n = std::min(sequence.size(), t.size());
  agree.resize(n);
  std::size_t k = 0;
  for (std::size_t p = 0; p < n; ++p) {
    agree[k] = sequence[p];
    k += (sequence[p] == t[p]) ? 1 : 0;
  }
  agree.resize(k);
  return Symbolic_string_(agree, alphabet_size);
}

Symbolic_string_ Symbolic_string_::operator+(const Symbolic_string_& o) const { return *this + o.sequence; }

Symbolic_string_ Symbolic_string_::operator!() const {
  symdyn::gsl_generator g(random_seed());
  return inverse_stream(g.get());
}

Symbolic_string_ Symbolic_string_::inverse_stream(gsl_rng* r) const {
  const std::uint32_t a = alphabet_size;
  std::vector<symbol> out;
  if (a == 0) return Symbolic_string_(out, a);
  // With one symbol there is nothing to remove: a thinned copy keeps every
  // position and the single remaining symbol is 0, so the stream is all 0s.
  if (a == 1) return Symbolic_string_(std::vector<symbol>(sequence.size(), symbol(0)), a);

  // The a - 1 thinned copies, drawn in turn from r. Each is thinned in a
  // scratch buffer of n symbols and its kept prefix appended to one store,
  // which holds about (a - 1) n / a symbols in all.
  const std::size_t n = sequence.size();
  const std::size_t copies = a - 1;
  std::unique_ptr<std::uint32_t[]> scratch(new std::uint32_t[n]);
  std::vector<std::uint32_t> kept;
  kept.reserve(copies * (n / a + 1) + n / 8);
  std::vector<std::size_t> offset(copies);
  std::size_t shortest = n;
  // Each copy takes its own digit source, exactly as thinned(r) would, so the
  // copies are those of a - 1 successive thinned(r) calls.
  for (std::size_t c = 0; c < copies; ++c) {
    std::size_t k = 0;
    symdyn::with_uniform_digits(r, a, [&](auto& draw) {
      for (symbol s : sequence) {
        scratch[k] = s.value;
        k += (s.value == draw()) ? 1 : 0;
      }
    });
    offset[c] = kept.size();
    kept.insert(kept.end(), scratch.get(), scratch.get() + k);
    shortest = std::min(shortest, k);
  }

  // A position emits the one symbol none of the copies holds there, which
  // exists exactly when the copies hold a - 1 distinct symbols.
  out.reserve(shortest);
  if (a == 2) {
    for (std::size_t p = 0; p < shortest; ++p) out.emplace_back(1 - kept[p]);
    return Symbolic_string_(out, a);
  }
  std::vector<std::size_t> stamp(a, 0);
  const std::uint64_t all = static_cast<std::uint64_t>(a) * (a - 1) / 2;
  for (std::size_t p = 0; p < shortest; ++p) {
    std::uint64_t sum = 0;
    bool distinct = true;
    for (std::size_t c = 0; c < copies && distinct; ++c) {
      const std::uint32_t x = kept[offset[c] + p];
      distinct = stamp[x] != p + 1;
      stamp[x] = p + 1;
      sum += x;
    }
    if (distinct) out.emplace_back(static_cast<std::uint32_t>(all - sum));
  }
  return Symbolic_string_(out, a);
}

std::vector<symbol>& Symbolic_string_::inc(std::vector<symbol>& w) const {
  if (w.empty()) {
    w.emplace_back(0);
    return w;
  }
  const std::uint64_t x = w.back().value;
  w.pop_back();
  if (x + 1 < alphabet_size) {
    w.emplace_back(static_cast<std::uint32_t>(x + 1));
  } else {
    inc(w);
    w.emplace_back(0);
  }
  return w;
}

std::ostream& operator<<(std::ostream& out, const Symbolic_string_& s) {
  out << std::hex;
  for (symbol x : s.sequence) out << x << ' ';
  return out;
}
