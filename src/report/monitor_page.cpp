// The HTML of a watch's page.
#include "report/monitor_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/page.hpp"
#include "report/svg.hpp"

namespace symdyn::report {

namespace {

// A window's end as the tables show it: a count whole, a time to 15 digits.
std::string position(double x) {
  // The longest text "%.15g" gives is about 22 characters (sign, 15 digits, point, exponent), so
  // 40 bytes leave room to spare.
  char buffer[40];
  // Fifteen digits print a count such as 1200000 whole, where the default six would give 1.2e+06,
  // and still print 0.1 as 0.1.
  std::snprintf(buffer, sizeof buffer, "%.15g", x);
  return buffer;
}

// Thins the windows to points, fits the axes to their finite scores and the threshold, then draws
// frame, tick labels, curve, threshold and alarm dots in that order. An empty `w` still gives a
// picture with axes and threshold.
std::string score_picture(const std::vector<scored_window>& w, double threshold, const std::string& unit,
                          const std::string& title) {
  const double width = 900, height = 320, left = 70, right = 20, top = 20, bottom = 45;
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  svg_writer svg(width, height, title);
  // Points drawn: the largest score of each stretch of windows.
  std::vector<scored_window> points;
  // Rounds up, so the points stay within max_windows_drawn: 4001 windows give stretches of 3 and
  // 1334 points. No windows give 0, hence the max with 1 wherever the stretch is used as a step.
  const std::size_t stretch = (w.size() + max_windows_drawn - 1) / std::max<std::size_t>(1, max_windows_drawn);
  for (std::size_t i = 0; i < w.size(); i += std::max<std::size_t>(1, stretch)) {
    scored_window p = w[i];
    for (std::size_t j = i; j < std::min(w.size(), i + std::max<std::size_t>(1, stretch)); ++j) {
      // A NaN compares false with everything and would hold its place to the end of the stretch,
      // so a held score that is not finite gives way to the next one. The end moves with the
      // score, which puts the point where that score occurred.
      if (w[j].score > p.score || !std::isfinite(p.score)) {
        p.score = w[j].score;
        p.end = w[j].end;
      }
      p.alarm = p.alarm || w[j].alarm;
    }
    points.push_back(p);
  }
  // Starting from 0 and the threshold keeps both inside the plot even when the scores all lie on
  // one side of them.
  double lo = std::min(0.0, threshold), hi = threshold;
  for (const auto& p : points) {
    if (std::isfinite(p.score)) {
      lo = std::min(lo, p.score);
      hi = std::max(hi, p.score);
    }
  }
  // Threshold 0 with no score above or below it would leave an empty range, and Y would divide by
  // zero.
  if (!(hi > lo)) hi = lo + 1;
  // Headroom of a twentieth: a range of 0 to 5 becomes 0 to 5.25. The top edge, hi, is also where
  // scores that are not finite are drawn.
  hi += 0.05 * (hi - lo);
  const double x0 = points.empty() ? 0 : points.front().end;
  double x1 = points.empty() ? 1 : points.back().end;
  // A single window has equal ends; widening the range to 1 avoids a division by zero in X and
  // puts the point at the left edge.
  if (!(x1 > x0)) x1 = x0 + 1;
  auto X = [&](double x) { return left + (x - x0) / (x1 - x0) * plot_w; };
  // SVG's y grows downwards, so hi maps to `top` and lo to the bottom of the frame.
  auto Y = [&](double y) { return top + (hi - y) / (hi - lo) * plot_h; };
  svg.rect(left, top, plot_w, plot_h, {{"fill", "none"}, {"stroke", "#cccccc"}});
  for (int k = 0; k <= 4; ++k) {
    const double y = lo + (hi - lo) * k / 4;
    svg.text(left - 6, Y(y) + 4, number(y), {{"text-anchor", "end"}});
    // The tick sits at the exact quarter while its label is rounded, so over a short span of times
    // the two can differ visibly.
    const double x = x0 + (x1 - x0) * k / 4;
    svg.text(X(x), height - bottom + 16, number(std::round(x)), {{"text-anchor", "middle"}});
  }
  svg.text(left + plot_w / 2, height - 8, "end of window (" + unit + ")", {{"text-anchor", "middle"}});
  std::string line;
  for (const auto& p : points) {
    line += coord(X(p.end)) + "," + coord(Y(std::isfinite(p.score) ? p.score : hi)) + " ";
  }
  if (!line.empty())
    svg.leaf("polyline", {{"points", line}, {"fill", "none"}, {"stroke", "#3366aa"}, {"stroke-width", "1.2"}});
  svg.line(left, Y(threshold), left + plot_w, Y(threshold),
           {{"stroke", "#cc3333"}, {"stroke-dasharray", "6 4"}, {"stroke-width", "1.2"}});
  svg.text(left + plot_w - 4, Y(threshold) - 4, "threshold " + number(threshold),
           {{"text-anchor", "end"}, {"fill", "#cc3333"}});
  // A dot marks a stretch containing an alarm and sits at the point's score, which may belong to
  // another window of that stretch.
  for (const auto& p : points) {
    if (!p.alarm) continue;
    svg.leaf("circle", {{"cx", coord(X(p.end))},
                        {"cy", coord(Y(std::isfinite(p.score) ? p.score : hi))},
                        {"r", "3"},
                        {"fill", "#cc3333"}});
  }
  return svg.finish();
}

// The caption's note on the points when they stand for stretches.
std::string stretch_note(const window_series& w) {
  // Both tests are needed: a series of 3000 windows still has stretch 1, but score_picture then
  // draws its points in pairs.
  if (w.stretch() == 1 && w.windows() <= max_windows_drawn) return "";
  return " Each point is the largest score of a stretch of windows (" + std::to_string(w.windows()) +
         " in all); the page keeps at most " + std::to_string(2 * max_windows_drawn) +
         " points of stretches of equal length, so a long watch takes no more memory than a short one.";
}

// The panel saying why the first alarmed windows alarmed.
void explanation_panel(std::ostream& out, const watch_report& data, std::size_t alarms) {
  if (data.explained.empty()) return;
  const std::size_t shown = std::min(data.explained.size(), max_alarms_explained);
  // The wording follows the counts: 20 shown of 57 gives "The first 20 of 57 alarmed windows", 1
  // of 1 "The alarmed window", 3 of 3 "Each alarmed window".
  out << "<h2>Why the alarms fired</h2>\n<p class=\"note\">"
      << (shown < alarms ? "The first " + std::to_string(shown) + " of " + std::to_string(alarms) + " alarmed windows"
                         : std::string(shown == 1 ? "The alarmed window" : "Each alarmed window"))
      << ": the score's terms (standardized against the nominal windows; the one that set the score in bold), the "
         "(state, symbol) counts that add most to the dynamics term and the states whose visits moved most, each "
         "observed in the window against what the model expects there.</p>\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& e = data.explained[i];
    out << "<section class=\"why\">\n<h3>Window ending at " << position(e.end) << " " << escape(data.unit)
        << ": score " << number(e.score);
    if (!e.fired.empty()) out << ", set by " << escape(e.fired);
    out << "</h3>\n";
    // Terms, cells and states are each optional; an empty list leaves out its whole table, heading
    // row included.
    if (!e.terms.empty()) {
      out << "<table>\n<tr><th>term</th><th>z</th></tr>\n";
      for (const auto& [name, z] : e.terms) {
        // Names are compared before escaping, so `fired` must be spelled exactly as in `terms` for
        // its row to turn bold.
        const bool fired = name == e.fired;
        out << "<tr><td>" << (fired ? "<b>" : "") << escape(name) << (fired ? "</b>" : "")
            << "</td><td class=\"num\">" << number(z) << "</td></tr>\n";
      }
      out << "</table>\n";
    }
    if (!e.cells.empty()) {
      out << "<table>\n<tr><th>state</th><th>symbol</th><th>observed</th><th>expected</th><th>share of the "
             "likelihood ratio</th></tr>\n";
      for (const auto& c : e.cells) {
        out << "<tr><td class=\"num\">" << c.state << "</td><td class=\"num\">" << c.symbol
            << "</td><td class=\"num\">" << c.observed << "</td><td class=\"num\">" << number(c.expected)
            << "</td><td class=\"num\">" << number(c.contribution) << "</td></tr>\n";
      }
      out << "</table>\n";
    }
    if (!e.states.empty()) {
      out << "<table>\n<tr><th>state</th><th>visits observed</th><th>expected</th></tr>\n";
      for (const auto& v : e.states) {
        out << "<tr><td class=\"num\">" << v.state << "</td><td class=\"num\">" << v.observed
            << "</td><td class=\"num\">" << number(v.expected) << "</td></tr>\n";
      }
      out << "</table>\n";
    }
    out << "</section>\n";
  }
}

}  // namespace

// Each window is folded into the open stretch; a full stretch becomes a point, and a full list of
// points is halved by merging neighbours. The merge runs just after a stretch closes, so no open
// stretch is caught between two lengths.
void window_series::add(const scored_window& w, const std::string& channels) {
  ++windows_;
  if (w.alarm) {
    // The test sees the count before the increment, so alarms_ goes on counting after the table's
    // rows are used up.
    if (alarms_++ < max_table_rows) first_alarms_.push_back({w.end, w.score, channels});
  }
  // With in_open_ at 0, open_ still holds the previous stretch's values, so the first window
  // replaces them whatever its score.
  if (in_open_ == 0 || w.score > open_.score || !std::isfinite(open_.score)) {
    // An alarm seen earlier in this stretch must survive a change of score, but one left over from
    // the previous stretch must not.
    const bool alarm = in_open_ > 0 && open_.alarm;
    open_.end = w.end;
    open_.score = w.score;
    open_.alarm = alarm;
  }
  open_.alarm = open_.alarm || w.alarm;
  if (++in_open_ < stretch_) return;
  points_.push_back(open_);
  in_open_ = 0;
  if (points_.size() < 2 * max_windows_drawn) return;
  // Full: every two points become one, each now a stretch twice as long.
  for (std::size_t i = 0; i < points_.size() / 2; ++i) {
    // Merging in place works because point i is written after points 2i and 2i + 1 are read, and
    // later pairs lie further on. The list is full at an even size, so no point is left without a
    // partner.
    scored_window a = points_[2 * i];
    const scored_window& b = points_[2 * i + 1];
    if (b.score > a.score || !std::isfinite(a.score)) {
      a.end = b.end;
      a.score = b.score;
    }
    a.alarm = a.alarm || b.alarm;
    points_[i] = a;
  }
  points_.resize(points_.size() / 2);
  // Starting from 1, the stretch becomes 2 at window 4000 and 4 at window 8000, each time with
  // 2000 points left.
  stretch_ *= 2;
}

std::vector<scored_window> window_series::points() const {
  std::vector<scored_window> out = points_;
  // The open stretch may cover fewer windows than the others; including it keeps the latest
  // windows in the picture.
  if (in_open_) out.push_back(open_);
  return out;
}

void write_watch_report(std::ostream& out, const watch_report& data) {
  const std::uint64_t alarms = data.windows.alarms();
  // Null stands for a watch without listed alarms and drops both the "first at" phrase and the
  // alarm table. The pointer refers into `data`, which must stay unchanged while the page is
  // written.
  const alarm_row* first = data.windows.first_alarms().empty() ? nullptr : &data.windows.first_alarms().front();
  // The policy blocks every load and script and admits inline styles, which the page's own style
  // block needs.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\"/>\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
      << "<title>symdyn-monitor report: " << escape(data.monitor) << "</title>\n<style>" << page_style()
      << "</style>\n</head>\n<body>\n<h1>symdyn-monitor report</h1>\n";
  out << "<p class=\"note\">" << data.windows.windows() << " windows from " << escape(data.input) << ", " << alarms
      << (alarms == 1 ? " alarm" : " alarms");
  if (first) out << "; the first at " << position(first->end) << " " << escape(data.unit);
  out << ".</p>\n<table>\n<tr><th>monitor</th><td class=\"name\">" << escape(data.monitor) << "</td></tr>\n";
  for (const auto& [name, value] : data.facts) {
    out << "<tr><th>" << escape(name) << "</th><td>" << escape(value) << "</td></tr>\n";
  }
  out << "</table>\n<h2>Window scores</h2>\n";
  // With panels, the combined series gets no picture and data.threshold goes unused; each channel
  // is drawn against its own threshold, and the combined series supplies the counts and the alarm
  // table.
  if (data.panels.empty()) {
    out << "<figure>"
        << score_picture(data.windows.points(), data.threshold, data.unit, "Window scores over time with the threshold")
        << "<figcaption>The score of each window (blue) against the end of the window; the dashed red line is the "
           "threshold and red dots mark alarms (a score above it)."
        << escape(stretch_note(data.windows)) << "</figcaption></figure>\n";
  }
  for (const auto& panel : data.panels) {
    out << "<h3>" << escape(panel.name) << "</h3>\n<figure>"
        << score_picture(panel.windows.points(), panel.threshold, data.unit, "Scores of channel " + panel.name)
        << "<figcaption>Channel " << escape(panel.name)
        << ": the score of each window (blue), its threshold (dashed red) and its windows above it (red dots)."
        << escape(stretch_note(panel.windows)) << "</figcaption></figure>\n";
  }
  if (first) {
    // One panel is enough to switch the table from scores to channel names, so those rows need the
    // names passed to window_series::add.
    const bool several = !data.panels.empty();
    out << "<h2>Alarms</h2>\n<table>\n<tr><th>end</th><th>" << (several ? "channels above" : "score") << "</th></tr>\n";
    for (const auto& w : data.windows.first_alarms()) {
      out << "<tr><td class=\"num\">" << position(w.end) << "</td><td" << (several ? "" : " class=\"num\"") << ">"
          << (several ? escape(w.channels) : number(w.score)) << "</td></tr>\n";
    }
    out << "</table>\n";
    // The test also guards the unsigned subtraction, which would wrap around with fewer alarms
    // than rows.
    if (alarms > max_table_rows) out << "<p class=\"note\">" << alarms - max_table_rows << " more not listed.</p>\n";
  }
  // The total comes from the series, not from the explanations, so the panel can tell how many
  // alarmed windows it leaves out.
  explanation_panel(out, data, alarms);
  out << "</body>\n</html>\n";
}

}  // namespace symdyn::report
