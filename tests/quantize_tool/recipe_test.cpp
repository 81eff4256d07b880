// Candidate recipes against the search itself (applying a candidate's recipe
// to the loaded series gives exactly the symbols the search scored), and the
// tool's --apply.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prep/dataset.hpp"
#include "quantize_tool/apply.hpp"
#include "quantizer/partition_recipe.hpp"
#include "quantizer/quantizer.hpp"
#include "search/search.hpp"
#include "tool_call.hpp"

namespace {

using symdyn::partition_recipe;
using namespace symdyn::quantize_tool;
using namespace symdyn::safe_files;
using namespace symdyn::search;

const std::string kExample = SYMDYN_TEST_DATA_DIR "/../../examples/labelled";

// The symbols the search scored for a candidate: the quantizer's own fit of
// the cut vector on the series as the combination loop prepared them.
std::vector<word> scored_symbols(const std::vector<std::vector<double>>& series, const ranked_candidate& c) {
  const Quantizer q(symdyn::prepared_series(series, c.recipe), std::vector<std::int32_t>(series.size()), -1.0, {}, 1.0,
                    2, false, 8, 1);
  auto [ok, words] = q._fit(c.recipe.cuts);
  EXPECT_TRUE(ok) << c.name;
  return words;
}

// Whether a value lies between a bound as the search used it and as its name
// prints it (rounded to six decimals), where the printed recipe may decide
// otherwise than the search.
bool between(double x, double exact, double printed) {
  return (x >= std::min(exact, printed) && x <= std::max(exact, printed));
}

// Every candidate of a search over all eight combinations of the example data
// (a fifth of the series sampled, to keep the scoring short): the recipe with
// the exact band and cuts reproduces the scored symbols of every series; the
// recipe read from the name does too unless a value lies between an exact
// bound and its printed form, and it names the candidate byte for byte.
// (On this data 21 of the 1344 candidate series differ under the printed
// recipe: cuts are data values, a quantile or the first value of a group, so
// the rounding of the name often passes the very value the cut sits on.)
TEST(Recipe, ReproducesTheSymbolsTheSearchScored) {
  std::vector<data_problem> problems;
  const auto [series, labels] = get_data(kExample, 2, &problems);
  ASSERT_TRUE(problems.empty());
  settings s;
  s.type = 2;
  s.percentage = 0.25;
  s.seed = 5;
  std::ostringstream notices;
  const auto ranked = search_candidates(s, series, labels, matrices_kept{}, notices);
  ASSERT_GT(ranked.size(), 20U);
  std::size_t full = 0;
  for (const auto& c : ranked) {
    const auto scored = scored_symbols(series, c);
    const partition_recipe& exact = c.recipe;
    const partition_recipe printed = partition_recipe::parse(c.name);
    EXPECT_EQ(exact.name(), c.name);
    EXPECT_EQ(printed.name(), c.name);
    full += c.recipe.band && c.recipe.passes == 1 && c.recipe.normalized;
    ASSERT_EQ(scored.size(), series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
      const auto applied = exact.apply(series[i]);
      EXPECT_EQ(applied.symbols, scored[i]) << c.name << " series " << i;
      EXPECT_EQ(applied.status, symdyn::series_status::ok);

      // Where the printed recipe may differ: a raw value between the band's
      // bounds, or a prepared value between the cuts.
      bool straddles = false;
      if (c.recipe.band) {
        for (const double x : series[i]) {
          straddles |= between(x, c.recipe.band->first, printed.band->first) ||
                       between(x, c.recipe.band->second, printed.band->second);
        }
      }
      std::vector<double> prepared = series[i];
      exact.prepare(prepared);
      for (const double x : prepared) {
        for (std::size_t j = 0; j < c.recipe.cuts.size(); ++j) straddles |= between(x, c.recipe.cuts[j], printed.cuts[j]);
      }
      if (!straddles) {
        EXPECT_EQ(printed.apply(series[i]).symbols, scored[i]) << c.name << " series " << i;
      }
    }
  }
  EXPECT_GT(full, 0U) << "no pruned, differenced and normalized candidate";
}

// A scratch directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("symdyn_apply_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(Apply, RefusesWithOneLineAndStatusOne) {
  ScratchDir dir;
  const std::string data = dir.file("new.txt", "1 2 3\n");
  const std::string bad_data = dir.file("bad.txt", "1 2\n3 x 4\n");
  const std::string bad_name = dir.file("names", "D0N0[0.500000 0.4]\n");
  const std::string empty = dir.file("empty", "");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--apply", "D0N0[0.5]", "-D", data},
       "--apply: cannot read 'D0N0[0.5]' as a partition name: at offset 7 ('5]'): expected exactly six digits"},
      {{"--apply", bad_name, "-D", data}, bad_name + ":1: cannot read 'D0N0[0.500000 0.4]' as a partition name: "
                                                     "at offset 16 ('4]'): expected exactly six digits"},
      {{"--apply", empty, "-D", data}, empty + ": no candidate name on its first line"},
      {{"--apply", "D0N0[0.500000]"}, "missing --directory"},
      {{"--apply", "D0N0[0.500000]", "-D", dir.path() + "/none"}, "none: no such data file or dataset directory"},
      {{"--apply", "D0N0[0.500000]", "-D", dir.path()}, "missing --type (0, 1 or 2) for the dataset directory"},
      {{"--apply", "D0N0[0.500000]", "-D", bad_data}, bad_data + ":2: "},
      {{"--apply", "D0N0[0.500000]", "-D", data, "-s", "1"}, "--seed does not go with --apply"},
      {{"--apply", "D0N0[0.500000]", "-D", data, "-x", "0.5"}, "--percentage does not go with --apply"},
      {{"-t", "0", "-D", dir.path(), "--apply-output", "x"}, "--apply-output needs --apply"},
      {{"--apply", "D0N0[0.500000]", "-D", data, "--apply-output", dir.path() + "/no/such/dir/out"},
       "cannot write"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_EQ(o.out, "") << c.message;
    EXPECT_EQ(o.err.rfind("symdyn-quantize: ", 0), 0U) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(lines_of(o.err), 1U) << o.err;
  }
}

// A data file: one line per series, an empty line for a series with nothing
// left, statuses on standard error with -v 1; the same text in a staged file.
TEST(Apply, WritesOneLinePerSeries) {
  ScratchDir dir;
  const std::string data = dir.file("new.txt", "0 3 0.5 1 7\n\n5\n4 4 4\n0.5 0.2\n");
  const std::string name = "R[0.000000 1.000000]D1N1[0.000000]";
  const std::string want = "0 1\n\n\n1 1\n\n";
  Outcome o = run({"--apply", name, "-D", data});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, want);
  EXPECT_EQ(o.err, "");
  o = run({"--apply", "D0N1[0.000000]", "-D", data, "-v", "1"});
  EXPECT_EQ(o.out, "0 1 0 0 1\n\n1\n1 1 1\n1 0\n");
  EXPECT_EQ(o.err, "series 2: empty\nseries 3: not normalizable\nseries 4: not normalizable\n");

  const std::string out = dir.path() + "/symbols.txt";
  o = run({"--apply", name, "-D", data, "--apply-output", out});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want);
  for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(item.path().filename().string().find(".symdyn-quantize."), std::string::npos);
  }
}

// A dataset directory after a search: --apply on the directory reads the best
// name from its valid_parameter and symbolizes every series of the dataset.
TEST(Apply, DatasetDirectoryAfterASearch) {
  ScratchDir dir;
  std::filesystem::copy(kExample, dir.path(), std::filesystem::copy_options::recursive);
  ASSERT_EQ(run({"-t", "2", "-D", dir.path(), "-r", "1", "-d", "1", "-n", "1", "-x", "0.25", "-s", "2"}).status, 0);
  std::ifstream list(dir.path() + "/valid_parameter");
  std::string best;
  std::getline(list, best);
  const Outcome o = run({"--apply", dir.path(), "-t", "2", "-D", dir.path()});
  EXPECT_EQ(o.status, 0) << o.err;
  const auto [series, labels] = get_data(dir.path() + "/", 2);
  std::ostringstream want;
  write_symbols(want, partition_recipe::parse(best).apply(series));
  EXPECT_EQ(o.out, want.str());
  EXPECT_EQ(lines_of(o.out), series.size());
}

}  // namespace
