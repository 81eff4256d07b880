// Recovery from a commit journal planted in a dataset directory: whatever the
// journal says, no file outside the directory changes (a sibling directory,
// a file beside the dataset directory, a directory reached through a link
// inside it).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz_input.hpp"
#include "quantize_tool/result_files.hpp"
#include "safe_files/commit_journal.hpp"

namespace fs = std::filesystem;

namespace {

// Makes the scratch directory on the first call and returns the same path afterwards; mkdtemp
// overwrites the XXXXXX in place, so it is given the string's own buffer.
const fs::path& scratch() {
  static const fs::path root = [] {
    std::string dir = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                      "/symdyn_fuzz_journal_XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
    return fs::path(dir);
  }();
  // Constructed after root and therefore destroyed before it at exit, so the destructor can still
  // read the path.
  static const struct removal {
    ~removal() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } removed{};
  return root;
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry under `dir` (not following links) with its content or kind.
void listing(const fs::path& dir, std::map<std::string, std::string>& out) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    // The kind comes from symlink_status, so a link is recorded as "link" and its target is not
    // read. A regular file's text gets the prefix "file:", which keeps a file containing "dir"
    // distinct from a directory.
    std::string what = fs::is_symlink(status) ? "link" : fs::is_directory(status) ? "dir" : "";
    if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      what = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().string()] = what;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch();
  const fs::path dir = root / "data";
  std::error_code ec;
  // Removing data deletes the link out itself, not what it points to, so outside needs its own
  // removal.
  fs::remove_all(root / "data", ec);
  fs::remove_all(root / "outside", ec);
  fs::create_directories(dir);
  fs::create_directories(root / "outside" / "deep");
  put(root / "outside" / "file", "precious\n");
  put(root / "outside" / "valid_parameter", "D0N0[1.000000]\n");
  put(root / "outside" / "deep" / "D0N0[1.000000]_dist", "0\n");
  put(root / "beside", "beside\n");
  put(dir / "dataset", "1 2 3\n");
  put(dir / "valid_parameter", "D0N0[0.500000]\n");
  put(dir / "D0N0[0.500000]_dist", "0\n");
  put(dir / ".symdyn-quantize.1.0.tmp", "D0N0[1.000000]\n");
  put(dir / ".symdyn-quantize.1.1.old", "D0N0[0.250000]\n");
  // Through this link, out/file inside the dataset directory names outside/file, so a path can
  // leave the directory without containing "..".
  fs::create_directory_symlink(root / "outside", dir / "out", ec);
  std::map<std::string, std::string> before;
  listing(root / "outside", before);
  before["beside"] = "file:beside\n";

  put(dir / symdyn::safe_files::journal_file_name, symdyn::fuzz::text(data, size));
  symdyn::safe_files::recover_directory(dir.string(), symdyn::quantize_tool::result_files());

  std::map<std::string, std::string> after;
  listing(root / "outside", after);
  // If recovery deleted beside, nothing is read and the entry becomes "file:", which differs from
  // "file:beside\n", so a deletion is caught just like an edit.
  std::ifstream beside(root / "beside");
  after["beside"] = "file:" + std::string(std::istreambuf_iterator<char>(beside), {});
  if (after != before) __builtin_trap();
  if (!fs::exists(dir / "dataset")) __builtin_trap();
  return 0;
}
