// The window scores and the walk through the model's states.
#include "monitor/window_scorer.hpp"

#include <cmath>
#include <limits>

namespace symdyn {

const char* to_string(window_score score) {
  switch (score) {
    case window_score::glr:
      return "glr";
    case window_score::excess_cross_entropy:
      return "excess-cross-entropy";
    case window_score::state_distance:
      return "state-distance";
  }
  return "glr";
}

std::optional<window_score> parse_window_score(const std::string& text) {
  for (window_score s : {window_score::glr, window_score::excess_cross_entropy, window_score::state_distance}) {
    if (text == to_string(s)) return s;
  }
  return std::nullopt;
}

window_scorer::window_scorer(const PFSA& model, std::size_t window, std::size_t step, double threshold,
                             window_score score, double floor)
    : scorer_(model, 0.0), window_(window), step_(step), threshold_(threshold), kind_(score), floor_(floor) {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  // Each row with every probability below the floor raised to it, then scaled
  // to sum 1: a proper distribution, so the ratio score stays at or above 0.
  log_p_.assign(S * K, 0.0);
  for (std::size_t q = 0; q < S; ++q) {
    double total = 0;
    for (unsigned s = 0; s < K; ++s) {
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
    entropy_rate_ += scorer_.stationary()[q] * h;
  }
  log_count_.assign(window_ + 1, 0.0);
  for (std::size_t n = 1; n <= window_; ++n) log_count_[n] = std::log(static_cast<double>(n));
  ring_cells_.assign(window_, -1);
  ring_log_p_.assign(window_, 0.0);
  counts_.assign(S * K, 0);
  reset();
}

void window_scorer::reset() {
  at_ = scorer_.start();
  std::fill(ring_cells_.begin(), ring_cells_.end(), -1);
  std::fill(ring_log_p_.begin(), ring_log_p_.end(), 0.0);
  std::fill(counts_.begin(), counts_.end(), 0U);
  unplaced_ = 0;
  head_ = 0;
  read_ = 0;
  next_end_ = window_;
}

void window_scorer::resynchronize(unsigned sym) {
  at_ = scorer_.start_anywhere();
  if (scorer_.step(at_, sym) == -std::numeric_limits<double>::infinity()) at_ = scorer_.start_anywhere();
}

inline void window_scorer::push(std::int32_t cell, double log_p, std::uint64_t end, std::vector<window_result>& out) {
  const std::int32_t old = ring_cells_[head_];
  if (old >= 0) --counts_[static_cast<std::size_t>(old)];
  if (old == unplaced_forbidden) --unplaced_;
  if (cell >= 0) ++counts_[static_cast<std::size_t>(cell)];
  if (cell == unplaced_forbidden) ++unplaced_;
  ring_cells_[head_] = cell;
  ring_log_p_[head_] = log_p;
  if (++head_ == window_) head_ = 0;
  if (++read_ == next_end_) {
    next_end_ += step_;
    const double score = score_window();
    out.push_back(window_result{end, score, score > threshold_});
  }
}

void window_scorer::read(unsigned sym, std::uint64_t end, std::vector<window_result>& out) {
  const unsigned K = scorer_.symbols();
  if (at_.known >= 0) {
    const std::size_t cell = static_cast<std::size_t>(at_.known) * K + sym;
    const int to = scorer_.next(static_cast<std::size_t>(at_.known), sym);
    if (to >= 0) {
      at_.known = to;
    } else {
      resynchronize(sym);
    }
    push(static_cast<std::int32_t>(cell), log_p_[cell], end, out);
    return;
  }
  double lp = scorer_.step(at_, sym);
  std::int32_t cell = -1;
  if (lp == -std::numeric_limits<double>::infinity()) {
    lp = std::log(floor_);
    cell = unplaced_forbidden;
    resynchronize(sym);
  }
  push(cell, lp, end, out);
}

void window_scorer::read_run(const symbol* s, std::size_t n, std::uint64_t first_end, std::vector<window_result>& out) {
  const unsigned K = scorer_.symbols();
  std::size_t i = 0;
  while (i < n) {
    if (at_.known < 0) {
      read(s[i].value, first_end + i, out);
      ++i;
      continue;
    }
    // Synchronized: one lookup per symbol until a forbidden one.
    std::size_t state = static_cast<std::size_t>(at_.known);
    for (; i < n; ++i) {
      const std::size_t cell = state * K + s[i].value;
      const int to = scorer_.next(state, s[i].value);
      if (to < 0) break;
      state = static_cast<std::size_t>(to);
      at_.known = to;
      push(static_cast<std::int32_t>(cell), log_p_[cell], first_end + i, out);
    }
    if (i < n) {
      read(s[i].value, first_end + i, out);
      ++i;
    }
  }
}

double window_scorer::score_window() const {
  const std::size_t S = scorer_.states();
  const unsigned K = scorer_.symbols();
  switch (kind_) {
    case window_score::glr: {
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
      if (n == 0) return 0.0;
      double d2 = 0;
      for (std::size_t q = 0; q < S; ++q) {
        std::uint64_t nq = 0;
        for (unsigned s = 0; s < K; ++s) nq += counts_[q * K + s];
        const double diff = static_cast<double>(nq) / static_cast<double>(n) - scorer_.stationary()[q];
        d2 += diff * diff;
      }
      return std::sqrt(d2);
    }
  }
  return 0.0;
}

}  // namespace symdyn
