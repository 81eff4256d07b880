// Result files that appear whole or not at all: each is written under a
// temporary name in its final directory, and one commit puts all of them in
// place, recorded first in a journal (commit_journal.hpp) so that a run killed
// halfway is completed (or undone) by the next run in that directory.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "safe_files/commit_journal.hpp"

namespace symdyn::safe_files {

// Throws std::runtime_error ("<path>: cannot write: <reason>") when a result
// file cannot take `final_path`: a directory or special file is there, or a
// file this process may not write. A free place or a link is fine.
void check_result_place(const std::string& final_path);

// The results of one run. Files are staged one by one; commit() puts all of
// them in place together, the list file given by `index` last, and removes the
// group files an earlier list file named that this run did not replace. A
// staged set that is destroyed without a commit (an exception, a refusal)
// removes its temporary files and leaves the directory as it found it. One
// staged set exists at a time; every staged file lies in `directory`.
class staged_files {
 public:
  // `index` is the final path of the list file; the lines of the earlier
  // run's list read from it that name a group in `names` name the stale
  // group files (group + "_" + any suffix).
  staged_files(std::string directory, std::string index, result_names names, std::size_t capacity);
  staged_files(const staged_files&) = delete;
  staged_files& operator=(const staged_files&) = delete;
  ~staged_files();

  // Writes a temporary file through `fill` and records `final_path` as its
  // place. The temporary is created new (never a file or link already there)
  // and written, synced and closed through one descriptor. Throws
  // std::runtime_error naming `final_path` when it cannot be created or written.
  void stage(const std::string& final_path, const std::function<void(std::ostream&)>& fill);

  // Puts every staged file in place. First every place is checked (a
  // directory, a special file or a file this process may not write there
  // fails the commit with "<path>: cannot write: <reason>" before anything
  // changes). The files that will be replaced are kept under hard links (a
  // copy where no link can be made; when neither works the commit fails with
  // "<path>: cannot keep the file it replaces ..." before anything changes), the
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
  std::string directory_;
  std::string index_;
  result_names names_;
  std::vector<entry> entries_;
  std::vector<std::string> extras_;  // backup links and the journal's temporary
  bool committed_ = false;
};

// One file that appears whole or not at all, without a journal: written to a
// new temporary beside `final_path` and renamed into place. Throws
// std::runtime_error naming `final_path` (the place checked as
// check_result_place does first); nothing of it is left then.
void write_whole_file(const std::string& final_path, const std::function<void(std::ostream&)>& fill);

}  // namespace symdyn::safe_files
