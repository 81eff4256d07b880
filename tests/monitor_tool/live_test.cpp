// watch --listen over real loopback sockets: a client sends symbols at a
// million per second, none is lost, and the first alarm comes within one
// window of the change.
#include <gtest/gtest.h>

#include <chrono>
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
    const char* argv[] = {"symdyn-monitor", "watch", mon.c_str(), "--listen", p.c_str()};
    status = monitor_main(5, argv, -1, out, err);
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
  ASSERT_EQ(status, 0) << err.str();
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

}  // namespace
}  // namespace symdyn::monitor_tool
