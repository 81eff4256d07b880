// The stream server: listening, the reception thread and the bounded list.
#include "stream/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "util/scc_util.hpp"

namespace {

// Bytes taken by one read from the client.
constexpr std::size_t chunk_bytes = 4098;
// A token held back at the end of a chunk that grows beyond this many bytes
// cannot be a symbol; it is then handled as complete instead of waiting for
// more of it.
constexpr std::size_t longest_held_token = chunk_bytes;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Waits until `fd` is readable or the wake pipe is written; false for the
// latter (the server is stopping).
bool wait_readable(int fd, int wake_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error("ERROR on poll");
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Removes the first blank (space) of e, if there is one.
void remove_first_blank(std::string& e) {
  const auto at = e.find(' ');
  if (at != std::string::npos) e.erase(at, 1);
}

// True when the message is the clear command: "C" once its first blank is
// removed, or "c" once its first two blanks are removed.
bool is_clear_command(std::string_view text) {
  if (text.size() > 3) return false;  // two removed blanks and one letter at most
  std::string e(text);
  remove_first_blank(e);
  if (e == "C") return true;
  remove_first_blank(e);
  return e == "c";
}

// Reads unsigned decimal integers from the start of `text` as stream
// extraction does (blanks skipped, an optional '+'), stopping at the first
// token that is not one or does not fit in 32 bits. Appends them to `out`,
// reusing the nodes of `spare` before allocating new ones, and makes `line`
// the log line: each value in decimal followed by ".", then a line end.
void parse_symbols(std::string_view text, std::list<symbol>& out, std::list<symbol>& spare, std::string& line) {
  // A value logs as its digits and "."; in the text all values but the last
  // are followed by a blank, so the line is at most two bytes longer.
  line.resize(text.size() + 2);
  char* w = line.data();
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    while (p != end && is_blank(*p)) ++p;
    if (p != end && *p == '+') ++p;
    if (p == end || *p < '0' || *p > '9') break;
    const char* const digits = p;
    std::uint64_t v = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + static_cast<std::uint64_t>(*p - '0');
      if (v > UINT32_MAX) break;
    }
    if (v > UINT32_MAX) break;
    if (spare.empty()) {
      out.emplace_back(static_cast<std::uint32_t>(v));
    } else {
      out.splice(out.end(), spare, spare.begin());
      out.back() = symbol(static_cast<std::uint32_t>(v));
    }
    // Leading zeros are not logged ("007" logs as "7.").
    const char* first = digits;
    while (first + 1 != p && *first == '0') ++first;
    w = std::copy(first, p, w);
    *w++ = '.';
  }
  *w++ = '\n';
  line.resize(static_cast<std::size_t>(w - line.data()));
}

// The reception thread's working state: the log, its line buffer and the
// list nodes kept for reuse.
struct reception {
  std::FILE* log = nullptr;
  std::string line;
  std::list<symbol> fresh;
  std::list<symbol> spare;
};

// Handles one message: the clear command, then its symbols, logged and added.
void handle_message(server_& server, reception& r, std::string_view text) {
  if (is_clear_command(text)) server.clear();
  parse_symbols(text, r.fresh, r.spare, r.line);
  // The log line, written and flushed at once.
  if (r.log != nullptr) {
    std::fwrite(r.line.data(), 1, r.line.size(), r.log);
    std::fflush(r.log);
  }
  server.add_received(r.fresh, r.spare);
}

// Joins the partial token kept from earlier chunks with the next chunk. The
// text up to the last blank forms the message; a token still running at the
// end of the chunk is kept for the next one, so a number cut in two by the
// network arrives as one symbol.
class message_joiner {
 public:
  // Returns the complete part of held + chunk (empty when nothing is complete
  // yet); the view stays valid until the next call.
  std::string_view take(std::string_view chunk) {
    message_.assign(held_);
    message_.append(chunk);
    held_.clear();
    std::size_t cut = message_.size();
    while (cut > 0 && !is_blank(message_[cut - 1])) --cut;
    if (message_.size() - cut <= longest_held_token) {
      held_.assign(message_, cut, std::string::npos);
      message_.resize(cut);
    }
    return message_;
  }
  // The token held when the connection ends, as a complete message.
  std::string take_rest() { return std::exchange(held_, std::string()); }

 private:
  std::string held_;
  std::string message_;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

server_::server_(int port, int capacity) : server_(port, capacity, listen_on::any_address, true) {}

server_::server_(int port, int capacity_, listen_on address, bool wait_for_client) : capacity(capacity_) {
  if (::pipe2(wake_pipe_, O_CLOEXEC) < 0) error("ERROR opening socket");
  listen_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_socket < 0) error("ERROR opening socket");
  // A restarted server may bind its port while old connections linger.
  const int yes = 1;
  ::setsockopt(listen_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  server_address.sin_family = AF_INET;
  server_address.sin_port = htons(static_cast<std::uint16_t>(port));
  server_address.sin_addr.s_addr = htonl(address == listen_on::loopback ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(listen_socket, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address) < 0) {
    error("ERROR on binding");
  }
  if (::listen(listen_socket, 5) < 0) error("ERROR on binding");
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

server_::~server_() { stop(); }

void server_::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (reader) {
    const char wake = 1;
    while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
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

void data_poll_(server_* server) {
  reception r;
  r.log = std::fopen("log", "w");
  char buffer[5000];
  message_joiner joiner;
  const int wake_fd = server->wake_pipe_[0];
  for (;;) {
    if (server->client_socket < 0) {
      if (!wait_readable(server->listen_socket, wake_fd)) break;
      server->client_address_length = sizeof server->client_address;
      server->client_socket = ::accept4(server->listen_socket, reinterpret_cast<sockaddr*>(&server->client_address),
                                        &server->client_address_length, SOCK_CLOEXEC);
      // A failed accept (for instance out of descriptors) is retried after a
      // short pause rather than in a tight loop.
      if (server->client_socket < 0 && errno != EINTR) ::usleep(10000);
      continue;
    }
    if (!wait_readable(server->client_socket, wake_fd)) break;
    const ssize_t n = ::recv(server->client_socket, buffer, chunk_bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(n));
      const std::string_view message = joiner.take(std::string_view(buffer, length));
      if (!message.empty()) handle_message(*server, r, message);
      continue;
    }
    // The client went away (or the read failed): its last token is complete.
    const int saved = errno;
    const std::string rest = joiner.take_rest();
    if (!rest.empty()) handle_message(*server, r, rest);
    errno = saved;
    std::perror("Recv failed");
    close_fd(server->client_socket);
  }
  if (r.log != nullptr) std::fclose(r.log);
}
