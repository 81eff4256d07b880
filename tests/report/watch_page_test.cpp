// The watch page's series: bounded memory whatever the watch's length, every
// window and alarm counted, the largest score and every alarm still drawn.
#include <gtest/gtest.h>

#include <sstream>

#include "report/monitor_page.hpp"

namespace symdyn::report {
namespace {

TEST(WindowSeries, AMillionWindowsKeepAtMostTwiceTheDrawnPointsAndLoseNoPeakOrAlarm) {
  window_series series;
  constexpr std::size_t n = 1000000;
  std::size_t most = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Scores 0..9 in turn; one peak of 100 at window 777777; alarms every
    // 100000 windows.
    const double score = i == 777777 ? 100.0 : static_cast<double>(i % 10);
    series.add({static_cast<double>(i + 1), score, i % 100000 == 5});
    most = std::max(most, series.point_count());
  }
  EXPECT_LE(most, 2 * max_windows_drawn);
  EXPECT_EQ(series.windows(), n);
  EXPECT_EQ(series.alarms(), 10U);
  ASSERT_EQ(series.first_alarms().size(), 10U);
  EXPECT_EQ(series.first_alarms()[3].end, 300006.0);
  // The stretch doubles to 2^k when 2000 * 2^k windows are in (4000 points
  // of 2^(k-1) merged pairwise): 2000 * 256 <= 10^6 < 2000 * 512, so 256
  // windows per point and 3907 points, the last one open.
  EXPECT_EQ(series.stretch(), 256U);
  const auto points = series.points();
  EXPECT_EQ(points.size(), (n + 255) / 256);
  EXPECT_EQ(series.point_count(), points.size());
  std::size_t alarmed = 0;
  double peak = 0, peak_end = 0;
  for (const auto& p : points) {
    alarmed += p.alarm ? 1 : 0;
    if (p.score > peak) {
      peak = p.score;
      peak_end = p.end;
    }
  }
  EXPECT_EQ(alarmed, 10U);
  EXPECT_EQ(peak, 100.0);
  EXPECT_EQ(peak_end, 777778.0);
  // The page says what a point stands for.
  watch_report page;
  page.windows = series;
  std::ostringstream html;
  write_watch_report(html, page);
  EXPECT_NE(html.str().find("Each point is the largest score of a stretch of windows (1000000 in all); the page "
                            "keeps at most 4000 points"),
            std::string::npos);
  EXPECT_NE(html.str().find("1000000 windows from"), std::string::npos);
}

}  // namespace
}  // namespace symdyn::report
