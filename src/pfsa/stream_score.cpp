// Scoring symbol streams under a model: the flat tables and the forward pass.
#include "pfsa/stream_score.hpp"

#include <cmath>
#include <limits>

#include "pfsa/flat_chain.hpp"
#include "pfsa/stationary.hpp"

namespace symdyn {

namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

}  // namespace

stream_scorer::stream_scorer(const PFSA& model, double floor) : floor_(floor) {
  states_ = model.aut.size();
  symbols_ = row0_symbols(model.aut);
  prob_.assign(states_ * symbols_, 0.0);
  next_.assign(states_ * symbols_, -1);
  std::vector<double> P(states_ * states_, 0.0);
  for (std::size_t i = 0; i < states_; ++i) {
    const int state = static_cast<int>(i);
    for (unsigned s = 0; s < symbols_; ++s) {
      const int to = successor(model.aut, state, s, states_);
      double p = to < 0 ? 0.0 : emission(model.pit, state, s);
      if (p < 0.0) p = 0.0;
      if (to >= 0) P[i * states_ + static_cast<std::size_t>(to)] += p;
      int reads_to = p > 0.0 ? to : -1;
      if (p < floor_) {
        p = floor_;
        if (reads_to < 0) reads_to = to >= 0 ? to : state;
      }
      prob_[i * symbols_ + s] = p;
      next_[i * symbols_ + s] = p > 0.0 ? reads_to : -1;
    }
  }
  // Rows of an inferred model sum to 1 only within single-precision rounding;
  // the stationary distribution is taken from rows scaled to sum 1, since the
  // 2^52-th power of a row sum even 1e-8 above 1 is infinite.
  for (std::size_t i = 0; i < states_; ++i) {
    double row = 0.0;
    for (std::size_t j = 0; j < states_; ++j) row += P[i * states_ + j];
    if (row > 0.0)
      for (std::size_t j = 0; j < states_; ++j) P[i * states_ + j] /= row;
  }
  stationary_ = cesaro_stationary(P, states_, (1UL << 52) - 1, false);
}

forward_state stream_scorer::start() const {
  forward_state at;
  std::size_t support = 0;
  for (std::size_t i = 0; i < states_; ++i)
    if (stationary_[i] > 0.0) {
      ++support;
      at.known = static_cast<long>(i);
    }
  if (support != 1) {
    at.known = -1;
    at.belief = stationary_;
    at.scratch.assign(states_, 0.0);
  }
  return at;
}

double stream_scorer::step(forward_state& at, unsigned sym) const {
  if (sym >= symbols_ || states_ == 0) return minus_infinity;
  if (at.known >= 0) {
    const std::size_t cell = static_cast<std::size_t>(at.known) * symbols_ + sym;
    const int to = next_[cell];
    if (to < 0) return minus_infinity;
    at.known = to;
    return std::log(prob_[cell]);
  }
  std::vector<double>& y = at.scratch;
  std::fill(y.begin(), y.end(), 0.0);
  for (std::size_t i = 0; i < states_; ++i) {
    const double xi = at.belief[i];
    if (xi == 0.0) continue;
    const int to = next_[i * symbols_ + sym];
    if (to >= 0) y[static_cast<std::size_t>(to)] += xi * prob_[i * symbols_ + sym];
  }
  double total = 0.0;
  std::size_t support = 0;
  long last = -1;
  for (std::size_t i = 0; i < states_; ++i) {
    total += y[i];
    if (y[i] > 0.0) {
      ++support;
      last = static_cast<long>(i);
    }
  }
  if (!(total > 0.0)) return minus_infinity;
  if (support == 1) {
    at.known = last;
  } else {
    for (std::size_t i = 0; i < states_; ++i) y[i] /= total;
    at.belief.swap(y);
  }
  return std::log(total);
}

double stream_scorer::log_likelihood(const symbol* seq, std::size_t n) const {
  if (n == 0) return 0.0;
  if (states_ == 0) return minus_infinity;
  forward_state at = start();
  double log_p = 0.0;
  std::size_t i = 0;
  for (; i < n && at.known < 0; ++i) {
    const double lp = step(at, seq[i].value);
    if (lp == minus_infinity) return minus_infinity;
    log_p += lp;
  }
  // Synchronized: one lookup per symbol.
  std::size_t state = static_cast<std::size_t>(at.known);
  for (; i < n; ++i) {
    const unsigned sym = seq[i].value;
    if (sym >= symbols_) return minus_infinity;
    const std::size_t cell = state * symbols_ + sym;
    const int to = next_[cell];
    if (to < 0) return minus_infinity;
    log_p += std::log(prob_[cell]);
    state = static_cast<std::size_t>(to);
  }
  return log_p;
}

}  // namespace symdyn
