// The journal of a commit: what a commit is about to do in a dataset
// directory, written before it does it, so that a run killed halfway is
// completed (or undone) by the next run there.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace symdyn::quantize {

// The name of the journal of a commit in progress.
constexpr const char* journal_file_name = ".symdyn-quantize.journal";

// One file of a commit: its temporary, its place and, when the place held a
// file, the hard link that keeps that file until the commit is done (empty
// when no link could be made; `replaced` tells whether there was a file).
// Names are file names within the directory.
struct placement {
  std::string temporary;
  std::string final_name;
  std::string backup;
  bool replaced = false;
};

// The placements in order (the list file last) and the stale files to remove
// afterwards.
struct journal {
  std::vector<placement> placements;
  std::vector<std::string> stale;
};

// The journal's text (the format is described at read_journal).
std::string journal_text(const journal& j);

// Reads a journal from `in`; false when it is not one whole journal.
bool read_journal(std::istream& in, journal& j);

// Carries out a journal that is in place in `directory`: every file not yet
// in place is renamed into place, in order; then the stale files and the
// links go, and the journal last. A rename that fails undoes the whole commit
// instead and returns its message (empty on success).
std::string carry_out(const std::string& directory, const journal& j);

// Puts the directory back into a whole state; call it only while holding the
// directory's lock. A commit that a killed run left in its journal is completed
// (or, when a file of it cannot be put in place, undone, so the earlier results
// stand whole), and every temporary file of a run that died
// (`.symdyn-quantize.<pid>.<n>.tmp` or `.old`) is removed.
void recover_directory(const std::string& directory);

}  // namespace symdyn::quantize
