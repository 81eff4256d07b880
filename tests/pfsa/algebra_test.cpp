// Model algebra: hand-derived results of every operator, forbidden transitions
// kept forbidden, and properties over random models (stochastic rows,
// operands unchanged, A * 1 = A, the core of an irreducible model, A >> A,
// independence in the parallel product).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace {

using namespace pfsa_test;

void expect_rows(const prob_table& got, const std::vector<std::vector<double>>& want, double tol,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& row = got.at(static_cast<int>(i));
    ASSERT_EQ(row.size(), want[i].size()) << what << " row " << i;
    for (std::size_t s = 0; s < row.size(); ++s) EXPECT_NEAR(row[s], want[i][s], tol) << what << " [" << i << "][" << s << "]";
  }
}

// Every row sums to 1 or is all zero, and no entry is negative or NaN.
void expect_stochastic_or_zero(const prob_table& pit, const std::string& what) {
  for (const auto& [state, row] : pit) {
    double sum = 0.0;
    for (const double p : row) {
      EXPECT_TRUE(p >= 0.0) << what << " state " << state;
      sum += p;
    }
    EXPECT_TRUE(std::abs(sum - 1.0) < 1e-9 || sum == 0.0) << what << " state " << state << " sums to " << sum;
  }
}

// The manual's two-state process that never emits "11": state 0 emits 0 or 1,
// state 1 only 0, and symbol 1 is forbidden in state 1.
PFSA no_11() { return quiet_model({{0.6, 0.4}, {1.0, 0.0}}, {{0, 1}, {0, -1}}); }

// A four-state model whose state is the last two symbols x y (state 2x + y).
PFSA last_two() {
  return quiet_model({{0.5, 0.5}, {0.2, 0.8}, {0.9, 0.1}, {0.4, 0.6}}, {{0, 1}, {2, 3}, {0, 1}, {2, 3}});
}

TEST(Algebra, TemperingAndInversion) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<PFSA>(const PFSA&)> op;
    std::vector<double> row, want;
  };
  const Case cases[] = {
      {"A * 1 renormalises", [](const PFSA& a) { return a * 1.0; }, {1.0, 1.0, 2.0}, {0.25, 0.25, 0.5}},
      // 0.25^2 = 1/16, 0.75^2 = 9/16, sum 10/16.
      {"A * 2 squares", [](const PFSA& a) { return a * 2.0; }, {0.25, 0.75}, {0.1, 0.9}},
      {"A * 0 flattens the positive entries", [](const PFSA& a) { return a * 0.0; }, {0.2, 0.0, 0.8}, {0.5, 0.0, 0.5}},
      // 1/0.5 = 2, 2, and 1 for the zero; sum 5.
      {"!A", [](const PFSA& a) { return !a; }, {0.5, 0.5, 0.0}, {0.4, 0.4, 0.2}},
      {"!A on an all-zero row", [](const PFSA& a) { return !a; }, {0.0, 0.0}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const std::vector<int> succ(c.row.size(), 0);
    PFSA a(probabilities({c.row}), transitions({succ}), 0, 37);
    a.Xpit = probabilities({{0.3, 0.7}});
    const PFSA before = a;
    std::unique_ptr<PFSA> r = c.op(a);
    expect_rows(r->pit, {c.want}, 1e-12, c.name);
    EXPECT_EQ(r->Xpit, a.Xpit) << c.name;
    EXPECT_EQ(r->aut, a.aut) << c.name;
    EXPECT_EQ(r->alphabet_size, c.row.size()) << c.name;
    EXPECT_EQ(r->num_states, 1u) << c.name;
    EXPECT_EQ(r->sequence.size(), 37u) << c.name;
    EXPECT_EQ(a.pit, before.pit) << c.name;
    EXPECT_TRUE(r->PI.empty() && r->stationary.empty() && r->Gamma.empty()) << c.name;
  }
}

TEST(Algebra, CoreKeepsTheLargestComponent) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> aut;
    std::vector<int> kept;                // old states, ascending
    std::vector<std::vector<int>> want;  // renumbered transitions
  };
  const Case cases[] = {
      // {1, 3, 4} is a cycle on symbol 0 and leaves to {0, 2} on symbol 1 of
      // state 1; that transition, and the forbidden one of state 4, stay -1.
      {"three against two", {{2, 2}, {3, 0}, {0, -1}, {4, 4}, {1, -1}}, {1, 3, 4}, {{1, -1}, {2, 2}, {0, -1}}},
      // Two disconnected pairs: the search from state 0 completes {0, 1}
      // first, so it has component number 0.
      {"tie, first pair", {{1, 1}, {0, 0}, {3, 3}, {2, 2}}, {0, 1}, {{1, 1}, {0, 0}}},
      // {0, 1} leads into {2, 3}: the search completes {2, 3} first, so the
      // tie goes to it although its states are higher.
      {"tie, sink pair", {{1, 1}, {0, 2}, {3, 3}, {2, 2}}, {2, 3}, {{1, 1}, {0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < c.aut.size(); ++i) rows.push_back({0.1 * static_cast<double>(i + 1), 1.0 - 0.1 * static_cast<double>(i + 1)});
    PFSA a = quiet_model(rows, c.aut);
    a.Xpit = probabilities(rows);
    a.alphabet_size = 0;
    std::unique_ptr<PFSA> core = ~a;
    EXPECT_EQ(a.alphabet_size, 2u) << c.name;  // refreshed from aut
    EXPECT_EQ(core->aut, transitions(c.want)) << c.name;
    std::vector<std::vector<double>> want_rows;
    for (const int old : c.kept) want_rows.push_back(rows[static_cast<std::size_t>(old)]);
    expect_rows(core->pit, want_rows, 0.0, c.name);
    expect_rows(core->Xpit, want_rows, 0.0, c.name);
    EXPECT_EQ(core->num_states, c.kept.size()) << c.name;
  }

  PFSA empty;
  EXPECT_TRUE((~empty)->aut.empty());
  PFSA no_rows = quiet_model({}, {{0}});
  EXPECT_TRUE((~no_rows)->aut.empty());
}

TEST(Algebra, ParallelProduct) {
  // A: 2 states, 2 symbols, symbol 1 forbidden in state 1. B: 3 states, 3 symbols.
  const PFSA A = no_11();
  const PFSA B = quiet_model({{0.2, 0.3, 0.5}, {1.0, 0.0, 0.0}, {0.1, 0.1, 0.8}}, {{1, 2, 0}, {2, 0, 1}, {0, 0, 2}});
  std::unique_ptr<PFSA> R = A | B;
  EXPECT_EQ(R->num_states, 6u);
  EXPECT_EQ(R->alphabet_size, 6u);
  EXPECT_TRUE(R->sequence.empty());
  EXPECT_TRUE(R->Xpit.empty());
  ASSERT_EQ(R->aut.size(), 6u);
  // Pair (0, 2) is state 2; symbol (0, 2) is 2: A goes 0 -> 0, B 2 -> 2, so
  // state 0 * 3 + 2 = 2 with probability 0.6 * 0.8.
  EXPECT_EQ(R->aut[2][symbol(2)], 2);
  EXPECT_DOUBLE_EQ(R->pit[2][2], 0.6 * 0.8);
  // Pair (0, 1) on symbol (1, 0) = 3: A 0 -> 1, B 1 -> 2: state 1 * 3 + 2 = 5.
  EXPECT_EQ(R->aut[1][symbol(3)], 5);
  EXPECT_DOUBLE_EQ(R->pit[1][3], 0.4 * 1.0);
  // Pair (1, 0) is state 3; its symbols (1, x) = 3, 4, 5 are forbidden by A.
  for (unsigned s = 3; s < 6; ++s) {
    EXPECT_EQ(R->aut[3][symbol(s)], -1) << s;
    EXPECT_EQ(R->pit[3][s], 0.0) << s;
  }
  expect_stochastic_or_zero(R->pit, "A | B");

  // Without emission rows B's symbols are equally likely.
  PFSA bare = B;
  bare.pit.clear();
  std::unique_ptr<PFSA> U = A | bare;
  EXPECT_DOUBLE_EQ(U->pit[0][1], 0.6 / 3.0);
  // Without any rows the product is a copy of A.
  std::unique_ptr<PFSA> C = A | PFSA();
  EXPECT_EQ(C->aut, A.aut);
  EXPECT_EQ(C->pit, A.pit);
}

// Walking `word` from `state` along `aut` meets a forbidden transition.
bool forbids(const trans_table& aut, int state, const std::vector<unsigned>& word) {
  for (const unsigned s : word) {
    const auto row = aut.find(state);
    if (row == aut.end()) return true;
    state = row->second.at(symbol(s));
    if (state < 0) return true;
  }
  return false;
}

TEST(Algebra, ForbiddenWordStaysForbidden) {
  const PFSA A = no_11();
  const PFSA B = last_two();
  struct Case {
    const char* name;
    std::unique_ptr<PFSA> result;
    std::vector<std::vector<unsigned>> words;  // words the result must forbid
  };
  PFSA a = A;
  Case cases[] = {
      {"A || B", A || B, {{1, 1}}},
      {"B || A", B || A, {{1, 1}}},
      {"A + B", A + B, {{1, 1}}},
      {"~A", ~a, {{1, 1}}},
      // Product symbols 2 and 3 carry A's symbol 1 (2 * 1 + 0, 2 * 1 + 1).
      {"A | B", A | B, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}},
  };
  for (Case& c : cases) {
    ASSERT_FALSE(c.result->aut.empty()) << c.name;
    for (const auto& [state, row] : c.result->aut)
      for (const auto& w : c.words) EXPECT_TRUE(forbids(c.result->aut, state, w)) << c.name << " from " << state;
  }
}

TEST(Algebra, SynchronousCoreAndCombination) {
  // A remembers the last symbol, B the last two: the core of A || B holds the
  // four pairs (y, 2x + y) that agree on the last symbol. Numbered a * 4 + b
  // they come in the order (0,0), (0,2), (1,1), (1,3); in B || A (numbered
  // b * 2 + a) the same pairs come as (0,0), (1,1), (0,2), (1,3).
  const PFSA A = quiet_model({{0.6, 0.4}, {0.3, 0.7}}, {{0, 1}, {0, 1}});
  PFSA B = last_two();
  B.Xpit = probabilities({{1.0}, {2.0}, {3.0}, {4.0}});
  const std::vector<std::vector<int>> core_aut = {{0, 2}, {0, 2}, {1, 3}, {1, 3}};

  std::unique_ptr<PFSA> C = A || B;
  EXPECT_EQ(C->aut, transitions(core_aut));
  expect_rows(C->pit, {{0.6, 0.4}, {0.6, 0.4}, {0.3, 0.7}, {0.3, 0.7}}, 0.0, "A || B");
  expect_rows(C->Xpit, {{1.0}, {3.0}, {2.0}, {4.0}}, 0.0, "A || B cross rows are B's");
  EXPECT_EQ(C->alphabet_size, 2u);

  // Each pair (a, b) combines A's row a with B's row b:
  // (0,0) [0.6*0.5, 0.4*0.5] -> [0.6, 0.4]; (0,2) [0.54, 0.04] / 0.58;
  // (1,1) [0.06, 0.56] / 0.62; (1,3) [0.12, 0.42] / 0.54.
  std::unique_ptr<PFSA> S = A + B;
  EXPECT_EQ(S->aut, transitions(core_aut));
  expect_rows(S->pit,
              {{0.6, 0.4}, {0.54 / 0.58, 0.04 / 0.58}, {0.06 / 0.62, 0.56 / 0.62}, {0.12 / 0.54, 0.42 / 0.54}}, 1e-12,
              "A + B");

  // || with an argument without transitions is a copy of A.
  std::unique_ptr<PFSA> same = A || PFSA();
  EXPECT_EQ(same->aut, A.aut);
  // + where one side has no transitions: A || B is a copy of A and B || A has
  // no states, so every row reads B's missing rows as 0; the other way round
  // the synchronous core itself is empty.
  std::unique_ptr<PFSA> lone = A + PFSA();
  EXPECT_EQ(lone->aut, A.aut);
  expect_rows(lone->pit, {{0.0, 0.0}, {0.0, 0.0}}, 0.0, "A + empty");
  std::unique_ptr<PFSA> none = PFSA() + A;
  EXPECT_TRUE(none->aut.empty());
}

TEST(Algebra, Projection) {
  // B has one state: X = the stationary mix of A's rows. A's chain: 0 stays
  // with 0.6, goes to 1 with 0.4; 1 returns to 0. pi = [1/1.4, 0.4/1.4] =
  // [5/7, 2/7]; X = 5/7 [0.6, 0.4] + 2/7 [1, 0] = [5/7, 2/7].
  const PFSA A = no_11();
  PFSA B = quiet_model({{0.5, 0.5}}, {{0, 0}});
  B.Xpit = probabilities({{0.1, 0.9}});
  for (const unsigned n : {0u, 1000u}) {
    std::unique_ptr<PFSA> P = A.sync_proj(B, n);
    expect_rows(P->pit, {{5.0 / 7.0, 2.0 / 7.0}}, 2e-3, "sync_proj n=" + std::to_string(n));
    EXPECT_EQ(P->aut, B.aut);
    EXPECT_EQ(P->Xpit, B.Xpit);
    EXPECT_EQ(P->num_states, 1u);
  }
  std::unique_ptr<PFSA> P = A >> B;
  expect_rows(P->pit, {{5.0 / 7.0, 2.0 / 7.0}}, 1e-3, "A >> B");
  EXPECT_TRUE((A >> PFSA())->aut.empty());

  // A >> A on a model whose state is its last two symbols gives A's rows back:
  // pairs that disagree merge within two symbols and keep only transient weight.
  const PFSA L = last_two();
  expect_rows((L >> L)->pit, {L.pit.at(0), L.pit.at(1), L.pit.at(2), L.pit.at(3)}, 2e-3, "A >> A");
}

// A random model: `states` states, `symbols` symbols, about one transition in
// six forbidden (with probability 0), rows not normalised when `raw`.
PFSA random_model(symdyn::gsl_generator& gen, unsigned states, unsigned symbols, bool irreducible, bool raw = false) {
  std::vector<std::vector<double>> pit(states, std::vector<double>(symbols));
  std::vector<std::vector<int>> aut(states, std::vector<int>(symbols));
  for (unsigned i = 0; i < states; ++i) {
    double sum = 0.0;
    for (unsigned s = 0; s < symbols; ++s) {
      aut[i][s] = static_cast<int>(gen.uniform_int(states));
      if (s > 0 && gen.uniform() < 1.0 / 6.0) aut[i][s] = -1;
      // Symbol 0 cycles through all states when the model must be irreducible.
      if (irreducible && s == 0) aut[i][s] = static_cast<int>((i + 1) % states);
      pit[i][s] = aut[i][s] < 0 ? 0.0 : 0.05 + gen.uniform();
      sum += pit[i][s];
    }
    if (!raw)
      for (double& p : pit[i]) p /= sum;
  }
  return quiet_model(pit, aut);
}

TEST(Algebra, PropertiesOnRandomModels) {
  symdyn::gsl_generator gen(2024);
  for (int round = 0; round < 6; ++round) {
    PFSA A = random_model(gen, 2 + gen.uniform_int(3), 2, false);
    const PFSA B = random_model(gen, 2 + gen.uniform_int(3), 2, false);
    const PFSA A0 = A, B0 = B;
    const std::string tag = "round " + std::to_string(round);
    const std::pair<const char*, std::unique_ptr<PFSA>> results[] = {
        {"A * 0.5", A * 0.5}, {"!A", !A},      {"~A", ~A},       {"A | B", A | B},
        {"A || B", A || B},   {"A + B", A + B}, {"A >> B", A >> B},
    };
    for (const auto& [name, r] : results) expect_stochastic_or_zero(r->pit, tag + " " + name);
    EXPECT_EQ(A.pit, A0.pit) << tag;
    EXPECT_EQ(A.aut, A0.aut) << tag;
    EXPECT_EQ(B.pit, B0.pit) << tag;
    EXPECT_EQ(B.aut, B0.aut) << tag;

    // A * 1 is A with its rows renormalised.
    PFSA raw = random_model(gen, 3, 3, false, true);
    std::unique_ptr<PFSA> one = raw * 1.0;
    for (auto& [state, row] : raw.pit) {
      double sum = 0.0;
      for (const double p : row) sum += p;
      for (double& p : row) p /= sum;
    }
    for (const auto& [state, row] : raw.pit)
      for (std::size_t s = 0; s < row.size(); ++s) EXPECT_NEAR(one->pit[state][s], row[s], 1e-12) << tag;

    // The core of an irreducible model is the model itself.
    PFSA irr = random_model(gen, 2 + gen.uniform_int(5), 3, true);
    std::unique_ptr<PFSA> core = ~irr;
    EXPECT_EQ(core->aut, irr.aut) << tag;
    EXPECT_EQ(core->pit, irr.pit) << tag;
  }
}

TEST(Algebra, ParallelProductOfIndependentModelsFactors) {
  symdyn::gsl_generator gen(7);
  const PFSA A = no_11();
  const PFSA B = last_two();
  std::unique_ptr<PFSA> R = A | B;
  const unsigned long n = 100000;
  const Symbolic_string_ data = R->gen_data(n, gen);
  ASSERT_EQ(data.sequence.size(), n);
  double joint[2][2] = {}, fa[2] = {}, fb[2] = {};
  for (const symbol s : data.sequence) {
    const unsigned a = s.value / 2, b = s.value % 2;
    joint[a][b] += 1.0 / n;
    fa[a] += 1.0 / n;
    fb[b] += 1.0 / n;
  }
  // Joint frequencies of a Markov source fluctuate a few times more than
  // independent draws; 8 binomial standard deviations leave room for that
  // and still catch any coupling of the two components.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      const double p = fa[a] * fb[b];
      EXPECT_NEAR(joint[a][b], p, 8.0 * std::sqrt(p * (1.0 - p) / n)) << a << "," << b;
    }
  // A's marginal is its own stationary emission: 5/7 for symbol 0.
  EXPECT_NEAR(fa[0], 5.0 / 7.0, 8.0 * std::sqrt(0.2 / n));
}

}  // namespace
