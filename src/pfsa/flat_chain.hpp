// Flat copies of a model's tables for the walks and generators: running sums
// of the emission probabilities and successors, indexed by state * K + symbol.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstddef>
#include <map>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// Emission probability of `sym` in `state`; 0 for a missing row or entry.
double emission(const std::map<int, std::vector<double>>& pit, int state, unsigned sym);

// Successor of `state` on `sym`: 0 for a missing transition (the map
// convention), -1 when the transition is forbidden or names no state of a
// model with `states` states.
int successor(const std::map<int, std::map<symbol, int>>& aut, int state, unsigned sym, std::size_t states);

// Number of entries in the transition row of state 0 (0 without that row).
inline unsigned row0_symbols(const std::map<int, std::map<symbol, int>>& aut) {
  const auto row = aut.find(0);
  return row == aut.end() ? 0 : static_cast<unsigned>(row->second.size());
}

class flat_chain {
 public:
  // Copies `pit` and `aut` for states 0..states-1 and symbols 0..symbols-1.
  flat_chain(const std::map<int, std::vector<double>>& pit, const std::map<int, std::map<symbol, int>>& aut,
             std::size_t states, unsigned symbols);

  std::size_t states() const { return states_; }
  unsigned symbols() const { return symbols_; }
  bool is_state(long s) const { return s >= 0 && static_cast<std::size_t>(s) < states_; }

  // The symbol drawn in `state` for a uniform u: the first symbol among
  // 0..K-2 whose running sum of probabilities reaches u, else K-1; symbol 0
  // when u does not exceed the first probability. Needs K >= 1.
  unsigned pick(std::size_t state, double u) const {
    const double* cum = &cum_[state * symbols_];
    const unsigned last = symbols_ - 1;
    if (monotone_[state] && last <= 32) {
      // On a non-decreasing row the first index reaching u is the number of
      // running sums below u; counting them needs no unpredictable branch.
      unsigned below = 0;
      for (unsigned s = 0; s < last; ++s) below += cum[s] < u;
      return below;
    }
    if (monotone_[state]) {
      unsigned lo = 0, hi = last;  // first index in [lo, hi) with cum >= u, or `last`
      while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (cum[mid] >= u) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      return lo;
    }
    for (unsigned s = 0; s < last; ++s)
      if (cum[s] >= u) return s;
    return last;
  }

  // Fills `u` with uniforms on [0, 1) from `r`, in the order gsl_rng_uniform
  // would return them (gsl_ran_flat(r, 0, 1) returns the same values).
  static void uniforms(gsl_rng* r, double* u, std::size_t n) {
    const auto get = r->type->get_double;
    void* st = r->state;
    for (std::size_t i = 0; i < n; ++i) u[i] = get(st);
  }

  // Successor of `state` on `sym` (< K), or -1 when forbidden.
  int next(std::size_t state, unsigned sym) const { return next_[state * symbols_ + sym]; }

 private:
  std::size_t states_;
  unsigned symbols_;
  std::vector<double> cum_;
  std::vector<int> next_;
  std::vector<char> monotone_;
};

}  // namespace symdyn
