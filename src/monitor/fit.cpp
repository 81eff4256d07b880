// Fitting a monitor: split, partition, inference, calibration.
#include "monitor/fit.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "inference/gparam.hpp"
#include "inference/trevane_multistream.hpp"
#include "monitor/settings_check.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/sum_one.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"

namespace symdyn {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw monitor_error(what); }

using series_list = std::vector<std::vector<double>>;

// Mean and sample deviation (divisor n - 1) of every value, in two passes as
// normalize_inplace computes them.
std::pair<double, double> mean_and_deviation(const series_list& data) {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& s : data) {
    for (double x : s) sum += x;
    n += s.size();
  }
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const auto& s : data)
    for (double x : s) squares += (x - mean) * (x - mean);
  return {mean, n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0};
}

// The symbols of each series under the monitor's partition, each series read
// from a fresh start.
std::vector<std::vector<symbol>> symbolize(const monitor_model& m, const series_list& data) {
  std::vector<std::vector<symbol>> out;
  recipe_stream stream(m.recipe, m.mean, m.deviation);
  std::vector<std::uint64_t> ends;
  for (const auto& s : data) {
    stream.reset();
    out.emplace_back();
    stream.push(s.data(), s.size(), out.back(), ends);
    ends.clear();
  }
  return out;
}

// The order of the fixed-order chain the fitting falls back on: the largest
// d with K^d at most max_chain_states (0 for the symbol frequencies alone).
// 64 keeps every such chain within a monitor's state bound
// (max_monitor_states), so the fallback always loads.
constexpr std::size_t max_chain_states = 64;
static_assert(max_chain_states <= max_monitor_states);

unsigned chain_order(std::size_t K) {
  unsigned d = 0;
  for (std::size_t n = K; n <= max_chain_states; n *= K) ++d;
  return d;
}

// The Bayesian information criterion of a model on the streams: minus twice
// the log-likelihood (under the floor, each stream from the stationary
// distribution) plus ln N per free probability (the nonzero entries of each
// row but one).
double information_criterion(const PFSA& model, const std::vector<std::vector<symbol>>& streams, double floor) {
  const stream_scorer scorer(model, floor);
  double log_l = 0;
  std::size_t n = 0;
  for (const auto& st : streams) {
    log_l += scorer.log_likelihood(st.data(), st.size());
    n += st.size();
  }
  std::size_t free = 0;
  for (const auto& [state, row] : model.pit) {
    std::size_t nonzero = 0;
    for (double p : row) nonzero += p > 0 ? 1 : 0;
    free += nonzero > 0 ? nonzero - 1 : 0;
  }
  return -2 * log_l + static_cast<double>(free) * std::log(static_cast<double>(n));
}

// The inferred tables as a monitor reads them: rows scaled to sum 1 (the
// inference keeps them to single-precision rounding), a symbol without a
// successor at probability 0.
PFSA tidy(const PFSA& inferred) {
  PFSA::prob_table pit = inferred.pit;
  PFSA::trans_table aut = inferred.aut;
  for (auto& [state, row] : pit) {
    for (std::size_t s = 0; s < row.size(); ++s) {
      if (aut[state][symbol(static_cast<std::uint32_t>(s))] < 0 || !(row[s] > 0)) row[s] = 0;
    }
    scale_to_sum_one(row);
  }
  return PFSA(std::move(pit), std::move(aut), 0, 0);
}

// Sets m.model to the candidate of least information criterion on the
// fitting streams among those of at most `most` states that a monitor can
// hold; false when there is none.
bool keep_best_bounded_candidate(const std::vector<candidate>& candidates, std::size_t most, monitor_model& m,
                                 const std::vector<std::vector<symbol>>& streams, double floor) {
  monitor_model probe = m;
  double best = std::numeric_limits<double>::infinity();
  bool found = false;
  for (const candidate& c : candidates) {
    const std::size_t S = c.aut.size();
    if (S == 0 || S > most || c.pit.size() != S) continue;
    probe.model = tidy(PFSA(c.pit, c.aut, 0, 0));
    try {
      check_monitor_model(probe);
    } catch (const monitor_error&) {
      continue;
    }
    const double criterion = information_criterion(probe.model, streams, floor);
    if (criterion < best) {
      best = criterion;
      m.model = probe.model;
      found = true;
    }
  }
  return found;
}

}  // namespace

PFSA markov_chain_model(const std::vector<std::vector<symbol>>& streams, std::size_t K, unsigned d) {
  std::size_t S = 1;
  for (unsigned i = 0; i < d; ++i) S *= K;
  std::vector<double> counts(S * K, 0.0);
  for (const auto& st : streams) {
    std::size_t context = 0;
    for (std::size_t i = 0; i < st.size(); ++i) {
      if (i >= d) counts[context * K + st[i].value] += 1;
      context = (context * K + st[i].value) % S;
    }
  }
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (std::size_t q = 0; q < S; ++q) {
    double total = 0;
    for (std::size_t k = 0; k < K; ++k) total += counts[q * K + k];
    auto& row = pit[static_cast<int>(q)];
    for (std::size_t k = 0; k < K; ++k) {
      row.push_back(total > 0 ? counts[q * K + k] / total : 1.0 / static_cast<double>(K));
      aut[static_cast<int>(q)][symbol(static_cast<std::uint32_t>(k))] = static_cast<int>((q * K + k) % S);
    }
  }
  return PFSA(std::move(pit), std::move(aut), 0, 0);
}

std::vector<std::size_t> detection_lags(const std::vector<std::vector<symbol>>& streams, std::size_t K,
                                        std::size_t window) {
  const std::size_t most = std::min<std::size_t>(64, window / 4);
  std::vector<std::size_t> lags;
  if (most < 1) return lags;
  // Mutual information of symbols `lag` apart, for lags 1..most + 1.
  std::vector<double> mi(most + 2, 0.0);
  std::vector<double> joint(K * K);
  for (std::size_t lag = 1; lag <= most + 1; ++lag) {
    std::fill(joint.begin(), joint.end(), 0.0);
    double n = 0;
    for (const auto& st : streams) {
      for (std::size_t i = lag; i < st.size(); ++i) joint[st[i - lag].value * K + st[i].value] += 1;
      n += st.size() > lag ? static_cast<double>(st.size() - lag) : 0.0;
    }
    if (n == 0) break;
    std::vector<double> a(K, 0.0), b(K, 0.0);
    for (std::size_t x = 0; x < K; ++x)
      for (std::size_t y = 0; y < K; ++y) {
        a[x] += joint[x * K + y] / n;
        b[y] += joint[x * K + y] / n;
      }
    for (std::size_t x = 0; x < K; ++x)
      for (std::size_t y = 0; y < K; ++y) {
        const double p = joint[x * K + y] / n;
        if (p > 0) mi[lag] += p * std::log(p / (a[x] * b[y]));
      }
  }
  std::size_t first_min = most;
  for (std::size_t lag = 1; lag <= most; ++lag) {
    if (mi[lag] <= mi[lag + 1]) {
      first_min = lag;
      break;
    }
  }
  for (std::size_t lag = 1; lag <= most; lag *= 2) {
    lags.push_back(lag);
    if (lag >= 2 * first_min) break;
  }
  return lags;
}

void check_fit_settings(const fit_settings& s) {
  check_real_setting(monitor_setting::false_alarm_rate, s.false_alarm_rate, shortest_text(s.false_alarm_rate));
  const auto whole = [](monitor_setting which, std::size_t v) {
    const long long value = v > static_cast<std::size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
    check_whole_setting(which, value, std::to_string(v));
  };
  whole(monitor_setting::window, s.window);
  if (s.step != 0) whole(monitor_setting::step, s.step);
  check_real_setting(monitor_setting::floor, s.floor, shortest_text(s.floor));
  if (!s.recipe) whole(monitor_setting::alphabet_size, s.alphabet_size);
  // Not a setting of the tool or of Python: a caller's own bound.
  if (s.max_states < 1 || s.max_states > max_monitor_states) {
    throw monitor_error("max_states " + std::to_string(s.max_states) + " does not lie in 1.." +
                        std::to_string(max_monitor_states));
  }
}

std::string uncertified_rate_note(const monitor_model& m) {
  if (m.rate_low >= m.false_alarm_rate / 2 && m.rate_high <= 2 * m.false_alarm_rate) return {};
  return "the " + std::to_string(m.calibration_windows) +
         " held-out windows cannot certify the rate asked to within a factor of 2 (90 % interval " +
         shortest_text(m.rate_low) + " to " + shortest_text(m.rate_high) + "); give more nominal data";
}

namespace {

// The windows of W symbols, S apart, that n symbols complete.
std::size_t windows_in(std::size_t n, std::size_t window, std::size_t step) {
  return n < window ? 0 : (n - window) / step + 1;
}

std::string too_few_windows(std::size_t windows, std::size_t window, std::size_t held_out, const char* unit) {
  return "the held-out nominal data give " + std::to_string(windows) + " complete window" + (windows == 1 ? "" : "s") +
         " of " + std::to_string(window) + " symbols (" + std::to_string(held_out) + " " + unit +
         " held out); a threshold needs at least " + std::to_string(min_calibration_windows) +
         ": give more nominal data or a shorter window";
}

// The nominal pair tables of the lags: counts plus one half, rows scaled.
std::vector<double> lag_tables(const std::vector<std::vector<symbol>>& streams, std::size_t K,
                               const std::vector<std::size_t>& lags) {
  std::vector<double> out;
  for (std::size_t lag : lags) {
    std::vector<double> c(K * K, 0.5);
    for (const auto& st : streams)
      for (std::size_t i = lag; i < st.size(); ++i) c[st[i - lag].value * K + st[i].value] += 1;
    for (std::size_t x = 0; x < K; ++x) {
      double total = 0;
      for (std::size_t y = 0; y < K; ++y) total += c[x * K + y];
      for (std::size_t y = 0; y < K; ++y) out.push_back(c[x * K + y] / total);
    }
  }
  return out;
}

// The windows of every calibration series, each read from a fresh start.
std::vector<window_result> held_out_windows(const monitor_model& m, const series_list& calibration,
                                            std::size_t& symbols) {
  monitor held_out(m);
  std::vector<window_result> windows;
  symbols = 0;
  for (const auto& x : calibration) {
    held_out.reset();
    held_out.update(x.data(), x.size(), windows);
    symbols += held_out.symbols_read();
  }
  return windows;
}

}  // namespace

monitor_model fit_monitor(const series_list& nominal, const fit_settings& s, fit_summary* summary) {
  check_fit_settings(s);
  std::size_t values = 0;
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    for (std::size_t j = 0; j < nominal[i].size(); ++j) {
      if (!std::isfinite(nominal[i][j])) {
        refuse("value " + std::to_string(j + 1) + " of nominal series " + std::to_string(i + 1) +
               " is not a finite number");
      }
    }
    values += nominal[i].size();
  }
  if (values == 0) refuse("the nominal data hold no values");
  // The split.
  series_list fitting, calibration;
  if (nominal.size() == 1) {
    const auto& x = nominal[0];
    const std::size_t half = (x.size() + 1) / 2;
    fitting.emplace_back(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(half));
    calibration.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(half), x.end());
  } else {
    const std::size_t half = (nominal.size() + 1) / 2;
    fitting.assign(nominal.begin(), nominal.begin() + static_cast<std::ptrdiff_t>(half));
    calibration.assign(nominal.begin() + static_cast<std::ptrdiff_t>(half), nominal.end());
  }

  monitor_model m;
  m.window = s.window;
  m.step = s.step ? s.step : s.window;
  m.score = s.score;
  m.floor = s.floor;
  m.false_alarm_rate = s.false_alarm_rate;

  // The partition and the fixed normalization.
  partition_recipe plain = s.recipe ? *s.recipe : partition_recipe::parse("D0N0[0.000000]");
  plain.normalized = false;
  series_list prepared;
  for (const auto& x : fitting) {
    series_status status;
    prepared.push_back(plain.prepared(x.data(), x.size(), status));
  }
  const bool normalized = s.recipe ? s.recipe->normalized : true;
  if (normalized) {
    const auto [mean, deviation] = mean_and_deviation(prepared);
    if (!(deviation > 0) || !std::isfinite(deviation) || !std::isfinite(mean)) {
      refuse("the nominal values (as the partition prepares them) are all equal or too few to normalize");
    }
    m.mean = mean;
    m.deviation = deviation;
  }
  if (s.recipe) {
    m.recipe = *s.recipe;
  } else {
    std::vector<double> z;
    for (const auto& x : prepared)
      for (double v : x) z.push_back((v - m.mean) / m.deviation);
    std::sort(z.begin(), z.end());
    std::vector<double> cuts;
    for (unsigned i = 1; i < s.alphabet_size; ++i) {
      cuts.push_back(
          z[static_cast<std::size_t>(static_cast<double>(i) * static_cast<double>(z.size()) / s.alphabet_size)]);
    }
    // Through the name and back, so the file holds exactly the cuts used.
    m.recipe = partition_recipe::parse(recipe_name(recipe_prefix(std::nullopt, 0, true), cuts));
  }

  // The model.
  const std::size_t K = m.recipe.alphabet_size();
  std::vector<std::vector<symbol>> streams = symbolize(m, fitting);
  std::vector<std::size_t> used(K, 0);
  std::size_t fitting_symbols = 0;
  for (const auto& st : streams) {
    for (symbol x : st) ++used[x.value];
    fitting_symbols += st.size();
  }
  if (fitting_symbols == 0) refuse("the partition leaves no symbol of the nominal fitting data");
  for (std::size_t k = 0; k < K; ++k) {
    if (used[k] == 0) {
      refuse("symbol " + std::to_string(k) + " of " + m.recipe.name() +
             " never occurs in the nominal fitting data (too few distinct values for " + std::to_string(K) +
             " symbols)");
    }
  }
  // The data checked against the window before the inference and anything
  // of the window's size: the held-out values give at most as many symbols.
  {
    const std::size_t step = s.step ? s.step : s.window;
    std::size_t windows = 0, held_out = 0;
    if (nominal.size() == 1) {
      held_out = nominal[0].size() - (nominal[0].size() + 1) / 2;
      windows = windows_in(held_out, s.window, step);
    } else {
      for (std::size_t i = (nominal.size() + 1) / 2; i < nominal.size(); ++i) {
        held_out += nominal[i].size();
        windows += windows_in(nominal[i].size(), s.window, step);
      }
    }
    if (windows < min_calibration_windows) refuse(too_few_windows(windows, s.window, held_out, "values"));
  }

  std::vector<Symbolic_string_> strings;
  for (auto& st : streams)
    if (!st.empty()) strings.emplace_back(st, static_cast<std::uint32_t>(K));
  gParam p("", 0);
  p.EVALUATION_DEPTH = quick_evaluation_depth;
  p.COL_PRINT = false;
  bool fallback = false;
  std::string chain_because;
  std::size_t bounded_from = 0;
  {
    // The base seed is process-wide: this fit takes its turn with every
    // other seeded call (Python's included).
    const scoped_base_seed seeded(s.seed);
    // The inference's notices are about its own steps, not the monitor's:
    // a monitor's user never sees them.
    const scoped_notice_handler silent(discard_notices());
    Trevane_multistream t(strings, p);
    if (t.no_candidate || t.model.aut.empty() || t.model.pit.size() != t.model.aut.size()) {
      fallback = true;
      chain_because = "the inference found no model";
    } else {
      m.model = tidy(t.model);
      const std::size_t selected = m.model.aut.size();
      if (selected > s.max_states) {
        // A selected model beyond the bound: the inference's best candidate
        // within it, by the criterion, rather than the chain alone (which
        // still competes below).
        if (keep_best_bounded_candidate(t.candidates, s.max_states, m, streams, s.floor)) {
          bounded_from = selected;
        } else {
          fallback = true;
          chain_because = "the inferred model has " + std::to_string(selected) + " states, more than the " +
                          std::to_string(s.max_states) + " a monitor of this fit holds, and none of the models it tried has so few";
        }
      } else {
        try {
          check_monitor_model(m);
        } catch (const monitor_error& e) {
          fallback = true;
          chain_because = std::string("the inferred model could not serve: ") + e.what();
        }
      }
    }
  }
  // The fixed-order chain instead when the inference found nothing, or when
  // the chain explains the fitting symbols better by the information
  // criterion (the inference can settle on too coarse a model, as one state
  // for a strictly periodic stream).
  const unsigned order = chain_order(K);
  if (!fallback) {
    PFSA chain = markov_chain_model(streams, K, order);
    if (information_criterion(chain, streams, s.floor) < information_criterion(m.model, streams, s.floor)) {
      m.model = std::move(chain);
      fallback = true;
    }
  } else {
    m.model = markov_chain_model(streams, K, order);
  }

  // The combined score's lags and pair tables from the fitting symbols.
  if (m.score == window_score::combined) {
    m.terms.lags = detection_lags(streams, K, m.window);
    m.terms.lag_prob = lag_tables(streams, K, m.terms.lags);
  }

  // The held-out windows: first their raw terms for the combined score's
  // scales, then the scores for the threshold.
  std::size_t calibration_symbols = 0;
  monitor_model probe = m;
  probe.threshold = 0;
  std::vector<window_result> windows = held_out_windows(probe, calibration, calibration_symbols);
  if (windows.size() < min_calibration_windows) {
    refuse(too_few_windows(windows.size(), m.window, calibration_symbols, "symbols"));
  }
  if (m.score == window_score::combined) {
    for (std::size_t t = 0; t < score_term_count; ++t) {
      // Mean and deviation, not median and quantiles: the CUSUM's drift
      // under nominal data is then exactly -allowance per window.
      double sum = 0;
      for (const auto& w : windows) sum += w.terms[t];
      const double n = static_cast<double>(windows.size());
      const double mean = sum / n;
      double squares = 0;
      for (const auto& w : windows) squares += (w.terms[t] - mean) * (w.terms[t] - mean);
      const double spread = windows.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
      m.terms.center[t] = mean;
      // A term that held still over the held-out windows (a strictly
      // periodic stream) gets a tiny spread, so that any move alarms.
      const double least = 1e-9 * std::max(1.0, std::fabs(mean));
      m.terms.spread[t] = std::isfinite(spread) ? std::max(spread, least) : least;
      if (t == static_cast<std::size_t>(score_term::lags) && m.terms.lags.empty()) m.terms.spread[t] = 0;
    }
    m.terms.allowance = s.cusum_allowance;
    probe.terms = m.terms;
    windows = held_out_windows(probe, calibration, calibration_symbols);
  }
  std::vector<double> scores;
  for (const auto& w : windows) scores.push_back(w.score);
  const threshold_fit fit = fit_threshold(scores, s.false_alarm_rate);
  m.threshold = fit.threshold;
  m.calibration_alarms = fit.alarms;
  m.calibration_windows = fit.windows;
  m.tail = fit.tail;
  m.rate_low = fit.rate_low;
  m.rate_high = fit.rate_high;
  m.calibrated_window = m.window;
  m.calibrated_step = m.step;
  // A state-distance on one state is 0 for every window: no alarm could ever come.
  if (m.score == window_score::state_distance && m.model.aut.size() == 1) {
    refuse("the model of the nominal data has 1 state, so the state-distance of every window is 0 and none could "
           "alarm; use the combined, glr or excess-cross-entropy score");
  }
  if (summary) {
    summary->fitting_series = fitting.size();
    summary->fitting_symbols = fitting_symbols;
    summary->calibration_series = calibration.size();
    summary->calibration_symbols = calibration_symbols;
    summary->chain_order = fallback ? static_cast<int>(order) : -1;
    summary->chain_because = chain_because;
    summary->bounded_from = fallback ? 0 : bounded_from;
  }
  return m;
}

}  // namespace symdyn
