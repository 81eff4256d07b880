// A dataset directory as outside input: planted journals, links and special
// files under the tool's own names change nothing outside the directory and
// are refused or left alone with one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "quantize_tool/result_files.hpp"
#include "quantizer/partition_recipe.hpp"
#include "safe_files/commit_journal.hpp"
#include "safe_files/directory_files.hpp"
#include "safe_files/directory_lock.hpp"
#include "tool_call.hpp"

namespace fs = std::filesystem;
using namespace symdyn::quantize_tool;
using namespace symdyn::safe_files;
using namespace symdyn::search;

namespace {

// A dataset directory `data/` beside a directory `outside/` holding one file
// the user can write; both removed afterwards.
class Planted {
 public:
  Planted() {
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("symdyn_hostile_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "outside");
    fs::copy_file(SYMDYN_TEST_DATA_DIR "/search/plain/dataset", root_ / "data" / "dataset");
    std::ofstream(root_ / "outside" / "file") << "precious\n";
  }
  ~Planted() { fs::remove_all(root_); }
  std::string dir() const { return (root_ / "data").string(); }
  fs::path data(const std::string& name) const { return root_ / "data" / name; }
  fs::path outside() const { return root_ / "outside" / "file"; }
  // Every file outside the dataset directory under the scratch root.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(root_ / "outside")) {
      std::ifstream in(e.path());
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  std::vector<std::string> args() const { return {"-t", "0", "-r", "0", "-d", "0", "-n", "0", "-s", "1", "-D", dir()}; }

 private:
  fs::path root_;
};

std::string name_field(const std::string& name) { return " " + std::to_string(name.size()) + ":" + name; }

// A journal that would rename `temporary` to `final_name` (keeping nothing)
// and then remove `stale`.
std::string journal_naming(const std::string& temporary, const std::string& final_name, const std::string& stale) {
  std::string text = "symdyn-quantize commit journal 1\nR" + name_field(temporary) + name_field(final_name) +
                     name_field("") + " 1\n";
  if (!stale.empty()) text += "D" + name_field(stale) + "\n";
  return text + "end\n";
}

// Journals naming files outside the directory, or files of no tool's making,
// are not carried out: one warning line naming the name, and the run goes on.
TEST(HostileDirectory, JournalNamingForeignFilesIsNotCarriedOut) {
  struct Case {
    const char* what;
    std::string temporary, final_name, stale;
    std::string named;  // the name the warning quotes
  };
  const std::string tmp = ".symdyn-quantize.77.0.tmp";
  const Case cases[] = {
      {"a relative path out", tmp, "../outside/file", "", "../outside/file"},
      {"an absolute path", tmp, "@outside", "", "@outside"},
      {"a stale file out", tmp, "valid_parameter", "../outside/file", "../outside/file"},
      {"a temporary out", "../outside/file", "valid_parameter", "", "../outside/file"},
      {"the dataset", tmp, "dataset", "", "dataset"},
      {"a stale file that is no matrix file", tmp, "valid_parameter", "dataset", "dataset"},
      {"a matrix file of a name that does not parse", tmp, "D0N0[0.5]_dist", "", "D0N0[0.5]_dist"},
      {"the parent", tmp, "..", "", ".."},
  };
  for (const Case& c : cases) {
    Planted p;
    const std::string outside = p.outside().string();
    auto real = [&](std::string name) { return name == "@outside" ? outside : name; };
    const std::string temporary = real(c.temporary);
    if (temporary == tmp) std::ofstream(p.data(tmp)) << "planted\n";
    std::ofstream(p.data(journal_file_name), std::ios::binary)
        << journal_naming(temporary, real(c.final_name), real(c.stale));
    const auto before = p.outside_files();
    const auto r = run(p.args());
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "symdyn-quantize: warning: " + p.dir() + "//" + journal_file_name + ": names '" +
                         real(c.named) + "', which is not a file of this tool's making; left alone\n")
        << c.what;
    EXPECT_EQ(p.outside_files(), before) << c.what;
    EXPECT_TRUE(fs::exists(p.data("dataset"))) << c.what;
    EXPECT_TRUE(fs::exists(p.data("valid_parameter"))) << c.what;
  }
}

// The journal's name holding what no commit wrote: a link (to /dev/zero), a
// pipe, a directory, a file larger than any journal. It is never read beyond
// its type and size; a link or a file is replaced by the run's own commit, a
// pipe or a directory (which a commit cannot replace) refuses the run before
// the search.
TEST(HostileDirectory, JournalThatIsNoRegularFileIsLeftAlone) {
  struct Case {
    const char* what;
    void (*plant)(const std::string& path);
    std::string why;
    int status;
    std::string refusal;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "a link", 0, ""},
      {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "not a regular file",
       1, ": cannot write: not a regular file"},
      {"a directory", [](const std::string& path) { fs::create_directory(path); }, "not a regular file", 1,
       ": cannot write: Is a directory"},
      {"a file larger than a journal",
       [](const std::string& path) {
         std::ofstream(path) << "symdyn-quantize commit journal 1\n";
         fs::resize_file(path, max_journal_size + 1);  // sparse: nothing is written
       },
       std::to_string(max_journal_size + 1) + " bytes, more than " + std::to_string(max_journal_size), 0, ""},
  };
  for (const Case& c : cases) {
    Planted p;
    const std::string journal = p.data(journal_file_name).string();
    c.plant(journal);
    const auto r = run(p.args());
    std::string expected = "symdyn-quantize: warning: " + p.dir() + "//" + journal_file_name +
                           ": not a commit journal (" + c.why + "); left alone\n";
    if (c.status != 0) expected += "symdyn-quantize: " + p.dir() + "//" + journal_file_name + c.refusal + "\n";
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, expected) << c.what;
    EXPECT_EQ(fs::exists(p.data("valid_parameter")), c.status == 0) << c.what;
  }
}

// A hard link (or anything but a regular file) planted as the lock file is
// refused before anything is written to it.
TEST(HostileDirectory, LockFileThatIsAHardLinkIsRefused) {
  Planted p;
  ASSERT_EQ(::link(p.outside().c_str(), p.data(lock_file_name).c_str()), 0);
  const auto before = p.outside_files();
  const auto r = run(p.args());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "symdyn-quantize: " + p.dir() + "//" + lock_file_name +
                       ": cannot lock: a file with more than one name (a hard link); remove it if no run is writing "
                       "results here\n");
  EXPECT_EQ(p.outside_files(), before);
  EXPECT_FALSE(fs::exists(p.data("valid_parameter")));

  Planted q;
  ASSERT_EQ(::mkfifo(q.data(lock_file_name).c_str(), 0644), 0);
  const auto fifo = run(q.args());
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "symdyn-quantize: " + q.dir() + "//" + lock_file_name +
                          ": cannot lock: not a regular file; remove it if no run is writing results here\n");
}

// --apply-output takes the directory like a search: a commit a killed search
// left there is finished first, not replaced.
TEST(HostileDirectory, ApplyFinishesAPendingCommitFirst) {
  Planted p;
  ASSERT_EQ(run(p.args()).status, 0);
  std::ifstream list(p.data("valid_parameter"));
  std::string first;
  ASSERT_TRUE(std::getline(list, first));
  // A killed run's commit: the new list staged, the journal in place.
  const std::string tmp = ".symdyn-quantize.99.0.tmp";
  std::ofstream(p.data(tmp)) << first << "\n";
  std::ofstream(p.data(journal_file_name), std::ios::binary) << journal_naming(tmp, "valid_parameter", "");
  const auto r = run({"--apply", first, "-D", p.data("dataset").string(), "--apply-output", p.dir() + "/symbols"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream after(p.data("valid_parameter"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), first + "\n");
  EXPECT_FALSE(fs::exists(p.data(journal_file_name)));
  EXPECT_FALSE(fs::exists(p.data(tmp)));
  EXPECT_TRUE(fs::exists(p.data("symbols")));
}

TEST(HostileDirectory, OwnNames) {
  struct Case {
    std::string name;
    bool result;
  };
  const Case cases[] = {
      {"valid_parameter", true},
      {"report.html", true},
      {"D0N0[0.500000]_dist", true},
      {"R[-1.000000 0.000000]D1N1[0.500000 1.000000]_my_suffix", true},
      {"D0N0[0.500000]_", false},  // no suffix
      {"D0N0[0.500000]", false},   // no suffix at all
      {"D0N0[0.5]_dist", false},   // not a name the search writes
      {"D0N0[0.500000]_a/b", false},
      {"../valid_parameter", false},
      {"dataset", false},
      {".symdyn-quantize.1.2.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_result_file_name(c.name, result_files()), c.result) << c.name;
}

}  // namespace

namespace {

// Sets a comma-decimal locale for the C library and as the C++ global locale,
// building it with localedef into a scratch directory (LOCPATH) when the
// system lacks it; false only when it cannot be had at all.
bool set_comma_locale() {
  const char* name = "de_DE.UTF-8";
  if (std::setlocale(LC_ALL, name) == nullptr) {
    const fs::path dir = fs::temp_directory_path() / "symdyn_locales";
    fs::create_directories(dir);
    if (!fs::exists(dir / name)) {
      const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / name).string() + "' >/dev/null 2>&1";
      [[maybe_unused]] const int status = std::system(command.c_str());
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_ALL, name) == nullptr) return false;
  }
  std::locale::global(std::locale(name));
  return true;
}

void set_classic_locale() {
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());
}

std::map<std::string, std::string> contents(const Planted& p) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(p.dir())) {
    std::ifstream in(e.path());
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Under a comma-decimal locale the tool writes and reads the same bytes as
// under the C locale: names, matrix files, the list, and --apply of a name.
TEST(CommaDecimalLocale, ResultsAndNamesAreTheSameText) {
  Planted c_run, comma_run;
  std::vector<std::string> args = c_run.args();
  args.push_back("-o");
  const auto in_c = run(args);
  ASSERT_EQ(in_c.status, 0) << in_c.err;
  if (!set_comma_locale()) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed and cannot be built";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  EXPECT_EQ(std::string(printed), "0,5");  // the locale is in force
  args = comma_run.args();
  args.push_back("-o");
  const auto in_comma = run(args);
  std::string first;
  std::getline(std::istringstream(contents(comma_run)["valid_parameter"]), first);
  const auto applied = run({"--apply", first, "-D", comma_run.data("dataset").string()});
  const std::string name = symdyn::fixed_text(-0.106368);
  set_classic_locale();
  ASSERT_EQ(in_comma.status, 0) << in_comma.err;
  EXPECT_EQ(contents(comma_run), contents(c_run));
  EXPECT_EQ(name, "-0.106368");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, run({"--apply", first, "-D", comma_run.data("dataset").string()}).out);
}

}  // namespace
