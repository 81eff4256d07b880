// Staged result files, their journalled commit, the directory lock and the
// interrupt handlers that clean up.
#include "driver/staged_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace symdyn::quantize {

namespace {

// The temporary files of the staged set in progress, shared with the signal
// handlers. The handler reads only the first `published` paths and never
// while the main line holds it off (state quiet), so the list is changed only
// in quiet sections or by appending within its capacity.
constexpr int kIdle = 0;
constexpr int kQuiet = 1;
constexpr int kDying = 2;
std::vector<std::string> temporaries;
std::atomic<std::size_t> published{0};
std::atomic<int> state{kIdle};
std::atomic<int> pending_signal{0};
// The lock file of the run, removed by the handler too (null when none).
std::atomic<const char*> held_lock_path{nullptr};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void on_signal(int sig) {
  int expected = kIdle;
  if (!state.compare_exchange_strong(expected, kDying)) {
    // Renaming in progress: the signal waits until the results are in place.
    if (expected == kQuiet) pending_signal.store(sig);
    return;
  }
  const std::size_t n = published.load();
  for (std::size_t i = 0; i < n; ++i) ::unlink(temporaries[i].c_str());
  if (const char* lock = held_lock_path.load()) ::unlink(lock);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

// Runs `step` with the handlers held off, then delivers a signal that came in
// the meantime.
template <typename F>
void quietly(F step) {
  int expected = kIdle;
  while (!state.compare_exchange_strong(expected, kQuiet)) {
    // Another thread's handler is removing the files and ending the process.
    expected = kIdle;
    ::pause();
  }
  try {
    step();
  } catch (...) {
    state.store(kIdle);
    if (const int sig = pending_signal.exchange(0)) ::raise(sig);
    throw;
  }
  state.store(kIdle);
  if (const int sig = pending_signal.exchange(0)) ::raise(sig);
}

void forget_all() {
  published.store(0);
  temporaries.clear();
}

// Publishes one more temporary path to the handlers (within the capacity
// reserved, so the handler never reads a moved list).
void publish(const std::string& path) {
  quietly([&] {
    temporaries.push_back(path);
    published.store(temporaries.size());
  });
}

std::string error_text(int error) { return std::strerror(error); }

std::string in_directory(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a file's (or a directory's) contents to the device, so a commit
// also survives a crash of the machine. Best effort: a file system that
// cannot (EINVAL) has nothing to flush.
void sync_path(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "this host";
  return host;
}

// A candidate name as the tool writes it: an optional "R[lower upper]", then
// "D<passes>N<0|1>" and the bracketed cuts. Only such lines of an earlier list
// name matrix files that a new run may remove.
bool is_candidate_name(const std::string& line) {
  static const std::regex pattern(R"((R\[[^\]/]*\])?D[0-9]+N[01]\[[^\]/]*\])");
  return std::regex_match(line, pattern);
}

// A temporary file of some run: ".symdyn-quantize.<pid>.<n>.tmp" (a staged
// file or a journal being written) or ".old" (a link to a replaced file).
bool is_temporary_name(const std::string& name) {
  static const std::regex pattern(R"(\.symdyn-quantize\.[0-9]+\.[0-9]+\.(tmp|old))");
  return std::regex_match(name, pattern);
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

// The journal of a commit: the placements in order (the list file last) and
// the stale files to remove afterwards. Every name is written as its length,
// ':' and its bytes, so any byte of a name reads back.
struct journal {
  std::vector<placement> placements;
  std::vector<std::string> stale;
};

constexpr const char* kJournalHeader = "symdyn-quantize commit journal 1";

void put_name(std::ostream& out, const std::string& name) { out << ' ' << name.size() << ':' << name; }

std::string journal_text(const journal& j) {
  std::ostringstream out;
  out << kJournalHeader << '\n';
  for (const placement& p : j.placements) {
    out << 'R';
    put_name(out, p.temporary);
    put_name(out, p.final_name);
    put_name(out, p.backup);
    out << ' ' << (p.replaced ? 1 : 0) << '\n';
  }
  for (const std::string& s : j.stale) {
    out << 'D';
    put_name(out, s);
    out << '\n';
  }
  out << "end\n";
  return out.str();
}

bool get_name(std::istream& in, std::string& name) {
  std::size_t size = 0;
  char colon = 0;
  if (in.get() != ' ' || !(in >> size) || !in.get(colon) || colon != ':' || size > 4096) return false;
  name.assign(size, '\0');
  return static_cast<bool>(in.read(name.data(), static_cast<std::streamsize>(size)));
}

// Reads a journal; false when it is not one whole journal (it is written in
// full before it is renamed into place, so that only happens to a file of
// another origin, which is then left alone).
bool read_journal(const std::string& path, journal& j) {
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!std::getline(in, header) || header != kJournalHeader) return false;
  for (;;) {
    const int kind = in.get();
    if (kind == 'R') {
      placement p;
      int replaced = 0;
      if (!get_name(in, p.temporary) || !get_name(in, p.final_name) || !get_name(in, p.backup) ||
          !(in >> replaced) || in.get() != '\n') {
        return false;
      }
      p.replaced = replaced != 0;
      j.placements.push_back(std::move(p));
    } else if (kind == 'D') {
      std::string name;
      if (!get_name(in, name) || in.get() != '\n') return false;
      j.stale.push_back(std::move(name));
    } else {
      std::string rest;
      return kind == 'e' && std::getline(in, rest) && rest == "nd";
    }
  }
}

// Puts back what the placements of `j` changed: a file not yet in place loses
// its temporary; a file in place gives way to the file it replaced (from its
// link), or is removed when its place was free.
void undo_placements(const std::string& directory, const journal& j) {
  for (const placement& p : j.placements) {
    const std::string temporary = in_directory(directory, p.temporary);
    const std::string final_path = in_directory(directory, p.final_name);
    if (exists(temporary)) {
      ::unlink(temporary.c_str());
      continue;
    }
    if (!p.backup.empty() && exists(in_directory(directory, p.backup))) {
      ::rename(in_directory(directory, p.backup).c_str(), final_path.c_str());
    } else if (!p.replaced) {
      ::unlink(final_path.c_str());
    }
  }
}

// Carries out a journal that is in place: every file not yet in place is
// renamed into place, in order; then the stale files and the links go, and
// the journal last. A rename that fails undoes the whole commit instead and
// returns its message (empty on success).
std::string carry_out(const std::string& directory, const journal& j) {
  std::string failure;
  for (const placement& p : j.placements) {
    const std::string temporary = in_directory(directory, p.temporary);
    if (!exists(temporary)) continue;  // put in place before the run ended
    const std::string final_path = in_directory(directory, p.final_name);
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
      failure = final_path + ": cannot write: " + error_text(errno);
      undo_placements(directory, j);
      break;
    }
  }
  if (failure.empty()) {
    for (const std::string& s : j.stale) ::unlink(in_directory(directory, s).c_str());
  }
  for (const placement& p : j.placements) {
    if (!p.backup.empty()) ::unlink(in_directory(directory, p.backup).c_str());
  }
  sync_path(directory, true);
  ::unlink(in_directory(directory, journal_file_name).c_str());
  sync_path(directory, true);
  return failure;
}

unsigned next_temporary_number() {
  static std::atomic<unsigned> counter{0};
  return counter++;
}

}  // namespace

// ---------------------------------------------------------------- the lock

directory_lock::directory_lock(const std::string& directory, std::ostream* warnings)
    : path_(in_directory(directory, lock_file_name)) {
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error(directory + ": cannot write results here: " + error_text(errno));
  }
  // The lock file is removed when a hold ends, so the file opened may be
  // removed between the open and the lock: the hold counts only when the
  // locked file is still the one under the name.
  for (int attempt = 0;; ++attempt) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw std::runtime_error(directory + ": cannot write results here: " + error_text(errno));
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
    if (::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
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
  quietly([&] { held_lock_path.store(path_.c_str()); });
}

directory_lock::~directory_lock() {
  if (held_) quietly([&] { held_lock_path.store(nullptr); });
  // Removed while still locked: a run that opened this file meanwhile finds
  // it gone from the name and opens a fresh one. (Unguarded, the file was
  // only a note of this run.)
  if (fd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
}

void check_result_place(const std::string& final_path) {
  const std::string problem = place_problem(final_path);
  if (!problem.empty()) throw std::runtime_error(problem);
}

void recover_directory(const std::string& directory) {
  const std::string journal_path = in_directory(directory, journal_file_name);
  journal j;
  if (exists(journal_path) && read_journal(journal_path, j)) {
    quietly([&] { carry_out(directory, j); });
  }
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = item.path().filename().string();
    if (is_temporary_name(name)) ::unlink(item.path().c_str());
  }
}

// ---------------------------------------------------------- staged files

staged_files::staged_files(std::string directory, std::string index, std::size_t capacity)
    : directory_(std::move(directory)), index_(std::move(index)) {
  // Each file may add its temporary and a link to the file it replaces; the
  // journal adds one more.
  quietly([&] {
    forget_all();
    temporaries.reserve(2 * capacity + 1);
  });
  entries_.reserve(capacity);
}

staged_files::~staged_files() {
  if (committed_) return;
  quietly([&] {
    for (const entry& e : entries_) ::unlink(e.temporary.c_str());
    for (const std::string& x : extras_) ::unlink(x.c_str());
    forget_all();
  });
}

std::string staged_files::temporary_name(const char* kind) {
  return in_directory(directory_, ".symdyn-quantize." + std::to_string(::getpid()) + "." +
                                      std::to_string(next_temporary_number()) + "." + kind);
}

void staged_files::stage(const std::string& final_path, const std::function<void(std::ostream&)>& fill) {
  // The temporary name is published before the file exists, so a handler
  // never misses a file it should remove.
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = temporary_name("tmp");
    publish(temporary);
    entries_.push_back({temporary, final_path});
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    const int error = errno;
    // Not ours: a file of that name already exists, or none can be made.
    entries_.pop_back();
    quietly([&] {
      temporaries.pop_back();
      published.store(temporaries.size());
    });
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
      const std::string backup = temporary_name("old");
      temporaries.push_back(backup);
      published.store(temporaries.size());
      extras_.push_back(backup);
      if (::link(final_path.c_str(), backup.c_str()) == 0) p.backup = file_name_of(backup);
    }
    // The journal, written whole under a temporary name and renamed into
    // place: from that rename on, this commit is carried out even if the
    // process dies (the next run in the directory finishes it).
    const std::string written = temporary_name("tmp");
    temporaries.push_back(written);
    published.store(temporaries.size());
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
    forget_all();
    extras_.clear();
    committed_ = true;
  });
  // Nothing was put in place, or all was put back; before the journal the
  // destructor removes the temporaries and the links.
  if (!failure.empty()) throw std::runtime_error(failure);
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace symdyn::quantize
