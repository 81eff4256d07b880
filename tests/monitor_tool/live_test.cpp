// watch --listen over real loopback sockets: a client sends symbols at a
// million per second, none is lost, and the first alarm comes within one
// window of the change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <streambuf>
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

// Text written by one thread and read by another while it grows: the
// tool's streams, read by the test while the tool runs.
class shared_text : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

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
  // A test that ends early stops the watch still running.
  ~tool_thread() {
    if (!thread_.joinable()) return;
    request_stop();
    thread_.join();
  }
  // Waits for the end; the status of monitor_main.
  int join() {
    thread_.join();
    return status_;
  }
  std::string out() const { return out_text_.text(); }
  std::string err() const { return err_text_.text(); }
  // The port of "listening on 127.0.0.1:PORT", once the tool has said it
  // (it listens on the port the system chose for --listen 0); -1 when it
  // does not within the wait.
  int listening_port() const {
    const std::string said = "listening on 127.0.0.1:";
    int port = -1;
    loopback::wait_until([&] {
      const std::string text = err();
      const std::size_t at = text.find(said);
      const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end == std::string::npos) return false;
      port = std::stoi(text.substr(at + said.size(), end - at - said.size()));
      return true;
    });
    return port;
  }

 private:
  std::vector<std::string> args_;
  shared_text out_text_, err_text_;
  std::ostream out_{&out_text_}, err_{&err_text_};
  int status_ = -1;
  std::thread thread_;
};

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

  tool_thread watcher({"watch", (dir.path() / "m.monitor").string(), "--listen", "0", "--symbols"});
  const int fd = loopback::connect_with_retries(watcher.listening_port());
  ASSERT_GE(fd, 0);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < total; sent += per_send) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * sent / per_send));
    loopback::raw_write(fd, symbols.substr(2 * sent, 2 * per_send));
  }
  ::close(fd);
  ASSERT_EQ(watcher.join(), 2) << watcher.err();  // the change raised the alarm
  std::istringstream lines(watcher.out());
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
  EXPECT_NE(watcher.err().find("watched 1500000 symbols"), std::string::npos) << watcher.err();
}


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
    std::vector<std::string> args = {"watch", mon, "--listen", "0", "--symbols"};
    if (logged) args.insert(args.end(), {"--log", (dir.path() / "symbols.log").string()});
    tool_thread tool(args);
    const int fd = loopback::connect_with_retries(tool.listening_port());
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

// A port in use is one line naming it, and nothing runs.
TEST(MonitorToolLive, PortInUseIsOneLineNamingIt) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback::loopback_address(0);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));
  tool_thread tool({"watch", mon, "--listen", port});
  EXPECT_EQ(tool.join(), 1);
  EXPECT_EQ(tool.err(), "symdyn-monitor: --listen " + port + ": cannot listen on 127.0.0.1:" + port +
                            ": Address already in use\n");
  ::close(taken);
}

// A client that stays connected and silent: --idle-timeout ends the watch
// with the summary of what came.
TEST(MonitorToolLive, IdleClientEndsTheWatchAfterTheLimit) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  tool_thread tool({"watch", mon, "--listen", "0", "--idle-timeout", "0.2"});
  const int fd = loopback::connect_with_retries(tool.listening_port());
  ASSERT_GE(fd, 0);
  std::string text;
  for (int i = 0; i < 200; ++i) text += i % 2 ? "1 " : "0 ";
  loopback::raw_write(fd, text);
  EXPECT_NE(tool.join(), 1);
  ::close(fd);
  EXPECT_NE(tool.err().find("watched 200 values (200 symbols): 2 windows"), std::string::npos) << tool.err();
}

// A stop request while the tool waits for its client ends the watch with the
// summary and the page.
TEST(MonitorToolLive, StopWhileWaitingForAClientWritesTheSummaryAndThePage) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  const std::string page = (dir.path() / "page.html").string();
  tool_thread tool({"watch", mon, "--listen", "0", "--report", page});
  ASSERT_GT(tool.listening_port(), 0);
  request_stop();
  EXPECT_EQ(tool.join(), 0);
  EXPECT_NE(tool.err().find("stopped by a signal\nwatched 0 values"), std::string::npos) << tool.err();
  EXPECT_TRUE(std::filesystem::exists(page));
}

// Values over the socket go through the monitor's recipe, as from a file; a
// malformed token is dropped with one line and the monitor goes on.
TEST(MonitorToolLive, ValuesOverTheSocketThroughTheRecipe) {
  loopback::scratch_dir dir;
  const std::string mon = coin_monitor(dir);
  tool_thread tool({"watch", mon, "--listen", "0"});
  const int port = tool.listening_port();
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
