// A model whose one state's emission is planted differently in the data:
// the fixture that every entry point's explanation must name as that state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace symdyn::planted {

// Three states over two symbols that count the 1s since the last 0 (0, 1,
// two or more): symbol 0 leads to state 0, symbol 1 to state min(q + 1, 2),
// so one 0 fixes the state. In the model state 1 emits symbol 0 with
// probability 0.8; the data are drawn with state 1 emitting it with 0.2 and
// every other row unchanged, so each window's cell (state 1, symbol 1) is
// seen far more often than n(1) * 0.2. Windows of 400 symbols; the glr
// threshold 30 lies far above chi-square with 3 degrees of freedom.
inline const std::vector<std::vector<double>> rows = {{0.5, 0.5}, {0.8, 0.2}, {0.3, 0.7}};
constexpr std::size_t state = 1, symbol = 1, window = 400;

// The same monitor as a file: the symbols are the values 0 and 1 cut at 0.5.
inline const std::string monitor_file =
    "symdyn-monitor 1\n"
    "partition D0N0[0.500000]\n"
    "normalization 0 1\n"
    "window 400\n"
    "step 400\n"
    "score glr\n"
    "floor 0.0001\n"
    "threshold 30\n"
    "calibration 0.001 100 0\n"
    "model 3 2\n"
    "0.5 0.5 : 0 1\n"
    "0.8 0.2 : 0 2\n"
    "0.3 0.7 : 0 2\n"
    "end\n";

// n symbols drawn from the planted source (seeded).
inline std::vector<unsigned> stream(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<unsigned> out;
  std::size_t q = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p0 = q == state ? 0.2 : rows[q][0];
    const unsigned s = u(rng) < p0 ? 0 : 1;
    out.push_back(s);
    q = s == 0 ? 0 : std::min<std::size_t>(q + 1, 2);
  }
  return out;
}

}  // namespace symdyn::planted
