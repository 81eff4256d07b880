// The TCP symbol-stream server: one client at a time, a reception thread that
// parses the incoming text, logs it to "log" and keeps the latest symbols.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "symbolic/symbol.hpp"

// Which local address a server listens on. `any_address` accepts clients from
// other machines; `loopback` (127.0.0.1) only from processes on this one.
enum class listen_on { any_address, loopback };

class server_ {
 public:
  // Listens on `port` at any local IPv4 address, waits for the first client,
  // then starts the reception thread. Keeps the last `capacity` symbols (all
  // when negative). Socket, bind or accept failures end the process (status 1).
  server_(int port, int capacity);
  // As above at the chosen address. With `wait_for_client` false the
  // constructor returns once it listens and the reception thread accepts the
  // first client; port 0 then picks a free port, read back with bound_port().
  server_(int port, int capacity, listen_on address, bool wait_for_client = true);
  // For a caller that keeps running on failure (the monitor tool): listens at
  // `address` on `port` (0 picks a free one) without waiting for a client,
  // logs the received numbers to `log_path` only when it is not empty, and
  // keeps the log within `log_bytes` when that is above 0: a full log is
  // renamed to `log_path` + ".1" (replacing the one before) and a fresh one
  // begun, so the two hold at most twice that. Throws std::runtime_error
  // ("cannot listen on 127.0.0.1:5000: Address already in use") instead of
  // ending the process.
  server_(int port, int capacity, listen_on address, std::string log_path, std::uint64_t log_bytes);
  // Stops the reception thread and closes the sockets and the log.
  ~server_();
  server_(const server_&) = delete;
  server_& operator=(const server_&) = delete;

  // The list itself, not a copy: hold list_mutex while using it, since the
  // reception thread appends to it. snapshot() is the safe way to read it.
  std::list<symbol>& data();
  // A copy of the list taken under list_mutex.
  std::list<symbol> snapshot();
  // Empties the list under list_mutex.
  void clear();
  // Appends `more` under list_mutex and drops the oldest beyond capacity.
  void add_data(std::list<symbol> more);
  // add_data that moves `more` in (leaving it empty) and hands the nodes of
  // dropped symbols back in `spare` (a few thousand at most) for reuse, so a
  // steady stream allocates no list nodes.
  void add_received(std::list<symbol>& more, std::list<symbol>& spare);
  // Ends the reception thread and closes the sockets (the log closes with the
  // thread). Returns promptly whether or not a client is connected; repeated
  // calls do nothing.
  void stop();
  // The port the server listens on (the one chosen by the system for port 0).
  int bound_port() const;
  // Closes the connection of a client that sends nothing for `limit`, so the
  // clients waiting behind it are served ("Recv failed: no data for N ms,
  // connection closed" on standard error). Zero (the default) waits for ever.
  // May be called at any time; it applies to the connection in progress too.
  void set_idle_timeout(std::chrono::milliseconds limit);
  // The number of client connections that have ended (closed by the client,
  // failed, or idle too long), each after its last symbols were added.
  std::uint64_t clients_served() const;

  boost::mutex list_mutex;
  std::list<symbol> symbols;
  std::unique_ptr<boost::thread> reader;
  int capacity;
  int client_socket = -1;
  int listen_socket = -1;
  socklen_t client_address_length = sizeof(sockaddr_in);
  sockaddr_in server_address{};
  sockaddr_in client_address{};

 private:
  friend void data_poll_(server_* server);

  // Wakes the reception thread out of its wait (to stop, or to take a new
  // idle limit).
  void wake();

  // Opens the socket and binds it; throws or ends the process on failure.
  void open_listening(int port, listen_on address, bool throwing);

  std::string log_path_ = "log";
  std::uint64_t log_bytes_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  std::atomic<std::int64_t> idle_ms_{0};
  std::atomic<std::uint64_t> served_{0};
};

// Body of the reception thread: reads the connected client's text and handles
// each blank-separated token on its own, whatever chunks TCP delivers: a
// number below 2^32 is appended to the server's list, a lone "C" or "c"
// empties it, anything else is dropped with one line on standard error ("Token
// dropped: ..."). The numbers of each chunk are logged to "log", accepting
// the next client when one goes away (the log as the constructor set it) ("Recv failed: " and the reason on
// standard error). Returns when the server stops.
void data_poll_(server_* server);
