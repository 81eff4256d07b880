// The stream server over a real loopback socket, as the tests run it: each
// input is sent by one client, which then closes. Every symbol the server
// keeps must be the value of a whole token of the input, in the input's
// order: a token is delivered whole or not at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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
    // In memory where it can be: a file written for every input would
    // otherwise wait on the disk. The directory goes when the run ends.
    static std::string dir = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                             "/symdyn_fuzz_stream_XXXXXX";
    static const struct removal {
      ~removal() {
        ::unlink((dir + "/" + "log").c_str());
        ::rmdir(dir.c_str());
      }
    } removed{};
    if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0 || ::symlink("/dev/null", "log") != 0) __builtin_trap();
    return new server_(0, -1, listen_on::loopback, false);
  }();
  return *s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The values the tokens of `text` can give: a token that is an optional '+'
// and digits, as a whole, whose value fits in 32 bits gives that value.
std::vector<std::uint32_t> token_values(const std::string& text) {
  std::vector<std::uint32_t> values;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && is_blank(text[p])) ++p;
    const std::size_t start = p;
    while (p < text.size() && !is_blank(text[p])) ++p;
    std::size_t q = start;
    if (q < p && text[q] == '+') ++q;
    std::uint64_t v = 0;
    bool any = false;
    bool fits = true;
    for (; q < p && text[q] >= '0' && text[q] <= '9'; ++q) {
      any = true;
      v = v * 10 + static_cast<std::uint64_t>(text[q] - '0');
      if (v > UINT32_MAX) fits = false, v = UINT32_MAX + std::uint64_t{1};
    }
    if (any && fits && q == p) values.push_back(static_cast<std::uint32_t>(v));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server_& server = the_server();
  server.clear();
  const std::uint64_t before = server.clients_served();
  const int fd = symdyn::fuzz::connect_loopback(server.bound_port());
  if (fd < 0 || !symdyn::fuzz::write_all(fd, data, size)) __builtin_trap();
  ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.clients_served() == before) {
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }

  // What is kept (after any clear token) is a subsequence of the values.
  const std::vector<std::uint32_t> values = token_values(symdyn::fuzz::text(data, size));
  std::size_t next = 0;
  for (const symbol s : server.snapshot()) {
    while (next < values.size() && values[next] != s.value) ++next;
    if (next == values.size()) __builtin_trap();
    ++next;
  }
  return 0;
}
