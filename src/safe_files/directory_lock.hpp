// One run's hold on a dataset directory, so two runs never write results
// there at once.
#pragma once

#include <ostream>
#include <string>

namespace symdyn::safe_files {

// The name of the lock file every run holds in its dataset directory.
constexpr const char* lock_file_name = ".symdyn-quantize.lock";

// One run's hold on a dataset directory: an exclusive flock(2) on
// `.symdyn-quantize.lock`, taken without waiting. The file holds the holder's
// process id and host name, and is removed when the hold ends (also when the
// run is interrupted by SIGINT, SIGTERM or SIGHUP; a killed run leaves it, and
// the next run takes it over, since the lock itself dies with its process).
class directory_lock {
 public:
  // Throws std::runtime_error when the directory cannot be written ("<dir>:
  // cannot write results here: <reason>") or another run holds the lock
  // ("<dir>: another run (pid P on H) is writing results here; ..."). On a
  // file system that does not lock (some cluster file systems), writes one
  // warning line to `warnings` and goes on unguarded (held() is false).
  explicit directory_lock(const std::string& directory, std::ostream* warnings = nullptr);
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;
  ~directory_lock();

  bool held() const { return held_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace symdyn::safe_files
