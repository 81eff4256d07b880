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
  std::vector<double> belief;   // used while `known` is -1
  std::vector<double> scratch;  // room for the next distribution
  long known = -1;              // the state, once the distribution sits on one state
};

class stream_scorer {
 public:
  // Flattens `model` (states: rows of `aut`; symbols: entries of its row 0).
  // A transition that names no state (-1, forbidden) emits its symbol with
  // the probability in `pit` and keeps the state, as gen_data draws it; with
  // probability 0 the symbol cannot be read there. With `floor` > 0 (at most
  // 1) every probability below it counts as `floor`, so every symbol can be
  // read and one never seen costs log(floor); the rows are not scaled back
  // to sum 1 (the monitor's window scores, which need proper distributions,
  // raise and rescale: see default_floor in monitor/window_scorer.hpp).
  // The stationary distribution is
  // that of the model itself under this convention (its state transition
  // rows scaled to sum 1, a state that emits nothing staying put), not
  // floored: the long-run distribution from the uniform start
  // (symdyn::long_run_distribution), computed once here.
  explicit stream_scorer(const PFSA& model, double floor = 0.0);

  // The same model under another floor; the stationary distribution is
  // copied, not computed again.
  stream_scorer with_floor(double floor) const;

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

  // A forward pass that may be in any state, each alike (the one state of a
  // one-state model): where a walk that lost its state starts again.
  forward_state start_anywhere() const;

  // Reads one symbol: returns the natural logarithm of its probability given
  // the symbols before it and moves `at` on; -infinity when no state `at`
  // may be in can read it (then `at` is left as it was).
  double step(forward_state& at, unsigned sym) const;

  // Natural logarithm of the probability of `n` symbols from a fresh start;
  // 0 for none, -infinity as soon as one cannot be read.
  double log_likelihood(const symbol* seq, std::size_t n) const;

  // The same, except that a symbol no state the pass may be in can read
  // costs `lost` (a log-probability) and the pass starts again anywhere
  // (start_anywhere): the likelihood of a model that meets symbols it never
  // saw, every symbol counted. log_likelihood is this with `lost` -infinity.
  double log_likelihood_restarting(const symbol* seq, std::size_t n, double lost) const;
  // The log_likelihood of every stream, into out[0..streams.size()); with
  // `parallel` the streams are shared out over OpenMP threads once they hold
  // 2^18 symbols or more together.
  void log_likelihoods(const std::vector<std::vector<symbol>>& streams, double* out, bool parallel) const;

  // Entropy rate in bits per symbol of the process this scorer's model
  // emits (floor 0): the stationary distribution times the entropy of each
  // state's emission row scaled to sum 1 (a row that emits nothing counts 0).
  // It is the limit of -log2-likelihood / n of the streams it emits.
  double entropy_rate_bits() const;

 private:
  std::size_t states_ = 0;
  unsigned symbols_ = 0;
  double floor_ = 0.0;
  // The model's own probability and successor of each state * K + symbol
  // (a forbidden transition's successor is the state itself).
  std::vector<double> raw_prob_;
  std::vector<int> raw_next_;
  // The same under the floor; next -1 where the symbol cannot be read.
  std::vector<double> prob_;
  std::vector<int> next_;
  // What a symbol costs once the state is known, side by side so that one
  // symbol reads one cache line: log of prob_, and the first cell of the
  // successor's row (next_ times K, -1 where next_ is), so that moving on
  // takes an addition, not a multiplication.
  struct cell {
    double log_p;
    long next_row;
  };
  std::vector<cell> cells_;
  std::vector<double> stationary_;

  void apply_floor();
};

}  // namespace symdyn
