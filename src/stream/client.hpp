// The TCP symbol-stream client: connects to a server_ and sends texts.
#pragma once

#include <netinet/in.h>

#include <string>

class client_ {
 public:
  // Connects to `host` (a dotted IPv4 address or a host name) at `port`. An
  // unknown host prints "ERROR, no such host" and ends the process with status
  // 0; socket or connect failures end it with status 1.
  client_(int port, const char* host);
  // Closes the connection.
  ~client_();
  client_(const client_&) = delete;
  client_& operator=(const client_&) = delete;

  // Writes `text` followed by one blank. A failed write ends the process
  // (status 1).
  void send(const std::string& text);

  int socket = -1;
  sockaddr_in server_address{};
  // The host as given to the constructor.
  std::string host;
};
