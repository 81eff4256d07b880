// Windows of a symbol stream scored against a model of normal behaviour:
// the unifilar walk through the model's states, the per-window table of
// (state, symbol) counts, and the three window scores.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// How a window is scored.
//  combined (the default of a fitted monitor): the largest of four
//    standardized terms, each (raw - center) / spread with its center and
//    spread taken from held-out nominal windows, the two value terms by
//    their size either way:
//      dynamics  the glr score below (the model's states and emissions);
//      lags      the likelihood ratio of the window's pairs of symbols lag
//                apart against the nominal pair frequencies, summed over the
//                lags (the dynamics at longer time scales than the model's);
//      level     the mean of the window's prepared values;
//      spread    the logarithm of their variance.
//    The two likelihood-ratio terms are standardized on their square roots
//    (near normal for a chi-square law). A window read as symbols alone has
//    no values: its level and spread terms are 0. With an allowance k >= 0,
//    each standardized term z also feeds a Page CUSUM across windows,
//    C = max(0, C + z - k) (the value terms one each way), and the score is
//    the largest CUSUM, so that a small change that persists builds up over
//    windows; with k < 0 the score is the largest |z| of the window itself.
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
enum class window_score { glr, excess_cross_entropy, state_distance, combined };

// The terms of the combined score, in this order.
enum class score_term { dynamics, lags, level, spread };
constexpr std::size_t score_term_count = 4;
// "dynamics", "lags", "level", "spread".
const char* to_string(score_term term);

// What the combined score reads beyond the model.
struct detection_terms {
  // The lags of the symbol pairs (each at least 1 and below the window), and
  // for each lag in turn a K x K table, row a: the nominal probability of
  // symbol b given symbol a that many symbols before.
  std::vector<std::size_t> lags;
  std::vector<double> lag_prob;
  // Each raw term is standardized as (raw - center) / spread; a spread of 0
  // leaves the term out (it counts 0).
  std::array<double, score_term_count> center{};
  std::array<double, score_term_count> spread{1, 1, 1, 1};
  // The CUSUM's allowance k; below 0, no accumulation.
  double allowance = -1;
};

// "combined", "glr", "excess-cross-entropy", "state-distance".
const char* to_string(window_score score);
std::optional<window_score> parse_window_score(const std::string& text);

// The window scores' floor: each model probability below it is raised to it
// and the row scaled back to sum 1 (a proper distribution, so the ratio
// scores stay at or above 0), so a symbol the model forbids costs about
// ln(floor) instead of an infinity. (stream_scorer's floor only raises.)
constexpr double default_floor = 1e-4;

// One completed window: `end` is the position one past its last item (a
// symbol count, or for values the number of values read when its last
// symbol was made).
struct window_result {
  std::uint64_t end = 0;
  double score = 0;
  bool alarm = false;
  // The combined score's standardized terms (signed: a level or spread
  // below its nominal center is negative), and the term that set the score;
  // all 0 and -1 under the other scores.
  std::array<double, score_term_count> terms{};
  int fired = -1;
};

// Why a window scored as it did: its terms, the (state, symbol) counts that
// add most to the dynamics term (observed against the model's expectation
// n(q) p(q, s) in that state), and the states whose visits moved most from
// the stationary distribution (observed against W pi(q)).
struct cell_change {
  std::size_t state = 0;
  unsigned symbol = 0;
  std::uint32_t observed = 0;
  double expected = 0;
  double contribution = 0;  // its share of the glr score, 2 n ln(n / expected)
};
struct state_change {
  std::size_t state = 0;
  std::uint64_t observed = 0;
  double expected = 0;
};
struct window_explanation {
  window_result window;
  std::vector<cell_change> cells;    // largest contribution first
  std::vector<state_change> states;  // largest |observed - expected| first
};

class window_scorer {
 public:
  // `model` must have states and every state a row of K probabilities and K
  // successors (-1 forbidden); window >= 1, step >= 1, 0 < floor < 1.
  // `terms` serves the combined score (lags below the window, tables of K x K).
  window_scorer(const PFSA& model, std::size_t window, std::size_t step, double threshold, window_score score,
                double floor, detection_terms terms = {});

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
  // `value` is the prepared value the symbol was made from (NaN for none).
  void read(unsigned sym, double value, std::uint64_t end, std::vector<window_result>& out);

  // The same for `n` symbols whose ends are `first_end`, `first_end` + 1, ...
  // and whose values are values[0..n) (nullptr: none).
  void read_run(const symbol* s, const double* values, std::size_t n, std::uint64_t first_end,
                std::vector<window_result>& out);

  // With `on`, every window that alarms also leaves its explanation (the
  // `top` cells and states that moved most) for take_explanations.
  void explain_alarms(bool on, std::size_t top = 5) {
    explain_ = on;
    explain_top_ = top;
  }
  // Moves the explanations gathered so far to the end of `out`.
  void take_explanations(std::vector<window_explanation>& out);
  // The explanation of the window ending at the last symbol read.
  window_explanation explain(const window_result& w, std::size_t top) const;

  // Back to the state before the first symbol.
  void reset();

  unsigned symbols() const { return scorer_.symbols(); }
  std::size_t states() const { return scorer_.states(); }
  std::uint64_t symbols_read() const { return read_; }
  // The model's entropy rate in nats under the floored probabilities.
  double entropy_rate() const { return entropy_rate_; }

 private:
  void push(std::int32_t cell, unsigned sym, double value, double log_p, std::uint64_t end,
            std::vector<window_result>& out);
  void resynchronize(unsigned sym);
  void grow_ring();
  double glr() const;
  double score_window(window_result& w);

  stream_scorer scorer_;
  std::size_t window_;
  std::size_t step_;
  double threshold_;
  window_score kind_;
  double floor_;
  std::vector<double> log_p_;      // floored, row-scaled ln p per (state, symbol) cell
  std::vector<double> log_count_;  // ln n for the counts 0..symbols in the ring
  double entropy_rate_ = 0;
  forward_state at_;
  // A ring cell for a symbol that no state the walk may be in can emit.
  static constexpr std::int32_t unplaced_forbidden = -2;
  // The window's symbols, oldest at head_ once full; until then they grow
  // with the symbols read, so a large window costs memory only as it fills.
  std::vector<std::int32_t> ring_cells_;  // the window's cells, -1 when not counted
  std::size_t unplaced_ = 0;              // unplaced_forbidden cells in the window
  std::vector<double> ring_log_p_;        // the window's log-probabilities
  std::size_t head_ = 0;                  // ring position of the next symbol
  std::vector<std::uint32_t> counts_;     // the window's (state, symbol) counts
  std::vector<std::uint32_t> ring_symbols_;
  std::vector<double> ring_values_;  // NaN where a symbol came without a value
  detection_terms terms_;
  std::vector<double> lag_log_p_;                  // ln of terms_.lag_prob
  std::array<double, 2 * score_term_count> cusum_{};  // each term's CUSUM (the value terms' upward, then downward)
  mutable std::vector<std::uint32_t> lag_counts_;  // scratch: one lag's pair counts
  bool explain_ = false;
  std::size_t explain_top_ = 5;
  std::vector<window_explanation> explained_;
  std::uint64_t read_ = 0;
  std::uint64_t next_end_ = 0;  // symbol count at which the next window completes
};

}  // namespace symdyn
