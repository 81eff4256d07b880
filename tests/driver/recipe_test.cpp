// Candidate recipes against the search itself: applying a candidate's recipe
// to the loaded series gives exactly the symbols the search scored.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "prep/dataset.hpp"
#include "quantizer/partition_recipe.hpp"
#include "quantizer/quantizer.hpp"

namespace {

using symdyn::partition_recipe;
using namespace symdyn::quantize;

const std::string kExample = SYMDYN_TEST_DATA_DIR "/../../examples/labelled";

// The symbols the search scored for a candidate: the quantizer's own fit of
// the cut vector on the series as the combination loop prepared them.
std::vector<word> scored_symbols(const std::vector<std::vector<double>>& series, const ranked_candidate& c) {
  const Quantizer q(prepare(series, c.prep), std::vector<std::int32_t>(series.size()), -1.0, {}, 1.0, 2, false, 8, 1);
  auto [ok, words] = q._fit(c.cuts);
  EXPECT_TRUE(ok) << c.name;
  return words;
}

partition_recipe exact_recipe(const ranked_candidate& c) {
  partition_recipe r;
  if (c.prep.pruned) r.band = std::make_pair(c.prep.lower, c.prep.upper);
  r.passes = c.prep.passes;
  r.normalized = c.prep.normalized;
  r.cuts = c.cuts;
  return r;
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
    const partition_recipe exact = exact_recipe(c);
    const partition_recipe printed = partition_recipe::parse(c.name);
    EXPECT_EQ(exact.name(), c.name);
    EXPECT_EQ(printed.name(), c.name);
    full += c.prep.pruned && c.prep.passes == 1 && c.prep.normalized;
    ASSERT_EQ(scored.size(), series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
      const auto applied = exact.apply(series[i]);
      EXPECT_EQ(applied.symbols, scored[i]) << c.name << " series " << i;
      EXPECT_EQ(applied.status, symdyn::series_status::ok);

      // Where the printed recipe may differ: a raw value between the band's
      // bounds, or a prepared value between the cuts.
      bool straddles = false;
      if (c.prep.pruned) {
        for (const double x : series[i]) {
          straddles |= between(x, c.prep.lower, printed.band->first) || between(x, c.prep.upper, printed.band->second);
        }
      }
      std::vector<double> prepared = series[i];
      exact.prepare(prepared);
      for (const double x : prepared) {
        for (std::size_t j = 0; j < c.cuts.size(); ++j) straddles |= between(x, c.cuts[j], printed.cuts[j]);
      }
      if (!straddles) {
        EXPECT_EQ(printed.apply(series[i]).symbols, scored[i]) << c.name << " series " << i;
      }
    }
  }
  EXPECT_GT(full, 0U) << "no pruned, differenced and normalized candidate";
}

}  // namespace
