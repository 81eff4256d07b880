// The chain text: exact output of mc_print and reading it back with read_mc.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "models.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace {

using namespace pfsa_test;

// Writes `text` to `name` in the test's scratch folder and returns the path.
std::string scratch_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "symdyn_pfsa_" + name;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before a caller opens the path.
  std::ofstream(path) << text;
  return path;
}

std::string chain_text(PFSA& m) {
  std::ostringstream out;
  m.mc_print(out);
  return out.str();
}

TEST(ChainText, Print) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> pit;
    std::vector<std::vector<int>> aut;
    // Left empty, this table keeps the %XPIT block out of the expected text. Its rows may be wider
    // than those of pit: Xsize counts columns, 3 in the second case, while the other sizes count
    // states.
    std::vector<std::vector<double>> xpit;
    const char* expected;
  };
  const Case cases[] = {
      {"one state",
       {{0.25, 0.75}},
       {{0, 0}},
       {},
       "%PITILDE: size(1)\n#PITILDE \n0.25 0.75 \n%CONNX: size(1)\n#CONNX \n0 0 \n"},
      {"cross rows, six digits, forbidden transitions",
       {{1.0 / 3, 2.0 / 3}, {1, 0}},
       {{1, -1}, {0, 1}},
       {{0.5, 0.25, 0.25}, {1e-7, 0, 1}},
       "%PITILDE: size(2)\n#PITILDE \n0.333333 0.666667 \n1 0 \n%CONNX: size(2)\n#CONNX \n1 -1 \n0 1 \n"
       "%XPIT: Xsize(3)\n#XPIT \n0.5 0.25 0.25 \n1e-07 0 1 \n"},
  };
  for (const auto& c : cases) {
    PFSA m = quiet_model(c.pit, c.aut);
    m.Xpit = probabilities(c.xpit);
    EXPECT_EQ(chain_text(m), c.expected) << c.name;
  }

  // Each table is tried without the other, since a model lacking either one prints nothing at all,
  // not half a chain.
  PFSA no_aut(probabilities({{1.0}}), {}, 0, 0);
  EXPECT_EQ(chain_text(no_aut), "");
  PFSA no_pit({}, transitions({{0}}), 0, 0);
  EXPECT_EQ(chain_text(no_pit), "");

  // Sizes and successors stay decimal on a stream left in hexadecimal mode.
  std::vector<std::vector<double>> rows(12, {1.0});
  std::vector<std::vector<int>> succ(12);
  // State i leads to (i + 11) % 12, so the rows begin 11, 0, 1. Twelve states are enough to tell
  // the bases apart: in hexadecimal, size 12 would read c and successor 11 would read b.
  for (int i = 0; i < 12; ++i) succ[static_cast<std::size_t>(i)] = {(i + 11) % 12};
  PFSA twelve = quiet_model(rows, succ);
  std::ostringstream hex;
  hex << std::hex;
  twelve.mc_print(hex);
  EXPECT_NE(hex.str().find("%CONNX: size(12)\n#CONNX \n11 \n0 \n1 \n"), std::string::npos);
}

TEST(ChainText, RoundTrip) {
  PFSA m = quiet_model({{1.0 / 3, 2.0 / 3}, {0.125, 0.875}, {0.5, 0.5}}, {{1, 2}, {2, 0}, {0, 1}});
  const std::string path = scratch_file("round_trip.chain", chain_text(m));
  // Printing keeps six significant digits, so 1/3 comes back as 0.333333 and a comparison with
  // m.pit would fail. 0.125 and 0.5 survive unchanged.
  const prob_table printed = probabilities({{0.333333, 0.666667}, {0.125, 0.875}, {0.5, 0.5}});

  symdyn::gsl_generator gen(17);
  for (const char* kind : {"PFSA", "anything"}) {
    const PFSA back = SCC_UTIL__::read_mc(path, kind, gen);
    EXPECT_EQ(back.aut, m.aut) << kind;
    EXPECT_EQ(back.pit, printed) << kind;
    EXPECT_EQ(back.Xpit, printed) << kind;
    // Every successor names one of the three states, so no forbidden transition cuts the walk
    // short of 1000 symbols. The draws themselves are not compared, because both passes share one
    // generator.
    EXPECT_EQ(back.sequence.size(), 1000u) << kind;
    EXPECT_EQ(back.num_states, 3u) << kind;
  }
  const PFSA x = SCC_UTIL__::read_mc(path, "XPFSA");
  EXPECT_EQ(x.aut, m.aut);
  // For this kind the printed rows go to Xpit alone, and pit becomes uniform over the entries of a
  // CONNX row: two entries give 1/2 each.
  EXPECT_EQ(x.pit, probabilities({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}));
  EXPECT_EQ(x.Xpit, printed);
  EXPECT_EQ(x.sequence.size(), 1000u);
  std::remove(path.c_str());
}

TEST(ChainText, ReadFixtureAndDamagedTexts) {
  // Three CONNX rows of four entries: XPFSA gives rows of four 1/4.
  const std::string fixture = SYMDYN_TEST_DATA_DIR "/pfsa/three_state.chain";
  const PFSA x = SCC_UTIL__::read_mc(fixture, "XPFSA");
  EXPECT_EQ(x.pit, probabilities({{0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}}));
  EXPECT_EQ(x.Xpit, probabilities({{0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}, {0.25, 0.25, 0.25, 0.25}}));
  EXPECT_EQ(x.aut, transitions({{1, 2, 0, 0}, {2, 0, 1, 1}, {0, 1, 2, 2}}));

  // Without "#PITILDE" there are no symbol probabilities: nothing is drawn.
  const std::string no_pitilde = scratch_file("no_pitilde.chain", "#CONNX \n0 0 \n");
  const PFSA a = SCC_UTIL__::read_mc(no_pitilde, "PFSA");
  std::remove(no_pitilde.c_str());
  EXPECT_TRUE(a.pit.empty() && a.Xpit.empty() && a.sequence.empty());
  // The transition table is still read when the probabilities are absent.
  EXPECT_EQ(a.aut, transitions({{0, 0}}));

  const PFSA missing = SCC_UTIL__::read_mc(SYMDYN_TEST_DATA_DIR "/pfsa/no_such.chain", "PFSA");
  EXPECT_TRUE(missing.pit.empty() && missing.aut.empty() && missing.sequence.empty());
}

}  // namespace
