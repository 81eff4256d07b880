// The file-system steps shared by the lock, the journal and the staging: paths
// within the dataset directory, the names of the tool's temporaries, syncing.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace symdyn::safe_files {

// `directory` + "/" + `name`.
std::string in_directory(const std::string& directory, const std::string& name);

// The last component of `path`.
std::string file_name_of(const std::string& path);

// Whether anything (a link too, dangling or not) is at `path`.
bool exists(const std::string& path);

// The system's text for an errno value.
std::string error_text(int error);

// Flushes a directory's entries to the device, so a commit also survives a
// crash of the machine. Best effort: a file system that cannot (EINVAL) has
// nothing to flush.
void sync_directory(const std::string& directory);

// A name that stays in the directory it is looked up in: not empty, no '/',
// no zero byte, not "." or "..".
bool is_plain_name(const std::string& name);

// A temporary file of some run: ".symdyn-quantize.<pid>.<n>.tmp" (a staged
// file or a journal being written) or ".old" (a link to a replaced file).
bool is_temporary_name(const std::string& name);

// The next temporary path of this process in `directory`, of kind "tmp" or "old".
std::string temporary_path(const std::string& directory, const char* kind);

// Reads the regular file at `path` whole into `text`, without following a
// link or waiting on a pipe, when it holds at most `max_size` bytes. Returns
// empty on success, else why not: "no such file" (`missing` set), "a link",
// "not a regular file", "<size> bytes, more than <max_size>" or the system's
// error.
std::string read_regular_file(const std::string& path, std::size_t max_size, std::string& text,
                              bool* missing = nullptr);

// A stream buffer that writes to a file descriptor, retrying interrupted and
// short writes; error() is the errno of the first failed write (0 if none).
class descriptor_buffer : public std::streambuf {
 public:
  explicit descriptor_buffer(int fd);
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// A file this process makes: created with O_CREAT | O_EXCL | O_NOFOLLOW, so
// neither a file nor a link already at the name is ever opened, and written,
// synced and closed through that one descriptor. Numbers are written in the
// classic locale, whatever the process's locale.
class new_file {
 public:
  // Tries to create `path`; created() tells whether it worked, error() why not.
  explicit new_file(const std::string& path, unsigned mode = 0666);
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;
  ~new_file();

  bool created() const { return fd_ >= 0; }
  int error() const { return error_; }
  int descriptor() const { return fd_; }
  std::ostream& stream() { return stream_; }

  // Flushes, syncs and closes; the errno of the first failure, 0 on success.
  int finish();

 private:
  int fd_ = -1;
  int error_ = 0;
  descriptor_buffer buffer_;
  std::ostream stream_;
};

}  // namespace symdyn::safe_files
