// The stream server fed the same text twice over a real loopback socket: once
// in one write, once cut at places drawn from the input's first byte (with a
// pause after each piece, so the server reads them apart). What the server
// keeps must not depend on where the text was cut.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.hpp"
#include "stream/server.hpp"

namespace {

// One server for the whole run, in a directory of its own, its log going to
// /dev/null.
server_& the_server() {
  static server_* s = [] {
    static std::string dir = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                             "/symdyn_fuzz_stream_cuts_XXXXXX";
    static const struct removal {
      ~removal() {
        ::unlink((dir + "/" + "log").c_str());
        ::rmdir(dir.c_str());
      }
    } removed{};
    if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0 || ::symlink("/dev/null", "log") != 0) {
      __builtin_trap();
    }
    return new server_(0, -1, listen_on::loopback, false);
  }();
  return *s;
}

// Sends `pieces` over one connection and returns what the server keeps once
// it has served it.
std::list<symbol> kept_after(server_& server, const std::vector<std::string>& pieces) {
  server.clear();
  const std::uint64_t before = server.clients_served();
  const int fd = symdyn::fuzz::connect_loopback(server.bound_port());
  if (fd < 0) __builtin_trap();
  for (const std::string& piece : pieces) {
    if (!symdyn::fuzz::write_all(fd, piece.data(), piece.size())) __builtin_trap();
    if (pieces.size() > 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.clients_served() == before) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return server.snapshot();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  server_& server = the_server();
  const std::string text = symdyn::fuzz::text(data + 1, size - 1);
  // At most 8 cuts, at places drawn from the first byte.
  std::mt19937 draw(data[0]);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  const int cuts = static_cast<int>(data[0] % 9);
  for (int c = 0; c < cuts && from < text.size(); ++c) {
    const std::size_t at = from + draw() % (text.size() - from + 1);
    pieces.push_back(text.substr(from, at - from));
    from = at;
  }
  pieces.push_back(text.substr(from));
  const std::list<symbol> whole = kept_after(server, {text});
  if (kept_after(server, pieces) != whole) __builtin_trap();
  return 0;
}
