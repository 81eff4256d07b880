// watch --listen over real loopback sockets: a client sends symbols at a
// million per second, none is lost, and the first alarm comes within one
// window of the change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "monitor/monitor_file.hpp"
#include "monitor_tool/run.hpp"
#include "stream/loopback.hpp"

namespace symdyn::monitor_tool {
namespace {

// The golden mean process: never two 1s in a row.
PFSA golden_mean() {
  return PFSA({{0, {0.5, 0.5}}, {1, {1.0, 0.0}}}, {{0, {{0, 0}, {1, 1}}}, {1, {{0, 0}, {1, -1}}}}, 0, 0);
}

TEST(MonitorToolLive, MillionSymbolsPerSecondNoneLostAlarmWithinAWindow) {
  loopback::scratch_dir dir;  // the server writes its "log" here
  constexpr std::size_t window = 1000;
  constexpr std::size_t total = 1500000;  // 1.5 s at the rate
  constexpr std::size_t change = 1000000;
  constexpr std::size_t per_send = 10000;  // every 10 ms
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[0.500000]");
  m.model = golden_mean();
  m.window = window;
  m.step = window;
  // Under the model a window's ratio is about chi-square with 1 degree of
  // freedom (only state 0 has a free probability): 40 is beyond reach.
  m.threshold = 40;
  m.false_alarm_rate = 1e-3;
  m.calibration_windows = 1000;
  save_monitor((dir.path() / "m.monitor").string(), m);

  // The golden mean until the change, then a fair coin ("11" appears).
  std::mt19937_64 rng(8);
  std::string symbols;
  symbols.reserve(2 * total);
  int state = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const bool one = (rng() & 1) && (i >= change || state == 0);
    state = one ? 1 : 0;
    symbols += one ? "1 " : "0 ";
  }

  const int port = loopback::probe_free_port();
  std::ostringstream out, err;
  int status = -1;
  std::thread watcher([&] {
    const std::string p = std::to_string(port), mon = (dir.path() / "m.monitor").string();
    const char* argv[] = {"symdyn-monitor", "watch", mon.c_str(), "--listen", p.c_str(), "--symbols"};
    status = monitor_main(6, argv, -1, out, err);
  });
  const int fd = loopback::connect_with_retries(port);
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < total; sent += per_send) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * sent / per_send));
    loopback::raw_write(fd, symbols.substr(2 * sent, 2 * per_send));
  }
  ::close(fd);
  watcher.join();
  ASSERT_EQ(status, 2) << err.str();  // the change raised the alarm
  std::istringstream lines(out.str());
  std::string line;
  std::size_t count = 0;
  std::uint64_t first_alarm = 0, alarms_before = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::istringstream f(line);
    std::uint64_t end;
    double score, threshold;
    int alarm;
    ASSERT_TRUE(f >> end >> score >> threshold >> alarm) << line;
    ASSERT_EQ(end, window * count);
    if (alarm && end <= change) ++alarms_before;
    if (alarm && end > change && !first_alarm) first_alarm = end;
  }
  EXPECT_EQ(count, total / window);  // every symbol arrived
  EXPECT_EQ(alarms_before, 0U);
  EXPECT_GT(first_alarm, change);
  EXPECT_LE(first_alarm, change + window);
  EXPECT_NE(err.str().find("watched 1500000 symbols"), std::string::npos) << err.str();
}


// Runs the tool in-process on another thread.
class tool_thread {
 public:
  explicit tool_thread(std::vector<std::string> args) : args_(std::move(args)) {
    thread_ = std::thread([this] {
      std::vector<const char*> argv = {"symdyn-monitor"};
      for (const auto& a : args_) argv.push_back(a.c_str());
      status_ = monitor_main(static_cast<int>(argv.size()), argv.data(), -1, out_, err_);
    });
  }
  // Waits for the end; the streams are read only after it.
  int join() {
    thread_.join();
    return status_;
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::vector<std::string> args_;
  std::ostringstream out_, err_;
  int status_ = -1;
  std::thread thread_;
};

std::string coin_monitor(const loopback::scratch_dir& dir) {
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[0.500000]");
  m.model = golden_mean();
  m.window = 100;
  m.step = 100;
  m.threshold = 40;
  m.false_alarm_rate = 1e-3;
  m.calibration_windows = 1000;
  const std::string path = (dir.path() / "m.monitor").string();
  save_monitor(path, m);
  return path;
}

// A symbol outside the alphabet is dropped with one line and the live monitor
// goes on; nothing is logged unless --log names a file.
TEST(MonitorToolLive, OutOfAlphabetSymbolDroppedAndNoLogUnlessAsked) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  for (const bool logged : {false, true}) {
    const int port = loopback::probe_free_port();
    std::vector<std::string> args = {"watch", mon, "--listen", std::to_string(port), "--symbols"};
    if (logged) args.insert(args.end(), {"--log", (dir.path() / "symbols.log").string()});
    tool_thread tool(args);
    const int fd = loopback::connect_with_retries(port);
    ASSERT_GE(fd, 0);
    std::string text;
    for (int i = 0; i < 300; ++i) text += i == 150 ? "7 0 " : "0 ";
    loopback::raw_write(fd, text);
    ::close(fd);
    ASSERT_EQ(tool.join(), 2) << tool.err();  // a window of zeros alarms
    EXPECT_NE(tool.err().find("Token dropped: symbol 7 outside the alphabet 0..1\n"), std::string::npos)
        << tool.err();
    EXPECT_NE(tool.err().find("watched 300 symbols (300 symbols): 3 windows"), std::string::npos) << tool.err();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "log"));
    EXPECT_EQ(std::filesystem::exists(dir.path() / "symbols.log"), logged);
  }
}

// A port in use is one line naming it; an idle client ends the watch after
// --idle-timeout; a stop request ends it with the summary and the page.
TEST(MonitorToolLive, PortInUseIdleClientAndStop) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback::loopback_address(0);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));
  {
    tool_thread tool({"watch", mon, "--listen", port});
    EXPECT_EQ(tool.join(), 1);
    EXPECT_EQ(tool.err(), "symdyn-monitor: --listen " + port + ": cannot listen on 127.0.0.1:" + port +
                              ": Address already in use\n");
  }
  ::close(taken);

  const int free_port = loopback::probe_free_port();
  {
    tool_thread tool({"watch", mon, "--listen", std::to_string(free_port), "--idle-timeout", "0.2"});
    const int fd = loopback::connect_with_retries(free_port);
    ASSERT_GE(fd, 0);
    std::string text;
    for (int i = 0; i < 200; ++i) text += i % 2 ? "1 " : "0 ";
    loopback::raw_write(fd, text);
    // The client stays connected and silent: the limit ends the watch.
    EXPECT_NE(tool.join(), 1);
    ::close(fd);
    EXPECT_NE(tool.err().find("watched 200 values (200 symbols): 2 windows"), std::string::npos)
        << tool.err();
  }
  {
    const std::string page = (dir.path() / "page.html").string();
    tool_thread tool({"watch", mon, "--listen", std::to_string(loopback::probe_free_port()), "--report", page});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    request_stop();
    EXPECT_EQ(tool.join(), 0);
    EXPECT_NE(tool.err().find("stopped by a signal\nwatched 0 values"), std::string::npos) << tool.err();
    EXPECT_TRUE(std::filesystem::exists(page));
  }
}


// Values over the socket go through the monitor's recipe, as from a file; a
// malformed token is dropped with one line and the monitor goes on.
TEST(MonitorToolLive, ValuesOverTheSocketThroughTheRecipe) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  const int port = loopback::probe_free_port();
  tool_thread tool({"watch", mon, "--listen", std::to_string(port)});
  const int fd = loopback::connect_with_retries(port);
  ASSERT_GE(fd, 0);
  // 0.2 and 0.9 fall on either side of the cut at 0.5: 0 1 0 0 ... as symbols.
  std::string text;
  for (int i = 0; i < 250; ++i) text += i % 3 == 1 ? "0.9 " : "0.2\n";
  text.insert(300, "abc ");
  for (std::size_t at = 0; at < text.size(); at += 7) loopback::raw_write(fd, text.substr(at, 7));
  ::close(fd);
  EXPECT_NE(tool.join(), 1) << tool.err();
  EXPECT_NE(tool.err().find("Token dropped: the client on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << tool.err();
  EXPECT_NE(tool.err().find("cannot read 'abc' as a number"), std::string::npos) << tool.err();
  EXPECT_NE(tool.err().find("watched 250 values (250 symbols): 2 windows"), std::string::npos) << tool.err();
  EXPECT_EQ(tool.out().substr(0, 4), "100 ");
}

}  // namespace
}  // namespace symdyn::monitor_tool
