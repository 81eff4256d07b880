// The report page: escaping, the SVG writer, the page of real runs of all three
// dataset kinds (parsed as XML), its bounds on a large run, its refusal, and
// the matrices the search keeps for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../quantize_tool/tool_call.hpp"
#include "prep/dataset.hpp"
#include "quantize_tool/report_page.hpp"
#include "quantizer/scoring.hpp"
#include "report/page.hpp"
#include "report/pictures.hpp"
#include "report/svg.hpp"
#include "search/search.hpp"

namespace fs = std::filesystem;
using namespace symdyn;
using ::testing::HasSubstr;

namespace {

// ---------------------------------------------------------------------------
// A strict XML reader, enough for the page: elements, double-quoted
// attributes, text, the five entities the page writes and numeric ones. Any
// stray '<' or '&', unclosed or crossed element fails it.

struct node {
  std::string tag;
  std::map<std::string, std::string> attrs;
  std::vector<node> children;
  std::string text;  // the element's own text, entities as written
};

class xml_reader {
 public:
  explicit xml_reader(std::string_view s) : s_(s) {}

  // The root element after an optional <!DOCTYPE ...>; throws std::runtime_error.
  node document() {
    space();
    if (s_.substr(i_, 9) == "<!DOCTYPE") {
      i_ = s_.find('>', i_);
      if (i_ == std::string_view::npos) fail("unterminated doctype");
      ++i_;
    }
    space();
    node root = element();
    space();
    if (i_ != s_.size()) fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at byte " + std::to_string(i_));
  }
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  std::string name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == ':')) {
      ++i_;
    }
    if (i_ == start) fail("expected a name");
    return std::string(s_.substr(start, i_ - start));
  }
  // Checks an entity at i_ (s_[i_] == '&') and steps over it.
  void entity() {
    const std::size_t end = s_.find(';', i_);
    if (end == std::string_view::npos || end - i_ > 10) fail("bare '&'");
    const std::string_view e = s_.substr(i_ + 1, end - i_ - 1);
    const bool numeric = e.size() > 1 && e[0] == '#' && std::all_of(e.begin() + 1, e.end(), [](char c) {
                           return std::isdigit(static_cast<unsigned char>(c));
                         });
    if (!(e == "amp" || e == "lt" || e == "gt" || e == "quot" || numeric))
      fail("unknown entity &" + std::string(e) + ";");
    i_ = end + 1;
  }
  node element() {
    if (i_ >= s_.size() || s_[i_] != '<') fail("expected '<'");
    ++i_;
    node n;
    n.tag = name();
    for (;;) {
      space();
      if (i_ >= s_.size()) fail("unterminated tag <" + n.tag);
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return n;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      const std::string key = name();
      if (s_.compare(i_, 2, "=\"") != 0) fail("attribute " + key + " without a double-quoted value");
      i_ += 2;
      const std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '"') {
        if (s_[i_] == '<') fail("'<' in attribute " + key);
        if (s_[i_] == '&') {
          entity();
        } else {
          ++i_;
        }
      }
      if (i_ >= s_.size()) fail("unterminated attribute " + key);
      if (!n.attrs.emplace(key, std::string(s_.substr(start, i_ - start))).second) fail("repeated attribute " + key);
      ++i_;
    }
    for (;;) {
      if (i_ >= s_.size()) fail("<" + n.tag + "> never closed");
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        const std::string closing = name();
        if (closing != n.tag) fail("</" + closing + "> closes <" + n.tag + ">");
        space();
        if (i_ >= s_.size() || s_[i_] != '>') fail("unterminated closing tag");
        ++i_;
        return n;
      }
      if (s_[i_] == '<') {
        n.children.push_back(element());
      } else if (s_[i_] == '&') {
        const std::size_t start = i_;
        entity();
        n.text += s_.substr(start, i_ - start);
      } else {
        n.text += s_[i_++];
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

void collect(const node& n, const std::string& tag, std::vector<const node*>& found) {
  if (n.tag == tag) found.push_back(&n);
  for (const node& c : n.children) collect(c, tag, found);
}

std::vector<const node*> all(const node& n, const std::string& tag) {
  std::vector<const node*> found;
  collect(n, tag, found);
  return found;
}

std::vector<const node*> with_class(const node& n, const std::string& tag, const std::string& cls) {
  std::vector<const node*> found;
  for (const node* e : all(n, tag)) {
    const auto it = e->attrs.find("class");
    if (it != e->attrs.end() && it->second == cls) found.push_back(e);
  }
  return found;
}

// ---------------------------------------------------------------------------

const fs::path kExamples = SYMDYN_EXAMPLES_DIR;
const fs::path kData = SYMDYN_TEST_DATA_DIR;

// A scratch copy of a dataset under a directory name of the test's choice.
class Scratch {
 public:
  Scratch(const fs::path& from, const std::string& name) {
    static int counter = 0;
    root_ =
        fs::temp_directory_path() / ("symdyn_report_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    dir_ = root_ / name;
    fs::copy(from, dir_, fs::copy_options::recursive);
  }
  ~Scratch() { fs::remove_all(root_); }
  std::string dir() const { return dir_.string(); }
  fs::path path(const std::string& file) const { return dir_ / file; }

 private:
  fs::path root_, dir_;
};

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The text of a table cell with the entities the page writes undone.
std::string plain(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::string(from).size(), to);
  }
  return text;
}

}  // namespace

// The reader the page tests rely on refuses what a browser would mend.
TEST(XmlReader, RefusesMalformedMarkup) {
  const char* bad[] = {"<a><b></a></b>", "<a>",     "<a>x & y</a>", "<a b=\"<\"/>", "<a b=c/>",
                       "<a>&bogus;</a>", "<a/><b/>"};
  for (const char* markup : bad) EXPECT_THROW(xml_reader(markup).document(), std::runtime_error) << markup;
  EXPECT_NO_THROW(xml_reader("<!DOCTYPE html>\n<a b=\"&amp;\">&#39;<c/></a>\n").document());
}

TEST(Escape, MakesOutsideTextSafe) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, expected;
  } cases[] = {
      {"a<b>c", "a&lt;b&gt;c"},
      {"x&y", "x&amp;y"},
      {"\"q\" 'r'", "&quot;q&quot; &#39;r&#39;"},
      {"tab\tline\n", "tab\tline\n"},
      {std::string("nul\0x", 5), "nul" + fffd + "x"},
      {"\x1b[31m", fffd + "[31m"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // é € and an emoji stay
      {"cut\xC3", "cut" + fffd},                                                             // truncated sequence
      {"\xC0\xAF", fffd + fffd},                                                             // overlong '/'
      {"\xED\xA0\x80", fffd + fffd + fffd},                                                  // a surrogate
      {"\xFF", fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(report::escape(c.in), c.expected) << c.in;
}

TEST(Coord, OneDecimalAndNoNegativeZero) {
  struct Case {
    double in;
    const char* expected;
  } cases[] = {{3.0, "3"}, {1.26, "1.3"}, {-2.56, "-2.6"}, {-0.04, "0"}, {NAN, "0"}, {INFINITY, "0"}, {120.04, "120"}};
  for (const auto& c : cases) EXPECT_EQ(report::coord(c.in), c.expected) << c.in;
  EXPECT_EQ(report::number(NAN), "undefined");
}

TEST(SvgWriter, ClosesEveryElementAndEscapesText) {
  report::svg_writer svg(100, 50, "a <title> & more");
  svg.open("g", {{"class", "x\"y"}});
  svg.open("g");
  svg.text(1, 2, "1 < 2 & 'three'");
  svg.line(0, 0, 10, 10, {{"stroke", "#000"}});
  const std::string markup = svg.finish();  // two groups and the svg left open
  const node root = xml_reader(markup).document();
  EXPECT_EQ(root.tag, "svg");
  EXPECT_EQ(root.attrs.at("viewBox"), "0 0 100 50");
  ASSERT_EQ(all(root, "text").size(), 1U);
  EXPECT_EQ(plain(all(root, "text")[0]->text), "1 < 2 & 'three'");
  EXPECT_EQ(plain(all(root, "title")[0]->text), "a <title> & more");
  EXPECT_EQ(plain(all(root, "g")[0]->attrs.at("class")), "x\"y");
}

TEST(Describe, PreparationInWords) {
  struct Case {
    symdyn::partition_recipe p;
    const char* expected;
  } cases[] = {
      {{}, "raw values"},
      {{std::nullopt, 1, false, {}}, "differenced once"},
      {{std::make_pair(-0.125, 0.375), 1, true, {}}, "band [-0.125, 0.375) removed, differenced once, normalized"},
  };
  for (const auto& c : cases) EXPECT_EQ(quantize_tool::describe(c.p), c.expected);
}

// A real run of each dataset kind, one combination and an eighth of the
// series sampled so it stays quick: the page is well-formed XML, lists the same
// candidates as the verbose run in ranked order (ratios ascending, the written
// ones first and marked), draws three pictures for each of the best three,
// and changes neither standard output nor the result files.
TEST(ReportPage, EveryDatasetKind) {
  struct Case {
    unsigned kind;
    const char* example;
    std::vector<std::string> extra;
  } cases[] = {
      {0, "unlabelled", {}}, {1, "listed", {}}, {2, "labelled", {"-M", "1"}},  // one written candidate, yet three drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    Scratch with(kExamples / c.example, "data");
    Scratch without(kExamples / c.example, "data");
    std::vector<std::string> args{
        "-t", std::to_string(c.kind), "-s", "7", "-r", "0", "-d", "0", "-n", "0", "-x", "0.125", "-v", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto plain_args = args;
    plain_args.insert(plain_args.end(), {"-D", without.dir()});
    args.insert(args.end(), {"-D", with.dir(), "--report"});

    const Outcome reported = run(args);
    const Outcome quiet = run(plain_args);
    ASSERT_EQ(reported.status, 0) << reported.err;
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(reported.out, quiet.out);
    EXPECT_EQ(reported.err, "");
    EXPECT_EQ(read(with.path("valid_parameter")), read(without.path("valid_parameter")));
    EXPECT_FALSE(fs::exists(without.path("report.html")));

    const std::string html = read(with.path("report.html"));
    node page;
    try {
      page = xml_reader(html).document();
    } catch (const std::exception& e) {
      FAIL() << "report.html is not well-formed: " << e.what();
    }
    EXPECT_EQ(page.tag, "html");
    EXPECT_TRUE(all(page, "script").empty());
    for (const node* img : all(page, "img")) ADD_FAILURE() << "outside image " << img->attrs.at("src");

    // Candidates of the verbose notices: "<id>\t<name>\tsae = ...".
    std::set<std::string> candidates;
    for (const std::string& line : lines(reported.out)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos || tab == 0 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      candidates.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    const auto written = lines(read(with.path("valid_parameter")));
    const auto tables = with_class(page, "table", "ranked");
    ASSERT_EQ(tables.size(), 1U);
    const auto rows = all(*tables[0], "tr");
    ASSERT_EQ(rows.size(), candidates.size() + 1);  // and the header
    std::set<std::string> listed;
    double previous = -INFINITY;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const auto cells = all(*rows[r], "td");
      ASSERT_EQ(cells.size(), 10U);
      const std::string name = plain(cells[2]->text);
      listed.insert(name);
      EXPECT_EQ(cells[0]->text, std::to_string(r));
      const double ratio = std::stod(cells[8]->text);
      EXPECT_LE(previous, ratio) << "row " << r;
      previous = ratio;
      const bool marked = rows[r]->attrs.count("class") != 0;
      EXPECT_EQ(marked, r <= written.size()) << "row " << r;
      if (r <= written.size()) {
        EXPECT_EQ(name, written[r - 1]);
      }
    }
    EXPECT_EQ(listed, candidates);

    const std::size_t drawn = std::min<std::size_t>(3, candidates.size());
    EXPECT_EQ(drawn, 3U);
    for (const char* picture : {"series", "heat-map", "embedding"}) {
      const auto figures = with_class(page, "figure", picture);
      ASSERT_EQ(figures.size(), drawn) << picture;
      for (const node* f : figures) {
        EXPECT_EQ(all(*f, "svg").size(), 1U);
        EXPECT_FALSE(all(*f, "figcaption").at(0)->text.empty());
      }
    }
    // The heat map of 3 sampled series: one cell each, in one path per colour.
    EXPECT_FALSE(all(*with_class(page, "figure", "heat-map")[0], "path").empty());
  }
}

// Directory names are the one outside text on the page: '<', '&' and quotes
// in them are escaped, so the page stays well-formed.
TEST(ReportPage, EscapesTheDirectoryName) {
  const std::string name = "we<ird & \"dir\" 'x'";
  Scratch data(kData / "search" / "plain", name);
  const Outcome o =
      run({"-t", "0", "-D", data.dir(), "-s", "1", "-r", "0", "-d", "0", "-n", "0", "-A", "2", "--report"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string html = read(data.path("report.html"));
  EXPECT_NO_THROW(xml_reader(html).document());
  EXPECT_THAT(html, HasSubstr("we&lt;ird &amp; &quot;dir&quot; &#39;x&#39;"));
  EXPECT_EQ(html.find(name), std::string::npos);
}

// A page that cannot take its place (a directory of that name) is refused
// before any work: no notice, no result file, the earlier results untouched.
TEST(ReportPage, UnwritablePageFailsTheRunBeforeAnyWork) {
  Scratch data(kExamples / "labelled", "data");
  fs::create_directory(data.path("report.html"));
  {
    std::ofstream earlier(data.path("valid_parameter"));
    earlier << "D0N0[0.500000]\n";
  }
  const Outcome o = run({"-t", "2", "-D", data.dir(), "--report"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "symdyn-quantize: " + data.dir() + "//report.html: cannot write the report: not a regular file\n");
  EXPECT_EQ(read(data.path("valid_parameter")), "D0N0[0.500000]\n");
  EXPECT_TRUE(fs::is_directory(data.path("report.html")));
}

// A large run's page stays small: a 301-series sample over 40 labels, series
// of 5000 values and 2000 candidates of 127 cuts give a page well under the
// few megabytes a browser opens at once, and it says what it sampled. The
// distances are those of points on a plane, so the embedding is quick.
TEST(ReportPage, LargeRunStaysSmallAndSaysWhatItSampled) {
  report::report_data data;
  data.dataset = "big/";
  data.kind = "2";
  const std::size_t n = 301, labels = 40, length = 5000;
  data.prepared.emplace_back();
  for (std::size_t s = 0; s < 60; ++s) {
    std::vector<double> series(length);
    for (std::size_t t = 0; t < length; ++t) series[t] = std::sin(0.01 * static_cast<double>(t * (s + 1)));
    data.prepared[0].push_back(std::move(series));
  }
  std::vector<double> cuts;
  for (int k = 0; k < 127; ++k) cuts.push_back(-1 + k / 63.5);
  for (unsigned r = 0; r < 2000; ++r) {
    data.rows.push_back({r, "D0N0[...]", "raw values", cuts, 1, 2, 0.5 + r * 1e-4, r < 10, {}});
  }
  report::shown_candidate shown;
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * static_cast<double>(i % labels) / labels;
    points.emplace_back(std::cos(angle) + 0.01 * static_cast<double>(i / labels), std::sin(angle));
    shown.sample.positions.push_back(static_cast<std::uint32_t>(i % 60));
    shown.sample.labels.push_back(static_cast<std::int32_t>(i % labels));
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      shown.matrix[static_cast<unsigned>(i)][static_cast<unsigned>(j)] =
          std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
    }
  }
  for (std::size_t rank = 0; rank < 3; ++rank) {
    shown.rank = rank;
    data.shown.push_back(shown);
  }

  std::ostringstream out;
  report::write_report(out, data);
  const std::string html = out.str();
  EXPECT_LT(html.size(), 1'500'000U);
  RecordProperty("page_bytes", std::to_string(html.size()));
  EXPECT_NO_THROW(xml_reader(html).document());
  EXPECT_THAT(html, HasSubstr("6 of the sample&#39;s 40 labels are shown"));
  EXPECT_THAT(html, HasSubstr("stretches"));
  EXPECT_THAT(html, HasSubstr("Drawn as 64 x 64 cells"));
  EXPECT_THAT(html, HasSubstr("300 of the 301 sampled series are placed"));
  EXPECT_THAT(html, HasSubstr("are the first 2 of"));
  EXPECT_THAT(html, HasSubstr("The 1800 candidates ranked below these are not listed"));
  EXPECT_THAT(html, HasSubstr("(127 in all)"));
}

// Edge cases of a run: no valid candidate at all, and a best candidate whose
// sample holds one series (no pair to place, an undefined ratio).
TEST(ReportPage, NoCandidateAndOneSampledSeries) {
  report::report_data empty;
  std::ostringstream none;
  report::write_report(none, empty);
  EXPECT_NO_THROW(xml_reader(none.str()).document());
  EXPECT_THAT(none.str(), HasSubstr("No valid partition was found"));

  report::report_data one;
  one.prepared = {{{1, 2, 3}}};
  one.rows.push_back({0, "D0N0[1.500000]", "raw values", {1.5}, 0.1, NAN, NAN, true, {}});
  one.shown.push_back({0, 0, {{0}, {4}}, {{0, {{0, 0.1}}}}});
  std::ostringstream page;
  report::write_report(page, one);
  EXPECT_NO_THROW(xml_reader(page.str()).document());
  EXPECT_THAT(page.str(), HasSubstr("ratio sae / discr = undefined"));
  EXPECT_THAT(page.str(), HasSubstr("every dot sits at the origin"));
}

// A raced run: the written candidates as always, the dropped ones after them,
// marked, with their estimate, its bounds and the rows it rests on.
TEST(ReportPage, DroppedCandidatesAreMarkedWithTheirEstimate) {
  report::report_data data;
  data.rows.push_back({0, "D0N0[0.500000]", "raw values", {0.5}, 0.2, 0.4, 0.5, true, {}});
  report::candidate_row dropped{1, "D0N0[0.700000]", "raw values", {0.7}, 0.3, 0.3, 1.0, false, {}};
  dropped.basis.dropped = true;
  dropped.basis.rows_scored = 8;
  dropped.basis.rows = 40;
  dropped.basis.low = 0.75;
  dropped.basis.high = 1.25;
  data.rows.push_back(dropped);
  std::ostringstream page;
  report::write_report(page, data);
  EXPECT_NO_THROW(xml_reader(page.str()).document());
  EXPECT_THAT(page.str(), HasSubstr("The race dropped 1 of them"));
  EXPECT_THAT(page.str(), HasSubstr("<tr class=\"dropped\">"));
  EXPECT_THAT(page.str(), HasSubstr("~1 [0.75, 1.25]"));
  EXPECT_THAT(page.str(), HasSubstr("dropped after 8 of 40 rows"));
  EXPECT_EQ(page.str().find("class=\"dropped\""), page.str().rfind("class=\"dropped\""));  // one such row
}

// An estimated ranking: every ratio with its interval and the pairs it rests
// on, the one out of the best marked, and no matrix pictures.
TEST(ReportPage, EstimatedCandidatesShowTheirIntervalsAndNoMatrix) {
  report::report_data data;
  report::candidate_row known{0, "D0N0[0.500000]", "raw values", {0.5}, 0.2, 0.4, 0.5, true, {}};
  known.basis.estimated = true;
  known.basis.low = 0.49;
  known.basis.high = 0.51;
  known.basis.pairs_scored = 300;
  known.basis.pairs_all = 5050;
  report::candidate_row out{1, "D0N0[0.700000]", "raw values", {0.7}, 0.3, 0.3, 1.0, false, {}};
  out.basis.estimated = out.basis.dropped = true;
  out.basis.low = 0.75;
  out.basis.high = 1.25;
  out.basis.pairs_scored = 128;
  out.basis.pairs_all = 5050;
  data.rows = {known, out};
  data.prepared = {{{1, 2, 3}}};
  data.shown.push_back({0, 0, {{0}, {4}}, {}});
  std::ostringstream page;
  report::write_report(page, data);
  EXPECT_NO_THROW(xml_reader(page.str()).document());
  EXPECT_THAT(page.str(), HasSubstr("The ranking is estimated"));
  EXPECT_THAT(page.str(), HasSubstr("~0.5 [0.49, 0.51]"));
  EXPECT_THAT(page.str(), HasSubstr("(300 of 5050 pairs)"));
  EXPECT_THAT(page.str(), HasSubstr("out of the best after 128 of 5050 pairs"));
  EXPECT_THAT(page.str(), HasSubstr("in [0.49, 0.51] (estimated from 300 of 5050 pairs; no distance matrix)"));
  EXPECT_EQ(page.str().find("class=\"heat-map\""), std::string::npos);
}

// The search keeps the matrices of the best `keep.best` candidates only; they
// equal those of a run that keeps every matrix, and every candidate's sample
// (positions and labels) lines up with its matrix: the label means of the
// matrix under the recorded labels give its sae and discr.
TEST(MatricesKept, BestOnesOnlyAndSamplesLineUp) {
  const std::string dir = (kExamples / "labelled").string() + "/";
  std::vector<data_problem> problems;
  const auto [series, labels] = get_data(dir, 2, &problems);
  ASSERT_TRUE(problems.empty());
  search::settings s;
  s.type = 2;
  s.percentage = 0.25;
  s.pruned = false;
  s.detrended = 0;
  s.alphabet_high = 2;
  s.seed = 3;
  std::ostringstream notices;
  const auto every = search::search_candidates(s, series, labels, {search::matrices_kept::all}, notices);
  const auto best = search::search_candidates(s, series, labels, {2}, notices);
  ASSERT_GT(every.size(), 4U);  // two combinations, so some are dropped after the first
  ASSERT_EQ(best.size(), every.size());
  for (std::size_t r = 0; r < every.size(); ++r) {
    SCOPED_TRACE(every[r].name);
    EXPECT_EQ(best[r].name, every[r].name);
    EXPECT_EQ(best[r].matrix, r < 2 ? every[r].matrix : search::distance_matrix{});

    const auto& c = every[r];
    ASSERT_EQ(c.sample_positions.size(), 6U);  // a quarter of each label's 8 series
    ASSERT_EQ(c.sample_labels.size(), 6U);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(c.sample_labels[k], labels[c.sample_positions[k]]);
      if (k > 0) {
        EXPECT_LT(c.sample_positions[k - 1], c.sample_positions[k]);  // label groups in file order
      }
    }
    const auto [sae, discr] = label_means(c.matrix, c.sample_labels);
    EXPECT_EQ(sae, c.sae);
    EXPECT_EQ(discr, c.discr);
  }
}
