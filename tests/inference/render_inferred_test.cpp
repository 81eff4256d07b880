// A model inferred from data, drawn by the real Graphviz program: the
// manual's two-state process that never emits "11".
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers.hpp"

namespace {

using namespace inference_test;
namespace fs = std::filesystem;

TEST(RenderInferred, TwoStateProcess) {
  fixed_seeds seeds(11);
  const PFSA process = source({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}});
  std::vector<symbol> stream = sample(process, 20000, 2, 42).sequence;
  Trevane inferred(stream, 2);
  ASSERT_EQ(inferred.model.aut.size(), 2u);

  const fs::path dir = fs::temp_directory_path() / ("symdyn_render_inferred_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream((dir / "dot.cfg").string()) << "#GRAPH_TYPE\nsvg\n#DPI\n72\n#GRAPH_SIZE\n4,3\n";
  const symdyn::layout_status st =
      inferred.model.drawGraph((dir / "two_state").string(), (dir / "dot.cfg").string(), "inferred from 20000 symbols");
  EXPECT_EQ(st.outcome, symdyn::layout_status::exited);
  EXPECT_EQ(st.code, 0);

  std::ifstream dot((dir / "two_state.dot").string()), svg((dir / "two_state.svg").string());
  std::ostringstream dot_text, svg_text;
  dot_text << dot.rdbuf();
  svg_text << svg.rdbuf();
  // Both states are drawn; the state that has just read a 1 has no edge on 1.
  EXPECT_NE(dot_text.str().find("0[label=<q<SUB>0</SUB>>];\n1[label=<q<SUB>1</SUB>>];\n"), std::string::npos);
  EXPECT_NE(svg_text.str().find("<svg"), std::string::npos);
  EXPECT_NE(svg_text.str().find("inferred from 20000 symbols"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
