// Tests of the stream server and client over real loopback sockets.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback.hpp"
#include "stream/client.hpp"
#include "stream/server.hpp"

namespace {

using loopback::raw_write;
using loopback::wait_until;

std::list<symbol> L(std::initializer_list<std::uint32_t> v) { return std::list<symbol>(v.begin(), v.end()); }

// A loopback server on a port of the system's choosing that does not wait for
// its first client, in a scratch working directory.
struct ServerTest : ::testing::Test {
  loopback::scratch_dir dir;
  std::unique_ptr<server_> make_server(int capacity) {
    return std::make_unique<server_>(0, capacity, listen_on::loopback, false);
  }
  static bool holds(server_& s, const std::list<symbol>& expected) { return s.snapshot() == expected; }
  std::string log() { return loopback::read_file(dir.path() / "log"); }
};

// One connection's writes, with a pause after each, and what the server keeps
// and logs for them.
struct Case {
  const char* name;
  std::vector<std::string> writes;  // raw bytes, one write call each
  bool close_after;                 // close the connection after the writes
  std::list<symbol> symbols;
  std::string log;
};

TEST_F(ServerTest, ParsesLogsAndKeepsTheSymbolsOfEachMessage) {
  const Case cases[] = {
      // client_::send("3 1 4") puts "3 1 4 " on the wire: one message.
      {"send appends a blank", {"3 1 4 "}, false, L({3, 1, 4}), "3.1.4.\n"},
      // Each token on its own: one that is not a number is dropped.
      {"a non-number is dropped", {"5 x 7 "}, false, L({5, 7}), "5.7.\n"},
      // A lone C or c clears, wherever it stands and however the bytes came.
      {"clear within a text", {"5 6 C 7 "}, false, L({7}), "5.6.7.\n"},
      {"clear in its own write", {"5 6 ", "c "}, false, L({}), "5.6.\n\n"},
      {"a bad token then numbers", {"1 x ", "2 3 "}, false, L({1, 2, 3}), "1.\n2.3.\n"},
      // Two sends that arrive together form one message.
      {"two sends in one chunk", {"1 2 "}, false, L({1, 2}), "1.2.\n"},
      // "12" then "34 " after a pause: the number cut in two is one symbol.
      {"number split across writes", {"12", "34 "}, false, L({1234}), "1234.\n"},
      // A token still open when the client leaves is complete.
      {"last token on close", {"8 9", "6"}, true, L({8, 96}), "8.\n96.\n"},
      // Out of 32 bits: dropped whole, and reading goes on after it.
      {"out of range", {"4 4294967296 5 "}, false, L({4, 5}), "4.5.\n"},
      // Negative: not a symbol, dropped.
      {"negative", {"4 -5 6 "}, false, L({4, 6}), "4.6.\n"},
      // Leading zeros do not change a value, split or not.
      {"leading zeros", {"007 000000000000000000042 00", "0000000009 "}, false, L({7, 42, 9}), "7.42.\n9.\n"},
      // A token is a number as a whole or not at all; a zero byte is text
      // like any other, and a token that is no number is dropped.
      {"zero byte", {std::string("1 2\0 3 ", 7)}, false, L({1, 3}), "1.3.\n"},
      {"digits then letters", {"6 12x 7 "}, false, L({6, 7}), "6.7.\n"},
      {"two numbers joined by a sign", {"5+777 8 "}, false, L({8}), "8.\n"},
      {"no number split across writes", {"9 +1234567", "x 8 "}, false, L({9, 8}), "9.\n8.\n"},
      {"a clear split across writes is no clear", {"4 C", "C 5 "}, false, L({4, 5}), "4.\n5.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_server(-1);
    const int fd = loopback::connect_with_retries(s->bound_port());
    ASSERT_GE(fd, 0);
    for (const std::string& w : c.writes) {
      raw_write(fd, w);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (c.close_after) ::close(fd);
    EXPECT_TRUE(wait_until([&] { return holds(*s, c.symbols); }));
    s->stop();
    if (c.writes.size() == 1) {
      EXPECT_EQ(log(), c.log);
    } else {
      // The log has a line per received chunk, and a loaded machine may
      // deliver two writes as one chunk despite the pause: only the line
      // breaks may differ.
      const auto joined = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
      };
      EXPECT_EQ(joined(log()), joined(c.log));
    }
    if (!c.close_after) ::close(fd);
  }
}

TEST_F(ServerTest, ClientSendsReachTheListInOrder) {
  auto s = make_server(-1);
  client_ c(s->bound_port(), "127.0.0.1");
  c.send("3 1 4");
  c.send("1");
  c.send("5 9");
  EXPECT_TRUE(wait_until([&] { return holds(*s, L({3, 1, 4, 1, 5, 9})); }));
}

TEST_F(ServerTest, KeepsTheLastCapacitySymbols) {
  // Capacity 5: 1 2 3 then 4 5 6 7 leaves 3 4 5 6 7.
  auto s = make_server(5);
  client_ c(s->bound_port(), "127.0.0.1");
  c.send("1 2 3");
  ASSERT_TRUE(wait_until([&] { return holds(*s, L({1, 2, 3})); }));
  c.send("4 5 6 7");
  EXPECT_TRUE(wait_until([&] { return holds(*s, L({3, 4, 5, 6, 7})); }));
}

TEST_F(ServerTest, AddDataTrimsToCapacity) {
  struct Trim {
    int capacity;
    std::list<symbol> expected;
  };
  // 1 2 3 then 4 5 6 7 in two calls.
  const Trim cases[] = {
      {-1, L({1, 2, 3, 4, 5, 6, 7})}, {0, L({})}, {5, L({3, 4, 5, 6, 7})}, {7, L({1, 2, 3, 4, 5, 6, 7})}};
  for (const Trim& t : cases) {
    auto s = make_server(t.capacity);
    s->add_data(L({1, 2, 3}));
    s->add_data(L({4, 5, 6, 7}));
    EXPECT_EQ(s->snapshot(), t.expected) << "capacity " << t.capacity;
  }
}

TEST_F(ServerTest, ClearCommandsEmptyTheList) {
  for (const char* command : {"C", "c"}) {
    auto s = make_server(-1);
    {
      client_ c(s->bound_port(), "127.0.0.1");
      c.send("1 2");
      ASSERT_TRUE(wait_until([&] { return holds(*s, L({1, 2})); }));
      c.send(command);
      EXPECT_TRUE(wait_until([&] { return s->snapshot().empty(); })) << command;
      c.send("3");
      EXPECT_TRUE(wait_until([&] { return holds(*s, L({3})); })) << command;
    }
    s->stop();
    // The command logs an empty line.
    EXPECT_EQ(log(), "1.2.\n\n3.\n") << command;
  }
}

TEST_F(ServerTest, NextClientIsServedAndEarlierSymbolsStay) {
  auto s = make_server(-1);
  {
    client_ first(s->bound_port(), "127.0.0.1");
    first.send("1 2");
  }
  client_ second(s->bound_port(), "127.0.0.1");
  second.send("3");
  EXPECT_TRUE(wait_until([&] { return holds(*s, L({1, 2, 3})); }));
}

TEST_F(ServerTest, ThousandClientsInTurnDeliverEverySymbolInOrder) {
  // Connections wait in the listen queue and are served one after another, so
  // the symbols arrive in the order of the clients. Up to 64 clients are ahead
  // of the server, well within the listen queue; each orderly close is
  // reported as such.
  constexpr std::uint32_t clients = 1000;
  constexpr std::uint32_t ahead = 64;
  ::testing::internal::CaptureStderr();
  auto s = make_server(static_cast<int>(2 * clients));
  auto received = [&] {
    boost::unique_lock<boost::mutex> lock(s->list_mutex);
    return s->data().size();
  };
  std::list<symbol> expected;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (std::uint32_t i = 0; i < clients; ++i) {
    while (i >= ahead && received() < 2 * (i - ahead) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    client_ c(s->bound_port(), "127.0.0.1");
    c.send(std::to_string(i) + " " + std::to_string(i + 1));
    expected.emplace_back(i);
    expected.emplace_back(i + 1);
  }
  EXPECT_TRUE(wait_until([&] { return received() == expected.size(); }));
  EXPECT_TRUE(wait_until([&] { return s->clients_served() == clients; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s->snapshot(), expected);
  std::string lines;
  for (std::uint32_t i = 0; i < clients; ++i) lines += "Recv failed: connection closed by the client\n";
  EXPECT_EQ(err, lines);
}

// Tokens far longer than one read: a run of digits that cannot be a 32-bit
// symbol is dropped whole with one line on standard error, and the next token
// arrives; leading zeros, however many, leave the value as it is.
TEST_F(ServerTest, LongTokensAreDeliveredWholeOrNotAtAll) {
  struct Long {
    const char* name;
    std::string text;
    std::list<symbol> symbols;
    std::size_t dropped;
  };
  const Long cases[] = {
      {"digits across three reads", std::string(8196, '9') + "12345 5 ", L({5}), 1},
      {"zeros across two reads", std::string(5000, '0') + "974 ", L({974}), 0},
      {"32 MB of digits", "3 " + std::string(32u << 20, '7') + " 42 ", L({3, 42}), 1},
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto s = make_server(-1);
    const int fd = loopback::connect_with_retries(s->bound_port());
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < c.text.size();) {
      const ssize_t n = ::write(fd, c.text.data() + at, c.text.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_TRUE(wait_until([&] { return s->clients_served() == 1; }));
    EXPECT_EQ(s->snapshot(), c.symbols);
    s->stop();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t dropped = 0;
    for (std::size_t at = 0; (at = err.find("Token dropped: a number above 4294967295\n", at)) != std::string::npos;
         ++at) {
      ++dropped;
    }
    EXPECT_EQ(dropped, c.dropped) << err;
  }
}

// One client at a time: while a silent client is served, the others wait in
// the listen queue. Many of them are queued at once (a short queue would drop
// their requests), and with an idle limit the silent client gives way.
TEST_F(ServerTest, SilentClientGivesWayAfterTheIdleLimit) {
  ::testing::internal::CaptureStderr();
  auto s = make_server(-1);
  const int silent = loopback::connect_with_retries(s->bound_port());
  ASSERT_GE(silent, 0);
  // 64 more connection requests all complete while the silent client is served.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback::loopback_address(s->bound_port());
    const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    queued.push_back(fd);
  }
  for (const int fd : queued) {
    pollfd p{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    int error = -1;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(error, 0);
  }
  raw_write(queued.front(), "7 ");
  // No idle limit by default: the silent client keeps the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(s->snapshot().empty());
  // A limit set while the server waits applies to that wait.
  s->set_idle_timeout(std::chrono::milliseconds(100));
  EXPECT_TRUE(wait_until([&] { return holds(*s, L({7})); }));
  EXPECT_GE(s->clients_served(), 1U);
  for (const int fd : queued) ::close(fd);
  s->stop();
  ::close(silent);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Recv failed: no data for 100 ms, connection closed\n", 0), 0U) << err;
}

TEST_F(ServerTest, DataIsTheListItselfUnderTheMutex) {
  auto s = make_server(-1);
  s->add_data(L({4, 2}));
  {
    boost::unique_lock<boost::mutex> lock(s->list_mutex);
    EXPECT_EQ(&s->data(), &s->symbols);
    s->data().push_back(symbol(7));
  }
  EXPECT_EQ(s->snapshot(), L({4, 2, 7}));
  s->clear();
  EXPECT_TRUE(s->snapshot().empty());
}

// The two-argument constructor binds every local address and waits for its first
// client, so the client connects from another thread once the server listens
// on the port the system chose for port 0.
TEST_F(ServerTest, DefaultConstructorWaitsForItsFirstClient) {
  const std::set<int> before = loopback::listening_ports();
  int port = -1;
  int fd = -1;
  std::thread client([&] {
    port = loopback::new_listening_port(before);
    if (port >= 0) fd = loopback::connect_with_retries(port);
    if (fd >= 0) raw_write(fd, "7 8 ");
  });
  server_ s(0, 10);
  client.join();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(s.bound_port(), port);
  EXPECT_EQ(s.server_address.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_TRUE(wait_until([&] { return holds(s, L({7, 8})); }));
  ::close(fd);
}

// Stopping ends the reception thread and closes both sockets, whether a client
// is connected or not: the client then reads end-of-stream and the port
// refuses new connections.
TEST_F(ServerTest, StopsWithAndWithoutAClient) {
  {
    auto idle = make_server(-1);
    const int port = idle->bound_port();
    idle.reset();
    sockaddr_in a = loopback::loopback_address(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  auto busy = make_server(-1);
  const int fd = loopback::connect_with_retries(busy->bound_port());
  ASSERT_GE(fd, 0);
  raw_write(fd, "1 ");
  ASSERT_TRUE(wait_until([&] { return holds(*busy, L({1})); }));
  busy->stop();
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  busy.reset();  // a second stop does nothing
  ::close(fd);
}

using ServerDeathTest = ServerTest;

TEST_F(ServerDeathTest, SystemFailuresEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto s = make_server(-1);
  const int taken = s->bound_port();
  // Binding a port that another server listens on.
  EXPECT_EXIT(server_(taken, 1, listen_on::loopback, false), ::testing::ExitedWithCode(1), "ERROR on binding: ");
  // Connecting where nothing listens (the port of a server that stopped).
  s.reset();
  EXPECT_EXIT(client_(taken, "127.0.0.1"), ::testing::ExitedWithCode(1), "ERROR connecting: ");
  // A name that does not resolve ends the process with status 0 (an empty
  // label makes the resolver refuse it without asking a name server).
  EXPECT_EXIT(client_(taken, "no-such-host..invalid"), ::testing::ExitedWithCode(0), "^ERROR, no such host\n$");
}

TEST_F(ServerDeathTest, WritingToAClosedPeerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto s = make_server(-1);
  const int port = s->bound_port();
  EXPECT_EXIT(
      {
        client_ c(port, "127.0.0.1");
        s->stop();
        // The first writes after the peer closed may still succeed.
        for (int i = 0; i < 1000; ++i) {
          c.send("1");
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ::testing::ExitedWithCode(1), "ERROR writing to socket: ");
}

}  // namespace
