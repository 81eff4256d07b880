// Tests of the data-matrix loaders and reflect.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../stream/loopback.hpp"
#include "readers/data_matrix.hpp"
#include "readers/text_scan.hpp"

namespace {

using row = std::vector<symbol>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(DataMatrix, DelimitedSymbolRows) {
  struct Case {
    const char* text;
    bool limited;
    unsigned limit;
    data_matrix expected;
  };
  const Case cases[] = {
      {"3,1,4\n", false, 0, {{3, 1, 4}}},
      // Values separated by blanks only: the '1' is taken as the separator.
      {"3 1 4\n", false, 0, {{3, 4}}},
      // Any separator character, a trailing one, trailing blanks.
      {"3;1|4;  \n", false, 0, {{3, 1, 4}}},
      // A blank line is an empty row; a non-number ends the row.
      {"\n3,x,4\n", false, 0, {{}, {3}}},
      {"3,1,4\n5\n", true, 2, {{3, 1}, {5}}},
      {"3,1,4\n", true, 0, {{}}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    data_matrix out{{9}};  // loaders append
    if (c.limited) {
      get_Symbolic_DataMatrix(in, ',', c.limit, &out);
    } else {
      get_Symbolic_DataMatrix(in, ',', &out);
    }
    data_matrix expected{{9}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.text;
  }
}

TEST(DataMatrix, RealRowsAndOneStringPerLine) {
  // Cuts [0, 1]: -0.5 -> 0, 0.5 -> 1, 1.5 -> 2; limit 2 keeps two a line.
  const char* text = "-0.5 0.5 1.5\n1.5  \n\n0.5 x 1.5\n";
  const data_matrix expected{{0, 1}, {2}, {}, {1}};
  std::istringstream in(text);
  data_matrix rows;
  get_continuous_DataMatrix(in, std::vector<double>{0.0, 1.0}, 2, &rows);
  EXPECT_EQ(rows, expected);

  // The string form gives each line its own string, equal to the line's row.
  std::istringstream again(text);
  std::vector<Symbolic_string_> strings;
  get_continuous_DataMatrix(again, std::vector<double>{0.0, 1.0}, 2, strings);
  ASSERT_EQ(strings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(strings[i].sequence, expected[i]);
    EXPECT_EQ(strings[i].alphabet_size, 3u);
  }
}

TEST(DataMatrix, OneRowOrOneColumn) {
  const std::vector<double> cuts{0.5, 1.5};  // 0.2 -> 0, 0.7 -> 1, 2 -> 2
  struct Case {
    const char* text;
    const char* orientation;
    unsigned limit;
    row expected;  // after the symbol 9 already held
    const char* printed;
  };
  const Case cases[] = {
      // "across": the first line only, until out holds `limit` in all.
      {"0.2 0.7 2\n0.2\n", "across", 3, {9, 0, 1}, ""},
      {"0.2 0.7 2   \n", "across", 9, {9, 0, 1, 2}, ""},
      {"", "across", 9, {9}, "COULDNOT READ DATAFILE\n"},
      // Any other orientation: the first value of each line; blank lines and
      // lines starting with a non-number give nothing.
      {"0.2 5\n0.7\n2\n0.2\n0.2\n", "down", 4, {9, 0, 1, 2}, ""},
      {"0.2\n\nx\n2\n", "down", 9, {9, 0, 2}, ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    row out{9};
    CaptureStdout();
    get_continuous_DataMatrix(in, c.orientation, cuts, c.limit, out);
    EXPECT_EQ(GetCapturedStdout(), c.printed) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(DataMatrix, NumberedFileNames) {
  EXPECT_EQ(numbered_file_name(7, 3), "007.txt");
  EXPECT_EQ(numbered_file_name(1, 2), "01.txt");
  EXPECT_EQ(numbered_file_name(123, 2), "123.txt");
  EXPECT_EQ(numbered_file_name(7, 0), "7.txt");
}

struct NumberedFiles : ::testing::Test {
  loopback::scratch_dir dir;
  static void write(const char* name, const char* text) { std::ofstream(name) << text; }
};

TEST_F(NumberedFiles, OneColumnPerFile) {
  // Column 1 under the cut 0.0; 02.txt is missing and gives an empty row.
  write("01.txt", "9 -1\n9 1  \n\n9 2\n");
  write("03.txt", "0 5\n");
  write("04.txt", "0 -5\n");
  data_matrix rows;
  CaptureStdout();
  get_continuous_DataMatrix(1, 3, 2, 1, std::vector<double>{0.0}, 2, &rows);
  EXPECT_EQ(rows, (data_matrix{{0, 1}, {}, {1}}));
  std::vector<Symbolic_string_> strings;
  get_continuous_DataMatrix(1, 3, 2, 1, std::vector<double>{0.0}, 9, strings);
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[0].sequence, (row{0, 1, 1}));
  EXPECT_EQ(strings[0].alphabet_size, 2u);
  // First after last reads nothing; limit 0 gives empty rows.
  rows.clear();
  get_continuous_DataMatrix(4, 3, 2, 1, std::vector<double>{0.0}, 9, &rows);
  EXPECT_TRUE(rows.empty());
  get_continuous_DataMatrix(3, 4, 2, 1, std::vector<double>{0.0}, 0, &rows);
  EXPECT_EQ(rows, (data_matrix{{}, {}}));
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(NumberedFiles, MissingColumnEndsTheWholeLoad) {
  // 02.txt's second line has no value at position 2: its row and 03.txt are
  // dropped.
  write("01.txt", "0 0 1\n");
  write("02.txt", "0 0 1\n0 1\n");
  write("03.txt", "0 0 1\n");
  data_matrix rows;
  CaptureStdout();
  get_continuous_DataMatrix(1, 3, 2, 2, std::vector<double>{0.5}, 9, &rows);
  EXPECT_EQ(GetCapturedStdout(), " Column number too large for datafile \n");
  EXPECT_EQ(rows, (data_matrix{{1}}));
}

// A column beyond every line, up to the largest position, is a missing value:
// each line reports it and gives no symbol (the position after column
// 4294967295 once wrapped to 0 and the loader read past its values).
TEST_F(NumberedFiles, ColumnBeyondTheLineIsMissing) {
  write("1.txt", "1 2\n3 4 5\n");
  const std::map<unsigned, std::map<unsigned, double>> cuts{{0, {{0, 0.0}}}, {1, {{0, 0.0}}}};
  for (const std::vector<unsigned>& columns :
       {std::vector<unsigned>{4294967295u}, std::vector<unsigned>{0, 4294967295u}, std::vector<unsigned>{7}}) {
    std::vector<Symbolic_string_> out;
    CaptureStdout();
    get_continuous_DataMatrix(1, 1, 0, columns, cuts, 9, out);
    EXPECT_EQ(GetCapturedStdout(), "Error In Reading Multiple Column\nError In Reading Multiple Column\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].sequence.empty());
  }
  data_matrix rows;
  CaptureStdout();
  get_continuous_DataMatrix(1, 1, 0, 4294967295u, std::vector<double>{0.0}, 9, &rows);
  EXPECT_EQ(GetCapturedStdout(), " Column number too large for datafile \n");
  EXPECT_TRUE(rows.empty());
}

// Reads on one thread share one line block; a read started from within
// another's callback (here the numbered loader inside a line of the row
// loader) must not scribble over the outer read's block.
TEST_F(NumberedFiles, NestedReadsKeepTheirOwnLines) {
  write("1.txt", "5 6\n7 8\n");
  std::istringstream outer("1 2\n3 4\n");
  data_matrix rows;
  data_matrix inner;
  symdyn::for_each_line(outer, [&](std::string_view line) {
    get_continuous_DataMatrix(1, 1, 0, 0, std::vector<double>{6.5}, 9, &inner);
    rows.push_back({symbol(static_cast<std::uint32_t>(line.size()))});
    EXPECT_EQ(line.substr(0, 1), rows.size() == 1 ? "1" : "3");
    return true;
  });
  EXPECT_EQ(rows, (data_matrix{{3}, {3}}));
  EXPECT_EQ(inner, (data_matrix{{0, 1}, {0, 1}}));
}

TEST_F(NumberedFiles, SeveralColumnsCombineIntoOneSymbol) {
  // Columns [3, 1] sorted to [1, 3], one cut 0.0 each; the line 9 -1 9 2
  // gives u_0 = 0 (-1) and u_1 = 1 (2), so 0 * 1 + 1 * 2 = 2 of 4 symbols.
  // The short line 9 -1 misses position 3 and gives no symbol.
  write("1.txt", "9 -1 9 2\n9 -1\n9 1 9 -2\n\n");
  std::map<unsigned, std::map<unsigned, double>> equal{{0, {{0, 0.0}}}, {1, {{0, 0.0}}}};
  std::vector<Symbolic_string_> out;
  CaptureStdout();
  get_continuous_DataMatrix(1, 1, 0, {3, 1}, equal, 9, out);
  EXPECT_EQ(GetCapturedStdout(), "Error In Reading Multiple Column\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sequence, (row{2, 1}));
  EXPECT_EQ(out[0].alphabet_size, 4u);

  // Unequal lists, 1 and 2 cuts: digits of radix 2 and 3, so every pair
  // (u_0, u_1) gets its own symbol u_0 + 2 u_1 below the alphabet size 6.
  // Position 1 takes -1 -> 0 or 1 -> 1; position 3 takes 2 -> 1, 7 -> 2.
  write("2.txt", "0 -1 0 2\n0 1 0 7\n0 -1 0 7\n0 1 0 -9\n");
  std::map<unsigned, std::map<unsigned, double>> unequal{{0, {{0, 0.0}}}, {1, {{0, 0.0}, {1, 5.0}}}};
  out.clear();
  get_continuous_DataMatrix(2, 2, 0, {1, 3}, unequal, 3, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sequence, (row{2, 5, 4}));  // limit 3 stops before the last line
  EXPECT_EQ(out[0].alphabet_size, 6u);
}

TEST(DataMatrix, Reflect) {
  EXPECT_EQ(reflect({0, 1, 2}, 3), (row{1, 2, 0}));
  EXPECT_EQ(reflect({}, 3), row{});
  EXPECT_EQ(reflect({1, 0, 1}, 2), (row{0, 1, 0}));
}

TEST(DataMatrix, FileFormsReadTheirFile) {
  loopback::scratch_dir dir;
  std::ofstream("m") << "3,1\n0.7\n";
  data_matrix symbols;
  get_Symbolic_DataMatrix("m", ',', &symbols);
  get_Symbolic_DataMatrix("m", ',', 1, &symbols);
  // "0.7": 0, the separator ".", then 7.
  EXPECT_EQ(symbols, (data_matrix{{3, 1}, {0, 7}, {3}, {0}}));
  data_matrix reals;
  get_continuous_DataMatrix("m", std::vector<double>{0.5}, 9, &reals);
  EXPECT_EQ(reals, (data_matrix{{1}, {1}}));  // 3 (then ',' ends the line) and 0.7
  row single;
  get_continuous_DataMatrix("m", "down", std::vector<double>{0.5}, 9, single);
  EXPECT_EQ(single, (row{1, 1}));
  std::vector<Symbolic_string_> strings;
  get_continuous_DataMatrix("m", std::vector<double>{0.5}, 9, strings);
  EXPECT_EQ(strings.size(), 2u);
  // An unreadable file reads as empty.
  get_continuous_DataMatrix("missing", std::vector<double>{0.5}, 9, &reals);
  EXPECT_EQ(reals.size(), 2u);
}

}  // namespace
