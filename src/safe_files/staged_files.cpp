// Staged result files and their journalled commit.
#include "safe_files/staged_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "safe_files/commit_journal.hpp"
#include "safe_files/directory_files.hpp"
#include "safe_files/signal_cleanup.hpp"

namespace symdyn::safe_files {

namespace {

// The groups an earlier list file names: only such lines name group files
// that a new run may remove. The list is read only when it is a regular file
// of a size a list can have.
std::vector<std::string> earlier_groups(const std::string& index, const result_names& names) {
  constexpr std::size_t max_list_size = std::size_t{256} << 20;
  std::vector<std::string> groups;
  std::string text;
  if (!read_regular_file(index, max_list_size, text).empty()) return groups;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (names.names_group && names.names_group(line)) groups.push_back(line);
  }
  return groups;
}

// Keeps the file (or link) at `from` under the new name `to` for as long as
// a commit may need to put it back: a hard link, or a copy where the file
// system makes no link. Returns empty, or why neither worked.
std::string keep_replaced_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  const int link_error = errno;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return error_text(errno);
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return error_text(n < 0 ? errno : EIO);
    target.resize(static_cast<std::size_t>(n));
    return ::symlink(target.c_str(), to.c_str()) == 0 ? std::string() : error_text(errno);
  }
  if (!S_ISREG(st.st_mode)) return error_text(link_error);
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return error_text(errno);
  new_file copy(to, st.st_mode & 07777);
  if (!copy.created()) {
    ::close(in);
    return error_text(copy.error());
  }
  char chunk[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    copy.stream().write(chunk, n);
  }
  ::close(in);
  // The copy keeps the mode of the file it stands for.
  if (error == 0 && ::fchmod(copy.descriptor(), st.st_mode & 07777) != 0) error = errno;
  const int finished = copy.finish();
  if (error == 0) error = finished;
  return error == 0 ? std::string() : error_text(error);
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

staged_files::staged_files(std::string directory, std::string index, result_names names, std::size_t capacity)
    : directory_(std::move(directory)), index_(std::move(index)), names_(std::move(names)) {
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
  std::unique_ptr<new_file> file;
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = temporary_path(directory_, "tmp");
    publish_temporary(temporary);
    entries_.push_back({temporary, final_path});
    file = std::make_unique<new_file>(temporary);
    if (file->created()) break;
    // Not ours: a file or link of that name already exists (a dead run's
    // where no lock let the recovery run), or none can be made.
    entries_.pop_back();
    withdraw_last_temporary();
    if (file->error() != EEXIST || attempt >= 100) {
      throw std::runtime_error(final_path + ": cannot write: " + error_text(file->error()));
    }
  }
  fill(file->stream());
  if (const int error = file->finish()) throw std::runtime_error(final_path + ": write failed: " + error_text(error));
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
  // The earlier run's group files that no file of this run replaces.
  const std::vector<std::string> earlier = earlier_groups(index_, names_);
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
      // Without a way back for every replaced file, the commit stops here,
      // before anything changed.
      const std::string why = keep_replaced_file(final_path, backup);
      if (!why.empty()) {
        failure = final_path + ": cannot keep the file it replaces until the commit is done: " + why;
        return;
      }
      p.backup = file_name_of(backup);
    }
    // The journal, written whole under a temporary name and renamed into
    // place: from that rename on, this commit is carried out even if the
    // process dies (the next run in the directory finishes it).
    const std::string written = temporary_path(directory_, "tmp");
    publish_temporary(written);
    extras_.push_back(written);
    const std::string text = journal_text(j);
    if (text.size() > max_journal_size) {
      failure = in_directory(directory_, journal_file_name) + ": cannot write: a journal of " +
                std::to_string(text.size()) + " bytes, more than " + std::to_string(max_journal_size);
      return;
    }
    {
      new_file out(written);
      int error = out.error();
      if (out.created()) {
        out.stream() << text;
        error = out.finish();
      }
      if (error != 0) {
        failure = in_directory(directory_, journal_file_name) + ": cannot write: " + error_text(error);
        return;
      }
    }
    if (::rename(written.c_str(), in_directory(directory_, journal_file_name).c_str()) != 0) {
      failure = in_directory(directory_, journal_file_name) + ": cannot write: " + error_text(errno);
      return;
    }
    sync_directory(directory_);
    failure = carry_out(directory_, j);
    forget_temporaries();
    extras_.clear();
    committed_ = true;
  });
  // Nothing was put in place, or all was put back; before the journal the
  // destructor removes the temporaries and the links.
  if (!failure.empty()) throw std::runtime_error(failure);
}

void write_whole_file(const std::string& final_path, const std::function<void(std::ostream&)>& fill) {
  std::string directory = std::filesystem::path(final_path).parent_path().string();
  if (directory.empty()) directory = ".";
  check_result_place(final_path);
  reserve_temporaries(1);
  const std::string temporary = temporary_path(directory, "tmp");
  publish_temporary(temporary);
  struct removal {
    const std::string& path;
    bool keep = false;
    ~removal() {
      if (!keep) ::unlink(path.c_str());
      forget_temporaries();
    }
  } cleanup{temporary};
  new_file file(temporary);
  if (!file.created()) {
    cleanup.keep = true;  // not this run's file
    throw std::runtime_error(final_path + ": cannot write: " + error_text(file.error()));
  }
  fill(file.stream());
  if (const int error = file.finish()) throw std::runtime_error(final_path + ": write failed: " + error_text(error));
  quietly([&] {
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
      throw std::runtime_error(final_path + ": cannot write: " + error_text(errno));
    }
    cleanup.keep = true;
    sync_directory(directory);
  });
}

}  // namespace symdyn::safe_files
