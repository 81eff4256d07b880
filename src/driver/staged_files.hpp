// Result files that appear whole or not at all: each is written under a
// temporary name in its final directory and renamed into place only when all
// of them were written.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace symdyn::quantize {

// The results of one run. Files are staged one by one; commit() renames all of
// them into place, the list file given by `index` last, and only then removes
// the matrix files an earlier list file named. A staged set that is destroyed
// without a commit (an exception, a refusal) removes its temporary files and
// leaves the directory as it found it. One staged set exists at a time.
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

  // Renames every staged file into place (the index last) and removes the
  // earlier run's matrix files that this run did not replace. A failing rename
  // removes what this run already put in place and throws.
  void commit();

 private:
  struct entry {
    std::string temporary;
    std::string final_path;
  };
  std::string directory_;
  std::string index_;
  std::vector<entry> entries_;
  bool committed_ = false;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary
// files of the staged set in progress and then end the process by the same
// signal (so the exit status shows the interruption). A signal that arrives
// while the files are being renamed into place is held until the renaming is
// done. Only the tool's process installs them; in-process callers keep their
// own signal dispositions.
void install_interrupt_cleanup();

}  // namespace symdyn::quantize
