// Staged result files and their journalled commit.
#include "driver/staged_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "driver/commit_journal.hpp"
#include "driver/directory_files.hpp"
#include "driver/signal_cleanup.hpp"

namespace symdyn::quantize {

namespace {

// A candidate name as the tool writes it: an optional "R[lower upper]", then
// "D<passes>N<0|1>" and the bracketed cuts. Only such lines of an earlier list
// name matrix files that a new run may remove.
bool is_candidate_name(const std::string& line) {
  static const std::regex pattern(R"((R\[[^\]/]*\])?D[0-9]+N[01]\[[^\]/]*\])");
  return std::regex_match(line, pattern);
}

std::vector<std::string> earlier_names(const std::string& index) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(index, ec)) return names;
  std::ifstream in(index);
  for (std::string line; std::getline(in, line);) {
    if (is_candidate_name(line)) names.push_back(line);
  }
  return names;
}

// Why `final_path` cannot take a result file, or empty when it can: the place
// is free, a link (replaced itself), or a regular file this process may write.
std::string place_problem(const std::string& final_path) {
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) != 0) {
    return errno == ENOENT ? std::string() : final_path + ": cannot write: " + error_text(errno);
  }
  if (S_ISLNK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return final_path + ": cannot write: " + error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return final_path + ": cannot write: not a regular file";
  if (::access(final_path.c_str(), W_OK) != 0) return final_path + ": cannot write: " + error_text(errno);
  return {};
}

}  // namespace

void check_result_place(const std::string& final_path) {
  const std::string problem = place_problem(final_path);
  if (!problem.empty()) throw std::runtime_error(problem);
}

staged_files::staged_files(std::string directory, std::string index, std::size_t capacity)
    : directory_(std::move(directory)), index_(std::move(index)) {
  // Each file may add its temporary and a link to the file it replaces; the
  // journal adds one more.
  reserve_temporaries(2 * capacity + 1);
  entries_.reserve(capacity);
}

staged_files::~staged_files() {
  if (committed_) return;
  quietly([&] {
    for (const entry& e : entries_) ::unlink(e.temporary.c_str());
    for (const std::string& x : extras_) ::unlink(x.c_str());
    forget_temporaries();
  });
}

void staged_files::stage(const std::string& final_path, const std::function<void(std::ostream&)>& fill) {
  // The temporary name is published before the file exists, so a handler
  // never misses a file it should remove.
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = temporary_path(directory_, "tmp");
    publish_temporary(temporary);
    entries_.push_back({temporary, final_path});
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    const int error = errno;
    // Not ours: a file of that name already exists, or none can be made.
    entries_.pop_back();
    withdraw_last_temporary();
    if (error != EEXIST || attempt >= 100) {
      throw std::runtime_error(final_path + ": cannot write: " + error_text(error));
    }
  }
  std::ofstream out(temporary, std::ios::out | std::ios::trunc);
  if (!out) throw std::runtime_error(final_path + ": cannot write: " + error_text(errno));
  fill(out);
  out.flush();
  if (!out) throw std::runtime_error(final_path + ": write failed");
  out.close();
  if (out.fail()) throw std::runtime_error(final_path + ": write failed");
  sync_path(temporary, false);
}

void staged_files::commit() {
  // Every place is checked before anything changes.
  for (const entry& e : entries_) check_result_place(e.final_path);

  journal j;
  // The list file goes last: until it is in place the earlier list stands.
  std::vector<const entry*> order;
  for (const entry& e : entries_) {
    if (e.final_path != index_) order.push_back(&e);
  }
  for (const entry& e : entries_) {
    if (e.final_path == index_) order.push_back(&e);
  }
  std::set<std::string> mine;
  for (const entry* e : order) {
    placement p;
    p.temporary = file_name_of(e->temporary);
    p.final_name = file_name_of(e->final_path);
    mine.insert(p.final_name);
    j.placements.push_back(std::move(p));
  }
  // The earlier run's matrix files that no file of this run replaces.
  const std::vector<std::string> earlier = earlier_names(index_);
  if (!earlier.empty()) {
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(directory_, ec)) {
      const std::string name = item.path().filename().string();
      if (mine.count(name) != 0) continue;
      for (const std::string& old : earlier) {
        if (name.size() > old.size() + 1 && name.compare(0, old.size(), old) == 0 && name[old.size()] == '_') {
          j.stale.push_back(name);
          break;
        }
      }
    }
  }

  std::string failure;
  quietly([&] {
    // A file about to be replaced stays reachable under a link until the
    // commit is done, so a failed commit can put it back.
    for (placement& p : j.placements) {
      const std::string final_path = in_directory(directory_, p.final_name);
      if (!exists(final_path)) continue;
      p.replaced = true;
      const std::string backup = temporary_path(directory_, "old");
      publish_temporary(backup);
      extras_.push_back(backup);
      if (::link(final_path.c_str(), backup.c_str()) == 0) p.backup = file_name_of(backup);
    }
    // The journal, written whole under a temporary name and renamed into
    // place: from that rename on, this commit is carried out even if the
    // process dies (the next run in the directory finishes it).
    const std::string written = temporary_path(directory_, "tmp");
    publish_temporary(written);
    extras_.push_back(written);
    {
      std::ofstream out(written, std::ios::out | std::ios::trunc | std::ios::binary);
      out << journal_text(j);
      out.close();
      if (out.fail()) {
        failure = in_directory(directory_, journal_file_name) + ": cannot write: " + error_text(errno);
        return;
      }
    }
    sync_path(written, false);
    if (::rename(written.c_str(), in_directory(directory_, journal_file_name).c_str()) != 0) {
      failure = in_directory(directory_, journal_file_name) + ": cannot write: " + error_text(errno);
      return;
    }
    sync_path(directory_, true);
    failure = carry_out(directory_, j);
    forget_temporaries();
    extras_.clear();
    committed_ = true;
  });
  // Nothing was put in place, or all was put back; before the journal the
  // destructor removes the temporaries and the links.
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace symdyn::quantize
