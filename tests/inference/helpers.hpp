// Tables, streams, sources and seeding shared by the inference tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inference/gparam.hpp"
#include "inference/trevane.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace inference_test {

using aut_table = Trevane::aut_table;
using pit_table = Trevane::pit_table;

// Candidates set by the caller, one per table.
inline std::vector<symdyn::candidate> given(const std::vector<aut_table>& tables) {
  std::vector<symdyn::candidate> c(tables.size());
  for (std::size_t k = 0; k < tables.size(); ++k) c[k].aut = tables[k];
  return c;
}

// The candidates' transition tables and probability tables, in order.
inline std::vector<aut_table> tables(const Trevane& t) {
  std::vector<aut_table> v;
  for (const auto& c : t.candidates) v.push_back(c.aut);
  return v;
}
inline std::vector<pit_table> pits(const Trevane& t) {
  std::vector<pit_table> v;
  for (const auto& c : t.candidates) v.push_back(c.pit);
  return v;
}

inline std::string data_file(const std::string& name) {
  return std::string(SYMDYN_TEST_DATA_DIR) + "/inference/" + name;
}

// Parameters at their defaults (no file) with the given evaluation depth.
inline gParam defaults(unsigned int depth = 2) { return gParam(data_file("no_such_file.param"), depth); }

// Default parameters over a two-value tolerance grid with short test streams.
inline gParam short_grid() {
  gParam p = defaults(2);
  p.EPS_MIN_ = 0.05;
  p.EPS_MAX_ = 0.1;
  p.EPS_STEP_ = 0.05;
  p.ANN_TEST_LEN_ = 2000;
  return p;
}

inline std::vector<symbol> symbols(const std::vector<std::uint32_t>& values) {
  return std::vector<symbol>(values.begin(), values.end());
}

// `pattern` repeated until the stream holds `n` symbols.
inline std::vector<symbol> repeated(const std::vector<std::uint32_t>& pattern, std::size_t n) {
  std::vector<symbol> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = symbol(pattern[i % pattern.size()]);
  return s;
}

// Transition rows from successor lists: row i, symbol s -> rows[i][s].
inline aut_table transitions(const std::vector<std::vector<int>>& rows) {
  aut_table aut;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = aut[static_cast<int>(i)];
    for (std::size_t s = 0; s < rows[i].size(); ++s) row[symbol(static_cast<std::uint32_t>(s))] = rows[i][s];
  }
  return aut;
}

inline pit_table probabilities(const std::vector<std::vector<double>>& rows) {
  pit_table pit;
  for (std::size_t i = 0; i < rows.size(); ++i) pit[static_cast<int>(i)] = rows[i];
  return pit;
}

// A source model with the given tables and no sample walk.
inline PFSA source(const std::vector<std::vector<double>>& pit, const std::vector<std::vector<int>>& aut) {
  return PFSA(probabilities(pit), transitions(aut), 0, 0);
}

// `n` symbols of `model` over `alphabet` symbols, drawn from a generator
// seeded with `seed`.
inline Symbolic_string_ sample(PFSA model, unsigned long n, std::uint32_t alphabet, unsigned long seed) {
  symdyn::gsl_generator gen(seed);
  Symbolic_string_ s = model.gen_data(n, gen);
  return Symbolic_string_(s.sequence, alphabet);
}

// The state distribution of a model: 3000 iterations of pi <- pi M from the
// uniform distribution (the chains here are aperiodic and mix within a few
// steps). Forbidden transitions lose their probability.
inline std::vector<double> stationary(const pit_table& P, const aut_table& T) {
  const std::size_t n = T.size();
  std::vector<double> pi(n, 1.0 / static_cast<double>(n)), next(n);
  for (int it = 0; it < 3000; ++it) {
    std::fill(next.begin(), next.end(), 0.0);
    for (const auto& row : T)
      for (const auto& cell : row.second)
        if (cell.second >= 0 && cell.first.value < P.at(row.first).size())
          next[static_cast<std::size_t>(cell.second)] +=
              pi[static_cast<std::size_t>(row.first)] * P.at(row.first)[cell.first.value];
    double sum = 0.0;
    for (const double v : next) sum += v;
    for (std::size_t q = 0; q < n; ++q) pi[q] = next[q] / sum;
  }
  return pi;
}

// Entropy rate in bits: sum over states of pi_q H(P[q]).
inline double entropy_rate(const pit_table& P, const std::vector<double>& pi) {
  double h = 0.0;
  for (std::size_t q = 0; q < pi.size(); ++q) h += pi[q] * dist_entropy(P.at(static_cast<int>(q)));
  return h;
}

// Makes every seed the library draws repeat from run to run while it lives.
class fixed_seeds {
 public:
  explicit fixed_seeds(std::uint64_t base) { set_random_base_seed(base); }
  ~fixed_seeds() { clear_random_base_seed(); }
  fixed_seeds(const fixed_seeds&) = delete;
  fixed_seeds& operator=(const fixed_seeds&) = delete;
};

}  // namespace inference_test
