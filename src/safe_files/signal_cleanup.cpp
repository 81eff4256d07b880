// The interrupt handlers and the list of files they remove.
#include "safe_files/signal_cleanup.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <vector>

namespace symdyn::safe_files {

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
// How deep the calling thread is in quiet steps.
thread_local int quiet_depth = 0;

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

void leave_quiet() {
  --quiet_depth;
  if (quiet_depth > 0) return;
  state.store(kIdle);
  if (const int sig = pending_signal.exchange(0)) ::raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void quietly(const std::function<void()>& step) {
  if (quiet_depth == 0) {
    int expected = kIdle;
    while (!state.compare_exchange_strong(expected, kQuiet)) {
      // Another thread's handler is removing the files and ending the process.
      expected = kIdle;
      ::pause();
    }
  }
  ++quiet_depth;
  try {
    step();
  } catch (...) {
    leave_quiet();
    throw;
  }
  leave_quiet();
}

void reserve_temporaries(std::size_t capacity) {
  quietly([&] {
    published.store(0);
    temporaries.clear();
    temporaries.reserve(capacity);
  });
}

void publish_temporary(const std::string& path) {
  quietly([&] {
    temporaries.push_back(path);
    published.store(temporaries.size());
  });
}

void withdraw_last_temporary() {
  quietly([&] {
    if (!temporaries.empty()) temporaries.pop_back();
    published.store(temporaries.size());
  });
}

void forget_temporaries() {
  quietly([&] {
    published.store(0);
    temporaries.clear();
  });
}

void publish_lock_path(const char* path) {
  quietly([&] { held_lock_path.store(path); });
}

}  // namespace symdyn::safe_files
