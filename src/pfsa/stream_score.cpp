// Scoring symbol streams under a model: the flat tables and the forward pass.
#include "pfsa/stream_score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pfsa/flat_chain.hpp"
#include "pfsa/stationary.hpp"
#include "symbolic/sum_one.hpp"

namespace symdyn {

namespace {

// Flattens a model into row-major tables and runs the forward pass over them. The constructor
// fills the raw tables and the stationary distribution, which do not depend on the floor, and
// apply_floor derives from them the tables that scoring reads. A pass holds a distribution until
// step finds a single state with weight left; from then on log_likelihood_restarting walks the
// cells itself and calls step only for a symbol it cannot read. entropy_rate_bits goes back to the
// raw tables.
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();

}  // namespace

stream_scorer::stream_scorer(const PFSA& model, double floor) : floor_(floor) {
  states_ = model.aut.size();
  symbols_ = row0_symbols(model.aut);
  raw_prob_.assign(states_ * symbols_, 0.0);
  raw_next_.assign(states_ * symbols_, 0);
  // The chain of the states: per state one entry per symbol that it emits.
  sparse_chain chain;
  chain.states = states_;
  chain.row_begin.reserve(states_ + 1);
  chain.row_begin.push_back(0);
  for (std::size_t i = 0; i < states_; ++i) {
    const int state = static_cast<int>(i);
    for (unsigned s = 0; s < symbols_; ++s) {
      const int to = successor(model.aut, state, s, states_);
      // A negative entry counts as 0, so it adds no transition to the chain below.
      const double p = std::max(0.0, emission(model.pit, state, s));
      const std::size_t c = i * symbols_ + s;
      raw_prob_[c] = p;
      raw_next_[c] = to >= 0 ? to : state;
      if (p > 0.0) {
        chain.to.push_back(static_cast<std::size_t>(raw_next_[c]));
        chain.p.push_back(p);
      }
    }
    // The chain takes the row scaled to sum 1; a state that emits nothing
    // stays put.
    const std::size_t begin = chain.row_begin.back();
    // long_run_distribution needs each row to sum to 1, so a row without weight gets a self-loop.
    if (!(scale_to_sum_one(chain.p.data() + begin, chain.p.size() - begin) > 0.0)) {
      chain.to.push_back(i);
      chain.p.push_back(1.0);
    }
    chain.row_begin.push_back(chain.p.size());
  }
  stationary_ = long_run_distribution(chain);
  apply_floor();
}

stream_scorer stream_scorer::with_floor(double floor) const {
  // The copy carries the unfloored tables, so a lower floor brings back probabilities that a
  // higher one had hidden.
  stream_scorer other = *this;
  other.floor_ = floor;
  other.apply_floor();
  return other;
}

void stream_scorer::apply_floor() {
  const std::size_t n = raw_prob_.size();
  prob_.resize(n);
  next_.resize(n);
  cells_.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const double p = std::max(raw_prob_[c], floor_);
    prob_[c] = p;
    next_[c] = p > 0.0 ? raw_next_[c] : -1;
    // With 3 symbols and successor 2, next_row is 6, and symbol 1 read there is cell 7.
    cells_[c] = {std::log(p), next_[c] < 0 ? -1L : static_cast<long>(next_[c]) * static_cast<long>(symbols_)};
  }
}

void stream_scorer::log_likelihoods(const std::vector<std::vector<symbol>>& streams, double* out, bool parallel) const {
  const long count = static_cast<long>(streams.size());
  // A thread team costs more than scoring a few hundred thousand symbols
  // (far more on a machine whose cores are busy): smaller batches run here.
  std::size_t total = 0;
  for (const auto& s : streams) total += s.size();
  const bool team = parallel && count > 1 && total >= (std::size_t{1} << 18);
  // Streams differ in length: handed out a few at a time.
#pragma omp parallel for schedule(dynamic, 4) if (team)
  for (long i = 0; i < count; ++i) {
    const std::vector<symbol>& s = streams[static_cast<std::size_t>(i)];
    // Each iteration writes its own slot and keeps its pass local, so the threads need no lock.
    out[i] = log_likelihood(s.data(), s.size());
  }
}

double stream_scorer::entropy_rate_bits() const {
  double h = 0.0;
  std::vector<double> row;
  for (std::size_t i = 0; i < states_; ++i) {
    if (stationary_[i] == 0.0) continue;
    row.assign(raw_prob_.begin() + static_cast<std::ptrdiff_t>(i * symbols_),
               raw_prob_.begin() + static_cast<std::ptrdiff_t>((i + 1) * symbols_));
    if (!(scale_to_sum_one(row) > 0.0)) continue;
    double hi = 0.0;
    // The test keeps out 0 * log2(0), which is NaN. A row of 0.5, 0.25, 0.25 gives 1.5 bits.
    for (const double p : row)
      if (p > 0.0) hi -= p * std::log2(p);
    h += stationary_[i] * hi;
  }
  return h;
}

forward_state stream_scorer::start() const {
  forward_state at;
  std::size_t support = 0;
  for (std::size_t i = 0; i < states_; ++i)
    if (stationary_[i] > 0.0) {
      ++support;
      at.known = static_cast<long>(i);
    }
  // The loop left the last supported state in `known`; with several, it must go back to -1 or step
  // would ignore the belief.
  if (support != 1) {
    at.known = -1;
    at.belief = stationary_;
    at.scratch.assign(states_, 0.0);
  }
  return at;
}

forward_state stream_scorer::start_anywhere() const {
  forward_state at;
  if (states_ == 1) {
    at.known = 0;
    return at;
  }
  at.belief.assign(states_, 1.0 / static_cast<double>(states_));
  at.scratch.assign(states_, 0.0);
  return at;
}

double stream_scorer::step(forward_state& at, unsigned sym) const {
  if (sym >= symbols_ || states_ == 0) return minus_infinity;
  if (at.known >= 0) {
    const std::size_t c = static_cast<std::size_t>(at.known) * symbols_ + sym;
    if (next_[c] < 0) return minus_infinity;
    at.known = next_[c];
    return cells_[c].log_p;
  }
  std::vector<double>& y = at.scratch;
  // After a swap, scratch still holds the previous belief.
  std::fill(y.begin(), y.end(), 0.0);
  for (std::size_t i = 0; i < states_; ++i) {
    const double xi = at.belief[i];
    if (xi == 0.0) continue;
    const int to = next_[i * symbols_ + sym];
    // States that share a successor pool their weight here, which is how a distribution narrows to
    // one state.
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
  // `at.belief` has not been touched yet, so a failed step leaves the pass usable.
  if (!(total > 0.0)) return minus_infinity;
  if (support == 1) {
    at.known = last;
  } else {
    // Rescaling makes the next total a conditional probability again and prevents underflow.
    // Belief 0.5, 0.5 with probabilities 0.2, 0.6 gives total 0.4 and, for distinct successors,
    // belief 0.25, 0.75.
    for (std::size_t i = 0; i < states_; ++i) y[i] /= total;
    at.belief.swap(y);
  }
  return std::log(total);
}

double stream_scorer::log_likelihood_restarting(const symbol* seq, std::size_t n, double lost) const {
  // Must come before any product with `lost`: 0 times -infinity is NaN.
  if (n == 0) return 0.0;
  if (states_ == 0) return static_cast<double>(n) * lost;
  forward_state at = start();
  double log_p = 0.0;
  const cell* cells = cells_.data();
  const unsigned symbols = symbols_;
  std::size_t i = 0;
  while (i < n) {
    if (at.known >= 0) {
      // Synchronized: one lookup per symbol until a symbol cannot be read.
      std::size_t row = static_cast<std::size_t>(at.known) * symbols;
      for (; i < n; ++i) {
        const unsigned sym = seq[i].value;
        // Without this check the index would run into the next state's row.
        if (sym >= symbols) break;
        const cell& c = cells[row + sym];
        if (c.next_row < 0) break;
        log_p += c.log_p;
        row = static_cast<std::size_t>(c.next_row);
      }
      // The loop advanced only `row`; step reads `at.known`, so the state is written back first.
      at.known = static_cast<long>(row / symbols);
      if (i == n) break;
    }
    const double lp = step(at, seq[i].value);
    if (lp == minus_infinity) {
      // Without a price for it, an unreadable symbol ends the stream's chance.
      if (lost == minus_infinity) return minus_infinity;
      log_p += lost;
      // The unreadable symbol is consumed too: if only the third of five fails, the result is four
      // log-probabilities plus `lost`.
      at = start_anywhere();
    } else {
      log_p += lp;
    }
    ++i;
  }
  return log_p;
}

double stream_scorer::log_likelihood(const symbol* seq, std::size_t n) const {
  return log_likelihood_restarting(seq, n, minus_infinity);
}

}  // namespace symdyn
