// Fitting a monitor: split, partition, inference, calibration.
#include "monitor/fit.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "inference/gparam.hpp"
#include "inference/trevane_multistream.hpp"
#include "monitor/settings_check.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/notice.hpp"
#include "util/scc_util.hpp"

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
constexpr std::size_t max_chain_states = 64;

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
    double total = 0;
    for (std::size_t s = 0; s < row.size(); ++s) {
      if (aut[state][symbol(static_cast<std::uint32_t>(s))] < 0 || !(row[s] > 0)) row[s] = 0;
      total += row[s];
    }
    if (total > 0)
      for (double& p : row) p /= total;
  }
  return PFSA(std::move(pit), std::move(aut), 0, 0);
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

double calibrated_threshold(std::vector<double> scores, double rate, std::size_t& alarms) {
  std::sort(scores.begin(), scores.end(), std::greater<double>());
  const std::size_t n = scores.size();
  std::size_t allowed = static_cast<std::size_t>(std::floor(rate * static_cast<double>(n)));
  if (allowed >= n) allowed = n - 1;
  const double t = scores[allowed];
  alarms = static_cast<std::size_t>(std::count_if(scores.begin(), scores.end(), [t](double x) { return x > t; }));
  return t;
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
}

std::string uncertified_rate_note(const monitor_model& m) {
  if (static_cast<double>(m.calibration_windows) * m.false_alarm_rate >= 1) return {};
  return "fewer held-out windows than 1/rate (" + std::to_string(m.calibration_windows) +
         "): the threshold is the largest held-out score, and the rate asked is not certified";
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
  {
    if (s.seed) set_random_base_seed(*s.seed);
    struct reset_seed {
      bool on;
      ~reset_seed() {
        if (on) clear_random_base_seed();
      }
    } guard{s.seed.has_value()};
    // The inference's notices are about its own steps, not the monitor's:
    // a monitor's user never sees them.
    const scoped_notice_handler silent(discard_notices());
    Trevane_multistream t(strings, p);
    if (t.no_candidate || t.model.aut.empty() || t.model.pit.size() != t.model.aut.size()) {
      fallback = true;
    } else {
      m.model = tidy(t.model);
      try {
        check_monitor_model(m);
      } catch (const monitor_error&) {
        fallback = true;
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

  // The threshold from the held-out windows.
  std::vector<double> scores;
  std::size_t calibration_symbols = 0;
  {
    monitor_model probe = m;
    probe.threshold = 0;
    monitor held_out(probe);
    std::vector<window_result> windows;
    for (const auto& x : calibration) {
      held_out.reset();
      windows.clear();
      held_out.update(x.data(), x.size(), windows);
      calibration_symbols += held_out.symbols_read();
      for (const auto& w : windows) scores.push_back(w.score);
    }
  }
  if (scores.size() < min_calibration_windows) {
    refuse(too_few_windows(scores.size(), m.window, calibration_symbols, "symbols"));
  }
  m.threshold = calibrated_threshold(scores, s.false_alarm_rate, m.calibration_alarms);
  m.calibration_windows = scores.size();
  m.calibrated_window = m.window;
  m.calibrated_step = m.step;
  // A state-distance on one state is 0 for every window: no alarm could ever come.
  if (m.score == window_score::state_distance && m.model.aut.size() == 1) {
    refuse("the model of the nominal data has 1 state, so the state-distance of every window is 0 and none could "
           "alarm; use the glr or excess-cross-entropy score");
  }
  if (summary) {
    summary->fitting_series = fitting.size();
    summary->fitting_symbols = fitting_symbols;
    summary->calibration_series = calibration.size();
    summary->calibration_symbols = calibration_symbols;
    summary->chain_order = fallback ? static_cast<int>(order) : -1;
  }
  return m;
}

}  // namespace symdyn
