// Validation sweep of inference on six small sources whose minimal automaton
// is known: streams start in a state drawn from the stationary distribution,
// and each run is inferred with the parameter defaults (gParam with nothing
// overridden), with NOISE_AWARE_ 0, and with the quick constructor. Per source,
// length and setting it prints the share of runs whose selected model has
// exactly the source's recurrent structure (same number of states, the same
// transitions up to renumbering, every probability within five standard
// deviations of its estimate), the median and largest state count, the median
// and largest entropy-rate error of the selected model, the median and
// largest error of the context-tree entropy-rate estimate on the raw stream
// (symdyn::context_tree_entropy_rate), and the median wall-clock and CPU time
// per inference (the CPU time counts the process's own work only, so it
// varies less when other work shares the machine).
//
//   inference_sweep [seeds] [length ...]      (defaults: 10 seeds, 10^4 10^5)
//
// SWEEP_SOURCE=i runs source i only, SWEEP_SETTINGS a subset of "012"
// (defaults, NOISE_AWARE_ 0, quick), SWEEP_SETTINGS=- the stream estimate
// alone, SWEEP_VERBOSE=1 prints every model that is not exact.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "inference/gparam.hpp"
#include "inference/trevane.hpp"
#include "pfsa/pfsa.hpp"
#include "symbolic/entropy_rate.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

struct source {
  const char* name;
  std::uint32_t A;
  std::vector<std::vector<double>> pit;
  std::vector<std::vector<int>> aut;  // -1: forbidden
};

// The sources: an independent biased coin; the golden mean (no "11"); the
// even process (runs of 1s of even length); three symbols whose last symbol is
// the state; a binary order-2 chain with "111" forbidden (state = last two
// symbols 00, 01, 10, 11); a noisy period-2 process whose phase no finite word
// fixes with certainty (each state emits its own symbol with 0.9, both
// symbols lead to the other state).
const std::vector<source> sources = {
    {"biased coin (1)", 2, {{0.3, 0.7}}, {{0, 0}}},
    {"golden mean (2)", 2, {{0.6, 0.4}, {1, 0}}, {{0, 1}, {0, -1}}},
    {"even process (2)", 2, {{0.5, 0.5}, {0, 1}}, {{0, 1}, {-1, 0}}},
    {"3 symbols, 3 states (3)",
     3,
     {{0.6, 0.3, 0.1}, {0.2, 0.5, 0.3}, {0.3, 0.2, 0.5}},
     {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}},
    {"order 2, no 111 (4)", 2, {{0.8, 0.2}, {0.3, 0.7}, {0.55, 0.45}, {1, 0}}, {{0, 1}, {2, 3}, {0, 1}, {2, -1}}},
    {"noisy period 2 (2 rec.)", 2, {{0.9, 0.1}, {0.1, 0.9}}, {{1, 1}, {0, 0}}},
};

using prob = std::vector<std::vector<double>>;
using trans = std::vector<std::vector<int>>;

std::vector<double> stationary(const prob& P, const trans& T) {
  const std::size_t n = T.size();
  std::vector<double> pi(n, 1.0 / static_cast<double>(n)), next(n);
  // Averaging two steps handles the periodic source too.
  for (int it = 0; it < 5000; ++it) {
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t q = 0; q < n; ++q)
      for (std::size_t x = 0; x < T[q].size(); ++x)
        if (T[q][x] >= 0 && x < P[q].size()) next[static_cast<std::size_t>(T[q][x])] += pi[q] * P[q][x];
    double sum = 0.0;
    for (const double v : next) sum += v;
    for (std::size_t q = 0; q < n; ++q) pi[q] = 0.5 * pi[q] + 0.5 * next[q] / (sum > 0 ? sum : 1);
  }
  return pi;
}

double entropy_rate(const prob& P, const trans& T) {
  const std::vector<double> pi = stationary(P, T);
  double h = 0.0;
  for (std::size_t q = 0; q < pi.size(); ++q)
    for (const double p : P[q])
      if (p > 0) h -= pi[q] * p * std::log2(p);
  return h;
}

std::vector<symbol> simulate(const source& s, unsigned long n, symdyn::gsl_generator& gen) {
  const std::vector<double> pi = stationary(s.pit, s.aut);
  double u = gen.uniform();
  std::size_t q = 0;
  while (q + 1 < pi.size() && u >= pi[q]) u -= pi[q++];
  std::vector<symbol> out(n);
  for (unsigned long i = 0; i < n; ++i) {
    double v = gen.uniform();
    std::uint32_t x = 0;
    while (x + 1 < s.A && v >= s.pit[q][x]) v -= s.pit[q][x++];
    out[i] = symbol(x);
    q = static_cast<std::size_t>(s.aut[q][x]);
  }
  return out;
}

// The model's tables as vectors; transitions of probability 0 read as
// forbidden.
void tables(const PFSA& m, std::uint32_t A, prob& P, trans& T) {
  const std::size_t n = m.aut.size();
  P.assign(n, std::vector<double>(A, 0.0));
  T.assign(n, std::vector<int>(A, -1));
  for (const auto& row : m.aut)
    for (const auto& cell : row.second) {
      if (row.first < 0 || static_cast<std::size_t>(row.first) >= n || cell.first.value >= A) continue;
      const auto prow = m.pit.find(row.first);
      const double p = prow != m.pit.end() && cell.first.value < prow->second.size() ? prow->second[cell.first.value] : 0;
      P[static_cast<std::size_t>(row.first)][cell.first.value] = p;
      T[static_cast<std::size_t>(row.first)][cell.first.value] = p > 0 ? cell.second : -1;
    }
}

// True when the model is the source up to renumbering, with every
// probability within five standard deviations sqrt(p (1 - p) / (N pi_q)).
bool exact(const PFSA& m, const source& s, double N) {
  prob P;
  trans T;
  tables(m, s.A, P, T);
  const std::size_t n = s.aut.size();
  if (T.size() != n) return false;
  const std::vector<double> pi = stationary(s.pit, s.aut);
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<int> map(n, -1), back(n, -1);
    std::vector<std::size_t> todo{0};
    map[0] = static_cast<int>(start);
    back[start] = 0;
    bool ok = true;
    while (ok && !todo.empty()) {
      const std::size_t q = todo.back();
      todo.pop_back();
      const auto r = static_cast<std::size_t>(map[q]);
      for (std::uint32_t x = 0; x < s.A && ok; ++x) {
        const double p = s.pit[r][x];
        const double sd = std::sqrt(p * (1 - p) / (N * pi[r]));
        if (std::fabs(P[q][x] - p) > 5 * sd + 1e-6) ok = false;  // rows are single precision
        const int tm = T[q][x];
        const int ts = p > 0 ? s.aut[r][x] : -1;
        if ((tm < 0) != (ts < 0)) ok = false;
        if (!ok || tm < 0) continue;
        const auto a = static_cast<std::size_t>(tm);
        const auto b = static_cast<std::size_t>(ts);
        if (map[a] < 0 && back[b] < 0) {
          map[a] = static_cast<int>(b);
          back[b] = static_cast<int>(a);
          todo.push_back(a);
        } else if (map[a] != static_cast<int>(b)) {
          ok = false;
        }
      }
    }
    if (ok) return true;
  }
  return false;
}

struct cell {
  int exact = 0;
  int runs = 0;
  std::vector<std::size_t> states;
  std::vector<double> errors;
  std::vector<double> stream_errors;
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int only = std::getenv("SWEEP_SOURCE") ? std::atoi(std::getenv("SWEEP_SOURCE")) : -1;
  std::vector<unsigned long> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  if (lengths.empty()) lengths = {10000, 100000};
  const char* settings[] = {"defaults", "NOISE_AWARE_ 0", "quick"};
  // SWEEP_SETTINGS: a subset such as "02" (defaults and quick only).
  const std::string chosen = std::getenv("SWEEP_SETTINGS") ? std::getenv("SWEEP_SETTINGS") : "012";
  std::printf(
      "| source | symbols | setting | exact | states median / worst | model rate error median / worst | stream "
      "estimate error median / worst | s per inference, wall / CPU (median) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const source& src : sources) {
    if (only >= 0 && &src != &sources[static_cast<std::size_t>(only)]) continue;
    const double h = entropy_rate(src.pit, src.aut);
    for (const unsigned long N : lengths) {
      // The stream estimate does not depend on the setting: once per stream.
      std::vector<double> stream_errors;
      for (int seed = 0; seed < seeds; ++seed) {
        symdyn::gsl_generator gen(77 + static_cast<unsigned long>(seed) * 7919 + N);
        const std::vector<symbol> stream = simulate(src, N, gen);
        stream_errors.push_back(std::fabs(symdyn::context_tree_entropy_rate({&stream}, src.A).bits - h));
      }
      if (chosen == "-") {
        std::printf("| %s | %lu | - | - | - | - | %.4f / %.4f | - |\n", src.name, N, median(stream_errors),
                    *std::max_element(stream_errors.begin(), stream_errors.end()));
        std::fflush(stdout);
        continue;
      }
      for (int setting = 0; setting < 3; ++setting) {
        if (chosen.find(static_cast<char>('0' + setting)) == std::string::npos) continue;
        cell c;
        for (int seed = 0; seed < seeds; ++seed) {
          set_random_base_seed(1000 + static_cast<std::uint64_t>(seed));
          symdyn::gsl_generator gen(77 + static_cast<unsigned long>(seed) * 7919 + N);
          std::vector<symbol> stream = simulate(src, N, gen);
          const auto begin = std::chrono::steady_clock::now();
          const std::clock_t cpu_begin = std::clock();
          PFSA model;
          std::cout.setstate(std::ios::failbit);  // the inference's notices
          if (setting == 2) {
            model = Trevane(stream, src.A).model;
          } else {
            gParam p("", 3);
            p.NOISE_AWARE_ = setting == 0;
            model = Trevane(Symbolic_string_(stream, src.A), p).model;
          }
          std::cout.clear();
          c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
          c.cpu_seconds.push_back(static_cast<double>(std::clock() - cpu_begin) / CLOCKS_PER_SEC);
          clear_random_base_seed();
          ++c.runs;
          c.states.push_back(model.aut.size());
          if (model.aut.empty()) {
            c.errors.push_back(h);
            continue;
          }
          prob P;
          trans T;
          tables(model, src.A, P, T);
          c.errors.push_back(std::fabs(model.entropy_rate() - h));
          if (exact(model, src, static_cast<double>(N))) {
            ++c.exact;
          } else if (std::getenv("SWEEP_VERBOSE")) {
            std::cerr << src.name << " N " << N << " setting " << settings[setting] << " seed " << seed << "\n";
            for (std::size_t q = 0; q < P.size(); ++q) {
              for (std::size_t x = 0; x < P[q].size(); ++x) std::cerr << P[q][x] << "->" << T[q][x] << " ";
              std::cerr << "\n";
            }
          }
        }
        std::vector<double> st(c.states.begin(), c.states.end());
        std::printf("| %s | %lu | %s | %d/%d | %.0f / %.0f | %.4f / %.4f | %.4f / %.4f | %.3f / %.3f |\n", src.name, N,
                    settings[setting], c.exact, c.runs, median(st), *std::max_element(st.begin(), st.end()),
                    median(c.errors), *std::max_element(c.errors.begin(), c.errors.end()), median(stream_errors),
                    *std::max_element(stream_errors.begin(), stream_errors.end()), median(c.seconds),
                    median(c.cpu_seconds));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
