// The stream server: listening, the reception thread and the bounded list.
#include "stream/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "util/scc_util.hpp"

namespace {

// Bytes taken by one read from the client.
constexpr std::size_t chunk_bytes = 4098;
// The most digits a 32-bit symbol has once leading zeros are dropped.
constexpr std::size_t symbol_digits = 10;

// One line on standard error for a run of digits that is not a 32-bit symbol:
// it is dropped whole and reading goes on at the next token.
void report_dropped_token() { std::fputs("Token dropped: a number above 4294967295\n", stderr); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// What ended a wait of the reception thread.
enum class woken { readable, signalled, timed_out };

// Waits until `fd` is readable, the wake pipe is written (its bytes are
// drained) or `timeout_ms` passes (never for a negative value).
woken wait_readable(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error("ERROR on poll");
    if (r == 0) return woken::timed_out;
    if (fds[1].revents != 0) {
      char drained[16];
      while (::read(wake_fd, drained, sizeof drained) < 0 && errno == EINTR) {
      }
      return woken::signalled;
    }
    return woken::readable;
  }
}

// The value of a whole token that is an unsigned decimal integer (an optional
// '+', then digits); `fits` tells whether it is below 2^32. False for any
// other token: a token is a number as a whole or not at all ("12x" is not 12).
bool token_value(std::string_view token, std::uint32_t& value, bool& fits) {
  std::size_t at = token.empty() || token[0] != '+' ? 0 : 1;
  if (at == token.size()) return false;
  std::uint64_t v = 0;
  fits = true;
  for (; at < token.size(); ++at) {
    const char c = token[at];
    if (c < '0' || c > '9') return false;
    if (fits) {
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      fits = v <= UINT32_MAX;
    }
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The reception thread's working state: the log, its line buffer and the
// list nodes kept for reuse.
struct reception {
  std::FILE* log = nullptr;
  std::string log_path;
  std::uint64_t log_limit = 0;    // 0: no bound
  std::uint64_t log_written = 0;  // bytes in the present log
  std::string line;
  std::list<symbol> fresh;
  std::list<symbol> spare;
};

// Handles the blank-separated tokens of `text` in order, each on its own, so
// what a token does never depends on where TCP cut the bytes: a number below
// 2^32 becomes a symbol; a lone "C" or "c" empties the list (with the symbols
// of this text before it); a larger number or anything else is dropped with
// one line on standard error. The symbols are added to the list at the end;
// the log line holds every number received (a cleared one too), each in
// decimal followed by ".", then a line end. List nodes of `r.spare` are reused before new ones are made.
void handle_tokens(server_& server, reception& r, std::string_view text) {
  r.line.clear();
  std::size_t p = 0;
  char digits[16];
  for (;;) {
    while (p < text.size() && is_blank(text[p])) ++p;
    const std::size_t start = p;
    while (p < text.size() && !is_blank(text[p])) ++p;
    if (start == p) break;
    const std::string_view token = text.substr(start, p - start);
    if (token == "C" || token == "c") {
      r.spare.splice(r.spare.end(), r.fresh);
      server.clear();
      continue;
    }
    std::uint32_t v = 0;
    bool fits = true;
    if (!token_value(token, v, fits)) {
      std::fputs("Token dropped: not a number\n", stderr);
      continue;
    }
    if (!fits) {
      report_dropped_token();
      continue;
    }
    if (r.spare.empty()) {
      r.fresh.emplace_back(v);
    } else {
      r.fresh.splice(r.fresh.end(), r.spare, r.spare.begin());
      r.fresh.back() = symbol(v);
    }
    // Leading zeros are not logged ("007" logs as "7.").
    const int n = std::snprintf(digits, sizeof digits, "%u.", static_cast<unsigned>(v));
    r.line.append(digits, static_cast<std::size_t>(n));
  }
  r.line += '\n';
  // The log line, written and flushed at once.
  if (r.log != nullptr && r.log_limit > 0 && r.log_written > 0 && r.log_written + r.line.size() > r.log_limit) {
    // The full log gives way to a fresh one; the one before is kept as ".1".
    std::fclose(r.log);
    std::rename(r.log_path.c_str(), (r.log_path + ".1").c_str());
    r.log = std::fopen(r.log_path.c_str(), "w");
    r.log_written = 0;
  }
  if (r.log != nullptr) {
    r.log_written += r.line.size();
    std::fwrite(r.line.data(), 1, r.line.size(), r.log);
    std::fflush(r.log);
  }
  server.add_received(r.fresh, r.spare);
}

// Joins the partial token kept from earlier chunks with the next chunk. The
// text up to the last blank forms the message; a token still running at the
// end of the chunk is kept for the next one, so a number cut in two by the
// network arrives as one symbol. What is kept stays small whatever the client
// sends: leading zeros of a number are dropped (they do not change its
// value); a number with more digits than a 32-bit symbol has is dropped whole
// at once (one line on standard error), the rest of its token with it; and
// a token that is already no number is kept as at most four bytes, which read
// the same (no number, and no command).
class message_joiner {
 public:
  // Returns the complete part of held + chunk (empty when nothing is complete
  // yet); the view stays valid until the next call.
  std::string_view take(std::string_view chunk) {
    message_.clear();
    if (dropping_) {
      std::size_t i = 0;
      while (i < chunk.size() && !is_blank(chunk[i])) ++i;
      if (i == chunk.size()) return message_;  // the dropped token goes on
      dropping_ = false;
      chunk.remove_prefix(i);
    }
    message_.assign(held_);
    message_.append(chunk);
    held_.clear();
    std::size_t cut = message_.size();
    while (cut > 0 && !is_blank(message_[cut - 1])) --cut;
    hold(std::string_view(message_).substr(cut));
    message_.resize(cut);
    return message_;
  }
  // The token held when the connection ends, as a complete message; the next
  // connection starts afresh.
  std::string take_rest() {
    dropping_ = false;
    return std::exchange(held_, std::string());
  }

 private:
  // Keeps the open token `t` in its short form, or starts dropping it.
  void hold(std::string_view t) {
    const std::size_t at = !t.empty() && t[0] == '+' ? 1 : 0;
    std::size_t end = at;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    if (end != t.size()) {
      // Already no number: what follows cannot make it one.
      held_.assign(t.size() <= 4 ? t : std::string_view("?not"));
      return;
    }
    std::size_t first = at;
    while (first + 1 < end && t[first] == '0') ++first;
    if (end - first > symbol_digits) {
      dropping_ = true;
      report_dropped_token();
      return;
    }
    held_.assign(t.substr(0, at));
    held_.append(t.substr(first, end - first));
  }

  std::string held_;
  std::string message_;
  bool dropping_ = false;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

server_::server_(int port, int capacity) : server_(port, capacity, listen_on::any_address, true) {}

void server_::open_listening(int port, listen_on address, bool throwing) {
  const std::string where =
      std::string(address == listen_on::loopback ? "127.0.0.1:" : "port ") + std::to_string(port);
  const auto fail = [&](const char* old_text) {
    if (!throwing) error(old_text);
    const std::string why = std::strerror(errno);
    close_fd(listen_socket);
    close_fd(wake_pipe_[0]);
    close_fd(wake_pipe_[1]);
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  };
  if (::pipe2(wake_pipe_, O_CLOEXEC) < 0) fail("ERROR opening socket");
  listen_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_socket < 0) fail("ERROR opening socket");
  // A restarted server may bind its port while old connections linger.
  const int yes = 1;
  ::setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  server_address.sin_family = AF_INET;
  server_address.sin_port = htons(static_cast<std::uint16_t>(port));
  server_address.sin_addr.s_addr = htonl(address == listen_on::loopback ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(listen_socket, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address) < 0) {
    fail("ERROR on binding");
  }
  // Clients beyond the one served wait in the system's queue; a short queue
  // would make the system drop their connection requests, which clients
  // retry only a second later.
  if (::listen(listen_socket, SOMAXCONN) < 0) fail("ERROR on binding");
}

server_::server_(int port, int capacity_, listen_on address, bool wait_for_client) : capacity(capacity_) {
  open_listening(port, address, false);
  if (wait_for_client) {
    do {
      client_address_length = sizeof client_address;
      client_socket =
          ::accept4(listen_socket, reinterpret_cast<sockaddr*>(&client_address), &client_address_length, SOCK_CLOEXEC);
    } while (client_socket < 0 && errno == EINTR);
    if (client_socket < 0) error("ERROR on accept");
  }
  reader = std::make_unique<boost::thread>(data_poll_, this);
}

server_::server_(int port, int capacity_, listen_on address, std::string log_path, std::uint64_t log_bytes)
    : capacity(capacity_), log_path_(std::move(log_path)), log_bytes_(log_bytes) {
  open_listening(port, address, true);
  reader = std::make_unique<boost::thread>(data_poll_, this);
}

server_::~server_() { stop(); }

void server_::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (reader) {
    stopping_.store(true);
    wake();
    reader->join();
  }
  close_fd(client_socket);
  close_fd(listen_socket);
  close_fd(wake_pipe_[0]);
  close_fd(wake_pipe_[1]);
}

int server_::bound_port() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listen_socket, reinterpret_cast<sockaddr*>(&bound), &length) < 0) return -1;
  return ntohs(bound.sin_port);
}

std::list<symbol>& server_::data() { return symbols; }

std::list<symbol> server_::snapshot() {
  boost::unique_lock<boost::mutex> lock(list_mutex);
  return symbols;
}

void server_::clear() {
  boost::unique_lock<boost::mutex> lock(list_mutex);
  symbols.clear();
}

void server_::add_data(std::list<symbol> more) {
  std::list<symbol> dropped;
  add_received(more, dropped);
}

void server_::add_received(std::list<symbol>& more, std::list<symbol>& spare) {
  // Nodes kept for reuse: enough for the symbols of a few messages.
  constexpr std::size_t most_spare = 8192;
  boost::unique_lock<boost::mutex> lock(list_mutex);
  symbols.splice(symbols.end(), more);
  if (capacity < 0 || symbols.size() <= static_cast<std::size_t>(capacity)) return;
  const std::size_t excess = symbols.size() - static_cast<std::size_t>(capacity);
  const std::size_t kept = std::min(excess, most_spare > spare.size() ? most_spare - spare.size() : 0);
  spare.splice(spare.end(), symbols, symbols.begin(), std::next(symbols.begin(), static_cast<std::ptrdiff_t>(kept)));
  for (std::size_t i = kept; i < excess; ++i) symbols.pop_front();
}

void server_::wake() {
  const char byte = 1;
  while (::write(wake_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void server_::set_idle_timeout(std::chrono::milliseconds limit) {
  idle_ms_.store(limit.count() > 0 ? static_cast<std::int64_t>(limit.count()) : 0);
  // The reception thread may be waiting with the old limit.
  if (reader) wake();
}

std::uint64_t server_::clients_served() const { return served_.load(); }

void data_poll_(server_* server) {
  using clock = std::chrono::steady_clock;
  reception r;
  r.log_path = server->log_path_;
  r.log_limit = server->log_bytes_;
  if (!r.log_path.empty()) r.log = std::fopen(r.log_path.c_str(), "w");
  char buffer[5000];
  message_joiner joiner;
  const int wake_fd = server->wake_pipe_[0];
  clock::time_point last_heard = clock::now();
  // Ends the connection: its last token is complete, and one line says why.
  const auto end_connection = [&](const char* why) {
    const std::string rest = joiner.take_rest();
    if (!rest.empty()) handle_tokens(*server, r, rest);
    std::fprintf(stderr, "Recv failed: %s\n", why);
    close_fd(server->client_socket);
    server->served_.fetch_add(1);
  };
  for (;;) {
    if (server->stopping_.load()) break;
    if (server->client_socket < 0) {
      const woken w = wait_readable(server->listen_socket, wake_fd, -1);
      if (w != woken::readable) continue;
      server->client_address_length = sizeof server->client_address;
      server->client_socket = ::accept4(server->listen_socket, reinterpret_cast<sockaddr*>(&server->client_address),
                                        &server->client_address_length, SOCK_CLOEXEC);
      // A failed accept (for instance out of descriptors) is retried after a
      // short pause rather than in a tight loop.
      if (server->client_socket < 0 && errno != EINTR) ::usleep(10000);
      last_heard = clock::now();
      continue;
    }
    // A client that sends nothing for the idle limit gives way to the next.
    const std::int64_t idle_ms = server->idle_ms_.load();
    int timeout_ms = -1;
    if (idle_ms > 0) {
      const auto quiet =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last_heard).count();
      if (quiet >= idle_ms) {
        const std::string why = "no data for " + std::to_string(idle_ms) + " ms, connection closed";
        end_connection(why.c_str());
        continue;
      }
      timeout_ms = static_cast<int>(std::min<std::int64_t>(idle_ms - quiet, 1 << 30));
    }
    if (wait_readable(server->client_socket, wake_fd, timeout_ms) != woken::readable) continue;
    const ssize_t n = ::recv(server->client_socket, buffer, chunk_bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      last_heard = clock::now();
      // A zero byte is text like any other that is not a digit or a blank.
      const std::string_view message = joiner.take(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (!message.empty()) handle_tokens(*server, r, message);
      continue;
    }
    if (n == 0) {
      end_connection("connection closed by the client");
    } else {
      const std::string why = std::strerror(errno);
      end_connection(why.c_str());
    }
  }
  if (r.log != nullptr) std::fclose(r.log);
}
