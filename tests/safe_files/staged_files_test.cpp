// Staged result files: nothing in place until the commit, everything after
// it, and no temporary left when a signal ends the process mid-way.
#include "safe_files/staged_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "safe_files/commit_journal.hpp"
#include "safe_files/signal_cleanup.hpp"

namespace fs = std::filesystem;
using namespace symdyn::safe_files;

namespace {

// An empty scratch directory, removed afterwards.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("symdyn_safe_files_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

// The result files of these tests: the list "valid_parameter" and the files
// "<group>_<suffix>" of every group it may name.
result_names names() { return {{"valid_parameter"}, [](const std::string& group) { return !group.empty(); }}; }

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StagedFiles, UncommittedFilesLeaveNothing) {
  Scratch data;
  const std::string index = data.dir() + "/valid_parameter";
  {
    staged_files files(data.dir(), index, names(), 2);
    files.stage(data.dir() + "/a_m", [](std::ostream& o) { o << "matrix\n"; });
    files.stage(index, [](std::ostream& o) { o << "a\n"; });
    EXPECT_EQ(data.files().size(), 2U);  // two temporaries, nothing in place
    EXPECT_FALSE(fs::exists(index));
  }
  EXPECT_TRUE(data.files().empty());
}

TEST(StagedFiles, CommitPutsThemInPlace) {
  Scratch data;
  const std::string index = data.dir() + "/valid_parameter";
  {
    staged_files files(data.dir(), index, names(), 2);
    files.stage(data.dir() + "/a_m", [](std::ostream& o) { o << "matrix\n"; });
    files.stage(index, [](std::ostream& o) { o << "a\n"; });
    files.commit();
  }
  EXPECT_EQ(data.files(), (std::vector<std::string>{"a_m", "valid_parameter"}));
  EXPECT_EQ(read(index), "a\n");
}

// The tool's process: SIGTERM (or SIGINT) while results are staged removes the
// temporaries and ends the process by that signal; the earlier list stays, and
// the status tells that this run produced nothing.
TEST(StagedFiles, InterruptRemovesTemporariesAndKeepsTheEarlierList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int sig : {SIGTERM, SIGINT}) {
    Scratch data;
    const std::string index = data.dir() + "/valid_parameter";
    std::ofstream(index) << "D0N0[1.000000]\n";
    EXPECT_EXIT(
        {
          install_interrupt_cleanup();
          staged_files files(data.dir(), index, names(), 2);
          files.stage(data.dir() + "/D0N0[2.000000]_dist", [](std::ostream& o) { o << "0\n"; });
          files.stage(index, [](std::ostream& o) { o << "D0N0[2.000000]\n"; });
          std::raise(sig);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(data.files(), (std::vector<std::string>{"valid_parameter"}));
    EXPECT_EQ(read(index), "D0N0[1.000000]\n");
  }
}

}  // namespace
