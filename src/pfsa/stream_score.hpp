// A model's tables flattened once for scoring symbol streams: the emission
// probability and successor of each state and symbol under a floor, and the
// stationary distribution the forward pass starts from.
#pragma once

#include <cstddef>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// The state of a forward pass: a distribution over the model's states, or a
// single known state once the symbols have fixed it. A unifilar model that
// knows its state keeps knowing it, so from then on each symbol costs one
// lookup.
struct forward_state {
  std::vector<double> belief;  // used while `known` is -1
  std::vector<double> scratch;  // room for the next distribution
  long known = -1;             // the state, once the distribution sits on one state
};

class stream_scorer {
 public:
  // Flattens `model` (states: rows of `aut`; symbols: entries of its row 0).
  // With `floor` > 0 (at most 1) every probability below it, those of
  // forbidden transitions included, counts as `floor`, and a forbidden
  // transition keeps the state. The stationary distribution is that of the
  // model itself (its state transition rows scaled to sum 1), not floored.
  explicit stream_scorer(const PFSA& model, double floor = 0.0);

  std::size_t states() const { return states_; }
  unsigned symbols() const { return symbols_; }
  double floor() const { return floor_; }

  // Probability of reading `sym` in `state` under the floor, and the state it
  // leads to (-1 when the symbol cannot be read there: probability 0).
  double prob(std::size_t state, unsigned sym) const { return prob_[state * symbols_ + sym]; }
  int next(std::size_t state, unsigned sym) const { return next_[state * symbols_ + sym]; }

  // The stationary distribution the forward pass starts from.
  const std::vector<double>& stationary() const { return stationary_; }

  // A fresh forward pass: the stationary distribution, or its one state.
  // A scorer is read-only, so threads may share one, each with its own state.
  forward_state start() const;

  // Reads one symbol: returns the natural logarithm of its probability given
  // the symbols before it and moves `at` on; -infinity when no state `at`
  // may be in can read it (then `at` is left as it was).
  double step(forward_state& at, unsigned sym) const;

  // Natural logarithm of the probability of `n` symbols from a fresh start;
  // 0 for none, -infinity as soon as one cannot be read.
  double log_likelihood(const symbol* seq, std::size_t n) const;

 private:
  std::size_t states_ = 0;
  unsigned symbols_ = 0;
  double floor_ = 0.0;
  std::vector<double> prob_;
  std::vector<int> next_;
  std::vector<double> stationary_;
};

}  // namespace symdyn
