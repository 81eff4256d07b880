// Scalar and table lookups of keyed configuration files.
#include "util/config.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "symbolic/symbol.hpp"

namespace {

// Checks lookups in files where a line of "#" and a key heads the data below it: set() reads one
// scalar, set_map() a block of rows. Most tests write a short text to a temporary file, build a
// CONFIG on its path and compare both the return value and the target. Both matter, because a
// missing key also returns true and shows only in a target that keeps its old content. Two tests
// read stored files instead and need SYMDYN_TEST_DATA_DIR defined as a string literal at compile
// time.
const std::string kData = SYMDYN_TEST_DATA_DIR "/util/";

// Writes `text` to a fresh temporary file and removes it afterwards.
class TempFile {
 public:
  // mkstemp creates the file and overwrites the X's with the real name, so `name` must be a
  // writable array. The output stream is a temporary: the text is flushed and the file closed at
  // the end of that statement, before a CONFIG can read it.
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/symdyn_config_XXXXXX";
    const int fd = mkstemp(name);
    ::close(fd);
    path_ = name;
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Config, TokenisingAndPrefixes) {
  EXPECT_EQ(CONFIG::cheap_tokenise(" a\tb \r\v\fc  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(CONFIG::cheap_tokenise("  \t ").empty());
  EXPECT_TRUE(CONFIG::strbeg("#KEY", "#"));
  EXPECT_TRUE(CONFIG::strbeg("abc", ""));
  EXPECT_FALSE(CONFIG::strbeg("ab", "abc"));
  EXPECT_FALSE(CONFIG::strbeg("xbc", "ab"));
}

TEST(Config, FileReadByBothKindsOfLookup) {
  const CONFIG cfg(kData + "both_lookups.cfg");
  int length = -1;
  // Starting from -1 proves that the 6 was read from the file.
  EXPECT_TRUE(cfg.set(length, "SYN_PREF_LENGTH_"));
  EXPECT_EQ(length, 6);

  std::map<int, std::map<symbol, int>> table;
  EXPECT_TRUE(cfg.set_map(table, "CONNX"));
  // Rows are numbered from 0 in file order, and so are the cells of a row; rows may differ in
  // length.
  const std::map<int, std::map<symbol, int>> expected{{0, {{0, 1}, {1, 2}, {2, 3}}}, {1, {{0, 4}, {1, 5}}}};
  EXPECT_EQ(table, expected);
}

struct IntCase {
  const char* name;
  const char* text;
  int start;
  bool result;
  int value;
};

TEST(Config, ScalarIntLookup) {
  // A failed parse still writes the target: with "#K\n1\n#K\nx\n" the 1 does not survive, the
  // result is 0.
  const IntCase cases[] = {
      {"last occurrence wins", "#K\n1\n#K\n2\n", -1, true, 2},
      {"header on the last line keeps the target", "#K", 42, true, 42},
      {"blank, comment and blank lines are skipped", "#K\n\n% remark\n   \t\n7 8\n", -1, true, 7},
      {"a % after the value is part of the line", "#K\n5 % five\n", -1, true, 5},
      {"trailing characters after the number are ignored", "#K\n5abc\n", -1, true, 5},
      {"header with further tokens still matches", "#K ignored words\n9\n", -1, true, 9},
      {"prefix of the key does not match", "#KE\n9\n", 3, true, 3},
      {"key matching is case-sensitive", "#k\n9\n", 3, true, 3},
      {"missing key keeps the default", "#OTHER\n1\n", 11, true, 11},
      {"a header as value does not parse", "#K\n#B\n3\n", 11, false, 0},
      {"non-numeric value fails with 0", "#K\nabc\n", 11, false, 0},
      {"overflow gives the nearest limit", "#K\n99999999999\n", 0, false, std::numeric_limits<int>::max()},
      {"a later failure decides the result", "#K\n1\n#K\nx\n", 0, false, 0},
      {"carriage returns are white space", "#K\r\n4\r\n", 0, true, 4},
  };
  for (const auto& c : cases) {
    TempFile file(c.text);
    int value = c.start;
    EXPECT_EQ(CONFIG(file.path()).set(value, "K"), c.result) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(Config, ScalarLookupOfOtherTypes) {
  // The line after a header is taken as its value even when it is a header itself, so A reads
  // "#B".
  TempFile file("#A\n#B\n3\n#S\nhello world\n#D\n1e-3\n#U\n17\n#T\ntrue\n#ONE\n1\n#TWO\n2\n");
  const CONFIG cfg(file.path());

  std::string s;
  EXPECT_TRUE(cfg.set(s, "A"));
  EXPECT_EQ(s, "#B");
  EXPECT_TRUE(cfg.set(s, "S"));
  EXPECT_EQ(s, "hello");

  double d = 0;
  EXPECT_TRUE(cfg.set(d, "D"));
  EXPECT_DOUBLE_EQ(d, 1e-3);
  unsigned u = 0;
  EXPECT_TRUE(cfg.set(u, "U"));
  EXPECT_EQ(u, 17U);

  bool b = true;
  // A bool is read as a number: "true" and 2 both fail. Starting from true shows that the failure
  // writes false.
  EXPECT_FALSE(cfg.set(b, "T"));
  EXPECT_FALSE(b);
  EXPECT_TRUE(cfg.set(b, "ONE"));
  EXPECT_TRUE(b);
  EXPECT_FALSE(cfg.set(b, "TWO"));
}

TEST(Config, MissingFileLeavesTargetsAlone) {
  const CONFIG cfg("/nonexistent/symdyn/file.cfg");
  int value = 5;
  EXPECT_TRUE(cfg.set(value, "K"));
  EXPECT_EQ(value, 5);
  // The row put in beforehand shows that a failed lookup does not clear the table.
  std::map<int, std::map<symbol, double>> table{{0, {{0, 1.0}}}};
  EXPECT_TRUE(cfg.set_map(table, "K"));
  EXPECT_EQ(table.size(), 1U);
}

TEST(Config, TableCellsThatFailToParse) {
  struct Case {
    const char* text;
    bool result;
    std::map<symbol, int> row;
  };
  // A bad cell becomes 0 and the cells after it keep their columns. The result follows the last
  // cell: "1 x 3" succeeds, "1 2 x" fails.
  const Case cases[] = {
      {"#T\n1 x 3\n", true, {{0, 1}, {1, 0}, {2, 3}}},
      {"#T\n1 2 x\n", false, {{0, 1}, {1, 2}, {2, 0}}},
  };
  for (const auto& c : cases) {
    TempFile file(c.text);
    std::map<int, std::map<symbol, int>> table;
    EXPECT_EQ(CONFIG(file.path()).set_map(table, "T"), c.result) << c.text;
    EXPECT_EQ(table[0], c.row) << c.text;
  }
}

TEST(Config, TableBlockEndsAtNextHeaderAndOnlyFirstBlockIsRead) {
  // A bare "#" is enough to end the block, so "3 4" is no row. Scalars take the last occurrence of
  // a key, tables the first.
  TempFile file("#T\n1 2\n#\n3 4\n#T\n5 6\n");
  std::map<int, std::map<symbol, int>> table;
  EXPECT_TRUE(CONFIG(file.path()).set_map(table, "T"));
  const std::map<int, std::map<symbol, int>> expected{{0, {{0, 1}, {1, 2}}}};
  EXPECT_EQ(table, expected);
}

TEST(Config, TableReplacesLeadingRowsAndKeepsTheRest) {
  TempFile file("#T\n7\n8 9\n");
  std::map<int, std::map<symbol, int>> table;
  // Row r starts with 100 + r and 200 + r. A row from the file replaces the old one whole: row 0
  // becomes {7} and loses its 200.
  for (int r = 0; r < 5; ++r) table[r] = {{0, 100 + r}, {1, 200 + r}};
  EXPECT_TRUE(CONFIG(file.path()).set_map(table, "T"));
  ASSERT_EQ(table.size(), 5U);
  EXPECT_EQ(table[0], (std::map<symbol, int>{{0, 7}}));
  EXPECT_EQ(table[1], (std::map<symbol, int>{{0, 8}, {1, 9}}));
  EXPECT_EQ(table[2], (std::map<symbol, int>{{0, 102}, {1, 202}}));
}

TEST(Config, ChainTextSectionsStopAtTheNextSection) {
  const CONFIG cfg(kData + "chain.txt");
  std::map<int, std::map<symbol, double>> pit;
  std::map<int, std::map<symbol, int>> connx;
  EXPECT_TRUE(cfg.set_map(pit, "PITILDE"));
  EXPECT_TRUE(cfg.set_map(connx, "CONNX"));
  // Checked first because operator[] below would insert absent rows.
  ASSERT_EQ(pit.size(), 2U);
  EXPECT_DOUBLE_EQ(pit[0][1], 0.75);
  EXPECT_DOUBLE_EQ(pit[1][0], 0.5);
  // The last row has no final line end and is still read.
  EXPECT_EQ(connx[1], (std::map<symbol, int>{{0, 1}, {1, 0}}));
}

}  // namespace
