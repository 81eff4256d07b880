// Validation sweep of inference on sources whose minimal automaton is known
// (six small sources and the binary order-k chains for k = 3..6) and on two
// symbolized dynamical systems without a finite model (the logistic map and
// an AR(2) process): streams start in a state drawn from the stationary
// distribution, and each run is inferred with the parameter defaults (gParam
// with nothing overridden) or another setting (below). Per source,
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
// SWEEP_SOURCE=i runs source i only (0-5 the small sources, 6-9 the order-k
// chains for k = 3..6, 10 the logistic map, 11 the AR(2) process),
// SWEEP_SETTINGS a subset of "01234" (defaults, NOISE_AWARE_ 0, quick,
// STRUCTURE_TEST_ 0, the defaults of the multi-stream form on the stream cut
// into ten), SWEEP_SETTINGS=- the stream estimate alone, SWEEP_VERBOSE=1
// prints every model that is not exact.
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
#include "inference/trevane_multistream.hpp"
#include "pfsa/pfsa.hpp"
#include "symbolic/entropy_rate.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace {

struct source {
  std::string name;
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

// P(1 | the last k symbols) of the order-k chains, the context read as a
// binary number with the oldest symbol most significant: the 64 values drawn
// by numpy's default_rng(3).uniform(0.1, 0.9, 64); the chain of order k takes
// the first 2^k (the generator draws them in the same order for every k).
const double order_k_p1[64] = {
    0.16851933371489949, 0.28944840527687976, 0.74101957216511749, 0.56572962885149425, 0.17530291379231935,
    0.44650155218917909, 0.4832410385126672,  0.22779113170966286, 0.68766172112737167, 0.19093761593712275,
    0.4129825523965297,  0.51339214609709094, 0.44450241633134224, 0.56943885715051257, 0.69027022983372821,
    0.86501380386887883, 0.32736093099903318, 0.61883776566386006, 0.65697279733612435, 0.33417659920998971,
    0.10119206680706894, 0.87876821981313025, 0.33872097841350057, 0.35118880162746946, 0.81336885635612577,
    0.56813035191272643, 0.47704773214546514, 0.71862160771905315, 0.12427680612997696, 0.66557207652449879,
    0.3993950667827767,  0.17268217080340625, 0.62840005394231579, 0.84517108379308359, 0.26575293446480097,
    0.60407215982827434, 0.33853047252593982, 0.69340534405546428, 0.677731846513694,   0.27497233965504364,
    0.76390949941944986, 0.62612176869859459, 0.64623912628828017, 0.75606060013642806, 0.44285832343876963,
    0.70696436892393522, 0.80278414773300311, 0.18185593753765952, 0.77981466997292304, 0.41514186610586812,
    0.48374713880982001, 0.21706765580655879, 0.65874107595767484, 0.33358289279028086, 0.79691131983487129,
    0.32029950155846165, 0.54944777498471198, 0.41972497690436217, 0.5903275935219513,  0.25731139181769902,
    0.24423003267447616, 0.69748830851987031, 0.70177873469542196, 0.55358229956232985};

// The binary order-k chain as a source: state c = the last k symbols, which
// emits 1 with order_k_p1[c] and moves to (2c + x) mod 2^k.
source order_k_chain(unsigned k) {
  const int n = 1 << k;
  source s{"order-" + std::to_string(k) + " chain (" + std::to_string(n) + ")", 2, {}, {}};
  for (int c = 0; c < n; ++c) {
    s.pit.push_back({1.0 - order_k_p1[c], order_k_p1[c]});
    s.aut.push_back({(2 * c) % n, (2 * c + 1) % n});
  }
  return s;
}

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

// A symbolized dynamical system: a stream from `generate`, no exact model,
// its entropy rate `rate` bits per symbol.
struct signal {
  std::string name;
  std::uint32_t A;
  std::vector<symbol> (*generate)(unsigned long n, symdyn::gsl_generator& gen);
  double rate;
};

// The logistic map x -> 3.8 x (1 - x) from a random start after 1000
// transient steps, read through the partition at 1/2 (symbol 1 above it).
std::vector<symbol> logistic(unsigned long n, symdyn::gsl_generator& gen) {
  double x = 0.1 + 0.8 * gen.uniform();
  for (int i = 0; i < 1000; ++i) x = 3.8 * x * (1 - x);
  std::vector<symbol> out(n);
  for (unsigned long i = 0; i < n; ++i) {
    out[i] = symbol(x > 0.5 ? 1u : 0u);
    x = 3.8 * x * (1 - x);
  }
  return out;
}

// The partition at 1/2 generates the map's dynamics, so the rate of the
// symbol process is the map's Lyapunov exponent (Pesin's formula for its
// absolutely continuous invariant measure): the orbit mean of
// log2 |3.8 (1 - 2x)| over 10^8 steps.
double logistic_rate() {
  double x = 0.3, sum = 0.0;
  const long steps = 100000000;
  for (int i = 0; i < 1000; ++i) x = 3.8 * x * (1 - x);
  for (long i = 0; i < steps; ++i) {
    sum += std::log2(std::fabs(3.8 * (1 - 2 * x)));
    x = 3.8 * x * (1 - x);
  }
  return sum / static_cast<double>(steps);
}

// The AR(2) process x_t = 1.2 x_{t-1} - 0.5 x_{t-2} + e_t (e_t standard
// normal, by Box-Muller) after 1000 transient steps, read through its
// stationary terciles: the process has variance
// (1 - a2) / ((1 + a2) ((1 - a2)^2 - a1^2)) = 1.5 / 0.405, and the terciles of
// a normal law lie at +-0.4307273 standard deviations.
std::vector<symbol> ar2(unsigned long n, symdyn::gsl_generator& gen) {
  const double cut = 0.4307272992954576 * std::sqrt(1.5 / 0.405);
  double x1 = 0.0, x2 = 0.0;
  std::vector<symbol> out(n);
  for (unsigned long i = 0; i < n + 1000; ++i) {
    const double u = 1.0 - gen.uniform();
    const double e = std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * gen.uniform());
    const double x = 1.2 * x1 - 0.5 * x2 + e;
    x2 = x1;
    x1 = x;
    if (i >= 1000) out[i - 1000] = symbol(x < -cut ? 0u : x < cut ? 1u : 2u);
  }
  return out;
}

// The symbolized AR(2) process has no finite model and no closed-form rate:
// its reference rate is the stream estimate on one stream of 10^7 symbols.
double ar2_rate() {
  symdyn::gsl_generator gen(12345);
  const std::vector<symbol> s = ar2(10000000, gen);
  return symdyn::context_tree_entropy_rate({&s}, 3).bits;
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int only = std::getenv("SWEEP_SOURCE") ? std::atoi(std::getenv("SWEEP_SOURCE")) : -1;
  std::vector<unsigned long> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
  if (lengths.empty()) lengths = {10000, 100000};
  const char* settings[] = {"defaults", "NOISE_AWARE_ 0", "quick", "STRUCTURE_TEST_ 0", "10 streams"};
  // SWEEP_SETTINGS: a subset such as "02" (defaults and quick only).
  const std::string chosen = std::getenv("SWEEP_SETTINGS") ? std::getenv("SWEEP_SETTINGS") : "012";
  std::vector<source> all = sources;
  for (unsigned k = 3; k <= 6; ++k) all.push_back(order_k_chain(k));
  const std::vector<signal> signals = {{"logistic map r = 3.8, 2 symbols", 2, logistic, 0.0},
                                       {"AR(2) 1.2 / -0.5, 3 terciles", 3, ar2, 0.0}};
  const std::size_t entries = all.size() + signals.size();
  std::printf(
      "| source | symbols | setting | exact | states median / worst | model rate error median / worst | stream "
      "estimate error median / worst | s per inference, wall / CPU (median) |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (std::size_t e = 0; e < entries; ++e) {
    if (only >= 0 && e != static_cast<std::size_t>(only)) continue;
    const bool is_signal = e >= all.size();
    const source* src = is_signal ? nullptr : &all[e];
    const signal* sig = is_signal ? &signals[e - all.size()] : nullptr;
    const std::string name = is_signal ? sig->name : src->name;
    const std::uint32_t A = is_signal ? sig->A : src->A;
    const double h = !is_signal ? entropy_rate(src->pit, src->aut) : e == all.size() ? logistic_rate() : ar2_rate();
    auto draw = [&](unsigned long N, symdyn::gsl_generator& gen) {
      return is_signal ? sig->generate(N, gen) : simulate(*src, N, gen);
    };
    for (const unsigned long N : lengths) {
      // The stream estimate does not depend on the setting: once per stream.
      std::vector<double> stream_errors;
      for (int seed = 0; seed < seeds; ++seed) {
        symdyn::gsl_generator gen(77 + static_cast<unsigned long>(seed) * 7919 + N);
        const std::vector<symbol> stream = draw(N, gen);
        stream_errors.push_back(std::fabs(symdyn::context_tree_entropy_rate({&stream}, A).bits - h));
      }
      if (chosen == "-") {
        std::printf("| %s | %lu | - | - | - | - | %.4f / %.4f | - |\n", name.c_str(), N, median(stream_errors),
                    *std::max_element(stream_errors.begin(), stream_errors.end()));
        std::fflush(stdout);
        continue;
      }
      for (int setting = 0; setting < 5; ++setting) {
        if (chosen.find(static_cast<char>('0' + setting)) == std::string::npos) continue;
        cell c;
        for (int seed = 0; seed < seeds; ++seed) {
          set_random_base_seed(1000 + static_cast<std::uint64_t>(seed));
          symdyn::gsl_generator gen(77 + static_cast<unsigned long>(seed) * 7919 + N);
          std::vector<symbol> stream = draw(N, gen);
          const auto begin = std::chrono::steady_clock::now();
          const std::clock_t cpu_begin = std::clock();
          PFSA model;
          std::cout.setstate(std::ios::failbit);  // the inference's notices
          if (setting == 2) {
            model = Trevane(stream, A).model;
          } else if (setting == 4) {
            // The same symbols cut into ten streams, pooled by the
            // multi-stream form with the parameter defaults.
            std::vector<Symbolic_string_> parts;
            const std::size_t len = stream.size() / 10;
            for (std::size_t i = 0; i < 10; ++i)
              parts.emplace_back(std::vector<symbol>(stream.begin() + static_cast<std::ptrdiff_t>(i * len),
                                                     stream.begin() + static_cast<std::ptrdiff_t>((i + 1) * len)),
                                 A);
            model = Trevane_multistream(parts, gParam("", 3)).model;
          } else {
            gParam p("", 3);
            p.NOISE_AWARE_ = setting != 1;
            p.STRUCTURE_TEST_ = setting == 0;
            model = Trevane(Symbolic_string_(stream, A), p).model;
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
          c.errors.push_back(std::fabs(model.entropy_rate() - h));
          if (!is_signal && exact(model, *src, static_cast<double>(N))) {
            ++c.exact;
          } else if (!is_signal && std::getenv("SWEEP_VERBOSE")) {
            prob P;
            trans T;
            tables(model, A, P, T);
            std::cerr << name << " N " << N << " setting " << settings[setting] << " seed " << seed << "\n";
            for (std::size_t q = 0; q < P.size(); ++q) {
              for (std::size_t x = 0; x < P[q].size(); ++x) std::cerr << P[q][x] << "->" << T[q][x] << " ";
              std::cerr << "\n";
            }
          }
        }
        std::vector<double> st(c.states.begin(), c.states.end());
        const std::string exact_text = is_signal ? "-" : std::to_string(c.exact) + "/" + std::to_string(c.runs);
        std::printf("| %s | %lu | %s | %s | %.0f / %.0f | %.4f / %.4f | %.4f / %.4f | %.3f / %.3f |\n", name.c_str(),
                    N, settings[setting], exact_text.c_str(), median(st), *std::max_element(st.begin(), st.end()),
                    median(c.errors), *std::max_element(c.errors.begin(), c.errors.end()), median(stream_errors),
                    *std::max_element(stream_errors.begin(), stream_errors.end()), median(c.seconds),
                    median(c.cpu_seconds));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
