// Dataset loading: series lines, the library list, the three dataset kinds
// from fixture directories, and the faults get_data reports.
#include "prep/dataset.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Series = std::vector<std::vector<double>>;
using Labels = std::vector<std::int32_t>;

const std::string data_dir = std::string(SYMDYN_TEST_DATA_DIR) + "/prep/";

TEST(ParseSeriesLine, ReadsNumbersUpToTheFirstBadToken) {
  struct Case {
    std::string line;
    std::vector<double> expected;
    std::string bad;
  };
  const Case cases[] = {
      {"1 2 3", {1, 2, 3}, ""},
      {"", {}, ""},
      {" \t 4.5\t-1e3  \r", {4.5, -1000}, ""},
      {"1 2 abc 3", {1, 2}, "abc"},
      // A number must fill its whole token: the bad token is shown whole.
      {"1,2,3", {}, "1,2,3"},
      {"7 1.5x 2", {7}, "1.5x"},
      // Non-finite numbers never enter a series: stream extraction refuses
      // them and an overflowing literal.
      {"nan 1", {}, "nan"},
      {"2 inf", {2}, "inf"},
      {"3 1e999", {3}, "1e999"},
  };
  for (const Case& c : cases) {
    std::string bad = "stale";
    EXPECT_EQ(parse_series_line(c.line, &bad), c.expected) << c.line;
    EXPECT_EQ(bad, c.bad) << c.line;
  }
}

TEST(ReadSeries, SkipsAByteOrderMarkAndReportsValuesBeyondTheMagnitudeLimit) {
  std::istringstream in("\xEF\xBB\xBF" "1 2\n\xEF\xBB\xBF" "3\n4 1e308 5\n-8.9e307\n");
  std::vector<std::vector<double>> data;
  std::vector<data_problem> problems;
  EXPECT_EQ(read_series(in, "f", data, &problems), 4U);
  // Only the mark before the first line is skipped; elsewhere it is a bad token.
  EXPECT_EQ(data, (Series{{1, 2}, {}, {4, 1e308, 5}, {-8.9e307}}));
  ASSERT_EQ(problems.size(), 2U);
  EXPECT_EQ(to_string(problems[0]), "f:2: expected a number, found '\xEF\xBB\xBF" "3'");
  EXPECT_EQ(to_string(problems[1]), "f:3: value 1e+308 exceeds the magnitude limit 8.98847e+307");

  std::istringstream list("\xEF\xBB\xBF" "a.txt 1 2\n");
  const auto entries = read_library_list(list, "l");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].file, "a.txt");
}

TEST(ReadLibraryList, SkipsBlankAndMalformedLinesAndReportsThem) {
  std::istringstream in("a.txt 7 2\n\n  \nshort 4\nb.txt -3 0\nc.txt 1 -1\nd.txt 2147483648 1\ne.txt 1 2 extra\n");
  std::vector<data_problem> problems;
  const std::vector<library_entry> entries = read_library_list(in, "list", &problems);

  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].file, "a.txt");
  EXPECT_EQ(entries[0].label, 7);
  EXPECT_EQ(entries[0].count, 2u);
  EXPECT_EQ(entries[0].line, 1u);
  EXPECT_EQ(entries[1].label, -3);
  EXPECT_EQ(entries[1].count, 0u);
  // The extra field is reported, but the first three still name an entry.
  EXPECT_EQ(entries[2].file, "e.txt");
  EXPECT_EQ(entries[2].line, 8u);

  const std::vector<std::string> expected = {
      "list:4: expected a file name, a label and a count, found 'short 4'",
      "list:6: expected an unsigned 32-bit count, found '-1'",
      "list:7: expected a signed 32-bit label, found '2147483648'",
      "list:8: expected a file name, a label and a count, found 'e.txt 1 2 extra'",
  };
  std::vector<std::string> messages;
  for (const data_problem& p : problems) messages.push_back(to_string(p));
  EXPECT_EQ(messages, expected);
}

TEST(GetData, ReadsEveryDatasetKindFromItsDirectory) {
  struct Case {
    std::string directory;
    std::uint32_t type;
    Series series;
    Labels labels;
  };
  const Case cases[] = {
      // dataset file: every line its own label, counted from 0.
      {"dataset_basic/", 0, {{1, 2, 3}, {4, 5}}, {0, 1}},
      {"dataset_no_final_newline/", 0, {{1, 2, 3}, {4, 5}}, {0, 1}},
      // "1 2\n\n3\n\n": the empty line and the blank last line are empty
      // series and use up labels 1 and 3.
      {"dataset_empty_line/", 0, {{1, 2}, {}, {3}, {}}, {0, 1, 2, 3}},
      // library_list "a.txt 7 2" and "b.txt 3 1"; a.txt holds "1 2" and an
      // empty line, b.txt "4 5 6" without a final newline.
      {"library/", 1, {{1, 2}, {}, {4, 5, 6}}, {0, 1, 2}},
      {"library/", 2, {{1, 2}, {}, {4, 5, 6}}, {7, 7, 3}},
      {"library/", 9, {{1, 2}, {}, {4, 5, 6}}, {7, 7, 3}},
      // The directory is used as given: without a trailing slash the same files are read.
      {"library", 2, {{1, 2}, {}, {4, 5, 6}}, {7, 7, 3}},
  };
  for (const Case& c : cases) {
    std::vector<data_problem> problems;
    const auto [series, labels] = get_data(data_dir + c.directory, c.type, &problems);
    EXPECT_EQ(series, c.series) << c.directory << " kind " << c.type;
    EXPECT_EQ(labels, c.labels) << c.directory << " kind " << c.type;
    EXPECT_TRUE(problems.empty()) << c.directory << ": " << to_string(problems.front());
  }
}

TEST(GetData, MissingFilesReadAsEmptyAndAreReported) {
  for (std::uint32_t type : {0u, 1u, 2u}) {
    const std::string dir = data_dir + "no_such_directory/";
    std::vector<data_problem> problems;
    const auto [series, labels] = get_data(dir, type, &problems);
    EXPECT_TRUE(series.empty());
    EXPECT_TRUE(labels.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(to_string(problems[0]),
              dir + (type == 0 ? "/dataset" : "/library_list") + ": cannot be opened for reading");
  }
  // Without a problem list the reader stays silent and lenient.
  EXPECT_TRUE(get_data(data_dir + "no_such_directory/", 0).first.empty());
}

TEST(GetData, KeepsLabelsInStepWithTheSeriesOfAFaultyList) {
  // library_list:
  //   1 a.txt 7 3        a.txt holds 2 lines ("1 2", "3 oops 4"): count mismatch
  //   2 short.txt 4      too few fields: skipped
  //   3 (blank)          skipped
  //   4 missing.txt 1 1  cannot be opened: no series, no labels
  //   5 a.txt x 1        bad label: skipped
  //   6 a.txt 2 -1       bad count: skipped
  //   7 c.txt 5 1 extra  extra field reported; c.txt holds "9"
  // Series: (1 2), (3), (9); kind 2 labels 7, 7, 5; kind 1 labels 0, 1, 2.
  const std::string dir = data_dir + "library_faults/";
  const std::string list = dir + "/library_list";
  for (std::uint32_t type : {1u, 2u}) {
    std::vector<data_problem> problems;
    const auto [series, labels] = get_data(dir, type, &problems);
    EXPECT_EQ(series, (Series{{1, 2}, {3}, {9}}));
    EXPECT_EQ(labels, type == 1 ? (Labels{0, 1, 2}) : (Labels{7, 7, 5}));

    const std::vector<std::string> expected = {
        list + ":2: expected a file name, a label and a count, found 'short.txt 4'",
        list + ":5: expected a signed 32-bit label, found 'x'",
        list + ":6: expected an unsigned 32-bit count, found '-1'",
        list + ":7: expected a file name, a label and a count, found 'c.txt 5 1 extra'",
        dir + "/a.txt:2: expected a number, found 'oops'",
        list + ":1: 'a.txt' holds 2 lines, expected its count 3",
        dir + "/missing.txt: cannot be opened for reading",
    };
    std::vector<std::string> messages;
    for (const data_problem& p : problems) messages.push_back(to_string(p));
    EXPECT_EQ(messages, expected);
  }
}

}  // namespace
