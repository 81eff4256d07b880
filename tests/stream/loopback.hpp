// Loopback helpers shared by the tests that run a server_: a scratch working
// directory for its "log", raw client sockets, the ports this process listens
// on and bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace loopback {

// Runs a test inside a fresh temporary directory (the server writes "log" into
// the working directory) and returns to the old one afterwards.
class scratch_dir {
 public:
  // A new directory every time (mkdtemp): a name made of the process id could
  // meet one left, with its "log", by an earlier process of that id that was
  // killed before it cleaned up.
  scratch_dir() : old_(std::filesystem::current_path()) {
    std::string name = (std::filesystem::temp_directory_path() / "symdyn_stream_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + name);
    dir_ = name;
    std::filesystem::current_path(dir_);
  }
  ~scratch_dir() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` every millisecond for at most 30 seconds (a generous bound for
// a loaded machine); true once it holds.
template <typename F>
bool wait_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

inline sockaddr_in loopback_address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The ports of this process's listening IPv4 sockets, read from its open
// descriptors.
inline std::set<int> listening_ports() {
  std::set<int> ports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) continue;
    ports.insert(ntohs(a.sin_port));
  }
  return ports;
}

// The port of a socket this process starts listening on after `before` was
// taken (a constructor that binds port 0 and then waits for its first client
// cannot say it any other way); -1 when none listens within the wait.
inline int new_listening_port(const std::set<int>& before) {
  int port = -1;
  wait_until([&] {
    for (const int p : listening_ports()) {
      if (!before.count(p)) port = p;
    }
    return port >= 0;
  });
  return port;
}

// A raw client socket connected to 127.0.0.1:port, retried every 5 ms for at
// most 5 s while nothing listens yet; -1 when it never connects.
inline int connect_with_retries(int port) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// Writes all of `text` in one call (loopback takes small writes whole).
inline void raw_write(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace loopback
