// Paths, temporary names and syncing in the dataset directory.
#include "driver/directory_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>

namespace symdyn::quantize {

std::string in_directory(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and miss a dangling one; any
  // failure of the call counts as absent.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string error_text(int error) { return std::strerror(error); }

void sync_path(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  // A path that cannot be opened is skipped silently, so callers never learn that nothing was
  // synced.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_temporary_name(const std::string& name) {
  static const std::regex pattern(R"(\.symdyn-quantize\.[0-9]+\.[0-9]+\.(tmp|old))");
  // The whole name must match, so ".symdyn-quantize.812.0.tmp.bak" is refused; keep the pattern in
  // step with temporary_path.
  return std::regex_match(name, pattern);
}

std::string temporary_path(const std::string& directory, const char* kind) {
  // One atomic counter serves both kinds and all threads: in process 812, "tmp" then "old" give
  // 812.0.tmp and 812.1.old.
  static std::atomic<unsigned> counter{0};
  return in_directory(directory, ".symdyn-quantize." + std::to_string(::getpid()) + "." +
                                     std::to_string(counter++) + "." + kind);
}

}  // namespace symdyn::quantize
