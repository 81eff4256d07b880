// Drawing: the exact DOT text of each form, the settings keys, and images
// made by the real Graphviz layout program, also for hostile names and
// captions and for a missing or failing program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "models.hpp"
#include "pfsa/pfsa.hpp"
#include "pfsa/render.hpp"

namespace {

using namespace pfsa_test;
namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the
// end; while `enter` is set it is also the working directory.
class scratch_dir {
 public:
  explicit scratch_dir(bool enter = false) {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("symdyn_render_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(path_);
    if (enter) {
      previous_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~scratch_dir() {
    if (!previous_.empty()) fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
  fs::path previous_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Two states, three symbols. Drawn by the three-argument drawGraph: 0->1 with
// 0.989 (shown 0.99), 0->0 with exactly 0.01; 0.001 is below the threshold,
// state 1's symbol 1 is forbidden and its symbol 2 has probability 0.
PFSA two_states() { return quiet_model({{0.989, 0.01, 0.001}, {0.5, 0.5, 0.0}}, {{1, 0, 1}, {0, -1, 1}}); }

const char* const default_graph_header =
    "node [\ncolor=powderblue, fillcolor=mintcream, fontcolor=black, fontname=courier, fontsize=16, "
    "fontweight=bold, shape=circle, style=filled];\n"
    "edge [\narrowsize=1, color=slateblue1, fontcolor=midnightblue, fontname=courier, fontsize=16, "
    "fontweight=bold, penwidth=1, style=solid, weight=20];\n"
    "0[label=<q<SUB>0</SUB>>];\n"
    "1[label=<q<SUB>1</SUB>>];\n";

TEST(Render, DotTextOfEachForm) {
  scratch_dir dir(true);
  write_file("dot.cfg", "#GRAPH_TYPE\nNO_DOT\n#BGCOLOR\nred\n");
  const PFSA m = two_states();

  // Captioned: threshold 0.01, caption attributes, BGCOLOR read.
  EXPECT_EQ(m.drawGraph("m", "dot.cfg", "two states").outcome, symdyn::layout_status::not_run);
  EXPECT_EQ(slurp("m.dot"), std::string("digraph G {\ngraph [\n"
                                        "bgcolor=red, fontcolor=black, label=\"two states\", labelloc=b, "
                                        "rankdir=TD, size=\"40,25\"];\n") +
                                default_graph_header +
                                "0->1 [label=\"0(0.99)\"];\n0->0 [label=\"1(0.01)\"];\n1->0 [label=\"0(0.50)\"];\n}\n");
  EXPECT_FALSE(fs::exists("m.png"));

  // Without a caption the graph attributes are bgcolor, rankdir, size (no
  // dpi: the DOT file alone is not a bitmap).
  m.drawGraph("plain", "dot.cfg", "");
  EXPECT_NE(slurp("plain.dot").find("graph [\nbgcolor=red, rankdir=TD, size=\"40,25\"];\n"), std::string::npos);

  // The settings-path form: every allowed transition, transparent whatever
  // BGCOLOR says, base name Inferred_mc.
  const std::string all_edges =
      "0->1 [label=\"0(0.99)\"];\n0->0 [label=\"1(0.01)\"];\n0->1 [label=\"2(0.00)\"];\n"
      "1->0 [label=\"0(0.50)\"];\n1->1 [label=\"2(0.00)\"];\n}\n";
  const std::string plain_text = std::string("digraph G {\ngraph [\nbgcolor=transparent, rankdir=TD, "
                                             "size=\"40,25\"];\n") +
                                 default_graph_header + all_edges;
  m.drawGraph("dot.cfg");
  EXPECT_EQ(slurp("Inferred_mc.dot"), plain_text);
  fs::remove("Inferred_mc.dot");
  m.drawGraph();  // "dot.cfg" in the working directory
  EXPECT_EQ(slurp("Inferred_mc.dot"), plain_text);

  // The free function draws rows of aut and entries of its row 0 (the type
  // of dot.cfg, NO_DOT, overrides its png).
  drawGraph(m.aut, m.pit, "free", "png");
  EXPECT_EQ(slurp("free.dot"), plain_text);

  // A model without transition rows: nothing written, nothing run.
  PFSA empty;
  EXPECT_EQ(empty.drawGraph("none", "dot.cfg", "x").outcome, symdyn::layout_status::not_run);
  EXPECT_FALSE(fs::exists("none.dot"));
}

TEST(Render, DotTextWithProbabilityBoxes) {
  scratch_dir dir;
  write_file(dir / "x.cfg", "#GRAPH_TYPE\nNO_DOT\n");
  // One state with [0.25, 0.75], both symbols back to state 0.
  PFSA m = quiet_model({{0.25, 0.75}}, {{0, 0}});
  m.num_states = 9;  // drawGraphX takes the counts from aut
  m.drawGraphX(dir / "box", dir / "x.cfg", "");
  EXPECT_EQ(m.num_states, 1u);
  EXPECT_EQ(slurp(dir / "box.dot"),
            "digraph G {\ngraph [\nbgcolor=transparent, rankdir=TD, size=\"40,25\"];\n"
            "node [\ncolor=black, fillcolor=papayawhip, fontcolor=black, fontname=Helvetica, fontsize=16, "
            "fontweight=bold, shape=circle, style=filled];\n"
            "edge [\narrowsize=1, color=darkslategray4, fontcolor=midnightblue, fontname=Helvetica, "
            "fontweight=bold, penwidth=1, style=solid, weight=16];\n"
            "0[label=<q<SUB>0</SUB>>];\n"
            "1[label=\"[0.25 0.75]\", shape=box,fontcolor=black, fontname=Helvetica, fontsize=14, penwidth=2, "
            "fillcolor=whitesmoke,color=black];\n"
            "0->0 [label=0];\n0->0 [label=1];\n0->1 [arrowhead=none, penwidth=3,color=black];\n}\n");
}

TEST(Render, SettingsKeys) {
  scratch_dir dir;
  // EDEGE_FONTWEIGHT is the key for the edge font weight; EDGE_FONTWEIGHT is
  // not read. Comment lines are skipped, the first word of the value counts.
  write_file(dir / "s.cfg",
             "#GRAPH_TYPE\nNO_DOT\n#EDGE_FONTWEIGHT\nlight\n#EDEGE_FONTWEIGHT\n% a remark\nnormal trailing\n"
             "#NODECOLOR\nred\n#NODEFONTSIZE\n9\n#TAGFILL_COLOR\ngold\n#TAGLINK_COLOR\nblue\n");
  PFSA m = quiet_model({{0.25, 0.75}}, {{0, 0}});
  m.drawGraph(dir / "g", dir / "s.cfg", "");
  const std::string g = slurp(dir / "g.dot");
  EXPECT_NE(g.find("fontname=courier, fontsize=9, fontweight=normal, penwidth=1"), std::string::npos) << g;
  EXPECT_NE(g.find("node [\ncolor=red,"), std::string::npos) << g;
  m.drawGraphX(dir / "x", dir / "s.cfg", "");
  const std::string x = slurp(dir / "x.dot");
  EXPECT_NE(x.find("fillcolor=gold,color=black]"), std::string::npos) << x;
  EXPECT_NE(x.find("0->1 [arrowhead=none, penwidth=3,color=blue];"), std::string::npos) << x;
  EXPECT_NE(x.find("fontname=Helvetica, fontweight=normal, penwidth=1"), std::string::npos) << x;
}

bool is_png(const std::string& data) { return data.size() > 8 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_svg(const std::string& data) { return data.find("<svg") != std::string::npos && data.find("</svg>") != std::string::npos; }

TEST(Render, ImagesFromTheLayoutProgram) {
  scratch_dir dir;
  const PFSA m = two_states();
  struct Case {
    const char* type;
    bool (*check)(const std::string&);
  };
  const Case cases[] = {{"png", is_png}, {"svg", is_svg}};
  for (const Case& c : cases) {
    const std::string cfg = dir / (std::string(c.type) + ".cfg");
    write_file(cfg, std::string("#DPI\n72\n#GRAPH_TYPE\n") + c.type + "\n");
    const symdyn::layout_status st = m.drawGraph(dir / "m", cfg, "caption");
    EXPECT_EQ(st.outcome, symdyn::layout_status::exited) << c.type;
    EXPECT_EQ(st.code, 0) << c.type;
    const std::string image = slurp(dir / ("m." + std::string(c.type)));
    EXPECT_TRUE(c.check(image)) << c.type << ": " << image.size() << " bytes";
  }
  // drawGraphX through the real program.
  PFSA x = m;
  const symdyn::layout_status st = x.drawGraphX(dir / "x", dir / "svg.cfg", "");
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(is_svg(slurp(dir / "x.svg")));
}

// The png's width and height in pixels, from its IHDR chunk.
std::pair<unsigned, unsigned> png_size(const std::string& data) {
  auto word = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(data.at(at + i));
    return v;
  };
  return {word(16), word(20)};
}

// The value of `attribute="..."` in the first <svg ...> element.
double svg_attribute(const std::string& svg, const std::string& attribute) {
  const std::size_t tag = svg.find("<svg");
  const std::size_t at = svg.find(attribute + "=\"", tag);
  return at == std::string::npos ? -1.0 : std::stod(svg.substr(at + attribute.size() + 2));
}

// A drawing is a sensible size whatever the resolution the settings ask for:
// the SVG's width and height (points) are its viewBox's, without a scale,
// so a browser shows all of it; DPI sizes a bitmap only.
TEST(Render, DrawingsOfASensibleSize) {
  scratch_dir dir;
  const PFSA m = two_states();
  for (const char* dpi : {"", "#DPI\n600\n"}) {
    write_file(dir / "svg.cfg", std::string(dpi) + "#GRAPH_TYPE\nsvg\n");
    ASSERT_EQ(m.drawGraph(dir / "m", dir / "svg.cfg", "caption").code, 0);
    const std::string svg = slurp(dir / "m.svg");
    EXPECT_EQ(slurp(dir / "m.dot").find("dpi="), std::string::npos) << dpi;
    EXPECT_NE(svg.find("transform=\"scale(1 1)"), std::string::npos) << svg.substr(0, 600);
    const std::string box_start = "viewBox=\"0.00 0.00 ";
    const std::size_t box = svg.find(box_start);
    ASSERT_NE(box, std::string::npos);
    std::istringstream numbers(svg.substr(box + box_start.size()));
    double box_width = 0, box_height = 0;
    numbers >> box_width >> box_height;
    EXPECT_NEAR(svg_attribute(svg, "width"), box_width, 1.0) << dpi;
    EXPECT_NEAR(svg_attribute(svg, "height"), box_height, 1.0) << dpi;
    EXPECT_GT(box_width, 50);  // two states side by side, a caption: a few inches at most
    EXPECT_LT(box_width, 600);
  }
  // A bitmap at the default resolution (96 dpi, as Graphviz draws bitmaps)
  // and at a resolution asked for.
  write_file(dir / "png.cfg", "#GRAPH_TYPE\npng\n");
  ASSERT_EQ(m.drawGraph(dir / "p", dir / "png.cfg", "").code, 0);
  EXPECT_NE(slurp(dir / "p.dot").find("dpi=96, "), std::string::npos);
  const auto normal = png_size(slurp(dir / "p.png"));
  EXPECT_GT(normal.first, 60u);
  EXPECT_LT(normal.first, 800u);
  write_file(dir / "fine.cfg", "#GRAPH_TYPE\npng\n#DPI\n192\n");
  ASSERT_EQ(m.drawGraph(dir / "f", dir / "fine.cfg", "").code, 0);
  const auto fine = png_size(slurp(dir / "f.png"));
  EXPECT_NEAR(fine.first, 2.0 * normal.first, 4.0);
  EXPECT_NEAR(fine.second, 2.0 * normal.second, 4.0);
}

// Sets de_DE.UTF-8 for the C library and as the C++ global locale (building it
// into a scratch LOCPATH when the system lacks it) for the life of the object.
class comma_locale {
 public:
  comma_locale() {
    const char* name = "de_DE.UTF-8";
    if (std::setlocale(LC_ALL, name) == nullptr) {
      const fs::path where = fs::temp_directory_path() / "symdyn_locales";
      fs::create_directories(where);
      if (!fs::exists(where / name)) {
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (where / name).string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
      }
      ::setenv("LOCPATH", where.c_str(), 1);
      if (std::setlocale(LC_ALL, name) == nullptr) return;
    }
    std::locale::global(std::locale(name));
    set_ = true;
  }
  ~comma_locale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
  bool set() const { return set_; }

 private:
  bool set_ = false;
};

// The labels and numbers of a drawing are the same text under a
// comma-decimal locale with digit groups as under the C locale.
TEST(Render, TheSameTextInEveryLocale) {
  scratch_dir dir;
  write_file(dir / "x.cfg", "#GRAPH_TYPE\nNO_DOT\n");
  // 1001 states in a ring, so vertex numbers reach four digits.
  std::vector<std::vector<double>> emission(1001, {0.25, 0.75});
  std::vector<std::vector<int>> transition;
  for (int i = 0; i < 1001; ++i) transition.push_back({(i + 1) % 1001, i});
  const PFSA ring = quiet_model(emission, transition);
  PFSA boxes = two_states();
  ring.drawGraph(dir / "c", dir / "x.cfg", "");
  boxes.drawGraphX(dir / "cx", dir / "x.cfg", "");
  const std::string in_c = slurp(dir / "c.dot"), boxes_in_c = slurp(dir / "cx.dot");
  ASSERT_NE(in_c.find("1000->0 [label=\"0(0.25)\"];"), std::string::npos);
  {
    const comma_locale german;
    if (!german.set()) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed and cannot be built";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%1.2f", 0.5);
    ASSERT_STREQ(probe, "0,50");  // the locale is in force
    ring.drawGraph(dir / "de", dir / "x.cfg", "");
    boxes.drawGraphX(dir / "dex", dir / "x.cfg", "");
  }
  EXPECT_EQ(slurp(dir / "de.dot"), in_c);
  EXPECT_EQ(slurp(dir / "dex.dot"), boxes_in_c);
}

TEST(Render, HostileNamesAndCaptionsAreData) {
  scratch_dir dir(true);
  write_file("dot.cfg", "#DPI\n72\n#GRAPH_TYPE\nsvg\n");
  const PFSA m = two_states();
  struct Case {
    std::string base, caption;
  };
  const Case cases[] = {
      {"a b;\"q\" $(touch pwned) `touch pwned2`", "say \"hi\"; $(touch pwned)"},
      {"-leading", "ends in a backslash \\"},
      {"-o", "\\\" and \\n stay as written"},
  };
  for (const Case& c : cases) {
    const symdyn::layout_status st = m.drawGraph(c.base, "dot.cfg", c.caption);
    EXPECT_EQ(st.outcome, symdyn::layout_status::exited) << c.base;
    EXPECT_EQ(st.code, 0) << c.base;  // dot accepted the DOT file
    EXPECT_TRUE(is_svg(slurp(c.base + ".svg"))) << c.base;
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  // The caption is shown as it was given, backslashes included.
  EXPECT_NE(slurp("-leading.svg").find("ends in a backslash \\<"), std::string::npos);
  EXPECT_NE(slurp("-o.svg").find("\\&quot; and \\n stay as written"), std::string::npos);
}

TEST(Render, MissingOrFailingProgram) {
  scratch_dir dir;
  const PFSA m = two_states();
  write_file(dir / "missing.cfg", "#DOT_PROG\n/nonexistent/symdyn-no-such-dot\n");
  symdyn::layout_status st = m.drawGraph(dir / "a", dir / "missing.cfg", "");
  EXPECT_EQ(st.outcome, symdyn::layout_status::not_started);
  EXPECT_TRUE(fs::exists(dir / "a.dot"));  // the DOT file is written all the same

  write_file(dir / "false.cfg", "#DOT_PROG\nfalse\n");
  st = m.drawGraph(dir / "b", dir / "false.cfg", "");
  EXPECT_EQ(st.outcome, symdyn::layout_status::exited);
  EXPECT_EQ(st.code, 1);

  // An unknown output format: dot itself refuses it.
  write_file(dir / "bad.cfg", "#GRAPH_TYPE\nno-such-format\n");
  st = m.drawGraph(dir / "c", dir / "bad.cfg", "");
  EXPECT_EQ(st.outcome, symdyn::layout_status::exited);
  EXPECT_NE(st.code, 0);

  // A DOT file that cannot be created: the program is still run, and fails.
  write_file(dir / "svg.cfg", "#GRAPH_TYPE\nsvg\n");
  st = m.drawGraph(dir / "no/such/dir/m", dir / "svg.cfg", "");
  EXPECT_EQ(st.outcome, symdyn::layout_status::exited);
  EXPECT_NE(st.code, 0);
}

TEST(Render, ImageNamedByTheOutputType) {
  scratch_dir dir(true);
  // No "dot.cfg" here: the free function's type argument is the default.
  const PFSA m = two_states();
  const symdyn::layout_status st = drawGraph(m.aut, m.pit, "m", "pdf");
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(fs::exists("m.dot"));
  EXPECT_EQ(slurp("m.pdf").compare(0, 5, "%PDF-"), 0);
}

}  // namespace
