// The symdyn-quantize run in-process: combination order, result files,
// refusals and reproducible runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "safe_files/directory_lock.hpp"
#include "tool_call.hpp"

namespace fs = std::filesystem;
using namespace symdyn::quantize_tool;
using namespace symdyn::safe_files;
using namespace symdyn::search;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The macro is joined to the text by literal concatenation, so the build must define it as a
// quoted string.
const fs::path kData = SYMDYN_TEST_DATA_DIR "/search";

// A scratch copy of a fixture dataset, removed afterwards.
class Scratch {
 public:
  // The process id keeps parallel test processes apart and the counter keeps the objects within
  // one process apart. Clearing the path first drops what an earlier process with the same id may
  // have left. An empty fixture name gives an empty directory.
  explicit Scratch(const std::string& fixture) {
    static int counter = 0;
    dir_ =
        fs::temp_directory_path() / ("symdyn_quantize_tool_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir_);
    if (fixture.empty()) {
      fs::create_directories(dir_);
    } else {
      fs::copy(kData / fixture, dir_, fs::copy_options::recursive);
    }
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  // Directory iteration has no fixed order, so the names are sorted to allow comparison with a
  // literal list. The order is by bytes: a leading dot comes first, then capitals, then small
  // letters. Subdirectories and hidden files are included.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

// A file that cannot be opened reads as an empty string, without an error.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the order of the text, so a comparison of the result checks order as well as content. An
// empty prefix returns every line.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

TEST(Run, EightCombinationsInOrderWithMatrices) {
  Scratch data("sensors");
  // None of the three preparations is fixed here, so the run goes through 2 * 2 * 2 = 8
  // combinations.
  const auto r = run({"-t", "2", "-D", data.dir(), "-v", "1", "-o", "-s", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The frequent band is printed first, in every run.
  EXPECT_THAT(r.out, StartsWith("lower = "));
  EXPECT_THAT(r.out, HasSubstr("\nconcentration = "));
  // Normalization changes fastest and pruning slowest, like the digits of a binary number counting
  // from 000 to 111.
  const std::vector<std::string> expected{
      "pruned = 0\tdetrended = 0\tnormalized = 0", "pruned = 0\tdetrended = 0\tnormalized = 1",
      "pruned = 0\tdetrended = 1\tnormalized = 0", "pruned = 0\tdetrended = 1\tnormalized = 1",
      "pruned = 1\tdetrended = 0\tnormalized = 0", "pruned = 1\tdetrended = 0\tnormalized = 1",
      "pruned = 1\tdetrended = 1\tnormalized = 0", "pruned = 1\tdetrended = 1\tnormalized = 1"};
  // The lines are compared in the order printed, so a combination that is missing, repeated or out
  // of place fails.
  EXPECT_EQ(lines_starting(r.out, "pruned = "), expected);

  const auto counts = lines_starting(r.out, "find ");
  ASSERT_EQ(counts.size(), 1U);
  std::istringstream words(counts[0]);
  std::string find, valid, partitions, and_, output;
  std::size_t n = 0, m = 0;
  // Reads the line word by word, as in "find 12 valid partitions and output 12". The variable is
  // and_ because plain "and" is an operator in C++.
  words >> find >> n >> valid >> partitions >> and_ >> output >> m;
  EXPECT_GT(n, 0U);
  // Without -M there is no cap, so the number of names written equals the number found.
  EXPECT_EQ(m, n);

  // valid_parameter: one name per line; every name has its matrix file of
  // 6 lines of 6 numbers (all six series are sampled at percentage 1).
  std::istringstream list(read(data.path("valid_parameter")));
  std::size_t written = 0;
  for (std::string name; std::getline(list, name); ++written) {
    // The R part with its two bounds appears just for pruned candidates; the digits after D and N
    // tell whether differencing and normalization were applied.
    EXPECT_THAT(name, ::testing::MatchesRegex("(R\\[-?[0-9.]+ -?[0-9.]+\\])?D[01]N[01]\\[.*\\]"));
    // A missing matrix file reads as empty text, leaves the row count at 0 and so fails the check
    // after the loop.
    std::istringstream matrix(read(data.path(name + "_dist")));
    std::size_t rows = 0;
    for (std::string line; std::getline(matrix, line); ++rows) {
      std::istringstream cells(line);
      // Counts the numbers on the line; reading stops at the first cell that is not a number, so a
      // malformed row comes out short.
      EXPECT_EQ(std::distance(std::istream_iterator<double>(cells), {}), 6) << line;
    }
    EXPECT_EQ(rows, 6U);
  }
  // Ties the list to the counts line: as many names in the file as the run said it found.
  EXPECT_EQ(written, n);
  // Every verbose candidate line's ratio is sae / discr, and the file lists
  // the candidates by ascending ratio.
  std::map<std::string, double> ratio_of;
  // The empty prefix splits the output into all its lines; the filter below keeps those that start
  // with a digit and hold both a tab and a ratio.
  for (const auto& line : lines_starting(r.out, "")) {
    const auto tab = line.find('\t');
    const auto at = line.find("ratio = ");
    // The tab test comes first, so line[0] is read only on a line that is not empty.
    if (tab == std::string::npos || at == std::string::npos || !std::isdigit(line[0])) continue;
    // The name sits between the first and the second tab. It can contain spaces, as between the
    // two bounds of R[...], so splitting at blanks would cut it.
    const auto name_end = line.find('\t', tab + 1);
    // The 8 is the length of "ratio = "; stod then reads the number and ignores what follows it.
    ratio_of[line.substr(tab + 1, name_end - tab - 1)] = std::stod(line.substr(at + 8));
  }
  std::istringstream again(read(data.path("valid_parameter")));
  // Starting below zero lets a first ratio of 0 pass.
  double previous = -1;
  std::set<std::string> names;
  for (std::string name; std::getline(again, name);) {
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    // This must come before the lookups below, because operator[] on the map would insert a ratio
    // of 0 for an unknown name and hide the mismatch.
    ASSERT_EQ(ratio_of.count(name), 1U) << name;
    // Equal ratios may follow each other; only a drop is an error.
    EXPECT_GE(ratio_of[name], previous);
    previous = ratio_of[name];
  }
}

TEST(Run, NoFrequentBandGivesFourUnprunedCombinations) {
  Scratch data("plain");
  // The directory is given with a trailing slash here and without one in most other tests; both
  // forms are accepted.
  const auto r = run({"-t", "0", "-D", data.dir() + "/", "-v", "1", "-M", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Pruning is requested but not necessary!\n"));
  // The pruned half of the eight combinations is dropped, not run with some substitute band, which
  // leaves 2 * 2 = 4.
  EXPECT_EQ(lines_starting(r.out, "pruned = 1").size(), 0U);
  EXPECT_EQ(lines_starting(r.out, "pruned = 0").size(), 4U);
  // best_num 0: the list is created empty while the counts line reports N.
  EXPECT_EQ(read(data.path("valid_parameter")), "");
  // MatchesRegex must match the whole output, hence the wildcards on both sides. The first digit
  // of N excludes zero, so candidates were found even though none is output.
  EXPECT_THAT(r.out, ::testing::MatchesRegex("(.|\n)*find [1-9][0-9]* valid partitions and output 0 valid "
                                             "partitions\n(.|\n)*"));
}

TEST(Run, FixedPreparationsAndQuietRuns) {
  Scratch data("sensors");
  // pruned given as false: no range is computed, so nothing is printed.
  const auto quiet = run({"-t", "2", "-D", data.dir(), "-r", "false", "-d", "2", "-n", "1", "-M", "1000"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  std::istringstream list(read(data.path("valid_parameter")));
  std::size_t lines = 0;
  // A name that starts at D has no R part, which confirms that pruning was off.
  for (std::string name; std::getline(list, name); ++lines) EXPECT_THAT(name, StartsWith("D1N1["));
  EXPECT_GT(lines, 0U);  // best_num above N writes all N
  // Without -o no matrix file appears, so the list is the one addition to the fixture's three
  // files.
  EXPECT_EQ(data.files(), (std::vector<std::string>{"a.txt", "b.txt", "library_list", "valid_parameter"}));
}

TEST(Run, OutputSuffixes) {
  struct Case {
    std::vector<std::string> option;
    std::string suffix;
  };
  // A bare -o takes the default suffix; other text must be attached to the option, either directly
  // or after an equals sign. The underscore is added by the tool.
  const Case cases[] = {{{}, ""}, {{"-o"}, "_dist"}, {{"-oabc"}, "_abc"}, {{"--output=xyz"}, "_xyz"}};
  for (const auto& c : cases) {
    Scratch data("plain");
    // With -M 1 the list holds a single name, so at most one matrix file is expected.
    std::vector<std::string> args{"-t", "0", "-D", data.dir(), "-r", "0", "-d", "0", "-n", "0", "-M", "1"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The file is one name and its newline, so the whole text serves as the name once the newline
    // is removed.
    std::string name = read(data.path("valid_parameter"));
    // Calling pop_back on an empty string is undefined, so the test must stop here if nothing was
    // listed.
    ASSERT_FALSE(name.empty());
    name.pop_back();
    const auto files = data.files();
    if (c.suffix.empty()) {
      EXPECT_EQ(files, (std::vector<std::string>{"dataset", "valid_parameter"}));
    } else {
      // The matrix file comes first because its name starts with a capital D, which sorts before
      // the small d of dataset.
      EXPECT_EQ(files, (std::vector<std::string>{name + c.suffix, "dataset", "valid_parameter"}));
    }
  }
}

TEST(Run, HelpPrintsOnlyTheUsage) {
  Scratch data("plain");
  // The other options would make a valid run, so the untouched directory at the end shows that
  // help stops the run before the search.
  const auto r = run({"-t", "0", "-D", data.dir(), "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("Usage: symdyn-quantize -t KIND -D DIRECTORY [options]\n"));
  EXPECT_THAT(r.out, HasSubstr("\nAllowed options:\n"));
  // The defaults are part of the text, so changing one of them in the tool means changing it here.
  for (const char* text :
       {"-h [ --help ]", "Print these options and exit.", "-x [ --percentage ] arg (=1)", "-e [ --epsilon ] arg (=-1)",
        "-a [ --alphabetSize-low ] arg (=2)", "-A [ --alphabetSize-high ] arg (=3)", "-o [ --output ] [=arg(=dist)]",
        "-M [ --best_num ] arg", "-s [ --seed ] arg"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
  EXPECT_EQ(data.files(), (std::vector<std::string>{"dataset"}));
}

TEST(Run, RefusedInputWritesNothing) {
  Scratch data("plain");
  Scratch broken("");
  std::ofstream(broken.path("library_list")) << "a.txt 0 2\nb.txt 1\n";
  std::ofstream(broken.path("a.txt")) << "1 2 3\n4 5 6\n";
  Scratch empty("");
  std::ofstream(empty.path("dataset")) << "";
  // Has no dataset file at all, in contrast to the empty one above.
  Scratch absent("");
  Scratch tiny("");
  // Three values on one line and two on the other give the 5 that the alphabet check reports.
  std::ofstream(tiny.path("dataset")) << "1 2 3\n4 5\n";
  const std::string d = data.dir();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are compared in full, newline included. A value that the option's type cannot hold
  // (-t -1) gets the parser's message, while one that parses but is out of range (-t 3) gets a
  // message naming the range. 1099511627776 is 2^40, which would become 0 if cut to 32 bits. In
  // the placeholder cases each percent sign is shown as a question mark.
  const Case cases[] = {
      {{"-D", d}, "symdyn-quantize: missing --type (0, 1 or 2)\n"},
      {{"-t", "0"}, "symdyn-quantize: missing --directory\n"},
      {{"-t", "0", "-D", ""}, "symdyn-quantize: empty --directory\n"},
      {{"-t", "0", "-D", d, "-x", "1.5"}, "symdyn-quantize: invalid --percentage 1.5: must lie in [0, 1]\n"},
      {{"-t", "0", "-D", d, "-x", "-0.1"}, "symdyn-quantize: invalid --percentage -0.1: must lie in [0, 1]\n"},
      {{"-t", "0", "-D", d, "-a", "1"}, "symdyn-quantize: invalid --alphabetSize-low 1: must be at least 2\n"},
      {{"-t", "0", "-D", d, "-a", "4", "-A", "3"},
       "symdyn-quantize: invalid alphabet sizes 4 to 3: the low size exceeds the high one\n"},
      {{"-t", "0", "-D", absent.dir()},
       "symdyn-quantize: " + absent.dir() + "//dataset: cannot be opened for reading\n"},
      {{"-t", "0", "-D", empty.dir()}, "symdyn-quantize: " + empty.dir() + "//dataset: no series in the dataset\n"},
      {{"-t", "2", "-D", broken.dir()},
       "symdyn-quantize: " + broken.dir() +
           "//library_list:2: expected a file name, a label and a count, found "
           "'b.txt 1'\n"},
      {{"-t", "0", "-D", d, "--foo"}, "symdyn-quantize: unrecognised option '--foo'\n"},
      {{"-t", "zero", "-D", d}, "symdyn-quantize: the argument ('zero') for option '--type' is invalid\n"},
      // Options out of their domain, refused before the dataset is read.
      {{"-t", "3", "-D", d}, "symdyn-quantize: invalid --type 3: must be 0, 1 or 2\n"},
      {{"-t", "-1", "-D", d}, "symdyn-quantize: the argument ('-1') for option '--type' is invalid\n"},
      {{"-t", "0", "-D", d, "-A", "-1"},
       "symdyn-quantize: the argument ('-1') for option '--alphabetSize-high' is invalid\n"},
      {{"-t", "0", "-D", d, "-A", "100000"}, "symdyn-quantize: invalid --alphabetSize-high 100000: must be at most 128\n"},
      // Sizes far beyond 32 bits are shown as typed, not wrapped; beyond 63
      // bits the command line cannot hold them at all.
      {{"-t", "0", "-D", d, "-A", "1099511627776"},
       "symdyn-quantize: invalid --alphabetSize-high 1099511627776: must be at most 128\n"},
      {{"-t", "0", "-D", d, "-A", "18446744073709551615"},
       "symdyn-quantize: the argument ('18446744073709551615') for option '--alphabetSize-high' is invalid\n"},
      // A race for no place, and options that do nothing where they are given.
      {{"-t", "0", "-D", d, "--race", "-M", "0"},
       "symdyn-quantize: invalid -M 0 with --race: the number of places to race for must be at least 1\n"},
      {{"-t", "0", "-D", d, "--race-confidence", "0.9"}, "symdyn-quantize: --race-confidence needs --race\n"},
      {{"-t", "0", "-D", d, "--apply", "D0N0[0.000000]", "--race-confidence", "0.9"},
       "symdyn-quantize: --race-confidence does not go with --apply: the name fixes the partition\n"},
      {{"-t", "0", "-D", d, "--apply", "D0N0[0.000000]", "--race"},
       "symdyn-quantize: --race does not go with --apply: the name fixes the partition\n"},
      {{"-t", "0", "-D", d, "--apply", "D0N0[0.000000]", "--confidence", "0.9"},
       "symdyn-quantize: --confidence does not go with --apply: the name fixes the partition\n"},
      {{"-t", "0", "-D", d, "-M", "-1"}, "symdyn-quantize: the argument ('-1') for option '--best_num' is invalid\n"},
      {{"-t", "0", "-D", d, "-d", "+1"}, "symdyn-quantize: the argument ('+1') for option '--detrended' is invalid\n"},
      {{"-t", "0", "-D", d, "-v", "99999999999"},
       "symdyn-quantize: the argument ('99999999999') for option '--verbose' is invalid\n"},
      {{"-t", "0", "-D", d, "-e", "nan"}, "symdyn-quantize: invalid --epsilon nan: must be -1 or a positive resolution\n"},
      {{"-t", "0", "-D", d, "-e", "inf"}, "symdyn-quantize: invalid --epsilon inf: must be -1 or a positive resolution\n"},
      // The help offers -1 (no grouping) or a positive resolution; nothing else.
      {{"-t", "0", "-D", d, "-e", "0"}, "symdyn-quantize: invalid --epsilon 0: must be -1 or a positive resolution\n"},
      {{"-t", "0", "-D", d, "-e", "-2"}, "symdyn-quantize: invalid --epsilon -2: must be -1 or a positive resolution\n"},
      // Arguments holding the command-line library's own placeholders: its
      // message building would loop for ever on them.
      {{"-t", "0", "-D", d, "-A", "%value%"},
       "symdyn-quantize: the argument ('?value?') for option '--alphabetSize-high' is invalid\n"},
      {{"-t", "0", "-D", d, "--%canonical_option%"}, "symdyn-quantize: unrecognised option '--?canonical_option?'\n"},
      {{"-t", "0", "-D", d, "-oa/b"}, "symdyn-quantize: invalid --output 'a/b': a file-name suffix cannot hold '/'\n"},
      // Five values cannot fill six symbols.
      {{"-t", "0", "-D", tiny.dir(), "-A", "6"},
       "symdyn-quantize: invalid --alphabetSize-high 6: the dataset holds only 5 values\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    // A refusal goes to standard error alone, so a caller that reads the output never mistakes it
    // for a result.
    EXPECT_EQ(r.out, "");
  }
  // The directories are checked once, after all cases have run on them. The search is for a part
  // of the name, so a temporary file that contains the list's name would be caught too.
  for (const Scratch* s : {&data, &broken, &empty, &absent, &tiny}) {
    for (const auto& f : s->files()) EXPECT_EQ(f.find("valid_parameter"), std::string::npos) << f;
  }
}

// Datasets the loader refuses, each with its message; none leaves a result
// file or a temporary one behind.
TEST(Run, BadDatasetsAreRefusedWithoutResults) {
  struct Case {
    std::string name;
    // Fills an empty scratch directory with the faulty dataset; it is called once, just before the
    // run.
    std::function<void(const Scratch&)> make;
    std::vector<std::string> args;
    std::string message;  // after "symdyn-quantize: " + directory
  };
  const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
  // The overflow case: 1e308 - (-1e308) is 2e308, above the largest double of about 1.8e308. The
  // limit of 8.98847e+307 is half that largest value, so the difference of two accepted values
  // stays finite.
  const Case cases[] = {
      {"blank lines only", [&](const Scratch& s) { write(s.path("dataset"), "\n  \n\t\n"); }, {"-t", "0"},
       "//dataset: no series in the dataset\n"},
      {"values whose difference overflows", [&](const Scratch& s) { write(s.path("dataset"), "1e308 -1e308 0\n"); },
       {"-t", "0"}, "//dataset:1: value 1e+308 exceeds the magnitude limit 8.98847e+307\n"},
      {"list names a directory",
       [&](const Scratch& s) {
         // The fields are a file name, a label and a number of series.
         write(s.path("library_list"), "sub 0 1\n");
         fs::create_directory(s.path("sub"));
       },
       {"-t", "2"}, "//sub: is a directory\n"},
      {"list names an endless device",
       [&](const Scratch& s) {
         write(s.path("library_list"), "zero 0 1\n");
         // Reading this link would never reach an end, so the file's kind has to be checked before
         // its content is read.
         fs::create_symlink("/dev/zero", s.path("zero"));
       },
       {"-t", "2"}, "//zero: is not a regular file\n"},
      {"list names a pipe",
       [&](const Scratch& s) {
         write(s.path("library_list"), "fifo 0 1\n");
         // Opening a pipe for reading normally blocks until a writer appears, so a run that simply
         // opened it would hang instead of failing. A failed ASSERT leaves just this lambda, not
         // the test.
         ASSERT_EQ(::mkfifo(s.path("fifo").c_str(), 0600), 0);
       },
       {"-t", "2"}, "//fifo: is not a regular file\n"},
      {"dataset is a directory", [&](const Scratch& s) { fs::create_directory(s.path("dataset")); }, {"-t", "0"},
       "//dataset: is a directory\n"},
      // The message shows the whole token, not the letters after "12".
      {"number runs into letters", [&](const Scratch& s) { write(s.path("dataset"), "1 2 12abc 4\n3 4\n"); },
       {"-t", "0"}, "//dataset:1: expected a number, found '12abc'\n"},
      // Every ratio needs a pair of series with different labels.
      {"one series", [&](const Scratch& s) { write(s.path("dataset"), "1 2 3 4\n\n"); }, {"-t", "0"},
       "//dataset: no pair of series with different labels (one series, so one class), so no partition can be ranked\n"},
      {"one label",
       [&](const Scratch& s) {
         // Two files with three series between them, but with the same label 5, so the number of
         // series alone does not make a dataset usable.
         write(s.path("library_list"), "a.txt 5 2\nb.txt 5 1\n");
         write(s.path("a.txt"), "1 2 3\n4 5 6\n");
         write(s.path("b.txt"), "7 8 9\n");
       },
       {"-t", "2"},
       "//library_list: no pair of series with different labels (every series has the label 5, so one class), so no partition "
       "can be ranked\n"},
  };
  for (const auto& c : cases) {
    Scratch data("");
    c.make(data);
    // Taken after the dataset is made and before the run, so the later comparison shows exactly
    // what the run added or removed.
    const auto before = data.files();
    auto args = c.args;
    args.insert(args.end(), {"-D", data.dir()});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "symdyn-quantize: " + data.dir() + c.message) << c.name;
    EXPECT_EQ(data.files(), before) << c.name;
  }
}

TEST(Run, ByteOrderMarkIsSkipped) {
  Scratch plain("plain");
  Scratch marked("plain");
  // These three bytes are the UTF-8 byte order mark; the rest of the file is the same as the plain
  // copy.
  std::ofstream(marked.path("dataset")) << "\xEF\xBB\xBF" << read(plain.path("dataset"));
  // Ends with -D so that each copy below needs just its directory appended. The fixed seed and
  // preparations leave the mark as the one difference between the runs.
  const std::vector<std::string> fixed{"-t", "0", "-r", "0", "-d", "0", "-n", "0", "-s", "3", "-D"};
  auto a = fixed, b = fixed;
  a.push_back(plain.dir());
  b.push_back(marked.dir());
  ASSERT_EQ(run(a).status, 0);
  const auto r = run(b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(marked.path("valid_parameter")), read(plain.path("valid_parameter")));
}

// Cuts of 7e300 print with all 301 digits (a fixed 64-byte buffer cut them
// short); a matrix file named after them exceeds the file-name limit, so the
// run is refused before anything is written, and an earlier result stays.
TEST(Run, HugeCutsAreNamedInFullAndLongMatrixNamesRefused) {
  const std::string name = symdyn::recipe_name("D0N0", {7e300});
  // The frame D0N0[] has 6 characters, 7e300 has 301 digits before the point, and the point with
  // six decimals adds 7, which makes 314.
  EXPECT_EQ(name.size(), std::string("D0N0[]").size() + 301 + 7);
  // The digits start with 6999 because the double nearest to 7e300 lies slightly below it.
  EXPECT_THAT(name, StartsWith("D0N0[6999999999999999"));

  Scratch data("");
  {
    std::ofstream dataset(data.path("dataset"));
    // The values are large but stay under the loader's magnitude limit, so the run gets as far as
    // naming its candidates.
    for (int i = 0; i < 4; ++i) dataset << "1e300 7e300 -3e300 5e300 2e300 -1e300 4e300 6e300\n";
  }
  // Stands for an earlier result; its text is compared again at the end.
  std::ofstream(data.path("valid_parameter")) << "D0N0[0.500000]\n";
  // The -o matters here: the names serve as file names only when matrices are written, and that is
  // where the limit applies.
  const auto r = run({"-t", "0", "-D", data.dir(), "-r", "0", "-d", "0", "-n", "0", "-o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("bytes exceeds the limit of 255"));
  EXPECT_EQ(data.files(), (std::vector<std::string>{"dataset", "valid_parameter"}));
  EXPECT_EQ(read(data.path("valid_parameter")), "D0N0[0.500000]\n");
}

TEST(Run, UnwritableResultIsAnErrorAndLeavesNoTemporaries) {
  Scratch data("plain");
  // The directory takes the place of the list file, and it must survive the failed run.
  fs::create_directory(data.path("valid_parameter"));  // no file can be renamed over a directory
  const auto r = run({"-t", "0", "-D", data.dir(), "-r", "0", "-d", "0", "-n", "0", "-o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("symdyn-quantize: " + data.dir() + "//valid_parameter: cannot write: "));
  // Refused before the search: nothing was written.
  EXPECT_EQ(data.files(), (std::vector<std::string>{"dataset", "valid_parameter"}));
}

// A new run replaces the earlier run's list and removes the matrix files that
// list named, whatever their suffix; files it did not write stay.
TEST(Run, EarlierResultsAreReplacedOnlyWhenTheNewOnesAreInPlace) {
  Scratch data("plain");
  const std::vector<std::string> args{"-t", "0", "-D", data.dir(), "-r", "0", "-d", "0", "-n", "0", "-s", "1"};
  // The same run with matrices ending in _old. The later run has no -o, so it has no files of its
  // own that could overwrite these, and they can go only by being removed.
  auto with_old = args;
  with_old.push_back("-oold");
  ASSERT_EQ(run(with_old).status, 0);
  std::ofstream(data.path("notes.txt")) << "mine\n";
  const auto old_files = data.files();
  // The dataset, the notes and the list make three, so more than three means that at least one old
  // matrix exists.
  ASSERT_GT(old_files.size(), 3U);

  // A failed run (a refused alphabet) changes nothing.
  auto refused = args;
  // 1000 is above the alphabet limit of 128, so the run is refused after an earlier result already
  // exists.
  refused.insert(refused.end(), {"-A", "1000"});
  ASSERT_EQ(run(refused).status, 1);
  EXPECT_EQ(data.files(), old_files);

  ASSERT_EQ(run(args).status, 0);
  // The old matrices are gone, while the notes, which no list named, are kept.
  EXPECT_EQ(data.files(), (std::vector<std::string>{"dataset", "notes.txt", "valid_parameter"}));
}

// A commit that fails halfway (a directory where the sixth matrix file goes)
// leaves the earlier result set exactly as it was, contents included.
TEST(Run, FailedCommitLeavesTheEarlierSetExactly) {
  const std::vector<std::string> args{"-t", "0", "-r", "0", "-d", "0", "-n", "0", "-o", "-s", "1", "-D"};
  // The options end with -D, so the directory has to come first among the added arguments.
  auto with = [&](const Scratch& d, const char* best) {
    auto a = args;
    a.insert(a.end(), {d.dir(), "-M", best});
    return a;
  };
  // This first run finds out which name comes sixth. The later runs use the same data and seed, so
  // they rank the candidates the same way.
  Scratch probe("plain");
  ASSERT_EQ(run(with(probe, "6")).status, 0);
  std::istringstream names(read(probe.path("valid_parameter")));
  std::string sixth;
  // Each call overwrites the string, so the sixth name is left after the loop.
  for (int i = 0; i < 6; ++i) std::getline(names, sixth);

  Scratch data("plain");
  // The earlier result set: the list and five matrices, whose names the run with six would write
  // again.
  ASSERT_EQ(run(with(data, "5")).status, 0);
  // The inner directory keeps the outer one from being empty, so it can be neither replaced by a
  // rename nor removed by a plain rmdir.
  fs::create_directories(data.path(sixth + "_dist") / "inside");
  std::map<std::string, std::string> before;
  // A directory has no text to read, so it is recorded by a marker; the map then holds names and
  // contents together.
  for (const auto& f : data.files()) before[f] = fs::is_directory(data.path(f)) ? "dir" : read(data.path(f));

  const auto r = run(with(data, "6"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "symdyn-quantize: " + data.dir() + "//" + sixth + "_dist: cannot write: Is a directory\n");
  std::map<std::string, std::string> after;
  for (const auto& f : data.files()) after[f] = fs::is_directory(data.path(f)) ? "dir" : read(data.path(f));
  // Equal maps mean that no file was added, lost or changed, which also rules out temporaries left
  // by the broken commit.
  EXPECT_EQ(after, before);
}

// While a run holds the directory's lock, a second run is refused at once and
// changes nothing; once the lock is free the run goes on and leaves no lock
// file behind.
TEST(Run, SecondRunInTheDirectoryIsRefusedAtOnce) {
  Scratch data("plain");
  const std::vector<std::string> args{"-t", "0", "-r", "0", "-d", "0", "-n", "0", "-s", "1", "-D", data.dir()};
  const std::string lock_path = data.dir() + "/" + lock_file_name;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, not to the process. The run below opens
  // the file anew and so meets this lock as if another process held it, even though both are in
  // the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // The text is 22 bytes long, newline included. The refusal quotes it without the newline to tell
  // the user who holds the directory.
  ASSERT_EQ(::write(fd, "pid 4242 on elsewhere\n", 22), 22);
  const auto r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "symdyn-quantize: " + data.dir() +
                       "/: another run (pid 4242 on elsewhere) is writing results here; wait for it to end or use "
                       "another directory\n");
  // The refused run must leave the lock file alone, as it belongs to the holder.
  EXPECT_EQ(data.files(), (std::vector<std::string>{".symdyn-quantize.lock", "dataset"}));
  ::close(fd);  // the lock goes with the descriptor
  // The file with its old text is still there at this point, but nobody holds the lock: the lock
  // decides, not the file's existence.
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(data.files(), (std::vector<std::string>{"dataset", "valid_parameter"}));
}

// The temporaries a dead run left are removed by the next run; files that only
// look alike stay.
TEST(Run, TemporariesOfDeadRunsAreRemoved) {
  Scratch data("plain");
  // The first two names have the form of a temporary: the prefix, a numeric process id, a number,
  // then tmp or old. The others each miss a part: no number, no prefix, or x where the id belongs.
  for (const char* name : {".symdyn-quantize.4242.0.tmp", ".symdyn-quantize.4242.7.old", ".symdyn-quantize.notes",
                           "mine.tmp", ".symdyn-quantize.x.1.tmp"}) {
    std::ofstream(data.path(name)) << "left\n";
  }
  ASSERT_EQ(run({"-t", "0", "-r", "0", "-d", "0", "-n", "0", "-s", "1", "-D", data.dir()}).status, 0);
  EXPECT_EQ(data.files(), (std::vector<std::string>{".symdyn-quantize.notes", ".symdyn-quantize.x.1.tmp", "dataset",
                                                    "mine.tmp", "valid_parameter"}));
}

// A data file listed twice is likely a mistake but may be meant: the run goes
// on with one warning line naming the file.
TEST(Run, DataFileListedTwiceIsWarnedAbout) {
  Scratch data("sensors");
  std::ofstream(data.path("library_list"), std::ios::app) << "./a.txt 0 3\n";
  const auto r = run({"-t", "2", "-r", "0", "-d", "0", "-n", "0", "-s", "1", "-D", data.dir()});
  // The warning goes to standard error, but the run still counts as a success.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "symdyn-quantize: warning: " + data.dir() +
                       "//library_list:3: './a.txt' was listed before (line 1); its series are read again and paired "
                       "with themselves\n");
}

TEST(Run, SeededRunsAreIdenticalWhateverTheThreadCount) {
  // Each call works in a fresh copy and returns the contents by file name, so runs in different
  // directories can be compared directly.
  auto seeded_files = [](int threads, const std::string& seed) {
    Scratch data("sensors");
    // The thread count is put back after the run, so the tests that follow are not affected by it.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    // With 0.7 the run samples a part of the series, which gives the seed something to decide; at
    // 1 all six are taken.
    const auto r = run({"-t", "2", "-D", data.dir(), "-x", "0.7", "-o", "-s", seed});
    omp_set_num_threads(before);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> contents;
    for (const auto& f : data.files()) contents[f] = read(data.path(f));
    return contents;
  };
  const auto one = seeded_files(1, "42");
  // The three fixture files and the list make four, so a larger count shows that matrices are
  // among the files compared.
  EXPECT_GT(one.size(), 4U);
  EXPECT_EQ(seeded_files(2, "42"), one);
  // Another seed must change the files; otherwise the equality above would also hold for a tool
  // that ignores the seed.
  EXPECT_NE(seeded_files(2, "43"), one);
}

// The ranking options refused on the command line, each with one line and no
// result file.
TEST(RaceOption, RefusedWithoutBestNumOrWithABadConfidence) {
  // The first case lacks the number of places to race for. The other two give it, but put the
  // confidence at 1 and 0, the excluded ends of its range.
  const std::vector<std::vector<std::string>> cases = {
      {"--race"},
      {"--race", "-M", "2", "--race-confidence", "1"},
      {"--race", "-M", "2", "--race-confidence", "0"},
  };
  for (const auto& extra : cases) {
    Scratch data("sensors");
    std::vector<std::string> args = {"-t", "2", "-D", data.dir()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    // The prefix fits messages about --race as well as those about --race-confidence.
    EXPECT_THAT(r.err, StartsWith("symdyn-quantize: --race"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(data.path("valid_parameter")));
  }
}

TEST(PrecisionOption, RefusedWithABadPrecisionOrConfidenceOrWithMatricesOrTheRace) {
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  };
  // Each message is the start of the expected line, not the whole of it. The values nan and inf
  // parse as numbers, so they have to be refused by the check on the value; nan fails every
  // ordering comparison, so a test for "zero or less" alone would let it through.
  const std::vector<Case> cases = {
      {{"--precision", "0"}, "symdyn-quantize: --precision must be a positive number"},
      {{"--precision", "-0.1"}, "symdyn-quantize: --precision must be a positive number"},
      {{"--precision", "nan"}, "symdyn-quantize: --precision must be a positive number"},
      {{"--precision", "inf"}, "symdyn-quantize: --precision must be a positive number"},
      {{"--precision", "0.01", "--confidence", "1"}, "symdyn-quantize: --confidence must lie strictly between"},
      {{"--precision", "0.01", "--confidence", "0"}, "symdyn-quantize: --confidence must lie strictly between"},
      {{"--confidence", "0.9"}, "symdyn-quantize: --confidence needs --precision"},
      {{"--precision", "0.01", "-o"}, "symdyn-quantize: --precision does not go with -o"},
      {{"--precision", "0.01", "--race", "-M", "2"}, "symdyn-quantize: --precision does not go with --race"},
  };
  for (const auto& c : cases) {
    // Adds the first and last extra argument to a failure report, for example "--precision nan",
    // since the cases have no names.
    SCOPED_TRACE(c.extra.front() + " " + c.extra.back());
    Scratch data("sensors");
    std::vector<std::string> args = {"-t", "2", "-D", data.dir()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(c.message));
    // Exactly one newline means a one-line message, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(data.path("valid_parameter")));
  }
}

}  // namespace
