// The window scores and the walk through the model's states.
#include "monitor/window_scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace symdyn {

// Scores sliding windows of a symbol stream against a model's floored probabilities. Each symbol
// read moves the walk through the model's states, becomes a (state, symbol) cell or a negative
// marker, and goes to push, which changes the ring and the counts together and calls score_window
// when a window is due. The glr score, the state distance and the explanations all rest on those
// counts, so the counts must match the ring after every push. With an allowance, the combined
// score carries sums from window to window, so windows must be scored once each, in stream order.
const char* to_string(score_term term) {
  switch (term) {
    case score_term::dynamics:
      return "dynamics";
    case score_term::lags:
      return "lags";
    case score_term::level:
      return "level";
    case score_term::spread:
      return "spread";
  }
  return "dynamics";
}

const char* to_string(window_score score) {
  switch (score) {
    case window_score::combined:
      return "combined";
    case window_score::glr:
      return "glr";
    case window_score::excess_cross_entropy:
      return "excess-cross-entropy";
    case window_score::state_distance:
      return "state-distance";
  }
  return "glr";
}

// Compares with to_string, so each name is spelled in one place; a new score must join this list
// to be readable from text. The match is exact, and any other text gives nullopt.
std::optional<window_score> parse_window_score(const std::string& text) {
  for (window_score s : {window_score::combined, window_score::glr, window_score::excess_cross_entropy,
                         window_score::state_distance}) {
    if (text == to_string(s)) return s;
  }
  return std::nullopt;
}

window_scorer::window_scorer(const PFSA& model, std::size_t window, std::size_t step, double threshold,
                             window_score score, double floor, detection_terms terms)
    : scorer_(model, 0.0),
      window_(window),
      step_(step),
      threshold_(threshold),
      kind_(score),
      floor_(floor),
      terms_(std::move(terms)) {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  // Each row with every probability below the floor raised to it, then scaled
  // to sum 1: a proper distribution, so the ratio score stays at or above 0.
  log_p_.assign(S * K, 0.0);
  for (std::size_t q = 0; q < S; ++q) {
    double total = 0;
    for (unsigned s = 0; s < K; ++s) {
      // A symbol without a successor counts as probability 0 whatever prob says, so it gets the
      // floor. With floor 0.0001, a row of 1 and 0 totals 1.0001 and becomes about 0.9999 and
      // 0.00009999.
      const double p = scorer_.next(q, s) < 0 ? 0.0 : scorer_.prob(q, s);
      total += p < floor_ ? floor_ : p;
    }
    double h = 0;
    for (unsigned s = 0; s < K; ++s) {
      const double p = scorer_.next(q, s) < 0 ? 0.0 : scorer_.prob(q, s);
      const double f = (p < floor_ ? floor_ : p) / total;
      log_p_[q * K + s] = std::log(f);
      h -= f * std::log(f);
    }
    // Weighted by how often the model visits the state. It uses the scaled probabilities, the same
    // ones the excess cross-entropy takes its logarithms from, so the two can be subtracted.
    entropy_rate_ += scorer_.stationary()[q] * h;
  }
  // The ring and the table of ln n grow with the symbols read up to the
  // window (see push), so memory follows the data, not the declared window.
  log_count_.assign(1, 0.0);
  counts_.assign(S * K, 0);
  lag_log_p_.resize(terms_.lag_prob.size());
  for (std::size_t i = 0; i < lag_log_p_.size(); ++i) {
    // These rows are raised to the floor but not scaled back to sum 1, so a lag's ratio can come
    // out below 0; score_window clips it.
    lag_log_p_[i] = std::log(std::max(terms_.lag_prob[i], floor_));
  }
  lag_counts_.assign(std::size_t{K} * K, 0);
  reset();
}

// The ring and the counts are emptied together, because push takes away the count of each cell
// that leaves the ring. Zeroing the CUSUMs keeps drift seen earlier out of the next stream's
// scores.
void window_scorer::reset() {
  at_ = scorer_.start();
  ring_cells_.clear();
  ring_log_p_.clear();
  std::fill(counts_.begin(), counts_.end(), 0U);
  ring_symbols_.clear();
  ring_values_.clear();
  unplaced_ = 0;
  cusum_.fill(0.0);
  head_ = 0;
  read_ = 0;
  // With window 100 and step 25, windows complete after 100, 125, 150 symbols and so on.
  next_end_ = window_;
}

// Takes `sym` into the new forward pass, so the caller must not step it again. If no state can
// emit it, the pass starts once more from every state, without the symbol.
void window_scorer::resynchronize(unsigned sym) {
  at_ = scorer_.start_anywhere();
  if (scorer_.step(at_, sym) == -std::numeric_limits<double>::infinity()) at_ = scorer_.start_anywhere();
}

// A `cell` of 0 or more indexes counts_, -1 marks a symbol read while the state was not known, and
// unplaced_forbidden is tallied in unplaced_ alone.
inline void window_scorer::push(std::int32_t cell, unsigned sym, double value, double log_p, std::uint64_t end,
                                std::vector<window_result>& out) {
  if (ring_cells_.size() < window_) {
    // The first window fills: the ring grows (head_ stays at its end).
    grow_ring();
    ring_cells_.push_back(cell);
    ring_log_p_.push_back(log_p);
    ring_symbols_.push_back(sym);
    ring_values_.push_back(value);
    // Keeps log_count_[n] equal to ln n up to the ring's size: after three symbols it holds 0, ln
    // 1, ln 2, ln 3. No count within the window can exceed that size, so lookups stay in range.
    log_count_.push_back(std::log(static_cast<double>(ring_cells_.size())));
  } else {
    const std::int32_t old = ring_cells_[head_];
    // The oldest symbol's count is taken out before its slot is overwritten; afterwards its cell
    // would be lost and the counts would cover more than one window.
    if (old >= 0) --counts_[static_cast<std::size_t>(old)];
    if (old == unplaced_forbidden) --unplaced_;
    ring_cells_[head_] = cell;
    ring_log_p_[head_] = log_p;
    ring_symbols_[head_] = sym;
    ring_values_[head_] = value;
  }
  if (cell >= 0) ++counts_[static_cast<std::size_t>(cell)];
  if (cell == unplaced_forbidden) ++unplaced_;
  if (++head_ == window_) head_ = 0;
  // Reached only after the counts include the new symbol. The first window is due at window_
  // symbols, so the ring is full whenever score_window runs.
  if (++read_ == next_end_) {
    next_end_ += step_;
    window_result w;
    w.end = end;
    w.score = score_window(w);
    w.alarm = w.score > threshold_;
    out.push_back(w);
    // Explained at once, since the next push changes the counts that explain reads.
    if (explain_ && w.alarm) explained_.push_back(explain(w, explain_top_));
  }
}

void window_scorer::grow_ring() {
  // Doubling as vectors do, but never past the window: the full ring holds
  // exactly the window.
  if (ring_cells_.size() < ring_cells_.capacity()) return;
  // A window of 100 asks for 64 places, then for 100 rather than 128.
  const std::size_t next = std::min(window_, std::max<std::size_t>(64, 2 * ring_cells_.capacity()));
  ring_cells_.reserve(next);
  ring_log_p_.reserve(next);
  ring_symbols_.reserve(next);
  ring_values_.reserve(next);
  log_count_.reserve(next + 1);
}

void window_scorer::take_explanations(std::vector<window_explanation>& out) {
  for (auto& e : explained_) out.push_back(std::move(e));
  explained_.clear();
}

// Reads the current counts, so `w` must be the latest window and no symbol may have been read
// since.
window_explanation window_scorer::explain(const window_result& w, std::size_t top) const {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  window_explanation e;
  e.window = w;
  std::uint64_t placed = 0;
  for (std::size_t q = 0; q < S; ++q) {
    std::uint64_t nq = 0;
    for (unsigned s = 0; s < K; ++s) nq += counts_[q * K + s];
    placed += nq;
    for (unsigned s = 0; s < K; ++s) {
      const std::uint32_t n = counts_[q * K + s];
      // With 50 visits and probability 0.1, 5 are expected; 20 observed contribute 2 * 20 * ln 4,
      // about 55.5.
      const double expected = static_cast<double>(nq) * std::exp(log_p_[q * K + s]);
      const double contribution = n ? 2 * static_cast<double>(n) * std::log(static_cast<double>(n) / expected) : 0.0;
      // Unseen cells expected less than once are left out, as their absence says little.
      if (n || expected >= 1) e.cells.push_back(cell_change{q, s, n, expected, contribution});
    }
  }
  // The cells that pull the score up most first; a cell seen less often than
  // expected adds nothing itself but shows where the counts went from.
  std::sort(e.cells.begin(), e.cells.end(), [](const cell_change& a, const cell_change& b) {
    const double da = std::fabs(static_cast<double>(a.observed) - a.expected);
    const double db = std::fabs(static_cast<double>(b.observed) - b.expected);
    // Unseen cells all contribute 0, so the gap orders them. A cell seen 3 times against 10
    // expected contributes about -7.2 and sorts after them.
    return a.contribution != b.contribution ? a.contribution > b.contribution : da > db;
  });
  if (e.cells.size() > top) e.cells.resize(top);
  for (std::size_t q = 0; q < S; ++q) {
    std::uint64_t nq = 0;
    for (unsigned s = 0; s < K; ++s) nq += counts_[q * K + s];
    // The expectation is scaled by the symbols that have a cell, not by the window's length, so
    // symbols read without a known state do not make every state look under-visited.
    e.states.push_back(state_change{q, nq, static_cast<double>(placed) * scorer_.stationary()[q]});
  }
  std::sort(e.states.begin(), e.states.end(), [](const state_change& a, const state_change& b) {
    return std::fabs(static_cast<double>(a.observed) - a.expected) >
           std::fabs(static_cast<double>(b.observed) - b.expected);
  });
  if (e.states.size() > top) e.states.resize(top);
  return e;
}

void window_scorer::read(unsigned sym, double value, std::uint64_t end, std::vector<window_result>& out) {
  const unsigned K = scorer_.symbols();
  if (at_.known >= 0) {
    // The cell belongs to the state before the move, so it is fixed before at_ changes; a
    // forbidden symbol is still counted there.
    const std::size_t cell = static_cast<std::size_t>(at_.known) * K + sym;
    const int to = scorer_.next(static_cast<std::size_t>(at_.known), sym);
    if (to >= 0) {
      at_.known = to;
    } else {
      resynchronize(sym);
    }
    push(static_cast<std::int32_t>(cell), sym, value, log_p_[cell], end, out);
    return;
  }
  // While several states are possible, step advances the forward pass and gives the symbol's
  // log-probability. The symbol then enters the ring with cell -1.
  double lp = scorer_.step(at_, sym);
  std::int32_t cell = -1;
  if (lp == -std::numeric_limits<double>::infinity()) {
    lp = std::log(floor_);
    cell = unplaced_forbidden;
    resynchronize(sym);
  }
  push(cell, sym, value, lp, end, out);
}

// Gives the same windows as calling read on each symbol; the inner loop only shortens the path
// while the state is known.
void window_scorer::read_run(const symbol* s, const double* values, std::size_t n, std::uint64_t first_end,
                             std::vector<window_result>& out) {
  const unsigned K = scorer_.symbols();
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  while (i < n) {
    if (at_.known < 0) {
      read(s[i].value, values ? values[i] : none, first_end + i, out);
      ++i;
      continue;
    }
    // Synchronized: one lookup per symbol until a forbidden one.
    std::size_t state = static_cast<std::size_t>(at_.known);
    for (; i < n; ++i) {
      const std::size_t cell = state * K + s[i].value;
      const int to = scorer_.next(state, s[i].value);
      // Leaves before pushing, so that read below counts the forbidden symbol and resynchronizes.
      // If symbol 4 of 10 is forbidden, the loop pushes 0 to 3, read takes 4, and the outer loop
      // goes on at 5.
      if (to < 0) break;
      state = static_cast<std::size_t>(to);
      at_.known = to;
      push(static_cast<std::int32_t>(cell), s[i].value, values ? values[i] : none, log_p_[cell], first_end + i, out);
    }
    if (i < n) {
      read(s[i].value, values ? values[i] : none, first_end + i, out);
      ++i;
    }
  }
}

// Sums n ln(n / (n(q) p)) through the table of logarithms. Counts 8 and 2 in a state with even
// probabilities give 8 ln 1.6 + 2 ln 0.4, about 1.93, doubled to about 3.85.
double window_scorer::glr() const {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  double g = 0;
      for (std::size_t q = 0; q < S; ++q) {
        const std::uint32_t* row = &counts_[q * K];
        std::uint64_t nq = 0;
        for (unsigned s = 0; s < K; ++s) nq += row[s];
        if (nq == 0) continue;
        const double log_nq = log_count_[nq];
        for (unsigned s = 0; s < K; ++s) {
          if (row[s] == 0) continue;
          g += static_cast<double>(row[s]) * (log_count_[row[s]] - log_nq - log_p_[q * K + s]);
        }
      }
  // A symbol no state the walk may be in can emit counts as one
  // observation the window's source gave probability 1 and the model at
  // most the floor.
  g += static_cast<double>(unplaced_) * -std::log(floor_);
  // Rounding may leave a window that matches the model a hair below 0.
  return g > 0 ? 2 * g : 0.0;
}

// Needs a full ring. The combined score also fills the window's terms and updates cusum_, so
// scoring the same window twice would add its terms twice.
double window_scorer::score_window(window_result& w) {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  switch (kind_) {
    case window_score::glr:
      return glr();
    case window_score::combined: {
      std::array<double, score_term_count> raw{};
      raw[0] = glr();
      // The pairs lag apart inside the window, oldest first.
      const std::size_t first = head_;  // ring position of the window's oldest symbol
      for (std::size_t l = 0; l < terms_.lags.size(); ++l) {
        const std::size_t lag = terms_.lags[l];
        if (lag >= window_) continue;
        std::fill(lag_counts_.begin(), lag_counts_.end(), 0U);
        // Two ring positions move in step, `lag` apart. With window 5, head 3 and lag 2 they start
        // at 3 and 0 and visit 3 pairs.
        std::size_t a = first, b = first + lag;
        if (b >= window_) b -= window_;
        for (std::size_t k = lag; k < window_; ++k) {
          ++lag_counts_[ring_symbols_[a] * K + ring_symbols_[b]];
          if (++a == window_) a = 0;
          if (++b == window_) b = 0;
        }
        const double* lp = &lag_log_p_[l * K * K];
        double g = 0;
        for (unsigned x = 0; x < K; ++x) {
          std::uint64_t nx = 0;
          for (unsigned y = 0; y < K; ++y) nx += lag_counts_[x * K + y];
          if (nx == 0) continue;
          const double log_nx = log_count_[nx];
          for (unsigned y = 0; y < K; ++y) {
            const std::uint32_t c = lag_counts_[x * K + y];
            if (c) g += static_cast<double>(c) * (log_count_[c] - log_nx - lp[x * K + y]);
          }
        }
        // Each lag is clipped on its own, so a negative one cannot cancel another's evidence.
        raw[1] += g > 0 ? 2 * g : 0.0;
      }
      // The values' mean and the logarithm of their variance, when every
      // symbol of the window came with its value.
      double sum = 0;
      // One missing value drops both value terms, since a mean over part of the window would not
      // compare with the nominal one.
      bool valued = true;
      for (double v : ring_values_) {
        if (std::isnan(v)) {
          valued = false;
          break;
        }
        sum += v;
      }
      if (valued) {
        const double mean = sum / static_cast<double>(window_);
        double squares = 0;
        for (double v : ring_values_) squares += (v - mean) * (v - mean);
        raw[2] = mean;
        // The lower bound keeps a window of equal values finite, at about -691 instead of minus
        // infinity.
        raw[3] = std::log(std::max(squares / static_cast<double>(window_), 1e-300));
      }
      // The likelihood ratios on their square roots.
      raw[0] = std::sqrt(raw[0]);
      raw[1] = std::sqrt(raw[1]);
      const bool accumulate = terms_.allowance >= 0;
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t t = 0; t < score_term_count; ++t) {
        const double spread = terms_.spread[t];
        const bool two_sided = t >= 2;
        double z = 0;
        // A term left out has z = 0, which under accumulation still lets its CUSUM decay by the
        // allowance.
        if (spread > 0 && (!two_sided || valued)) z = (raw[t] - terms_.center[t]) / spread;
        w.terms[t] = z;
        double size = two_sided ? std::fabs(z) : z;
        if (accumulate) {
          double& up = cusum_[2 * t];
          // With allowance 0.5, three windows at z = 1 build 0.5, 1, 1.5; a following z of -3
          // brings it back to 0.
          up = std::max(0.0, up + z - terms_.allowance);
          size = up;
          if (two_sided) {
            double& down = cusum_[2 * t + 1];
            down = std::max(0.0, down - z - terms_.allowance);
            size = std::max(up, down);
          }
        }
        // A tie keeps the earlier term, so when every CUSUM is 0 the dynamics term is named.
        if (size > best) {
          best = size;
          w.fired = static_cast<int>(t);
        }
      }
      return best;
    }
    case window_score::excess_cross_entropy: {
      // Summed in ring order from the oldest symbol, so the value depends on
      // the window's symbols only, never on how they arrived.
      double sum = 0;
      for (std::size_t k = 0; k < window_; ++k) sum += ring_log_p_[(head_ + k) % window_];
      return -sum / static_cast<double>(window_) - entropy_rate_;
    }
    case window_score::state_distance: {
      std::uint64_t n = 0;
      for (std::uint32_t c : counts_) n += c;
      // No symbol in the window had a known state, so there are no visit frequencies to compare
      // and the division below would be by 0.
      if (n == 0) return 0.0;
      double d2 = 0;
      for (std::size_t q = 0; q < S; ++q) {
        std::uint64_t nq = 0;
        for (unsigned s = 0; s < K; ++s) nq += counts_[q * K + s];
        // Visit shares 0.8 and 0.2 against a stationary 0.5 and 0.5 give sqrt(0.09 + 0.09), about
        // 0.42.
        const double diff = static_cast<double>(nq) / static_cast<double>(n) - scorer_.stationary()[q];
        d2 += diff * diff;
      }
      return std::sqrt(d2);
    }
  }
  return 0.0;
}

}  // namespace symdyn
