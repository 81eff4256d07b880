// Drawing of the series, heat-map and embedding pictures with the SVG writer.
#include "report/pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "report/svg.hpp"
#include "symbolic/string_set.hpp"

namespace symdyn::report {

namespace {

// Indexed by label rank through label_colour, which wraps around. The embedding picture draws its
// colour key when the labels fit in this palette, so changing its size also moves that limit.
constexpr std::array<const char*, 10> kPalette{"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                                               "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};

// Colour ramp from dark violet (small) over blue and green to yellow (large).
constexpr std::array<std::array<double, 3>, 5> kRamp{
    {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}}};
// Number of colour steps in the heat map and its scale bar. The heat map uses the index kLevels
// itself, one past the last step, for cells without a value.
constexpr std::size_t kLevels = 32;

// Maps t in [0, 1] to "#rrggbb" by linear interpolation between neighbouring ramp stops; values
// outside are clamped. For t = 0.125 the scaled value is 0.5, so k = 0 and f = 0.5, which gives
// (64, 42, 112), or "#402a70".
std::string hex_colour(double t) {
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(kRamp.size() - 1);
  // For t = 1 the scaled value is 4, the last stop. Capping k at 3 keeps kRamp[k + 1] in bounds,
  // and f = 1 then yields exactly that last stop.
  const auto k = std::min(static_cast<std::size_t>(t), kRamp.size() - 2);
  const double f = t - static_cast<double>(k);
  // Seven characters and the terminating null, an exact fit as long as each channel stays within 0
  // to 255.
  char buffer[8];
  int rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(kRamp[k][c] + f * (kRamp[k + 1][c] - kRamp[k][c])));
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return buffer;
}

std::string level_colour(std::size_t level) {
  // Dividing by kLevels - 1 puts both ends of the ramp to use: level 0 gives t = 0 and level 31
  // gives t = 1.
  return hex_colour(static_cast<double>(level) / static_cast<double>(kLevels - 1));
}

// The sample's distinct labels, ascending, each with its colour rank.
std::map<std::int32_t, std::size_t> label_ranks(const std::vector<std::int32_t>& labels) {
  std::set<std::int32_t> distinct(labels.begin(), labels.end());
  std::map<std::int32_t, std::size_t> ranks;
  // The size is read before the insertion, so ranks run 0, 1, 2 in ascending label order: labels
  // 9, 3, 7, 3 give 3 rank 0, 7 rank 1 and 9 rank 2.
  for (const std::int32_t label : distinct) ranks.emplace(label, ranks.size());
  return ranks;
}

// The matrix with rows and columns in `order` (order[k] is the sample row at
// place k), flat and row-major, NaN where a cell is missing; read in one pass
// over the map instead of one lookup per cell.
std::vector<double> ordered_cells(const distance_matrix& matrix, const std::vector<std::size_t>& order) {
  const std::size_t n = order.size();
  std::vector<std::size_t> place(n);
  // Inverts the permutation: order {2, 0, 1} gives place {1, 2, 0}, so sample row 2 lands at place
  // 0. This needs order to hold each of 0 to n - 1 once.
  for (std::size_t k = 0; k < n; ++k) place[order[k]] = k;
  std::vector<double> flat(n * n, std::numeric_limits<double>::quiet_NaN());
  for (const auto& [i, row] : matrix) {
    // place has n entries, so matrix keys beyond the sample are skipped, here for rows and below
    // for columns.
    if (i >= n) continue;
    for (const auto& [j, v] : row) {
      if (j < n) flat[place[i] * n + place[j]] = v;
    }
  }
  return flat;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The points of one series to draw: every value, or for a long series the
// smallest and largest value of each of `max_series_stretches` stretches in
// the order they occur. Non-finite values are left out and end a run of
// connected points.
std::vector<std::vector<std::pair<std::size_t, double>>> series_runs(const std::vector<double>& s) {
  // Starts with one empty run so that runs.back() is valid from the first call of put. While
  // points are added, only the last run can be empty, and the end of the function removes it.
  std::vector<std::vector<std::pair<std::size_t, double>>> runs(1);
  auto put = [&](std::size_t at, double v) {
    if (!std::isfinite(v)) {
      // A new run is opened only if the current one has points, so several non-finite values in a
      // row make a single break.
      if (!runs.back().empty()) runs.emplace_back();
      return;
    }
    runs.back().emplace_back(at, v);
  };
  const std::size_t n = s.size();
  // Up to two values per stretch, thinning would save nothing, so every value is drawn. Above this
  // limit each stretch holds at least two values and none is empty.
  if (n <= 2 * max_series_stretches) {
    for (std::size_t i = 0; i < n; ++i) put(i, s[i]);
  } else {
    for (std::size_t b = 0; b < max_series_stretches; ++b) {
      // Multiplying before dividing spreads the remainder over the stretches, and the end of one
      // is the start of the next, so no value is missed or read twice.
      const std::size_t first = b * n / max_series_stretches;
      const std::size_t last = (b + 1) * n / max_series_stretches;
      std::size_t lo = first, hi = first;
      bool gap = false;
      for (std::size_t i = first; i < last; ++i) {
        if (!std::isfinite(s[i])) {
          gap = true;
          continue;
        }
        // lo and hi start at the stretch's first value, which may be NaN or infinite; the
        // finiteness test makes the first finite value replace it, where a plain comparison with
        // NaN would fail for good.
        if (!std::isfinite(s[lo]) || s[i] < s[lo]) lo = i;
        if (!std::isfinite(s[hi]) || s[i] > s[hi]) hi = i;
      }
      // A gap anywhere in the stretch breaks the line before its points, since the exact place of
      // the gap is lost in the thinning. The index is ignored, because put returns early on a
      // non-finite value.
      if (gap) put(first, std::numeric_limits<double>::quiet_NaN());
      // The extremes go in by position, so the line keeps moving forward in x. In a constant
      // stretch lo equals hi and one point is drawn; in a stretch without finite values put
      // receives a non-finite value and adds nothing.
      put(std::min(lo, hi), s[std::min(lo, hi)]);
      if (lo != hi) put(std::max(lo, hi), s[std::max(lo, hi)]);
    }
  }
  // An empty series, or one that ends in a non-finite value, leaves an empty run here. The result
  // may therefore hold no run at all, but no empty ones.
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

}  // namespace

// Returns sample rows sorted by label, with rows of one label in their sample order: labels {2, 1,
// 2, 1} give {1, 3, 0, 2}. The heat map and the embedding both take their places from this order.
std::vector<std::size_t> label_order(const std::vector<std::int32_t>& labels) {
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labels[a] < labels[b]; });
  return order;
}

// Picks at most count indices below n, ascending, distinct and evenly spaced from 0: n = 10 and
// count = 4 give 0, 2, 5, 7. If n is not above count, every index is returned.
std::vector<std::size_t> spread(std::size_t n, std::size_t count) {
  std::vector<std::size_t> picked;
  if (n <= count) {
    picked.resize(n);
    std::iota(picked.begin(), picked.end(), 0);
    return picked;
  }
  for (std::size_t k = 0; k < count; ++k) picked.push_back(k * n / count);
  return picked;
}

// The remainder makes colours repeat from the eleventh label on: rank 12 has the colour of rank 2.
std::string label_colour(std::size_t rank) { return kPalette[rank % kPalette.size()]; }

// Draws one panel per label, in three steps: choose the rows, fit a scale to each panel, then draw
// the series with the cuts over them. The rows of the sample index labels and positions alike, and
// a position is an index into prepared.
picture series_picture(const series_list& prepared, const sample_rows& sample, const std::vector<double>& cuts) {
  // Sample rows grouped by label; the panels show labels spread over them.
  std::map<std::int32_t, std::vector<std::size_t>> by_label;
  // Rows without both a label and a position, or whose position lies outside prepared, are left
  // out here, so the lookups in prepared further down need no check.
  for (std::size_t r = 0; r < sample.labels.size() && r < sample.positions.size(); ++r) {
    if (sample.positions[r] < prepared.size()) by_label[sample.labels[r]].push_back(r);
  }
  // Ranks come from all labels of the sample, even those left without a panel, so a label keeps
  // the same colour here and in the embedding picture.
  const auto ranks = label_ranks(sample.labels);
  std::vector<std::pair<std::int32_t, std::vector<std::size_t>>> groups(by_label.begin(), by_label.end());
  std::vector<std::pair<std::int32_t, std::vector<std::size_t>>> panels;
  for (const std::size_t g : spread(groups.size(), max_labels_drawn)) {
    auto rows = groups[g].second;
    if (rows.size() > series_per_label) rows.resize(series_per_label);
    panels.emplace_back(groups[g].first, std::move(rows));
  }

  // Each panel has a value scale of its own, fitted to its series: labels
  // whose values swing over very different ranges (a differenced series
  // against a smooth one) would otherwise flatten all but the widest into
  // lines. The cut lines are drawn in each panel's scale, and the scale's ends
  // are written beside the panel.
  struct scale {
    // The reversed infinite limits let the first finite value set both ends, and they stay
    // reversed if there is none, which is tested after the loop.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
  };
  std::vector<scale> scales(panels.size());
  // Starting at 1 keeps longest - 1 from wrapping around when there are no panels or just empty
  // series.
  std::size_t longest = 1;
  bool long_series = false;
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    scale& sc = scales[panel];
    for (const std::size_t r : panels[panel].second) {
      const auto& s = prepared[sample.positions[r]];
      longest = std::max(longest, s.size());
      long_series = long_series || s.size() > 2 * max_series_stretches;
      for (const double v : s) {
        if (std::isfinite(v)) sc.lo = std::min(sc.lo, v), sc.hi = std::max(sc.hi, v);
      }
    }
    // Without a finite value the scale becomes -1 to 1. A constant panel is widened by 1 on each
    // side, since y_of divides by hi - lo. With the 5% padding added, a panel of constant value 5
    // runs from 3.9 to 6.1.
    if (!(sc.lo <= sc.hi)) sc.lo = -1, sc.hi = 1;
    if (sc.hi - sc.lo <= 0) sc.lo -= 1, sc.hi += 1;
    const double pad = 0.05 * (sc.hi - sc.lo);
    sc.lo -= pad, sc.hi += pad;
  }

  const double left = 96, plot_w = 300, right = 60, panel_h = 60, gap = 10, top = 8;
  const double width = left + plot_w + right;
  // Counts at least one panel, so the message for an empty sample has room; the last 18 units hold
  // the axis text.
  const double height = top + static_cast<double>(std::max<std::size_t>(panels.size(), 1)) * (panel_h + gap) + 18;
  svg_writer svg(width, height, "Sampled series with the cut lines");
  // The horizontal axis is shared by all panels and fitted to the longest series, so shorter ones
  // end before the right edge. The lower limit of 1 avoids a division by zero when the longest
  // series has a single value.
  const auto x_of = [&](std::size_t i) {
    return left + plot_w * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(longest - 1, 1));
  };
  const bool label_cuts = cuts.size() <= 12;
  double y0 = top;
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    const auto& [label, rows] = panels[panel];
    const double lo = scales[panel].lo, hi = scales[panel].hi;
    // SVG y grows downwards, so hi maps to the panel's top y0 and lo to its bottom. In a scale
    // from 3.9 to 6.1 the value 5 lies at y0 + 30, the middle.
    const auto y_of = [&](double v) { return y0 + panel_h * (hi - v) / (hi - lo); };
    svg.open("g", {{"class", "panel"},
                   {"data-label", std::to_string(label)},
                   {"data-low", number(lo)},
                   {"data-high", number(hi)}});
    svg.rect(left, y0, plot_w, panel_h, {{"fill", "#fafafa"}, {"stroke", "#cccccc"}});
    svg.text(left - 30, y0 + panel_h / 2 + 4, "label " + std::to_string(label), {{"text-anchor", "end"}});
    // The panel's scale: its top and bottom values.
    svg.text(left - 4, y0 + 9, number(hi), {{"class", "scale"}, {"font-size", "9"}, {"text-anchor", "end"}});
    svg.text(left - 4, y0 + panel_h - 2, number(lo), {{"class", "scale"}, {"font-size", "9"}, {"text-anchor", "end"}});
    const std::string colour = label_colour(ranks.at(label));
    for (const std::size_t r : rows) {
      const std::uint32_t position = sample.positions[r];
      // A group per series lets the title, which browsers show as a tooltip, cover all its runs.
      svg.open("g", {{"stroke", colour}, {"class", "series"}});
      svg.element("title", {}, "series " + std::to_string(position) + ", label " + std::to_string(label));
      for (const auto& run : series_runs(prepared[position])) {
        std::string points;
        for (const auto& [i, v] : run) points += coord(x_of(i)) + "," + coord(y_of(v)) + " ";
        if (!points.empty()) points.pop_back();
        // A polyline with one point draws nothing, so a lone value between gaps gets a small dot
        // instead.
        if (run.size() == 1) {
          svg.leaf(
              "circle",
              {{"cx", coord(x_of(run[0].first))}, {"cy", coord(y_of(run[0].second))}, {"r", "1.5"}, {"fill", colour}});
        } else {
          svg.leaf("polyline",
                   {{"points", points}, {"fill", "none"}, {"stroke-width", "1.2"}, {"stroke-opacity", "0.85"}});
        }
      }
      svg.close();
    }
    // Cuts within the panel's scale, from the top down, their values beside
    // the panel pushed apart where cuts lie closer than a line of text; cuts
    // beyond the scale are counted at its edge.
    double next_label = y0 - std::numeric_limits<double>::infinity();
    std::size_t above = 0, below = 0;
    // Walks the cuts from last to first, which is top down when they are ascending; the spacing of
    // the labels relies on that order. The decrement inside the test stops the unsigned index
    // cleanly at 0 and copes with an empty list.
    for (std::size_t k = cuts.size(); k-- > 0;) {
      if (!std::isfinite(cuts[k])) continue;
      if (cuts[k] > hi) {
        ++above;
        continue;
      }
      if (cuts[k] < lo) {
        ++below;
        continue;
      }
      const double y = y_of(cuts[k]);
      svg.line(left, y, left + plot_w, y,
               {{"class", "cut"}, {"data-value", number(cuts[k])}, {"stroke", "#222222"}, {"stroke-dasharray", "4 3"}});
      if (label_cuts) {
        // Each label is kept at least 11 units below the one before: cuts at y = 20 and y = 25 get
        // labels at 24 and 35 rather than 24 and 29. The lines themselves stay at their true
        // height.
        const double at = std::max(y + 4, next_label);
        svg.text(left + plot_w + 4, at, number(cuts[k]), {{"font-size", "10"}});
        next_label = at + 11;
      }
    }
    if (above > 0) {
      svg.text(left + plot_w - 4, y0 + 10, plural(above, "cut", "cuts") + " above",
               {{"font-size", "9"}, {"text-anchor", "end"}, {"fill", "#555555"}});
    }
    if (below > 0) {
      svg.text(left + plot_w - 4, y0 + panel_h - 3, plural(below, "cut", "cuts") + " below",
               {{"font-size", "9"}, {"text-anchor", "end"}, {"fill", "#555555"}});
    }
    svg.close();
    y0 += panel_h + gap;
  }
  if (panels.empty()) svg.text(left, top + 20, "no series in the sample");
  svg.text(left, height - 4, "0", {{"font-size", "10"}});
  svg.text(left + plot_w, height - 4, std::to_string(longest - 1), {{"font-size", "10"}, {"text-anchor", "end"}});
  svg.text(left + plot_w / 2, height - 4, "position in the series", {{"font-size", "10"}, {"text-anchor", "middle"}});

  // The SVG text is complete at this point; the legend is then filled in through the reference, so
  // it can use the panel and group counts.
  picture result{svg.finish(), {}};
  std::string& legend = result.legend;
  legend = "Each row shows up to " + std::to_string(series_per_label) + " series of one label, as this candidate " +
           "saw them (after its preparation), taken from its scoring sample; ";
  legend += panels.size() < groups.size() ? std::to_string(panels.size()) + " of the sample's " +
                                                std::to_string(groups.size()) + " labels are shown, spread over them. "
                                          : "every label of the sample is shown. ";
  legend += "Each row has a vertical scale of its own, fitted to its series (its top and bottom values at the "
            "left), so the rows are not compared by height. ";
  legend += "Dashed lines are the " + plural(cuts.size(), "cut point", "cut points") +
            " in each row's scale (cuts beyond a row's values are counted at its edge): a value below the lowest "
            "cut becomes symbol 0, a value at or above the k-th cut symbol k. ";
  legend += "Good cuts cross the series where their shapes differ.";
  if (long_series) {
    legend += " Series longer than " + std::to_string(2 * max_series_stretches) + " values are drawn by the " +
              "smallest and largest value of each of " + std::to_string(max_series_stretches) + " stretches.";
  }
  return result;
}

// Reorders the matrix by label, averages it into at most max_heat_cells blocks per side, and
// colours each block by its place between the smallest and largest block mean. The scale is thus
// that of the means, not of single distances.
picture heat_map_picture(const distance_matrix& matrix, const sample_rows& sample) {
  const std::size_t n = sample.labels.size();
  const auto order = label_order(sample.labels);
  const auto cells = ordered_cells(matrix, order);
  const std::size_t m = std::min(n, max_heat_cells);
  // Block b holds the ordered rows [b * n / m, (b + 1) * n / m).
  const auto block_start = [&](std::size_t b) { return m == 0 ? 0 : b * n / m; };
  std::vector<double> value(m * m, std::numeric_limits<double>::quiet_NaN());
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t i = block_start(a); i < block_start(a + 1); ++i) {
        for (std::size_t j = block_start(b); j < block_start(b + 1); ++j) {
          const double v = cells[i * n + j];
          // Missing cells are NaN and take no part in the mean, so a block with some gaps is
          // averaged over what it has. A block with nothing finite stays NaN and is drawn grey.
          if (std::isfinite(v)) sum += v, ++count;
        }
      }
      if (count == 0) continue;
      value[a * m + b] = sum / static_cast<double>(count);
      lo = std::min(lo, value[a * m + b]);
      hi = std::max(hi, value[a * m + b]);
    }
  }

  // Whole-pixel cells keep the edges sharp, so the drawn side can fall short of 300: 70 cells get
  // 4 pixels each, 280 in all. Above 300 cells the side grows by one pixel per cell.
  const double cell_px = m == 0 ? 1 : std::max(1.0, std::floor(300.0 / static_cast<double>(m)));
  const double size = cell_px * static_cast<double>(m);
  const double left = 56, top = 24, bar_w = 14;
  const double width = left + size + 24 + bar_w + 70;
  const double height = top + std::max(size, 120.0) + 12;
  svg_writer svg(width, height, "Distance matrix grouped by label");

  // One path per colour level keeps the picture small.
  std::vector<std::string> paths(kLevels + 1);
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) {
      const double v = value[a * m + b];
      std::size_t level = kLevels;  // grey: no value
      if (std::isfinite(v)) {
        // When all blocks have the same mean the range is zero; t is then 0 and every block gets
        // the darkest level instead of a NaN.
        const double t = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        // The largest mean has t = 1, which would give level 32, the grey one; the cap puts it in
        // level 31.
        level = std::min(kLevels - 1, static_cast<std::size_t>(t * static_cast<double>(kLevels)));
      }
      // Appends a closed square to the path of its level: move to the cell's corner, then right,
      // down, left and back.
      paths[level] += "M" + coord(left + static_cast<double>(b) * cell_px) + " " +
                      coord(top + static_cast<double>(a) * cell_px) + "h" + coord(cell_px) + "v" + coord(cell_px) +
                      "h-" + coord(cell_px) + "z";
    }
  }
  svg.open("g", {{"shape-rendering", "crispEdges"}});
  for (std::size_t level = 0; level <= kLevels; ++level) {
    if (paths[level].empty()) continue;
    svg.leaf("path", {{"d", paths[level]}, {"fill", level == kLevels ? "#999999" : level_colour(level)}});
  }
  svg.close();

  // Label groups: lines between them and, when few, their names.
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [first, last) in label order
  for (std::size_t i = 0; i < n; ++i) {
    // Equal labels are adjacent in label order, so a change from the previous row starts a new
    // group, and the next line moves its end along. Ordered labels 1, 1, 2 give [0, 2) and [2, 3).
    if (i == 0 || sample.labels[order[i]] != sample.labels[order[i - 1]]) groups.emplace_back(i, i);
    groups.back().second = i + 1;
  }
  // Turns a place in label order into pixels, measured in sample rows rather than blocks, so a
  // border can fall inside an averaged cell. It is called for existing groups, which implies n >
  // 0.
  const auto at = [&](std::size_t i) { return static_cast<double>(i) * size / static_cast<double>(n); };
  // Separating lines need more than one label and at least one label with several series.
  const bool grouped = groups.size() > 1 && groups.size() < n;
  if (grouped && groups.size() <= 60) {
    for (std::size_t g = 1; g < groups.size(); ++g) {
      const double p = at(groups[g].first);
      svg.line(left + p, top, left + p, top + size, {{"stroke", "#ffffff"}, {"stroke-width", "1.5"}});
      svg.line(left, top + p, left + size, top + p, {{"stroke", "#ffffff"}, {"stroke-width", "1.5"}});
    }
  }
  if (groups.size() <= 12) {
    svg.text(4, 12, "label", {{"font-size", "10"}});
    for (const auto& [first, last] : groups) {
      const std::string name = std::to_string(sample.labels[order[first]]);
      const double mid = (at(first) + at(last)) / 2;
      svg.text(left - 4, top + mid + 4, name, {{"text-anchor", "end"}, {"font-size", "10"}});
      svg.text(left + mid, top - 6, name, {{"text-anchor", "middle"}, {"font-size", "10"}});
    }
  }

  // Colour scale.
  const double bar_x = left + size + 24;
  // The bar is at least 120 high even for a tiny matrix, in step with the picture's height above.
  const double bar_h = std::max(size, 120.0);
  for (std::size_t level = 0; level < kLevels; ++level) {
    // Level 0 is placed at the bottom and the highest at the top. The extra 0.5 in each height
    // makes neighbouring steps overlap, which hides hairline seams.
    const double y = top + bar_h - bar_h * static_cast<double>(level + 1) / kLevels;
    svg.rect(bar_x, y, bar_w, bar_h / kLevels + 0.5, {{"fill", level_colour(level)}});
  }
  // lo is still infinite when no block had a value, and the bar then carries no numbers.
  if (m > 0 && std::isfinite(lo)) {
    svg.text(bar_x + bar_w + 4, top + 10, number(hi), {{"font-size", "10"}});
    svg.text(bar_x + bar_w + 4, top + bar_h, number(lo), {{"font-size", "10"}});
  }

  picture result{svg.finish(), {}};
  std::string& legend = result.legend;
  legend =
      "Cell in row i, column j: the distance of series j from the inverse stream of series i, dark for close, "
      "yellow for far (scale at the right). ";
  if (grouped) {
    legend +=
        "Rows and columns are grouped by label (white lines between groups); a good partition gives dark "
        "squares on the diagonal and light cells off it. ";
  } else if (n > 1) {
    legend +=
        "Every sampled series has its own label here, so only the diagonal (each series against itself) "
        "is same-label; a good partition keeps it dark against the rest. ";
  }
  legend += plural(n, "series", "series") + " in the sample.";
  if (m < n) {
    // The block side is n / m rounded up: 10 series in 4 cells give 3, although some blocks have a
    // side of 2.
    legend += " Drawn as " + std::to_string(m) + " x " + std::to_string(m) + " cells, each the mean over a block of " +
              "about " + std::to_string((n + m - 1) / m) + " x " + std::to_string((n + m - 1) / m) + " series pairs.";
  }
  return result;
}

// Picks up to max_embedded series, builds their distance matrix, lets Sippl_embed place them, and
// fits the first two coordinates into a square plot.
picture embedding_picture(const distance_matrix& matrix, const sample_rows& sample) {
  const std::size_t n = sample.labels.size();
  const auto order = label_order(sample.labels);
  const auto cells = ordered_cells(matrix, order);
  // Spreading over places in label order, rather than over raw sample rows, represents the labels
  // roughly by their size. places index the ordered cells, while rows hold the matching sample
  // rows for labels and positions.
  const auto places = spread(n, max_embedded);  // places in label order
  std::vector<std::size_t> rows;                // the sample rows placed
  for (const std::size_t k : places) rows.push_back(order[k]);

  // The chosen series are renumbered from 0 without gaps, so index a means the same series in sub,
  // in the embedding's coordinates and in rows.
  distance_matrix sub;
  for (std::size_t a = 0; a < places.size(); ++a) {
    auto& row = sub[static_cast<unsigned>(a)];
    for (std::size_t b = 0; b < places.size(); ++b) {
      const double v = cells[places[a] * n + places[b]];
      // Every pair gets an entry, with 0 standing in for a missing or non-finite distance. Columns
      // come in ascending order, so the hint at the end makes each insertion cheap.
      row.emplace_hint(row.end(), static_cast<unsigned>(b), std::isfinite(v) ? v : 0.0);
    }
  }
  Sippl_embed embedding(&sub);
  // An axis beyond the dimensions found, a series without an entry or a non-finite value reads as
  // 0, so a one-dimensional embedding draws all dots on a horizontal line.
  const auto coordinate = [&](unsigned d, std::size_t a) {
    if (d >= embedding.dims) return 0.0;
    const auto& axis = embedding.coordinates.at(d);
    const auto it = axis.find(static_cast<unsigned>(a));
    return it == axis.end() || !std::isfinite(it->second) ? 0.0 : it->second;
  };
  double x_lo = 0, x_hi = 0, y_lo = 0, y_hi = 0;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    const double x = coordinate(0, a), y = coordinate(1, a);
    // The first dot sets the range, which therefore need not include the origin.
    if (a == 0) x_lo = x_hi = x, y_lo = y_hi = y;
    x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x), y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
  }
  // One scale for both axes keeps the distances true.
  const double span = std::max({x_hi - x_lo, y_hi - y_lo, 1e-12});
  const double plot = 280, margin = 14;
  const auto ranks = label_ranks(sample.labels);
  const bool keyed = ranks.size() <= kPalette.size();
  const double key_w = keyed ? 90 : 0;
  const double width = plot + 2 * margin + key_w, height = plot + 2 * margin;
  svg_writer svg(width, height, "Embedding of the sampled series");
  svg.rect(margin, margin, plot, plot, {{"fill", "#fafafa"}, {"stroke", "#cccccc"}});
  const double x_mid = (x_lo + x_hi) / 2, y_mid = (y_lo + y_hi) / 2;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    // The wider axis spans plot - 16 = 264 units around the centre, so its outermost dots end 8
    // units inside the frame, more than their radius of 4.5. The y line subtracts instead of
    // adding, because SVG y grows downwards.
    const double x = margin + plot / 2 + (coordinate(0, a) - x_mid) / span * (plot - 16);
    const double y = margin + plot / 2 - (coordinate(1, a) - y_mid) / span * (plot - 16);
    const std::int32_t label = sample.labels[rows[a]];
    svg.open("circle", {{"cx", coord(x)},
                        {"cy", coord(y)},
                        {"r", "4.5"},
                        {"fill", label_colour(ranks.at(label))},
                        {"stroke", "#ffffff"},
                        {"stroke-width", "0.8"}});
    // The sample may have fewer positions than labels; such a dot is still drawn, with "?" for its
    // position.
    const std::string position =
        rows[a] < sample.positions.size() ? std::to_string(sample.positions[rows[a]]) : std::string("?");
    svg.element("title", {}, "series " + position + ", label " + std::to_string(label));
    svg.close();
  }
  if (keyed) {
    double y = margin + 10;
    for (const auto& [label, rank] : ranks) {
      svg.leaf(
          "circle",
          {{"cx", coord(plot + 2 * margin + 8)}, {"cy", coord(y - 4)}, {"r", "4.5"}, {"fill", label_colour(rank)}});
      svg.text(plot + 2 * margin + 18, y, "label " + std::to_string(label), {{"font-size", "11"}});
      y += 16;
    }
  }

  picture result{svg.finish(), {}};
  std::string& legend = result.legend;
  legend =
      "Each dot is one sampled series, placed by a 2-D embedding (Sippl_embed) of the symmetrized distance "
      "matrix, so that distances between dots follow distances between series; one colour per label";
  legend += keyed ? ". " : " (" + std::to_string(ranks.size()) + " labels: colours repeat). ";
  // Measures how much of the embedding the two drawn axes carry. Pivot distances 3, 2 and 1 have
  // squares 9, 4 and 1, so shown is 13, total is 14 and the legend says 92.9%.
  double total = 0, shown = 0;
  for (std::size_t d = 0; d < embedding.pivot_distances.size(); ++d) {
    const double p2 = embedding.pivot_distances[d] * embedding.pivot_distances[d];
    total += p2;
    if (d < 2) shown += p2;
  }
  // With no dimensions there is no share to compute, and this branch keeps the division by total
  // out of that case.
  if (embedding.dims == 0) {
    legend += "The distances leave nothing to place: every dot sits at the origin. ";
  } else {
    legend += "The two axes shown are the first " + std::to_string(std::min<std::uint32_t>(2, embedding.dims)) +
              " of " + plural(embedding.dims, "dimension", "dimensions") + " found; they carry " +
              number(std::round(1000.0 * shown / total) / 10.0) + "% of the squared pivot distances. ";
  }
  legend +=
      "Dots of one colour close together and apart from the other colours: the partition keeps the labels "
      "apart.";
  if (rows.size() < n) {
    legend += " " + std::to_string(rows.size()) + " of the " + std::to_string(n) +
              " sampled series are placed, spread over the labels.";
  }
  return result;
}

}  // namespace symdyn::report
