// The stream client: host resolution, connection and sending.
#include "stream/client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "util/scc_util.hpp"

namespace {

// The IPv4 address of `host`: a dotted address stands for itself, anything
// else is looked up by name (its first address). False when neither works.
bool resolve(const std::string& host, in_addr& address) {
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

client_::client_(int port, const char* host_name) : host(host_name != nullptr ? host_name : "") {
  socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) error("ERROR opening socket");
  in_addr address{};
  if (!resolve(host, address)) {
    static const char message[] = "ERROR, no such host\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    std::exit(0);
  }
  server_address.sin_family = AF_INET;
  server_address.sin_port = htons(static_cast<std::uint16_t>(port));
  server_address.sin_addr = address;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address) < 0) {
    error("ERROR connecting");
  }
}

client_::~client_() {
  if (socket >= 0) ::close(socket);
}

void client_::send(const std::string& text) {
  std::string wire = text;
  wire += ' ';
  // The whole text is written, however the kernel splits it; a peer that went
  // away is reported as a failed write instead of a broken-pipe signal.
  std::size_t done = 0;
  while (done < wire.size()) {
    const ssize_t n = ::send(socket, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error("ERROR writing to socket");
    done += static_cast<std::size_t>(n);
  }
}
