// Windows of a symbol stream scored against a model of normal behaviour:
// the unifilar walk through the model's states, the per-window table of
// (state, symbol) counts, and the three window scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// How a window is scored.
//  glr: the generalized likelihood ratio 2 * sum n(q,s) ln(n(q,s) / (n(q) p(q,s)))
//    between the window's own emission frequencies in each model state and the
//    model's (floored) probabilities; at least 0, 0 only when the window's
//    frequencies equal the model's, and W times twice the state-weighted
//    Kullback-Leibler divergence of the window's source from the model in the
//    long run. Under the model it is about chi-square with one degree of
//    freedom per free probability of the states visited.
//  excess_cross_entropy: minus the window's mean log-probability per symbol
//    minus the model's entropy rate (nats). Can fall below 0 when the new
//    source is more predictable under the model than the model itself.
//  state_distance: the Euclidean distance between the window's state-visit
//    frequencies and the model's stationary distribution.
enum class window_score { glr, excess_cross_entropy, state_distance };

// "glr", "excess-cross-entropy", "state-distance".
const char* to_string(window_score score);
std::optional<window_score> parse_window_score(const std::string& text);

// Probabilities below this count as this (rows then scaled to sum 1), so a
// symbol the model forbids costs ln(floor) instead of an infinity.
constexpr double default_floor = 1e-4;

// One completed window: `end` is the position one past its last item (a
// symbol count, or for values the number of values read when its last
// symbol was made).
struct window_result {
  std::uint64_t end = 0;
  double score = 0;
  bool alarm = false;
};

class window_scorer {
 public:
  // `model` must have states and every state a row of K probabilities and K
  // successors (-1 forbidden); window >= 1, step >= 1, 0 < floor < 1.
  window_scorer(const PFSA& model, std::size_t window, std::size_t step, double threshold, window_score score,
                double floor);

  // Reads one symbol (below symbols()); when it completes a window, appends
  // the window, ending at `end`, to `out`.
  //
  // The walk: from a known state a symbol costs one table lookup. A symbol
  // the model forbids there is counted with the floored probability, and the
  // walk re-synchronizes: a forward pass restarts from every state alike
  // with that symbol as its first (staying there when no state can emit it)
  // and runs until the symbols fix the state again. Every state, not the
  // stationary distribution: the data after a change may sit in states the
  // model rarely or never visits (a context never seen in fitting), and
  // only a walk that can reach them counts the window there. Symbols read while the state is not known count towards
  // the window's length and its cross-entropy, not towards its state table.
  void read(unsigned sym, std::uint64_t end, std::vector<window_result>& out);

  // The same for `n` symbols whose ends are `first_end`, `first_end` + 1, ...
  void read_run(const symbol* s, std::size_t n, std::uint64_t first_end, std::vector<window_result>& out);

  // Back to the state before the first symbol.
  void reset();

  unsigned symbols() const { return scorer_.symbols(); }
  std::size_t states() const { return scorer_.states(); }
  std::uint64_t symbols_read() const { return read_; }
  // The model's entropy rate in nats under the floored probabilities.
  double entropy_rate() const { return entropy_rate_; }

 private:
  void push(std::int32_t cell, double log_p, std::uint64_t end, std::vector<window_result>& out);
  void resynchronize(unsigned sym);
  double score_window() const;

  stream_scorer scorer_;
  std::size_t window_;
  std::size_t step_;
  double threshold_;
  window_score kind_;
  double floor_;
  std::vector<double> log_p_;      // floored, row-scaled ln p per (state, symbol) cell
  std::vector<double> log_count_;  // ln n for the counts 0..window
  double entropy_rate_ = 0;
  forward_state at_;
  // A ring cell for a symbol that no state the walk may be in can emit.
  static constexpr std::int32_t unplaced_forbidden = -2;
  std::vector<std::int32_t> ring_cells_;  // the window's cells, -1 when not counted
  std::size_t unplaced_ = 0;              // unplaced_forbidden cells in the window
  std::vector<double> ring_log_p_;        // the window's log-probabilities
  std::size_t head_ = 0;                  // ring position of the next symbol
  std::vector<std::uint32_t> counts_;     // the window's (state, symbol) counts
  std::uint64_t read_ = 0;
  std::uint64_t next_end_ = 0;  // symbol count at which the next window completes
};

}  // namespace symdyn
