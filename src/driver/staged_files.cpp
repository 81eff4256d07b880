// Staged result files and the interrupt handlers that clean them up.
#include "driver/staged_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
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

}  // namespace

staged_files::staged_files(std::string directory, std::string index, std::size_t capacity)
    : directory_(std::move(directory)), index_(std::move(index)) {
  quietly([&] {
    forget_all();
    temporaries.reserve(capacity);
  });
  entries_.reserve(capacity);
}

staged_files::~staged_files() {
  if (committed_) return;
  quietly([&] {
    for (const entry& e : entries_) ::unlink(e.temporary.c_str());
    forget_all();
  });
}

void staged_files::stage(const std::string& final_path, const std::function<void(std::ostream&)>& fill) {
  // The temporary name is published before the file exists, so a handler
  // never misses a file it should remove.
  static unsigned counter = 0;
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = directory_ + "/.symdyn-quantize." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    quietly([&] {
      temporaries.push_back(temporary);
      published.store(temporaries.size());
    });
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
      throw std::runtime_error(final_path + ": cannot write: " + std::strerror(error));
    }
  }
  std::ofstream out(temporary, std::ios::out | std::ios::trunc);
  if (!out) throw std::runtime_error(final_path + ": cannot write: " + std::strerror(errno));
  fill(out);
  out.flush();
  if (!out) throw std::runtime_error(final_path + ": write failed");
  out.close();
  if (out.fail()) throw std::runtime_error(final_path + ": write failed");
}

void staged_files::commit() {
  const std::vector<std::string> earlier = earlier_names(index_);
  std::string failure;
  quietly([&] {
    // The list file goes last: until it is in place the earlier list stands.
    std::vector<const entry*> order;
    for (const entry& e : entries_) {
      if (e.final_path != index_) order.push_back(&e);
    }
    for (const entry& e : entries_) {
      if (e.final_path == index_) order.push_back(&e);
    }
    std::vector<const entry*> placed;
    for (const entry* e : order) {
      if (::rename(e->temporary.c_str(), e->final_path.c_str()) != 0) {
        failure = e->final_path + ": cannot write: " + std::strerror(errno);
        for (const entry* p : placed) ::unlink(p->final_path.c_str());
        for (const entry& t : entries_) ::unlink(t.temporary.c_str());
        break;
      }
      placed.push_back(e);
    }
    forget_all();
  });
  committed_ = true;
  if (!failure.empty()) throw std::runtime_error(failure);

  // The earlier run's matrix files that no file of this run replaced.
  if (earlier.empty()) return;
  std::set<std::string> mine;
  for (const entry& e : entries_) mine.insert(std::filesystem::path(e.final_path).filename().string());
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(directory_, ec)) {
    const std::string name = item.path().filename().string();
    if (mine.count(name) != 0) continue;
    for (const std::string& old : earlier) {
      if (name.size() > old.size() + 1 && name.compare(0, old.size(), old) == 0 && name[old.size()] == '_') {
        std::filesystem::remove(item.path(), ec);
        break;
      }
    }
  }
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace symdyn::quantize
