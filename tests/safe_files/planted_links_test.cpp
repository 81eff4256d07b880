// Links planted in a results directory under the names the temporaries take:
// staging and whole-file writes never open a file through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "safe_files/commit_journal.hpp"
#include "safe_files/staged_files.hpp"

namespace fs = std::filesystem;
using namespace symdyn::safe_files;

namespace {

// A results directory `data/` beside a directory `outside/` holding one file
// the user can write; both removed afterwards.
class Planted {
 public:
  Planted() {
    root_ = fs::temp_directory_path() / ("symdyn_planted_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "file") << "precious\n";
  }
  ~Planted() { fs::remove_all(root_); }
  std::string dir() const { return (root_ / "data").string(); }
  fs::path data(const std::string& name) const { return root_ / "data" / name; }
  fs::path outside() const { return root_ / "outside" / "file"; }
  // Every file outside the results directory under the scratch root.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(root_ / "outside")) {
      std::ifstream in(e.path());
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

 private:
  fs::path root_;
};

// Links planted under every name the next temporaries can take: no file is
// opened through them; staging, the journal and a single file fail with one
// message and the file they point to stays as it was.
TEST(PlantedLinks, LinksPlantedAsTemporariesAreNeverFollowed) {
  Planted p;
  const std::string prefix = ".symdyn-quantize." + std::to_string(::getpid()) + ".";
  // The next temporary number of this process lies beyond every one used so
  // far; planting the first 20000 names covers it (and the 101 names staging
  // tries before it gives up).
  for (int n = 0; n < 20000; ++n) {
    for (const char* kind : {"tmp", "old"}) {
      ASSERT_EQ(::symlink(p.outside().c_str(), p.data(prefix + std::to_string(n) + "." + kind).c_str()), 0);
    }
  }
  const auto before = p.outside_files();
  {
    const result_names names{{"valid_parameter"}, [](const std::string&) { return false; }};
    staged_files files(p.dir(), p.dir() + "/valid_parameter", names, 1);
    try {
      files.stage(p.dir() + "/valid_parameter", [](std::ostream& o) { o << "overwritten\n"; });
      ADD_FAILURE() << "a planted link was written through";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), p.dir() + "/valid_parameter: cannot write: File exists");
    }
  }
  try {
    write_whole_file(p.dir() + "/symbols.txt", [](std::ostream& o) { o << "overwritten\n"; });
    ADD_FAILURE() << "a planted link was written through";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), p.dir() + "/symbols.txt: cannot write: File exists");
  }
  EXPECT_EQ(p.outside_files(), before);
  EXPECT_FALSE(fs::exists(p.data("valid_parameter")));
  EXPECT_FALSE(fs::exists(p.data("symbols.txt")));
}

}  // namespace
