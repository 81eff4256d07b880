// Differential tests: the readers against plain readers written here with
// stream extraction, on random texts (fixed seeds) that mix the shapes the
// fast paths take (runs of one-digit values, short decimals, a few ascending
// cuts) with the ones they leave to the general path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readers/data_matrix.hpp"
#include "readers/data_reader.hpp"
#include "readers/text_scan.hpp"
#include "symbolic/bin_index.hpp"

namespace {

using kind = sequence_format::value_kind;
using rows = std::vector<std::vector<symbol>>;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether `token` is read whole by stream extraction, and its value.
bool stream_real(const std::string& token, double& value) {
  std::istringstream in(token);
  value = 0.0;
  return static_cast<bool>(in >> value) && in.peek() == std::char_traits<char>::eof();
}

// Whether the line cursor reads `token` whole, and its value; the token is
// read near the end of a line and with room after it (the paths that look at
// 16 characters at once), and both must agree.
bool cursor_real(const std::string& token, double& value) {
  const std::string short_line = token + " \r";
  const std::string long_line = token + std::string(20, ' ') + "\r";
  symdyn::line_cursor near_end(short_line);
  symdyn::line_cursor with_room(long_line);
  value = 0.0;
  double other = 0.0;
  const bool read = near_end.real(value) && near_end.at_end();
  const bool read_too = with_room.real(other) && with_room.at_end();
  EXPECT_EQ(read, read_too) << token;
  if (read) {
    EXPECT_TRUE(same_bits(value, other)) << token;
  }
  return read;
}

std::string random_decimal(std::mt19937& gen) {
  std::string t;
  const unsigned sign = gen() % 4;
  if (sign == 1) t += '-';
  if (sign == 2) t += '+';
  const int whole = static_cast<int>(gen() % 22);
  for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + gen() % 10);
  if (whole == 0 || gen() % 4 != 0) {
    t += '.';
    const int fraction = 1 + static_cast<int>(gen() % 22);
    for (int i = 0; i < fraction; ++i) t += static_cast<char>('0' + gen() % 10);
  }
  if (gen() % 5 == 0) {
    // Exponents from -300 (no value underflows to 0) to 330 (some overflow).
    t += gen() % 2 ? 'e' : 'E';
    const int exponent = static_cast<int>(gen() % 631) - 300;
    if (exponent >= 0 && gen() % 2) t += '+';
    t += std::to_string(exponent);
  }
  return t;
}

// Every real number text stream extraction reads whole is read whole by the
// cursor, bit for bit the same, and the other way round. Two texts are read
// differently, and the readers keep that: a value that underflows ("1e-400",
// 0 to stream extraction) is not read, and "1e" or "1e+" reads as 1 followed
// by a text that is not a number (stream extraction reads nothing).
TEST(PlainReaders, RealValuesMatchStreamExtraction) {
  std::vector<std::string> tokens = {
      "0",         "-0",        "-0.0",      "+.5",       ".5",       "5.",       "-5.e2",    "1e308",
      "1e309",     "4.9e-324",  "2.2250738585072014e-308", "9007199254740993",     "123456789012345.6",
      "1234567890123456",       "0.1000000000000000055511151231257827",           "1.7976931348623159e308",
      "00000000000000000001.5", "0.000000000000001",       "999999999999999",      "99999999.9999999",
      "0x1p3",     "0x10",      "inf",       "-inf",      "nan",      "infinity", ".",        "-",
      "+-1",       "--1",       "1.2.3",     "1e5e5",     "-.e1",     "12345678", "0.12345678",
  };
  std::mt19937 gen(17);
  for (int i = 0; i < 10000; ++i) tokens.push_back(random_decimal(gen));
  for (const std::string& t : tokens) {
    double expected = 0.0;
    double got = 0.0;
    const bool by_stream = stream_real(t, expected);
    const bool by_cursor = cursor_real(t, got);
    ASSERT_EQ(by_cursor, by_stream) << t;
    if (by_stream) {
      ASSERT_TRUE(same_bits(got, expected)) << t << " " << got << " " << expected;
    }
  }
  struct Case {
    const char* text;
    int values;    // values read from the text
    double first;  // the first one
  };
  const Case differ[] = {{"1e-400", 0, 0.0}, {"1e 2", 1, 1.0}, {"1e+ 2", 1, 1.0}};
  for (const Case& c : differ) {
    symdyn::line_cursor cursor(c.text);
    int n = 0;
    double first = 0.0;
    for (double x = 0.0; cursor.real(x); ++n) {
      if (n == 0) first = x;
    }
    EXPECT_EQ(n, c.values) << c.text;
    EXPECT_EQ(first, c.first) << c.text;
  }
}

// A random line of unsigned values: mostly runs of one-digit values with one
// blank between them (the shape read eight at a time), broken now and then by
// longer values, '+' signs, tabs, several blanks, a '-' or a word.
std::string random_symbol_line(std::mt19937& gen, char separator) {
  std::string line;
  const int n = static_cast<int>(gen() % 60);
  for (int i = 0; i < n; ++i) {
    const unsigned r = gen() % 100;
    if (r < 80) {
      line += static_cast<char>('0' + gen() % 10);
    } else if (r < 86) {
      line += std::to_string(gen() % 100000);
    } else if (r < 88) {
      line += "+" + std::to_string(gen() % 10);
    } else if (r < 89) {
      line += "4294967296";
    } else if (r < 90) {
      line += gen() % 2 ? "-3" : "x";
    } else if (r < 95) {
      line += "\t";
      line += static_cast<char>('0' + gen() % 10);
    } else {
      line += "  ";
    }
    line += separator;
  }
  if (gen() % 4 == 0) line += "  ";
  if (gen() % 4 == 0) line += '\r';
  return line;
}

std::string random_text(std::mt19937& gen, char separator) {
  std::string text;
  const int lines = 1 + static_cast<int>(gen() % 6);
  for (int l = 0; l < lines; ++l) {
    if (gen() % 6 == 0) text += '\n';  // a blank line
    text += random_symbol_line(gen, separator);
    if (l + 1 < lines || gen() % 2) text += '\n';
  }
  return text;
}

// Reads an unsigned value that fits in 32 bits as natural() does: '-' fails.
bool plain_natural(std::istringstream& in, std::uint32_t& value) {
  in >> std::ws;
  if (in.peek() == '-') return false;
  std::uint64_t v = 0;
  if (!(in >> v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

template <typename Row>
rows plain_lines(const std::string& text, Row row) {
  rows out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    out.push_back(row(ls));
  }
  return out;
}

// The sequences of column mode from the rows of the lines: value k of each
// line goes to sequence k; reading stops after the line at which sequence 0
// holds `limit` values.
rows columns_of(const rows& lines, unsigned limit) {
  rows out;
  for (const auto& line : lines) {
    if (out.size() < line.size()) out.resize(line.size());
    for (std::size_t k = 0; k < line.size(); ++k) out[k].push_back(line[k]);
    if (limit > 0 && !out.empty() && out[0].size() >= limit) break;
  }
  return out;
}

TEST(PlainReaders, SymbolLinesMatchStreamExtraction) {
  std::mt19937 gen(23);
  for (int i = 0; i < 120; ++i) {
    const std::string text = random_text(gen, ' ');
    const std::size_t limit = gen() % 3 == 0 ? gen() % 40 : std::numeric_limits<std::size_t>::max();
    for (const kind k : {kind::natural, kind::token}) {
      sequence_format f;
      f.kind = k;
      f.limited = limit != std::numeric_limits<std::size_t>::max();
      f.limit = static_cast<unsigned>(limit);
      std::istringstream in(text);
      const data_reader reader(in, f);
      const rows expected = plain_lines(text, [&](std::istringstream& ls) {
        std::vector<symbol> s;
        std::uint32_t v = 0;
        std::string token;
        while (s.size() < limit) {
          if (k == kind::natural) {
            if (!plain_natural(ls, v)) break;
            s.emplace_back(v);
          } else {
            if (!(ls >> token)) break;
            s.emplace_back(static_cast<std::uint32_t>(std::strtol(token.c_str(), nullptr, 10)));
          }
        }
        return s;
      });
      ASSERT_EQ(reader.sequences, expected) << text;
      if (k == kind::natural) {
        f.across = false;
        f.limited = gen() % 2 == 0;
        f.limit = gen() % 4;
        std::istringstream again(text);
        const data_reader by_columns(again, f);
        const rows all = plain_lines(text, [&](std::istringstream& ls) {
          std::vector<symbol> s;
          for (std::uint32_t v = 0; plain_natural(ls, v);) s.emplace_back(v);
          return s;
        });
        ASSERT_EQ(by_columns.sequences, columns_of(all, f.limited ? f.limit : 0)) << text;
      }
    }
  }
}

TEST(PlainReaders, DelimitedRowsMatchStreamExtraction) {
  std::mt19937 gen(29);
  for (int i = 0; i < 150; ++i) {
    const std::string text = random_text(gen, gen() % 2 ? ',' : ';');
    const unsigned limit = gen() % 3 == 0 ? gen() % 40 : std::numeric_limits<unsigned>::max();
    std::istringstream in(text);
    data_matrix out;
    get_Symbolic_DataMatrix(in, ',', limit, &out);
    const rows expected = plain_lines(text, [&](std::istringstream& ls) {
      std::vector<symbol> s;
      std::uint32_t v = 0;
      while (s.size() < limit && plain_natural(ls, v)) {
        s.emplace_back(v);
        if ((ls >> std::ws).eof()) break;
        ls.get();  // the separator
      }
      return s;
    });
    ASSERT_EQ(out, expected) << text;
  }
}

// Cut lists of every kind the cut search tells apart: a few ascending cuts,
// ties, many cuts, a descending list, a NaN, infinities, none.
std::vector<std::vector<double>> cut_lists() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> many;
  for (int i = -20; i <= 20; ++i) many.push_back(i * 0.05);
  return {{},
          {0.0},
          {-0.5, 0.0, 0.5},
          {-0.5, -0.5, 0.25, 0.25, 0.5},
          {-0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75, 0.875},
          many,
          {0.5, 0.0, -0.5},
          {std::numeric_limits<double>::quiet_NaN(), 0.0},
          {-inf, 0.0, inf}};
}

// Rows of real values, with values at the cuts, large exponents (whose
// differences overflow to infinity) and texts that end a row.
std::string random_real_text(std::mt19937& gen) {
  const char* at_cuts[] = {"0.5", "-0.5", "0", "-0.0", "0.25", "0.875", "-0.75", "1e308", "-1e308", "0.05"};
  std::string text;
  const int lines = 1 + static_cast<int>(gen() % 5);
  for (int l = 0; l < lines; ++l) {
    const int n = static_cast<int>(gen() % 40);
    for (int i = 0; i < n; ++i) {
      const unsigned r = gen() % 100;
      if (r < 60) {
        char number[32];
        std::snprintf(number, sizeof number, "%.*f", static_cast<int>(gen() % 8),
                      std::uniform_real_distribution<double>(-1.0, 1.0)(gen));
        text += number;
      } else if (r < 80) {
        text += at_cuts[gen() % 10];
      } else if (r < 98) {
        text += random_decimal(gen);
      } else {
        text += gen() % 2 ? "nan" : "1x";
      }
      text += gen() % 8 == 0 ? "\t " : " ";
    }
    if (gen() % 4 == 0) text += '\r';
    text += '\n';
  }
  return text;
}

// The values of a line as stream extraction reads them, token by token (the
// random texts hold no token the two read differently).
std::vector<double> plain_reals(std::istringstream& ls, std::size_t limit) {
  std::vector<double> values;
  std::string token;
  double x = 0.0;
  while (values.size() < limit && ls >> token) {
    std::istringstream one(token);
    if (!(one >> x)) break;
    values.push_back(x);
    if (one.peek() != std::char_traits<char>::eof()) break;  // "1x": 1, then no more
  }
  return values;
}

TEST(PlainReaders, RealRowsAndSequencesMatchStreamExtraction) {
  std::mt19937 gen(31);
  const auto lists = cut_lists();
  for (int i = 0; i < 120; ++i) {
    const std::string text = random_real_text(gen);
    const std::vector<double>& cuts = lists[gen() % lists.size()];
    const unsigned limit = gen() % 3 == 0 ? gen() % 30 : std::numeric_limits<unsigned>::max();
    const bool differenced = gen() % 2 == 0;
    // The loader's rows: each value's bin.
    const rows expected_rows = plain_lines(text, [&](std::istringstream& ls) {
      std::vector<symbol> s;
      for (const double x : plain_reals(ls, limit)) s.push_back(bin_index(x, cuts));
      return s;
    });
    std::istringstream in(text);
    data_matrix out;
    get_continuous_DataMatrix(in, cuts, limit, &out);
    ASSERT_EQ(out, expected_rows) << text;
    // The reader's sequences, one per line, with differencing.
    sequence_format f;
    f.kind = kind::real;
    f.cuts = cuts;
    f.differenced = differenced;
    f.limited = true;
    f.limit = limit;
    const rows expected = plain_lines(text, [&](std::istringstream& ls) {
      std::vector<symbol> s;
      double previous = 0.0;
      for (double x : plain_reals(ls, limit)) {
        if (differenced) {
          const double d = x - previous;
          previous = x;
          x = d;
        }
        s.push_back(bin_index(x, cuts));
      }
      return s;
    });
    std::istringstream in2(text);
    const data_reader reader(in2, f);
    ASSERT_EQ(reader.sequences, expected) << text;
  }
}

}  // namespace
