// The directory lock: flock(2) on a file in the dataset directory that names
// its holder.
#include "safe_files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

#include "safe_files/directory_files.hpp"
#include "safe_files/signal_cleanup.hpp"

namespace symdyn::safe_files {

namespace {

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "this host";
  return host;
}

}  // namespace

directory_lock::directory_lock(const std::string& directory, std::ostream* warnings)
    : path_(in_directory(directory, lock_file_name)) {
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error(directory + ": cannot write results here: " + error_text(errno));
  }
  // The lock file is removed when a hold ends, so the file opened may be
  // removed between the open and the lock: the hold counts only when the
  // locked file is still the one under the name.
  for (int attempt = 0;; ++attempt) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd_ < 0) throw std::runtime_error(directory + ": cannot write results here: " + error_text(errno));
    // Only a regular file with this one name is the lock: a hard link planted
    // under the name would make the holder's note overwrite another file.
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) {
      const bool regular = S_ISREG(opened.st_mode);
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(path_ + ": cannot lock: " +
                               (regular ? "a file with more than one name (a hard link)" : "not a regular file") +
                               "; remove it if no run is writing results here");
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        char text[256] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        std::string holder = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(directory + ": another run (" + (holder.empty() ? "starting" : holder) +
                                 ") is writing results here; wait for it to end or use another directory");
      }
      if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
        // A file system without locks: results are still whole, but nothing
        // keeps a second run out, and dead runs' files are left alone.
        if (warnings != nullptr) {
          *warnings << "symdyn-quantize: warning: " << directory << ": the file system does not lock files ("
                    << error_text(error) << "); another run in this directory at the same time is not detected"
                    << std::endl;
        }
        return;
      }
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(path_ + ": cannot lock: " + error_text(error));
    }
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino && mine.st_nlink == 1) {
      break;
    }
    ::close(fd_);
    fd_ = -1;
    if (attempt >= 100) throw std::runtime_error(path_ + ": cannot lock: the file keeps changing");
  }
  held_ = true;
  const std::string holder = "pid " + std::to_string(::getpid()) + " on " + host_name() + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, holder.data(), holder.size(), 0);
  }
  publish_lock_path(path_.c_str());
}

directory_lock::~directory_lock() {
  if (held_) publish_lock_path(nullptr);
  // Removed while still locked: a run that opened this file meanwhile finds
  // it gone from the name and opens a fresh one. (Unguarded, the file was
  // only a note of this run.)
  if (fd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
}

}  // namespace symdyn::safe_files
