// Tests of data_reader: layouts, value kinds, labels, limits, differencing,
// per-sequence cut lists, the accessors and the streaming reader.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../stream/loopback.hpp"
#include "child.hpp"
#include "readers/data_reader.hpp"

namespace {

using kind = sequence_format::value_kind;
using rows = std::vector<std::vector<symbol>>;
using label_map = std::map<std::string, int>;

// Sets only the layout and value kind; the other members keep the defaults of sequence_format. The
// helpers below take a format by value and return the changed copy, so calls can be nested and a
// shared base such as `across` is never altered by a case.
sequence_format fmt(bool across, kind k) {
  sequence_format f;
  f.across = across;
  f.kind = k;
  return f;
}
// The flag is separate from the number because a limit of 0 is itself a tested setting: in line
// mode it yields empty sequences, while in column mode it sets no bound.
sequence_format limited(sequence_format f, unsigned limit) {
  f.limited = true;
  f.limit = limit;
  return f;
}
sequence_format labelled(sequence_format f) {
  f.labelled = true;
  return f;
}
// One cut list serves the whole text here. Both members are assigned on each call, so leaving out
// the last argument resets differencing to false.
sequence_format cut(sequence_format f, std::vector<double> cuts, bool differenced = false) {
  f.cuts = std::move(cuts);
  f.differenced = differenced;
  return f;
}
// The position of a list is the index of the sequence it applies to: the line number when `across`
// is set, the column number otherwise.
sequence_format per_sequence(sequence_format f, std::vector<std::vector<double>> lists) {
  f.per_sequence_cuts = true;
  f.cut_lists = std::move(lists);
  return f;
}

// One text with the sequences and labels expected from it. `labels` stays empty for formats
// without labels, and `name` is printed when a check fails, since the cases share one loop.
struct Case {
  const char* name;
  const char* text;
  sequence_format format;
  rows sequences;
  label_map labels;
};

TEST(DataReader, ReadsEachLayoutAndValueKind) {
  const sequence_format across = fmt(true, kind::natural);
  const sequence_format columns = fmt(false, kind::natural);
  const Case cases[] = {
      {"lines", "0 1 1\n2 0\n", across, {{0, 1, 1}, {2, 0}}, {}},
      {"columns", "0 1 1\n2 0\n", columns, {{0, 2}, {1, 0}, {1}}, {}},
      {"no final line end", "0 1\n2", across, {{0, 1}, {2}}, {}},
      // Trailing blanks add nothing; a blank line is an empty sequence in line
      // mode and no value in column mode.
      {"trailing blanks, lines", "1 2   \n\n3\t\n", across, {{1, 2}, {}, {3}}, {}},
      {"trailing blanks, columns", "1 2   \n\n3\t\n", columns, {{1, 3}, {2}}, {}},
      // Outside the token-converting kind a non-number ends the line.
      {"non-number ends the line", "4 x 5\n-1 6\n", across, {{4}, {}}, {}},
      // strtol per token: a token that does not begin with a number is 0.
      {"tokens", "4 x 5 12ab +7\n\n", fmt(true, kind::token), {{4, 0, 5, 12, 7}, {}}, {}},
      {"labels in line mode", "x 3 4\ny 5\nx 6\n", labelled(across), {{3, 4}, {5}, {6}}, {{"x", 2}, {"y", 1}}},
      {"labels in column mode",
       "a b c\n1 2 3\n4 5 6\n",
       labelled(columns),
       {{1, 4}, {2, 5}, {3, 6}},
       {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"limit in line mode", "5 6 7\n8\n", limited(across, 2), {{5, 6}, {8}}, {}},
      {"limit 0 in line mode", "5 6 7\n", limited(across, 0), {{}}, {}},
      // Column mode stops after the line at which the first column has 2.
      {"limit in column mode", "1 2\n3 4\n5 6\n", limited(columns, 2), {{1, 3}, {2, 4}}, {}},
      {"limit 0 in column mode", "1 2\n3 4\n5 6\n", limited(columns, 0), {{1, 3, 5}, {2, 4, 6}}, {}},
      // Cuts [0.5, 1.5]: 0.2 -> 0, 0.5 -> 1, 1.0 -> 1, 1.5 -> 2, 7.0 -> 2.
      {"real values", "0.2 0.5 1.0 1.5 7.0\n", cut(fmt(true, kind::real), {0.5, 1.5}), {{0, 1, 1, 2, 2}}, {}},
      {"real stops at a non-number", "1.5 abc 2\n", cut(fmt(true, kind::real), {1.0}), {{1}}, {}},
      // Differences 1.0, 0.2, -0.3 under the cut 0.5: 1, 0, 0.
      {"differenced column", "1.0\n1.2\n0.9\n", cut(fmt(false, kind::real), {0.5}, true), {{1, 0, 0}}, {}},
      // Each line restarts from 0: 1.0 0.2 -0.3 and 2.0 0.5.
      {"differenced lines", "1.0 1.2 0.9\n2.0 2.5\n", cut(fmt(true, kind::real), {0.5}, true), {{1, 0, 0}, {1, 1}}, {}},
      // Line k uses list k: 1 -1 under 0.0, 5 15 under 10.0.
      {"cut list per line", "1 -1\n5 15\n", per_sequence(fmt(true, kind::real), {{0.0}, {10.0}}), {{1, 0}, {0, 1}}, {}},
      // Column k uses list k; trailing blanks after the last list are no text.
      {"cut list per column",
       "1 5  \n-1 15\n",
       per_sequence(fmt(false, kind::real), {{0.0}, {10.0}}),
       {{1, 0}, {0, 1}},
       {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    data_reader r(in, c.format);
    EXPECT_EQ(r.sequences, c.sequences) << c.name;
    EXPECT_EQ(r.labels, c.labels) << c.name;
    EXPECT_FALSE(r.streaming) << c.name;
  }
}

TEST(DataReader, FileConstructorsPickTheirLayout) {
  loopback::scratch_dir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before a reader opens it.
  std::ofstream("data") << "0 1 1\n2 0\n";
  const std::vector<double> half{0.5};
  const rows lines{{0, 1, 1}, {2, 0}};
  const rows columns{{0, 2}, {1, 0}, {1}};
  // The columns under the single cut 0.5: 0 falls in bin 0, while 1 and 2 fall in bin 1, so {0, 2}
  // becomes {0, 1} and the other two are unchanged.
  const rows cut_columns{{0, 1}, {1, 0}, {1}};
  struct FileCase {
    const char* name;
    data_reader reader;
    rows expected;
  };
  // Each reader is constructed while this array is initialised, so the file is read before the
  // loop starts. A file that cannot be opened gives no sequences rather than ending the test.
  const FileCase cases[] = {
      {"path", data_reader("data"), lines},
      {"path, limit", data_reader("data", 2u), {{0, 1}, {2, 0}}},
      {"path, cuts", data_reader("data", half), {{0, 1, 1}, {1, 0}}},
      {"path, cuts, limit", data_reader("data", half, 1u), {{0}, {1}}},
      {"across", data_reader("data", std::string("across")), lines},
      {"columns", data_reader("data", std::string("columns")), columns},
      {"columns, cuts", data_reader("data", "columns", half), cut_columns},
      {"columns, limit, labels", data_reader("data", "columns", 0u, false), columns},
      {"columns, cuts, limit, labels, differenced", data_reader("data", "columns", half, 0u, false, false),
       cut_columns},
      {"columns, cut lists",
       data_reader("data", "columns", std::vector<std::vector<double>>{half, half, half}, 0u, false), cut_columns},
      {"unreadable", data_reader("missing"), {}},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(c.reader.sequences, c.expected) << c.name;
    // Only a streaming reader owns a server; one built from a path must leave the pointer null.
    EXPECT_EQ(c.reader.server, nullptr) << c.name;
  }
}

TEST(DataReader, Accessors) {
  std::istringstream in("0 1 3\n2\n5 5\n");
  data_reader r(in, fmt(true, kind::natural));
  // With several sequences present, the single-sequence accessors return the first one.
  EXPECT_EQ(r.getlist(), (std::vector<symbol>{0, 1, 3}));
  EXPECT_EQ(r.getsymbolic_string().sequence, (std::vector<symbol>{0, 1, 3}));
  EXPECT_EQ(r.getsymbolic_string().alphabet_size, 3u);  // three distinct symbols
  const std::vector<Symbolic_string_> all = r.getsymbolic_string_vector();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].sequence, (std::vector<symbol>{5, 5}));
  // The size counts distinct symbols, not the largest value plus one: {5, 5} gives 1, and {0, 1,
  // 3} above gives 3 rather than 4.
  EXPECT_EQ(all[2].alphabet_size, 1u);
  // Without labels, the keys are the sequence indices written as text; the labelled reader below
  // returns its own labels instead.
  EXPECT_EQ(r.keys(), (label_map{{"0", 0}, {"1", 1}, {"2", 2}}));

  std::istringstream named("x 1\n");
  data_reader l(named, labelled(fmt(true, kind::natural)));
  EXPECT_EQ(l.keys(), (label_map{{"x", 0}}));

  // An empty text has no first sequence, so the accessors must return empty results instead of
  // indexing into `sequences`.
  std::istringstream empty("");
  data_reader e(empty, fmt(true, kind::natural));
  EXPECT_TRUE(e.getlist().empty());
  EXPECT_TRUE(e.getsymbolic_string().sequence.empty());
  EXPECT_TRUE(e.keys().empty());
}

TEST(DataReader, CutListsThatDoNotCoverTheFileEndTheProcess) {
  struct ExitCase {
    const char* name;
    const char* text;
    bool across;
    std::vector<std::vector<double>> lists;
    int status;  // 99: the reader returned
    const char* out;
  };
  const std::vector<double> zero{0.0};
  // A list is needed only once a sequence has a value. With two lists, a "3" on the third line
  // ends the process, but a blank third line does not.
  const ExitCase cases[] = {
      {"third line, two lists", "1\n2\n3\n", true, {zero, zero}, 0, "PARTITION VEC TOO SMALL\n"},
      {"blank third line", "1\n2\n\n", true, {zero, zero}, 99, ""},
      {"second column, one list", "1 2\n", false, {zero}, 0, "PARTITION VEC TOO SMALL\n"},
      {"no lists", "1\n", false, {}, 0, "PARTITION VEC TOO SMALL\n"},
      {"trailing blanks", "1 \t\n", false, {zero}, 99, ""},
  };
  for (const ExitCase& c : cases) {
    // The reader may end its process, which would stop the whole test run, so it is built in a
    // child and judged by exit status and output. Status 0 here means the reader ended the
    // process, not that it succeeded.
    const child_result r = run_in_child([&] {
      std::istringstream in(c.text);
      data_reader reader(in, per_sequence(fmt(c.across, kind::real), c.lists));
    });
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// The streaming reader owns a server that waits for its first client, so the
// client connects from another thread once the server listens on the port the
// system chose for port 0.
TEST(DataReader, StreamingReaderReadsItsServerAndReleasesIt) {
  loopback::scratch_dir dir;
  // Taken before the reader exists, so that the client can recognise the server's port as the one
  // missing from this set.
  const std::set<int> before = loopback::listening_ports();
  int fd = -1;
  // The thread must start before the reader is constructed, because the constructor waits for a
  // client. It writes `fd`, which the main thread may read only after the join.
  std::thread client([&] {
    const int port = loopback::new_listening_port(before);
    if (port >= 0) fd = loopback::connect_with_retries(port);
    // The blank after the 4 marks the end of that value; without it, more digits could still
    // follow.
    if (fd >= 0) loopback::raw_write(fd, "3 1 4 ");
  });
  {
    data_reader r(0, 10, listen_on::loopback);
    // Joining comes before the assertion because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    client.join();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(r.streaming);
    // Values arrive while the test runs, so the size is polled until all three are in; an
    // immediate check could see fewer.
    EXPECT_TRUE(loopback::wait_until([&] { return r.getlist().size() == 3; }));
    EXPECT_EQ(r.getlist(), (std::vector<symbol>{3, 1, 4}));
    EXPECT_EQ(r.getsymbolic_string().alphabet_size, 3u);
    // Streamed symbols are reached through the single-sequence accessors; the vector form stays
    // empty even though three symbols have arrived.
    EXPECT_TRUE(r.getsymbolic_string_vector().empty());
  }
  // The reader's server closed the connection and its port.
  char byte = 0;
  // The block above has ended, so the reader is destroyed by now. A recv result of 0 means the
  // peer closed the connection in order; an error would give -1.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
}

}  // namespace
