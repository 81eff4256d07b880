// Validation of inference on hidden-state sources: a seeded family of random
// unifilar machines (binary and ternary, 4 to 10 states) of infinite Markov
// order that synchronize and are minimal. Per machine and stream length it
// infers a model from one stream with the parameter defaults and scores it by
// its held-out loss on an independent test stream, beside the best
// fixed-order chain (orders 0..10 fitted to the same stream, the order chosen
// by its loss on a separate validation stream).
//
// The held-out excess of a model is its log-loss on the test stream (bits per
// symbol) minus the true machine's log-loss on the same stream: the true
// machine's loss averages to the entropy rate, and the paired difference
// removes the test stream's own sampling noise (it is reported beside the
// rate for reference). Also per run: states, CPU seconds of the inference
// (process time), and how many "aut and pit size mismatch" fallbacks the
// inference reported.
//
//   hidden_state_sweep [machines] [length ...]   (defaults: 12, 10^5 10^6)
//
// HIDDEN_MACHINE=i runs machine i only; HIDDEN_SETTING=1 runs with
// STRUCTURE_TEST_ 0 (the tolerance grid and its selection), 2 the quick
// constructor; HIDDEN_VERBOSE=1 prints every candidate's size and held-out
// loss (the candidates of the run, read from the inference object).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inference/gparam.hpp"
#include "inference/trevane.hpp"
#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

// A unifilar machine: emission rows P[q][x] and successors T[q][x].
struct machine {
  std::uint32_t A = 2;
  std::vector<std::vector<double>> P;
  std::vector<std::vector<int>> T;
  std::size_t n() const { return T.size(); }
};

// Every state reaches every other.
bool strongly_connected(const machine& m) {
  const std::size_t n = m.n();
  for (std::size_t s = 0; s < n; ++s) {
    std::vector<char> seen(n, 0);
    std::vector<std::size_t> todo{s};
    seen[s] = 1;
    while (!todo.empty()) {
      const std::size_t q = todo.back();
      todo.pop_back();
      for (const int t : m.T[q])
        if (!seen[static_cast<std::size_t>(t)]) {
          seen[static_cast<std::size_t>(t)] = 1;
          todo.push_back(static_cast<std::size_t>(t));
        }
    }
    if (std::count(seen.begin(), seen.end(), 1) != static_cast<long>(n)) return false;
  }
  return true;
}

// Minimal with a margin: the coarsest partition that starts from rows within
// `tolerance` (L1) of the class's first row and splits until successors agree
// has one class per state, so no two states predict alike however far ahead.
bool minimal(const machine& m, double tolerance) {
  const std::size_t n = m.n();
  std::vector<int> cls(n, -1);
  int classes = 0;
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t r = 0; r < q && cls[q] < 0; ++r) {
      double d = 0.0;
      for (std::uint32_t x = 0; x < m.A; ++x) d += std::fabs(m.P[q][x] - m.P[r][x]);
      if (d <= tolerance) cls[q] = cls[r];
    }
    if (cls[q] < 0) cls[q] = classes++;
  }
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<std::vector<int>> signature(n);
    for (std::size_t q = 0; q < n; ++q) {
      signature[q].push_back(cls[q]);
      for (const int t : m.T[q]) signature[q].push_back(cls[static_cast<std::size_t>(t)]);
    }
    std::vector<std::vector<int>> seen;
    std::vector<int> next(n);
    for (std::size_t q = 0; q < n; ++q) {
      const auto at = std::find(seen.begin(), seen.end(), signature[q]);
      next[q] = static_cast<int>(at - seen.begin());
      if (at == seen.end()) seen.push_back(signature[q]);
    }
    changed = static_cast<int>(seen.size()) != classes;
    classes = static_cast<int>(seen.size());
    cls = next;
  }
  return classes == static_cast<int>(n);
}

// Synchronizing and of infinite Markov order, read from the subsets of states
// that words lead the full set to (every word is allowed: all probabilities
// are positive): some word reaches a single state, and the subsets of two or
// more states reachable from the full set hold a cycle, so words of every
// length leave the state in doubt.
bool synchronizing_with_infinite_order(const machine& m) {
  const std::size_t n = m.n();
  const std::uint32_t full = (1u << n) - 1;
  std::vector<int> index(1u << n, -1);
  std::vector<std::uint32_t> sets{full};
  index[full] = 0;
  bool sync = false;
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::uint32_t x = 0; x < m.A; ++x) {
      std::uint32_t next = 0;
      for (std::size_t q = 0; q < n; ++q)
        if (sets[i] >> q & 1u) next |= 1u << m.T[q][x];
      if ((next & (next - 1)) == 0) {
        sync = true;
        continue;
      }
      if (index[next] < 0) {
        index[next] = static_cast<int>(sets.size());
        sets.push_back(next);
      }
    }
  if (!sync) return false;
  // A cycle among the subsets of two or more states: depth-first colouring.
  std::vector<char> colour(sets.size(), 0);
  bool cycle = false;
  std::vector<std::pair<std::size_t, std::uint32_t>> stack{{0, 0}};
  colour[0] = 1;
  while (!stack.empty() && !cycle) {
    auto& [i, x] = stack.back();
    if (x == m.A) {
      colour[i] = 2;
      stack.pop_back();
      continue;
    }
    std::uint32_t next = 0;
    for (std::size_t q = 0; q < n; ++q)
      if (sets[i] >> q & 1u) next |= 1u << m.T[q][x];
    ++x;
    if ((next & (next - 1)) == 0) continue;
    const auto j = static_cast<std::size_t>(index[next]);
    if (colour[j] == 1) cycle = true;
    if (colour[j] == 0) {
      colour[j] = 1;
      stack.push_back({j, 0});
    }
  }
  return cycle;
}

// The family: machine `id` has A = 2 for even ids and 3 for odd ones, and
// 4 + (id / 2) % 7 states; draws from the seed 1000 + id are taken until one
// passes every check. Emission rows: uniform weights 0.05 + U(0, 1),
// normalized; successors uniform over the states.
machine family_member(unsigned id) {
  symdyn::gsl_generator gen(1000 + id);
  machine m;
  m.A = id % 2 == 0 ? 2 : 3;
  const std::size_t n = 4 + (id / 2) % 7;
  for (;;) {
    m.P.assign(n, std::vector<double>(m.A));
    m.T.assign(n, std::vector<int>(m.A));
    for (std::size_t q = 0; q < n; ++q) {
      double sum = 0.0;
      for (double& p : m.P[q]) sum += p = 0.05 + gen.uniform();
      for (double& p : m.P[q]) p /= sum;
      for (int& t : m.T[q]) t = static_cast<int>(gen.uniform_int(n));
    }
    if (strongly_connected(m) && minimal(m, 0.05) && synchronizing_with_infinite_order(m)) return m;
  }
}

std::vector<double> stationary(const machine& m) {
  const std::size_t n = m.n();
  std::vector<double> pi(n, 1.0 / static_cast<double>(n)), next(n);
  for (int it = 0; it < 5000; ++it) {
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t q = 0; q < n; ++q)
      for (std::uint32_t x = 0; x < m.A; ++x) next[static_cast<std::size_t>(m.T[q][x])] += pi[q] * m.P[q][x];
    for (std::size_t q = 0; q < n; ++q) pi[q] = 0.5 * pi[q] + 0.5 * next[q];
  }
  return pi;
}

double entropy_rate(const machine& m) {
  const std::vector<double> pi = stationary(m);
  double h = 0.0;
  for (std::size_t q = 0; q < m.n(); ++q)
    for (const double p : m.P[q]) h -= pi[q] * p * std::log2(p);
  return h;
}

// A stream from a stationary start; `loss` receives the machine's own
// log-loss of it in bits (the machine knows its state).
std::vector<symbol> simulate(const machine& m, std::size_t N, unsigned long seed, double* loss) {
  symdyn::gsl_generator gen(seed);
  const std::vector<double> pi = stationary(m);
  double u = gen.uniform();
  std::size_t q = 0;
  while (q + 1 < pi.size() && u >= pi[q]) u -= pi[q++];
  std::vector<symbol> out(N);
  double bits = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    double v = gen.uniform();
    std::uint32_t x = 0;
    while (x + 1 < m.A && v >= m.P[q][x]) v -= m.P[q][x++];
    bits -= std::log2(m.P[q][x]);
    out[i] = symbol(x);
    q = static_cast<std::size_t>(m.T[q][x]);
  }
  if (loss) *loss = bits;
  return out;
}

// A fixed-order chain: counts of each symbol after each context of `order`
// symbols, scored with half a count added to every cell (so every symbol can
// be read). Every model here is scored from the 11th symbol on, so the chains
// of every order up to 10 read the same symbols.
struct chain {
  unsigned order;
  std::uint32_t A;
  std::vector<double> counts;
  chain(const std::vector<symbol>& s, unsigned k, std::uint32_t A_) : order(k), A(A_) {
    std::size_t contexts = 1;
    for (unsigned i = 0; i < k; ++i) contexts *= A;
    counts.assign(contexts * A, 0.5);
    std::size_t code = 0;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j >= k) counts[code * A + s[j].value] += 1;
      code = contexts == 1 ? 0 : (code * A + s[j].value) % contexts;
    }
  }
  // Log-loss in bits of the symbols from position `skip` on.
  double loss(const std::vector<symbol>& s, std::size_t skip) const {
    const std::size_t contexts = counts.size() / A;
    std::size_t code = 0;
    double bits = 0.0;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j >= skip) {
        double row = 0.0;
        for (std::uint32_t y = 0; y < A; ++y) row += counts[code * A + y];
        bits -= std::log2(counts[code * A + s[j].value] / row);
      }
      code = contexts == 1 ? 0 : (code * A + s[j].value) % contexts;
    }
    return bits;
  }
};

constexpr std::size_t skip = 10;

// A model's log-loss in bits of the test stream from position `skip` on: the
// forward pass from the model's stationary distribution; a symbol the model
// cannot read costs log2(0.5 / train) bits and restarts the pass.
double model_loss(const PFSA& model, const std::vector<symbol>& s, double train) {
  const symdyn::stream_scorer scorer(model);
  const double lost = std::log(0.5 / train);
  const double head = scorer.log_likelihood_restarting(s.data(), skip, lost);
  const double all = scorer.log_likelihood_restarting(s.data(), s.size(), lost);
  // The pass over the first `skip` symbols is the same in both.
  return -(all - head) / std::log(2.0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned machines = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 12;
  std::vector<std::size_t> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  if (lengths.empty()) lengths = {100000, 1000000};
  const int only = std::getenv("HIDDEN_MACHINE") ? std::atoi(std::getenv("HIDDEN_MACHINE")) : -1;
  const int setting = std::getenv("HIDDEN_SETTING") ? std::atoi(std::getenv("HIDDEN_SETTING")) : 0;
  const bool verbose = std::getenv("HIDDEN_VERBOSE") != nullptr;
  const std::size_t test_length = 1000000;
  int fallbacks = 0;
  symdyn::set_notice_handler([&fallbacks](symdyn::notice_kind k, const std::string&) {
    if (k == symdyn::notice_kind::fallback) ++fallbacks;
  });
  std::printf(
      "| machine | A | states | symbols | rate (bits) | model excess | chain excess (order) | model states | CPU s | "
      "fallbacks |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::size_t N : lengths) {
    std::vector<double> excesses, chain_excesses, cpus;
    int better = 0, runs = 0, within_twice = 0, total_fallbacks = 0;
    for (unsigned id = 0; id < machines; ++id) {
      if (only >= 0 && id != static_cast<unsigned>(only)) continue;
      const machine m = family_member(id);
      double train_loss = 0, valid_loss = 0, test_loss = 0;
      const std::vector<symbol> train = simulate(m, N, 11 + 1000003ul * id + N, &train_loss);
      const std::vector<symbol> valid = simulate(m, N / 2, 22 + 1000003ul * id + N, &valid_loss);
      const std::vector<symbol> test = simulate(m, test_length, 33 + 1000003ul * id + N, &test_loss);
      double true_test = 0.0;
      {
        // The true machine's loss on the same symbols the models are scored on.
        PFSA truth;
        for (std::size_t q = 0; q < m.n(); ++q) {
          truth.pit[static_cast<int>(q)] = m.P[q];
          for (std::uint32_t x = 0; x < m.A; ++x) truth.aut[static_cast<int>(q)][symbol(x)] = m.T[q][x];
        }
        true_test = model_loss(truth, test, static_cast<double>(N));
      }
      const double scored = static_cast<double>(test.size() - skip);
      // The chain baseline: the order of least validation loss.
      unsigned best_order = 0;
      double best_valid = INFINITY;
      for (unsigned k = 0; k <= 10; ++k) {
        const chain c(train, k, m.A);
        const double v = c.loss(valid, skip);
        if (v < best_valid) {
          best_valid = v;
          best_order = k;
        }
      }
      const double chain_excess = (chain(train, best_order, m.A).loss(test, skip) - true_test) / scored;
      // The inference.
      fallbacks = 0;
      set_random_base_seed(5000 + id);
      const std::clock_t begin = std::clock();
      PFSA model;
      std::optional<Trevane> kept;
      if (setting == 2) {
        std::vector<symbol> s = train;
        kept.emplace(s, m.A);
      } else {
        gParam p("", 3);
        p.STRUCTURE_TEST_ = setting != 1;
        kept.emplace(Symbolic_string_(train, m.A), p);
      }
      const double cpu = static_cast<double>(std::clock() - begin) / CLOCKS_PER_SEC;
      clear_random_base_seed();
      model = kept->model;
      const double excess =
          model.aut.empty() ? NAN : (model_loss(model, test, static_cast<double>(N)) - true_test) / scored;
      if (verbose) {
        for (std::size_t k = 0; k < kept->candidates.size(); ++k) {
          PFSA c;
          c.pit = kept->candidates[k].pit;
          c.aut = kept->candidates[k].aut;
          const double fit = -kept->candidates[k].loglik;
          std::fprintf(stderr, "  machine %u N %zu candidate %zu: %zu states, -loglik %.1f, held-out excess %.4f\n",
                       id, N, k, c.aut.size(), fit,
                       (model_loss(c, test, static_cast<double>(N)) - true_test) / scored);
        }
      }
      ++runs;
      excesses.push_back(excess);
      chain_excesses.push_back(chain_excess);
      cpus.push_back(cpu);
      better += excess < chain_excess ? 1 : 0;
      within_twice += model.aut.size() <= 2 * m.n() ? 1 : 0;
      total_fallbacks += fallbacks;
      std::printf("| %u | %u | %zu | %zu | %.4f | %.4f | %.4f (%u) | %zu | %.2f | %d |\n", id, m.A, m.n(), N,
                  entropy_rate(m), excess, chain_excess, best_order, model.aut.size(), cpu, fallbacks);
      std::fflush(stdout);
    }
    std::printf(
        "| all | | | %zu | | median %.4f | median %.4f | better than the chain on %d of %d; states within twice on %d "
        "| median %.2f | %d |\n",
        N, median(excesses), median(chain_excesses), better, runs, within_twice, median(cpus), total_fallbacks);
    std::fflush(stdout);
  }
  return 0;
}
