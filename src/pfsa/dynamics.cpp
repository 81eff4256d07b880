// PFSA dynamics: the transition matrices, the stationary distribution,
// prediction of the model's own and of cross symbols, visit frequencies and
// data generation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "pfsa/flat_chain.hpp"
#include "pfsa/pfsa.hpp"
#include "pfsa/stationary.hpp"
#include "pfsa/stream_score.hpp"
#include "util/rng.hpp"

namespace {

using symdyn::row0_symbols;

using matrix = PFSA::matrix;

// Copies a cached S x S matrix into flat row-major memory; entries the cache
// does not hold read 0.
std::vector<double> flatten(const matrix& m, std::size_t states) {
  std::vector<double> flat(states * states, 0.0);
  for (std::size_t i = 0; i < std::min(states, m.size()); ++i)
    std::copy_n(m[i].begin(), std::min(states, m[i].size()), flat.begin() + i * states);
  return flat;
}

// x <- x * m for a flat S x S matrix.
void step(std::vector<double>& x, const std::vector<double>& m, std::vector<double>& scratch) {
  const std::size_t states = x.size();
  std::fill(scratch.begin(), scratch.end(), 0.0);
  for (std::size_t k = 0; k < states; ++k) {
    const double xk = x[k];
    if (xk == 0.0) continue;
    const double* row = &m[k * states];
    for (std::size_t j = 0; j < states; ++j) scratch[j] += xk * row[j];
  }
  x.swap(scratch);
}

// The distribution of `probs` (one row per state, `width` entries) under the
// state distribution x.
std::vector<double> mix(const std::vector<double>& x, const PFSA::prob_table& probs, unsigned width) {
  std::vector<double> p(width, 0.0);
  for (std::size_t j = 0; j < x.size(); ++j) {
    const auto row = probs.find(static_cast<int>(j));
    if (row == probs.end()) continue;
    const std::size_t n = std::min<std::size_t>(width, row->second.size());
    for (std::size_t s = 0; s < n; ++s) p[s] += x[j] * row->second[s];
  }
  return p;
}

}  // namespace

void PFSA::gen_PI() {
  if (aut.empty()) return;
  const std::size_t states = aut.size();
  const unsigned symbols = row0_symbols(aut);
  PI.assign(states, std::vector<double>(states, 0.0));
  for (std::size_t i = 0; i < states; ++i) {
    const int state = static_cast<int>(i);
    for (unsigned s = 0; s < symbols; ++s) {
      const int next = symdyn::successor(aut, state, s, states);
      if (next >= 0) PI[i][static_cast<std::size_t>(next)] += symdyn::emission(pit, state, s);
    }
  }
}

void PFSA::gen_Gamma() {
  const std::size_t states = aut.size();
  const unsigned symbols = row0_symbols(aut);
  for (unsigned s = 0; s < symbols; ++s) {
    matrix g(states, std::vector<double>(states, 0.0));
    for (std::size_t i = 0; i < states; ++i) {
      const int state = static_cast<int>(i);
      const int next = symdyn::successor(aut, state, s, states);
      if (next >= 0) g[i][static_cast<std::size_t>(next)] += symdyn::emission(pit, state, s);
    }
    Gamma[symbol(s)] = std::move(g);
  }
}

void PFSA::gen_Stationary() {
  const std::size_t states = aut.size();
  stationary.assign(states, 0.0);
  if (states == 0) return;
  if (PI.empty()) gen_PI();
  stationary = symdyn::cesaro_stationary(flatten(PI, states), states, 10000, false);
}

void PFSA::gen_Stationary(unsigned int n) {
  const std::size_t states = aut.size();
  stationary.assign(states, 0.0);
  if (states == 0) return;
  if (PI.empty()) gen_PI();
  stationary = symdyn::cesaro_stationary(flatten(PI, states), states, n, true);
}

std::vector<std::vector<double>> PFSA::run(std::vector<symbol> seq, unsigned int n) {
  if (PI.empty()) gen_PI();
  if (Gamma.empty()) gen_Gamma();
  if (stationary.empty()) gen_Stationary();
  return predict(seq, n, stationary, pit, row0_symbols(aut), false, nullptr);
}

// x <- x0 * Gamma[s1] * Gamma[s2] * ... + 1e-6 per state, normalised; then one
// distribution of `probs` per step, x moving on by PI between steps.
std::vector<std::vector<double>> PFSA::predict(const std::vector<symbol>& seq, unsigned int n,
                                               const std::vector<double>& x0, const prob_table& probs, unsigned width,
                                               bool divide_only_positive, std::vector<double>* out) {
  const std::size_t states = aut.size();
  std::vector<double> x(states, 0.0);
  std::copy_n(x0.begin(), std::min(states, x0.size()), x.begin());
  std::vector<double> scratch(states);
  // A symbol without a Gamma matrix cannot be produced: it reads as a zero matrix.
  std::map<symbol, std::vector<double>> gammas;
  for (const symbol s : seq) {
    auto g = gammas.find(s);
    if (g == gammas.end()) {
      const auto cached = Gamma.find(s);
      g = gammas
              .emplace(s, cached == Gamma.end() ? std::vector<double>(states * states, 0.0)
                                                : flatten(cached->second, states))
              .first;
    }
    step(x, g->second, scratch);
  }
  double sum = 0.0;
  for (double& v : x) sum += (v += 1e-06);
  if (!divide_only_positive || sum > 0)
    for (double& v : x) v /= sum;
  if (out != nullptr) *out = x;

  const std::vector<double> pi = flatten(PI, states);
  std::vector<std::vector<double>> result;
  result.push_back(mix(x, probs, width));
  for (unsigned int k = 1; k < n; ++k) {
    step(x, pi, scratch);
    result.push_back(mix(x, probs, width));
  }
  return result;
}

namespace {
bool has_cross(const PFSA& m) { return !m.Xpit.empty() && m.Xpit.size() == m.aut.size(); }

unsigned cross_width(const PFSA& m) {
  const auto row = m.Xpit.find(0);
  return row == m.Xpit.end() ? 0 : static_cast<unsigned>(row->second.size());
}

void prepare_cross(PFSA& m) {
  if (m.PI.empty()) m.gen_PI();
  if (m.Gamma.empty()) m.gen_Gamma();
}

std::vector<double> unit(std::size_t states, long state) {
  std::vector<double> x(states, 0.0);
  if (state >= 0 && static_cast<std::size_t>(state) < states) x[static_cast<std::size_t>(state)] = 1.0;
  return x;
}
}  // namespace

std::vector<double> PFSA::initial_cross(const std::string& init, symdyn::gsl_generator* gen) {
  const std::size_t states = aut.size();
  if (init == "stationary") {
    if (stationary.empty()) gen_Stationary(10000);
    return stationary;
  }
  if (init == "uniform") return std::vector<double>(states, 1.0 / static_cast<double>(states));
  if (init == "random") {
    // Fewer than two states start from all zeros, which the 1e-06 per state
    // turns into the uniform distribution.
    if (states < 2) return std::vector<double>(states, 0.0);
    return unit(states, gen != nullptr ? symdyn::random_start_state(states, *gen) : symdyn::random_start_state(states));
  }
  return unit(states, 0);
}

std::vector<std::vector<double>> PFSA::runX(std::vector<symbol> seq, unsigned int n, std::string init) {
  if (!has_cross(*this)) return {};
  prepare_cross(*this);
  return predict(seq, n, initial_cross(init, nullptr), Xpit, cross_width(*this), false, nullptr);
}

std::vector<std::vector<double>> PFSA::runX(std::vector<symbol> seq, unsigned int n, std::string init,
                                            symdyn::gsl_generator& gen) {
  if (!has_cross(*this)) return {};
  prepare_cross(*this);
  return predict(seq, n, initial_cross(init, &gen), Xpit, cross_width(*this), false, nullptr);
}

std::vector<std::vector<double>> PFSA::runX(std::vector<symbol> seq, unsigned int n) {
  if (!has_cross(*this)) return {};
  prepare_cross(*this);
  if (stationary.empty()) gen_Stationary();
  return predict(seq, n, stationary, Xpit, cross_width(*this), false, nullptr);
}

std::vector<std::vector<double>> PFSA::runX(std::vector<symbol> seq, unsigned int n, int state) {
  if (!has_cross(*this)) return {};
  prepare_cross(*this);
  // A start state that names no state starts from all zeros (hence uniform).
  return predict(seq, n, unit(aut.size(), state), Xpit, cross_width(*this), false, nullptr);
}

std::vector<std::vector<double>> PFSA::runX(std::vector<symbol> seq, unsigned int n, std::vector<double> init,
                                            std::vector<double>& out) {
  if (!has_cross(*this)) return {};
  prepare_cross(*this);
  return predict(seq, n, init, Xpit, cross_width(*this), true, &out);
}

std::vector<double> PFSA::run_graph(std::vector<symbol> seq) {
  current_state = symdyn::random_start_state(aut.size());
  return visit_frequencies(seq);
}

std::vector<double> PFSA::run_graph(std::vector<symbol> seq, symdyn::gsl_generator& gen) {
  current_state = symdyn::random_start_state(aut.size(), gen);
  return visit_frequencies(seq);
}

// Counts the state before each symbol and moves on; a forbidden transition
// (or one naming no state) keeps the state, as driving a model does.
std::vector<double> PFSA::visit_frequencies(const std::vector<symbol>& seq) {
  const std::size_t states = aut.size();
  std::vector<double> f(states, 0.0);
  if (states == 0 || seq.empty()) return f;
  unsigned symbols = 0;
  for (const auto& row : aut)
    if (!row.second.empty()) symbols = std::max(symbols, row.second.rbegin()->first.value + 1);
  const symdyn::flat_chain chain(pit, aut, states, symbols);
  std::size_t state = static_cast<std::size_t>(current_state);
  for (const symbol s : seq) {
    f[state] += 1.0;
    // Symbols beyond every row are missing transitions: successor 0.
    const int next = s.value < symbols ? chain.next(state, s.value) : 0;
    if (next >= 0) state = static_cast<std::size_t>(next);
  }
  current_state = static_cast<int>(state);
  const double length = static_cast<double>(seq.size());
  for (double& v : f) v /= length;
  return f;
}

Symbolic_string_ PFSA::gen_data(unsigned long n) {
  symdyn::gsl_generator gen(random_seed());
  return generate(n, symdyn::random_start_state(aut.size()), gen);
}

Symbolic_string_ PFSA::gen_data() { return gen_data(1000); }

Symbolic_string_ PFSA::gen_data(unsigned long n, symdyn::gsl_generator& gen) {
  return generate(n, symdyn::random_start_state(aut.size(), gen), gen);
}

Symbolic_string_ PFSA::generate(unsigned long n, int start, symdyn::gsl_generator& gen) {
  const auto row0 = pit.find(0);
  const unsigned symbols = row0 == pit.end() ? 0 : static_cast<unsigned>(row0->second.size());
  const std::size_t states = aut.size();
  current_state = start;
  if (symbols == 0 || states == 0) return Symbolic_string_(std::vector<symbol>(), symbols);

  const symdyn::flat_chain chain(pit, aut, states, symbols);
  // The symbols are written straight into the result's sequence: no zero
  // fill and no second copy of the data.
  Symbolic_string_ result(std::vector<symbol>(), symbols);
  std::vector<symbol>& out = result.sequence;
  out.reserve(n);
  // The uniforms come in blocks, drawn in order, so that the generator calls
  // do not sit in the state-to-state dependency chain.
  constexpr unsigned long block = 512;
  double u[block];
  std::size_t state = static_cast<std::size_t>(start);
  for (unsigned long begin = 0; begin < n; begin += block) {
    const unsigned long count = std::min(block, n - begin);
    symdyn::flat_chain::uniforms(gen.get(), u, count);
    for (unsigned long i = 0; i < count; ++i) {
      const unsigned sym = chain.pick(state, u[i]);
      out.push_back(symbol(sym));
      const int next = chain.next(state, sym);
      if (next >= 0) state = static_cast<std::size_t>(next);
    }
  }
  current_state = static_cast<int>(state);
  return result;
}

double PFSA::log_likelihood(const std::vector<symbol>& seq, double floor) const {
  return symdyn::stream_scorer(*this, floor).log_likelihood(seq.data(), seq.size());
}

double PFSA::entropy_rate() const { return symdyn::stream_scorer(*this).entropy_rate_bits(); }
