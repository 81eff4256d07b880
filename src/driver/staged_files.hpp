// Result files that appear whole or not at all: each is written under a
// temporary name in its final directory, and one commit puts all of them in
// place, recorded first in a journal so that a run killed halfway is completed
// (or undone) by the next run in that directory. A lock in the directory keeps
// two runs from writing results there at once.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace symdyn::quantize {

// The name of the lock file every run holds in its dataset directory.
constexpr const char* lock_file_name = ".symdyn-quantize.lock";
// The name of the journal of a commit in progress.
constexpr const char* journal_file_name = ".symdyn-quantize.journal";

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

// Throws std::runtime_error ("<path>: cannot write: <reason>") when a result
// file cannot take `final_path`: a directory or special file is there, or a
// file this process may not write. A free place or a link is fine.
void check_result_place(const std::string& final_path);

// Puts the directory back into a whole state; call it only while holding the
// directory's lock. A commit that a killed run left in its journal is completed
// (or, when a file of it cannot be put in place, undone, so the earlier results
// stand whole), and every temporary file of a run that died
// (`.symdyn-quantize.<pid>.<n>.tmp` or `.old`) is removed.
void recover_directory(const std::string& directory);

// The results of one run. Files are staged one by one; commit() puts all of
// them in place together, the list file given by `index` last, and removes the
// matrix files an earlier list file named that this run did not replace. A
// staged set that is destroyed without a commit (an exception, a refusal)
// removes its temporary files and leaves the directory as it found it. One
// staged set exists at a time; every staged file lies in `directory`.
class staged_files {
 public:
  // `index` is the final path of the list file; the earlier run's list read
  // from it names the stale matrix files (name + "_" + any suffix).
  staged_files(std::string directory, std::string index, std::size_t capacity);
  staged_files(const staged_files&) = delete;
  staged_files& operator=(const staged_files&) = delete;
  ~staged_files();

  // Writes a temporary file through `fill` and records `final_path` as its
  // place. Throws std::runtime_error naming `final_path` when the file cannot
  // be created or written.
  void stage(const std::string& final_path, const std::function<void(std::ostream&)>& fill);

  // Puts every staged file in place. First every place is checked (a
  // directory, a special file or a file this process may not write there
  // fails the commit with "<path>: cannot write: <reason>" before anything
  // changes). The files that will be replaced are kept under hard links, the
  // journal is written and renamed into place (from then on the commit holds,
  // whatever happens to the process), the files are renamed into place (the
  // index last) and the stale matrix files removed. A rename that fails puts
  // back the replaced files from their links and throws: the earlier results
  // stay exactly as they were.
  void commit();

 private:
  struct entry {
    std::string temporary;
    std::string final_path;
  };
  std::string temporary_name(const char* kind);
  std::string directory_;
  std::string index_;
  std::vector<entry> entries_;
  std::vector<std::string> extras_;  // backup links and the journal's temporary
  bool committed_ = false;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary
// files of the staged set in progress (and the lock file of the run) and then
// end the process by the same signal (so the exit status shows the
// interruption). A signal that arrives while the files are being put into
// place is held until the commit is done. Only the tool's process installs
// them; in-process callers keep their own signal dispositions.
void install_interrupt_cleanup();

}  // namespace symdyn::quantize
