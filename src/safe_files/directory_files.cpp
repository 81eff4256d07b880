// Paths, temporary names and syncing in the dataset directory.
#include "safe_files/directory_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <locale>
#include <filesystem>
#include <regex>

namespace symdyn::safe_files {

// Wraps the POSIX calls for naming, reading, writing and syncing files in one directory, reporting
// failures as errno values or short texts. Output written to a new_file's stream collects in its
// descriptor_buffer, which drains to the descriptor when full or flushed. The first write error
// sticks there until finish() reports it, so a caller has to call finish() to learn whether the
// data was written.
std::string in_directory(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool exists(const std::string& path) {
  // lstat looks at a link itself, so a dangling one counts; any lstat failure reads as false.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string error_text(int error) { return std::strerror(error); }

void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool is_temporary_name(const std::string& name) {
  // Compiled once, on first use; regex_match needs the whole name to fit, not a part of it.
  static const std::regex pattern(R"(\.symdyn-quantize\.[0-9]+\.[0-9]+\.(tmp|old))");
  return std::regex_match(name, pattern);
}

std::string temporary_path(const std::string& directory, const char* kind) {
  // The process id separates running processes and the atomic counter separates threads: process
  // 4242 gets ".symdyn-quantize.4242.0.tmp" first if the kind is "tmp".
  static std::atomic<unsigned> counter{0};
  return in_directory(directory, ".symdyn-quantize." + std::to_string(::getpid()) + "." +
                                     std::to_string(counter++) + "." + kind);
}

std::string read_regular_file(const std::string& path, std::size_t max_size, std::string& text, bool* missing) {
  if (missing != nullptr) *missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && missing != nullptr) *missing = true;
    if (error == ENOENT) return "no such file";
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link.
    if (error == ELOOP) return "a link";
    return error_text(error);
  }
  struct stat st {};
  std::string problem;
  // Checks the open descriptor and not the path, so the file examined is the one read.
  if (::fstat(fd, &st) != 0) {
    problem = error_text(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > max_size) {
    problem = std::to_string(st.st_size) + " bytes, more than " + std::to_string(max_size);
  }
  text.clear();
  char chunk[1 << 16];
  // Skipped when a check above failed, leaving the text empty. A problem found while reading can
  // leave part of the file in it, so look at the result first.
  while (problem.empty()) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem = error_text(errno);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > max_size) problem = "more than " + std::to_string(max_size) + " bytes";
  }
  ::close(fd);
  return problem;
}

descriptor_buffer::descriptor_buffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

bool descriptor_buffer::drain() {
  const char* from = pbase();
  const char* const end = pptr();
  while (from < end && error_ == 0) {
    const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(end - from));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    // A write that accepts nothing counts as an error, or the loop might never end.
    if (n == 0) error_ = EIO;
    if (n > 0) from += n;
  }
  // Empties the buffer even after a failure: unwritten bytes are dropped and later drains write
  // nothing.
  setp(buffer_, buffer_ + sizeof buffer_);
  return error_ == 0;
}

descriptor_buffer::int_type descriptor_buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An eof argument asks only for a drain; otherwise the character that found no room goes into
  // the emptied buffer.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int descriptor_buffer::sync() { return drain() ? 0 : -1; }

// Members initialise in declaration order, so error_ takes errno straight after open.
new_file::new_file(const std::string& path, unsigned mode)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)),
      error_(fd_ < 0 ? errno : 0),
      buffer_(fd_),
      stream_(&buffer_) {
  stream_.imbue(std::locale::classic());
}

new_file::~new_file() {
  // Closes without flushing, so text still buffered is lost unless finish() ran.
  if (fd_ >= 0) ::close(fd_);
}

int new_file::finish() {
  stream_.flush();
  int error = buffer_.error();
  // The stream can fail without a failed write; EIO stands in for the missing errno.
  if (error == 0 && !stream_) error = EIO;
  // A file system that cannot sync (EINVAL) has nothing to flush.
  if (error == 0 && ::fsync(fd_) != 0 && errno != EINVAL) error = errno;
  if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
  // Keeps the destructor from closing the descriptor number again, which may by then belong to
  // another file.
  fd_ = -1;
  return error;
}

}  // namespace symdyn::safe_files
