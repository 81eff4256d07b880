// The journal of a commit: what a commit is about to do in a dataset
// directory, written before it does it, so that a run killed halfway is
// completed (or undone) by the next run there.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace symdyn::safe_files {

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

// The largest journal a commit writes and recovery reads: far more than the
// names of every result file of a search (a few hundred bytes each).
constexpr std::size_t max_journal_size = std::size_t{64} << 20;

// The journal's text (the format is described at read_journal).
std::string journal_text(const journal& j);

// Reads a journal from `in`; false when it is not one whole journal.
bool read_journal(std::istream& in, journal& j);

// The names of the result files a tool writes into a directory, as the tool
// tells them: a commit removes, and a recovery trusts, only files so named.
// Files come singly under fixed names (a list file, a page) or in groups
// "<group>_<suffix>" (the suffix any plain text), a group for each line of
// the list file that names one.
struct result_names {
  std::vector<std::string> fixed;
  // Whether `group` (a line of a list file, or a file name's text before its
  // first '_') names a group of result files.
  std::function<bool(const std::string& group)> names_group;
};

// Whether `name` is one of `names`: a fixed name or a group's file.
bool is_result_file_name(const std::string& name, const result_names& names);

// A group's file name: plain, a group that `names` accepts, '_' and a
// non-empty suffix.
bool is_group_file_name(const std::string& name, const result_names& names);

// The first name of `j` that is not of the tool's own making in the
// directory (temporaries as ".tmp", links as ".old" or none, places as
// result files, stale files as group files), or empty when every name is.
std::string foreign_name(const journal& j, const result_names& names);

// Carries out a journal that is in place in `directory`: every file not yet
// in place is renamed into place, in order; then the stale files and the
// links go, and the journal last. A rename that fails undoes the whole commit
// instead and returns its message (empty on success).
std::string carry_out(const std::string& directory, const journal& j);

// Puts the directory back into a whole state; call it only while holding the
// directory's lock. A commit that a killed run left in its journal is completed
// (or, when a file of it cannot be put in place, undone, so the earlier results
// stand whole), and every temporary file of a run that died
// (`.symdyn-quantize.<pid>.<n>.tmp` or `.old`) is removed. A journal that
// cannot be one the tool wrote (not a regular file, too large, not a whole
// journal, or naming a file that is not the tool's own in `names`) is left
// alone, with one warning line to `warnings`.
void recover_directory(const std::string& directory, const result_names& names, std::ostream* warnings = nullptr);

// Throws std::runtime_error ("<dir>/.symdyn-quantize.journal: cannot write:
// <reason>") when a commit could not put its journal in place: a directory
// or another kind of special file holds the name.
void check_journal_place(const std::string& directory);

}  // namespace symdyn::safe_files
