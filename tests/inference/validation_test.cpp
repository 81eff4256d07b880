// Inference checked the way its users rely on it: long fixed-seed streams from
// small sources whose structure and entropy rate are known in closed form.
// The selected model must have the source's recurrent structure and reproduce
// its word probabilities and entropy rate within tolerances derived from the
// number of symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

#include "helpers.hpp"
#include "inference/trevane.hpp"
#include "inference/trevane_multistream.hpp"
#include "inference/trevane_x.hpp"

namespace {

using namespace inference_test;

// Probability that the model in its stationary regime emits `w`.
double word_probability(const pit_table& P, const aut_table& T, const std::vector<double>& pi,
                        const std::vector<symbol>& w) {
  double total = 0.0;
  for (std::size_t start = 0; start < pi.size(); ++start) {
    double p = pi[start];
    int q = static_cast<int>(start);
    for (const symbol x : w) {
      const auto& row = P.at(q);
      p *= x.value < row.size() ? row[x.value] : 0.0;
      const auto next = T.at(q).find(x);
      if (p == 0.0 || next == T.at(q).end() || next->second < 0) {
        p = 0.0;
        break;
      }
      q = next->second;
    }
    total += p;
  }
  return total;
}

// Standard deviation of the entropy rate of a model estimated from N symbols
// of a binary source, by the delta method: state q's probability p of symbol
// 1 is a frequency of about N pi_q draws, with standard deviation
// sqrt(p (1 - p) / (N pi_q)); the rate, stationary weights included, moves by
// its numerical derivative in p times that.
double entropy_rate_sd(const pit_table& P, const aut_table& T, double N) {
  const std::vector<double> pi = stationary(P, T);
  const double h = entropy_rate(P, pi);
  double variance = 0.0;
  for (std::size_t q = 0; q < pi.size(); ++q) {
    const double p = P.at(static_cast<int>(q))[1];
    if (p <= 0 || p >= 1) continue;  // a certain row is estimated exactly
    pit_table moved = P;
    const double dp = 1e-6;
    moved[static_cast<int>(q)] = {1 - p - dp, p + dp};
    const double slope = (entropy_rate(moved, stationary(moved, T)) - h) / dp;
    variance += slope * slope * p * (1 - p) / (N * pi[q]);
  }
  return std::sqrt(variance);
}

struct process {
  const char* name;
  std::vector<std::vector<double>> pit;
  std::vector<std::vector<int>> aut;
  double entropy_rate;  // bits per symbol, closed form
};

// The sources, with their entropy rates:
//  - a biased coin: H(0.3) = 0.8813;
//  - the golden mean (no two 1s in a row), an order-1 process: state A emits
//    1 with 0.4 and goes to B, which must emit 0; pi_A = 1 / 1.4, so
//    h = H(0.4) / 1.4 = 0.6935;
//  - the even process (1s in blocks of even length), of infinite Markov
//    order: A emits 0 or 1 with 0.5, after a 1 B must emit 1; pi_A = 2/3 and
//    h = 2/3;
//  - a noisy period-2 process: 0 1 0 1 ... with each symbol repeating the
//    previous one with probability 0.1; h = H(0.1) = 0.4690;
//  - a noisy period-3 process: a cycle of three states that emit 1 with 0.1,
//    0.9 and 0.8 whatever they emit, whose phase no finite word fixes;
//    h = (2 H(0.1) + H(0.2)) / 3 = 0.5533.
const process processes[] = {
    {"biased coin", {{0.3, 0.7}}, {{0, 0}}, 0.8812908992306927},
    {"golden mean", {{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}, 0.9709505944546686 / 1.4},
    {"even process", {{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}}, 2.0 / 3},
    {"noisy period two", {{0.9, 0.1}, {0.1, 0.9}}, {{1, 0}, {1, 0}}, 0.4689955935892812},
    {"noisy period three",
     {{0.9, 0.1}, {0.1, 0.9}, {0.2, 0.8}},
     {{1, 1}, {2, 2}, {0, 0}},
     (2 * 0.4689955935892812 + 0.7219280948873623) / 3},
};

// Checks a selected model against its source: as many states, the source's
// entropy rate within four standard deviations of an estimate from N
// symbols, and every word of up to three symbols with the source's
// probability P within four standard deviations sqrt(P (1 - P) / N) of a
// frequency from N symbols (forbidden words exactly 0). The sources mix in a
// few steps (second eigenvalues 0, -0.4, -0.5 and -0.8), so N dependent
// symbols carry at least as much information as N independent ones.
void expect_like_source(const PFSA& model, const process& src, double N) {
  const pit_table P = probabilities(src.pit);
  const aut_table T = transitions(src.aut);
  ASSERT_EQ(model.aut.size(), T.size());
  ASSERT_EQ(model.pit.size(), T.size());
  const std::vector<double> pi = stationary(model.pit, model.aut);
  const std::vector<double> source_pi = stationary(P, T);
  EXPECT_NEAR(entropy_rate(model.pit, pi), src.entropy_rate, 4 * entropy_rate_sd(P, T, N));
  EXPECT_NEAR(entropy_rate(P, source_pi), src.entropy_rate, 1e-9);  // the closed form itself
  Trevane words;
  words.alphabet_size = 2;
  for (std::vector<symbol> w = {symbol(0)}; w.size() <= 3; words.inc(w)) {
    const double expected = word_probability(P, T, source_pi, w);
    const double got = word_probability(model.pit, model.aut, pi, w);
    if (expected == 0.0) {
      EXPECT_EQ(got, 0.0) << "forbidden word of length " << w.size();
    } else {
      EXPECT_NEAR(got, expected, 4 * std::sqrt(expected * (1 - expected) / N)) << "word of length " << w.size();
    }
  }
}

constexpr unsigned long stream_length = 100000;

// One test per source, so that the long runs can go in parallel.
class KnownProcess : public testing::TestWithParam<std::size_t> {};

TEST_P(KnownProcess, SingleStream) {
  const process& src = processes[GetParam()];
  const unsigned long seed = 101 + GetParam();
  const fixed_seeds seeds(seed);
  const Trevane t(sample(source(src.pit, src.aut), stream_length, 2, seed),
                  gParam(data_file("known_processes.param"), 3));
  ASSERT_FALSE(t.no_candidate);
  expect_like_source(t.model, src, stream_length);
}

INSTANTIATE_TEST_SUITE_P(Validation, KnownProcess, testing::Range<std::size_t>(0, std::size(processes)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           std::string name = processes[info.param].name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

TEST(Validation, SeveralShortStreamsOfOneSource) {
  // Twenty streams of 5000 symbols of the even process, 10^5 in all.
  const process& src = processes[2];
  const fixed_seeds seeds(200);
  std::vector<Symbolic_string_> strings;
  for (unsigned long k = 0; k < 20; ++k) strings.push_back(sample(source(src.pit, src.aut), 5000, 2, 300 + k));
  testing::internal::CaptureStdout();
  const Trevane_multistream t(strings, gParam(data_file("known_processes.param"), 3));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(t.no_candidate);
  expect_like_source(t.model, src, 20 * 5000);
}

TEST(Validation, SecondStreamANoisyFunctionOfTheFirst) {
  // stream1: fair coin flips; stream2[i] repeats stream1[i - 1] with
  // probability 0.9. The cross model needs two states (the last symbol of
  // stream1), carrying [0.9, 0.1] and [0.1, 0.9]. With H2 = 1 bit and
  // Hc = H(0.1) = 0.4690, gamma = 0.5310; without USE_GAMMA the mean state
  // entropy is H(0.1) in nats, 0.3251. Each row is a frequency of about N / 2
  // draws: standard deviation sqrt(0.09 / (N / 2)) = 0.0013 per entry, and
  // |dH/dp| = log2 9 = 3.17 turns that into 0.0043 bits for gamma.
  const fixed_seeds seeds(400);
  symdyn::gsl_generator gen(401);
  std::vector<symbol> s1(stream_length), s2(stream_length);
  for (auto& x : s1) x = symbol(static_cast<std::uint32_t>(gen.uniform_int(2)));
  s2[0] = symbol(0);
  for (std::size_t i = 1; i < s2.size(); ++i)
    s2[i] = symbol(gen.uniform() < 0.9 ? s1[i - 1].value : 1 - s1[i - 1].value);
  const double N = stream_length;
  const double row_sd = std::sqrt(0.09 / (N / 2));

  for (const bool use_gamma : {true, false}) {
    SCOPED_TRACE(use_gamma ? "USE_GAMMA" : "mean state entropy");
    gParam p(data_file("known_processes.param"), 3);
    p.USE_GAMMA = use_gamma;
    const Trevane_x t(Symbolic_string_(s1, 2), Symbolic_string_(s2, 2), p);
    ASSERT_EQ(t.model.pit.size(), 2u);
    // The state reached on a 0 carries [0.9, 0.1], the one reached on a 1
    // [0.1, 0.9].
    const int after0 = t.model.aut.at(0).at(symbol(0));
    const int after1 = t.model.aut.at(0).at(symbol(1));
    ASSERT_NE(after0, after1);
    EXPECT_NEAR(t.model.pit.at(after0)[0], 0.9, 4 * row_sd);
    EXPECT_NEAR(t.model.pit.at(after1)[1], 0.9, 4 * row_sd);
    if (use_gamma) {
      EXPECT_NEAR(t.gamma, 1 - 0.4689955935892812, 4 * 3.17 * row_sd + 0.001);
    } else {
      EXPECT_NEAR(t.mean_entropy, 0.3250829733914482, 4 * std::log(9.0) * row_sd);
    }
  }
}

}  // namespace
