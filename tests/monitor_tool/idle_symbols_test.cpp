// watch --listen --symbols --idle-timeout over real loopback: a silent client
// and no client at all both end the watch with its summary.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "monitor/monitor_file.hpp"
#include "monitor_tool/run.hpp"
#include "stream/loopback.hpp"

namespace symdyn::monitor_tool {
namespace {

// The golden mean process on symbols 0 and 1, windows of 100.
std::string golden_monitor(const loopback::scratch_dir& dir) {
  monitor_model m;
  m.recipe = partition_recipe::parse("D0N0[0.500000]");
  m.model = PFSA({{0, {0.5, 0.5}}, {1, {1.0, 0.0}}}, {{0, {{0, 0}, {1, 1}}}, {1, {{0, 0}, {1, -1}}}}, 0, 0);
  m.window = 100;
  m.step = 100;
  m.threshold = 40;
  m.false_alarm_rate = 1e-3;
  m.calibration_windows = 1000;
  const std::string path = (dir.path() / "m.monitor").string();
  save_monitor(path, m);
  return path;
}

// The tool on a thread of its own, listening on a port it picks (0); its
// standard error goes to a file the test reads for the port while it runs.
struct symbol_watch {
  std::string err_path;
  std::ofstream err;
  std::ostringstream out;
  int status = -1;
  std::thread thread;

  symbol_watch(const std::string& monitor_path, const std::string& dir, const std::string& idle)
      : err_path(dir + "/err.txt"), err(err_path) {
    thread = std::thread([this, monitor_path, idle] {
      const char* argv[] = {"symdyn-monitor", "watch", monitor_path.c_str(), "--listen", "0",
                            "--symbols",      "--idle-timeout", idle.c_str()};
      status = monitor_main(8, argv, -1, out, err);
      err.flush();
    });
  }
  // The port from "listening on 127.0.0.1:PORT" (flushed at once), 0 if none.
  int port() const {
    int found = 0;
    loopback::wait_until([&] {
      std::smatch m;
      const std::string text = loopback::read_file(err_path);
      if (std::regex_search(text, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)\n"))) found = std::stoi(m[1]);
      return found != 0;
    });
    return found;
  }
  std::string join() {
    thread.join();
    return loopback::read_file(err_path);
  }
};

TEST(MonitorToolIdle, SymbolModeEndsOnASilentClientAndWithoutAClient) {
  loopback::scratch_dir dir;
  const std::string mon = golden_monitor(dir);
  {
    // 200 symbols, then the client stays connected and says nothing.
    symbol_watch watch(mon, dir.path().string(), "0.3");
    const int port = watch.port();
    ASSERT_NE(port, 0);
    const int fd = loopback::connect_with_retries(port);
    ASSERT_GE(fd, 0);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "0 ";
    loopback::raw_write(fd, text);
    const std::string err = watch.join();
    ::close(fd);
    EXPECT_NE(watch.status, 1) << err;
    EXPECT_NE(err.find("watched 200 symbols (200 symbols): 2 windows"), std::string::npos) << err;
    // Two lines, windows ending at 100 and 200.
    EXPECT_EQ(watch.out.str().substr(0, 4), "100 ");
    EXPECT_NE(watch.out.str().find("\n200 "), std::string::npos) << watch.out.str();
  }
  {
    // Nobody connects: the limit ends the watch, an empty one.
    symbol_watch watch(mon, dir.path().string(), "0.3");
    ASSERT_NE(watch.port(), 0);
    const auto started = std::chrono::steady_clock::now();
    const std::string err = watch.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(watch.status, 0) << err;
    EXPECT_NE(err.find("no input for 0.3 s: the watch ends\nwatched 0 symbols (0 symbols): 0 windows, 0 alarms\n"),
              std::string::npos)
        << err;
  }
}

}  // namespace
}  // namespace symdyn::monitor_tool
