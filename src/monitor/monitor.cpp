// The monitor: values through the recipe stream, symbols through the scorer.
#include "monitor/monitor.hpp"

#include <cmath>
#include <limits>

#include "monitor/settings_check.hpp"

namespace symdyn {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw monitor_error(what); }

}  // namespace

// Checks that the model is well formed, throwing monitor_error at the first breach. The
// constructor depends on it before anything is built from the model, and the fitting uses the
// throw to pass over candidates a monitor cannot hold. The order matters: the later checks index
// by S and K and assume the table sizes already agree.
void check_monitor_model(const monitor_model& m) {
  const std::size_t K = m.recipe.alphabet_size();
  const std::size_t S = m.model.aut.size();
  if (S == 0) refuse("the model has no states");
  if (S > max_monitor_states) {
    refuse("the model has " + std::to_string(S) + " states; a monitor holds at most " +
           std::to_string(max_monitor_states));
  }
  if (m.model.pit.size() != S)
    refuse("the model has " + std::to_string(m.model.pit.size()) + " probability rows for " + std::to_string(S) +
           " states");
  // Both tables hold exactly S entries, so finding each key 0..S-1 also proves that there are no
  // others.
  for (std::size_t q = 0; q < S; ++q) {
    const int key = static_cast<int>(q);
    const auto prow = m.model.pit.find(key);
    const auto arow = m.model.aut.find(key);
    const std::string state = "state " + std::to_string(q);
    if (prow == m.model.pit.end() || arow == m.model.aut.end())
      refuse("the model's states are not numbered 0.." + std::to_string(S - 1));
    if (prow->second.size() != K || arow->second.size() != K) {
      refuse(state + " has " + std::to_string(prow->second.size()) + " probabilities and " +
             std::to_string(arow->second.size()) + " successors; the partition has " + std::to_string(K) + " symbols");
    }
    double total = 0;
    for (std::size_t s = 0; s < K; ++s) {
      const double p = prow->second[s];
      // With exactly K successors in the row, finding each symbol 0..K-1 rules out stray ones.
      const auto next = arow->second.find(symbol(static_cast<std::uint32_t>(s)));
      if (next == arow->second.end()) refuse(state + " has no successor for symbol " + std::to_string(s));
      // Written as a negated range so that NaN, which fails every comparison, is refused too.
      if (!(p >= 0.0 && p <= 1.0)) refuse(state + ": probability of symbol " + std::to_string(s) + " is not in [0, 1]");
      if (next->second < -1 || next->second >= static_cast<int>(S)) {
        refuse(state + ": successor " + std::to_string(next->second) + " of symbol " + std::to_string(s) +
               " is neither -1 nor a state");
      }
      // A successor of -1 marks a symbol the state cannot emit, so it may stand only beside
      // probability 0.
      if (next->second == -1 && p > 0) {
        refuse(state + ": symbol " + std::to_string(s) + " has probability above 0 but no successor");
      }
      total += p;
    }
    // The tolerance admits rounding but not truncated tables: three entries of 0.33333 sum to
    // 0.99999, off by 1e-5, and are refused.
    if (!(std::fabs(total - 1.0) <= 1e-6))
      refuse(state + ": probabilities sum to " + std::to_string(total) + ", not 1");
  }
  if (m.window < 1) refuse("the window must hold at least 1 symbol");
  if (m.step < 1) refuse("the step must be at least 1 symbol");
  if (!std::isfinite(m.threshold)) refuse("the threshold is not a finite number");
  if (!(m.floor > 0.0 && m.floor < 1.0)) refuse("the floor must lie strictly between 0 and 1");
  if (m.recipe.normalized && !(std::isfinite(m.mean) && std::isfinite(m.deviation) && m.deviation > 0)) {
    refuse("a normalized partition needs a finite mean and a positive finite deviation");
  }
  const auto& t = m.terms;
  // One K x K table per lag, laid end to end: 3 symbols with lags 1, 2 and 4 need 27 entries.
  if (t.lag_prob.size() != t.lags.size() * K * K) {
    refuse("the lag tables hold " + std::to_string(t.lag_prob.size()) + " probabilities for " +
           std::to_string(t.lags.size()) + " lags of " + std::to_string(K) + " x " + std::to_string(K));
  }
  // A window of W symbols holds W - lag pairs, so a lag of W or more would leave none.
  for (std::size_t lag : t.lags) {
    if (lag < 1 || lag >= m.window) {
      refuse("lag " + std::to_string(lag) + " does not lie in 1.." + std::to_string(m.window - 1));
    }
  }
  for (double p : t.lag_prob)
    if (!(p >= 0.0 && p <= 1.0)) refuse("a lag table probability is not in [0, 1]");
  // A spread of 0 is allowed: the fitting stores it for the lags term when there are no lags.
  for (std::size_t i = 0; i < score_term_count; ++i) {
    if (!std::isfinite(t.center[i]) || !(t.spread[i] >= 0) || !std::isfinite(t.spread[i])) {
      refuse(std::string("the scale of the term ") + to_string(static_cast<score_term>(i)) +
             " is not finite, or its spread is below 0");
    }
  }
}

// Checks that the settings make sense together, beyond the form check_monitor_model checks. It
// takes that form as given, since the bound below divides by the floor. The constructor does not
// run it, so a caller that wants these checks must call it.
void check_monitor_meaning(const monitor_model& m) {
  if (m.window > max_monitor_window) {
    refuse("the window of " + std::to_string(m.window) + " symbols is above the largest a monitor takes, " +
           std::to_string(max_monitor_window));
  }
  if (m.step > max_monitor_window) {
    refuse("the step of " + std::to_string(m.step) + " symbols is above the largest a monitor takes, " +
           std::to_string(max_monitor_window));
  }
  // A calibrated_window of 0 means no calibration is recorded, and the comparison is skipped.
  if (m.calibrated_window && (m.window != m.calibrated_window || m.step != m.calibrated_step)) {
    refuse("window " + std::to_string(m.window) + ", step " + std::to_string(m.step) +
           ", but the threshold was calibrated with window " + std::to_string(m.calibrated_window) + ", step " +
           std::to_string(m.calibrated_step) + ": fit the monitor again for another window");
  }
  if (!(m.false_alarm_rate > 0.0 && m.false_alarm_rate < 1.0)) {
    refuse("the asked false-alarm rate must lie strictly between 0 and 1");
  }
  const double K = static_cast<double>(m.recipe.alphabet_size());
  // The most one symbol can cost under the floored, rescaled rows.
  const double worst = std::log((1.0 + K * m.floor) / m.floor);
  double low = 0.0, high = 0.0;
  switch (m.score) {
    case window_score::glr:
      // For example, K = 3 and a floor of 0.01 give worst = ln 103, about 4.63, so a window of 200
      // symbols bounds the score near 1854.
      high = 2.0 * static_cast<double>(m.window) * worst;
      break;
    case window_score::excess_cross_entropy:
      low = -std::log(K);
      high = worst;
      break;
    case window_score::combined:
      // The largest of standardized terms (the value terms by their size)
      // or of CUSUMs: at least 0, and a CUSUM has no upper bound.
      high = std::numeric_limits<double>::infinity();
      break;
    case window_score::state_distance:
      // The square root of 2 is the greatest Euclidean distance between two probability vectors,
      // as between (1, 0) and (0, 1).
      high = std::sqrt(2.0);
      if (m.model.aut.size() == 1) {
        refuse("state-distance on a model of 1 state is 0 for every window: no window could alarm");
      }
      break;
  }
  // The upper end is excluded because an alarm takes a score above the threshold, and none lies
  // above high.
  if (!(m.threshold >= low && m.threshold < high)) {
    refuse("the threshold " + shortest_text(m.threshold) + " is outside what a " + to_string(m.score) +
           " score of this monitor can mean: every window would " + (m.threshold < low ? "alarm" : "stay quiet") +
           " (" + shortest_text(low) + " <= threshold < " + shortest_text(high) + ")");
  }
}

namespace {

// Hands back its argument so that the check can run inside the initializer list, ahead of the
// members built from the model.
const monitor_model& checked(const monitor_model& m) {
  check_monitor_model(m);
  return m;
}

}  // namespace

// The stream and the scorer are initialized from model_, not from the parameter, so model_ has to
// be declared before them.
monitor::monitor(monitor_model m)
    : model_(std::move(checked(m))),
      values_(model_.recipe, model_.mean, model_.deviation),
      scorer_(model_.model, model_.window, model_.step, model_.threshold, model_.score, model_.floor, model_.terms) {}

// Both halves restart together, so that no window spans two series. The chunk buffers need no
// clearing here, as update clears them itself.
void monitor::reset() {
  values_.reset();
  scorer_.reset();
}

// The whole chunk is checked before any of it is read, so a refused chunk leaves the stream and
// the scorer as they were. Results are added to out, which lets a caller gather several chunks or
// series in one vector.
void monitor::update(const double* values, std::size_t n, std::vector<window_result>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) refuse("value " + std::to_string(i) + " of the chunk is not a finite number");
  }
  // The buffers are members reused between chunks; symbols left from the last one would be scored
  // twice.
  symbols_.clear();
  ends_.clear();
  values_.push(values, n, symbols_, ends_);
  // Runs of symbols whose ends follow one another go through the fast path.
  std::size_t i = 0;
  // Ends 5, 6, 7, 10, 11 split into two runs, symbols 0..2 starting at end 5 and symbols 3..4
  // starting at end 10.
  while (i < symbols_.size()) {
    std::size_t j = i + 1;
    while (j < symbols_.size() && ends_[j] == ends_[j - 1] + 1) ++j;
    // The same offset i serves both arrays, so the prepared values must stay aligned with the
    // symbols of this chunk.
    scorer_.read_run(symbols_.data() + i, values_.prepared().data() + i, j - i, ends_[i], out);
    i = j;
  }
}

// Scores symbols directly, bypassing the recipe stream. All are checked first, so a refused chunk
// changes nothing.
void monitor::update_symbols(const symbol* symbols, std::size_t n, std::vector<window_result>& out) {
  const unsigned K = scorer_.symbols();
  for (std::size_t i = 0; i < n; ++i) {
    if (symbols[i].value >= K) {
      refuse("symbol " + std::to_string(symbols[i].value) + " (item " + std::to_string(i) +
             " of the chunk) lies outside 0.." + std::to_string(K - 1));
    }
  }
  // There are no values to pass, and each symbol counts as one position: after 200 symbols read,
  // the next chunk starts at 201.
  scorer_.read_run(symbols, nullptr, n, scorer_.symbols_read() + 1, out);
}

// Builds its own monitor, so nothing carries over between calls; a malformed model or a value that
// is not finite throws monitor_error.
std::vector<window_result> score_series(const monitor_model& m, const std::vector<double>& values) {
  monitor fresh(m);
  std::vector<window_result> out;
  fresh.update(values.data(), values.size(), out);
  return out;
}

}  // namespace symdyn
