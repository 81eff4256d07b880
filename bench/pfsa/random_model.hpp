// The random models the pfsa benchmarks run on.
#pragma once

#include <vector>

#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace pfsa_bench {

// A random model with `states` states and `symbols` symbols, fixed seed:
// every probability at least 0.05 before normalising, every transition
// allowed.
inline PFSA random_model(unsigned states, unsigned symbols, unsigned long seed) {
  symdyn::gsl_generator gen(seed);
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (unsigned i = 0; i < states; ++i) {
    std::vector<double> row(symbols);
    double sum = 0.0;
    for (double& p : row) sum += p = 0.05 + gen.uniform();
    for (double& p : row) p /= sum;
    pit[static_cast<int>(i)] = row;
    for (unsigned s = 0; s < symbols; ++s)
      aut[static_cast<int>(i)][symbol(s)] = static_cast<int>(gen.uniform_int(states));
  }
  return PFSA(pit, aut, 0, 0);
}

}  // namespace pfsa_bench
