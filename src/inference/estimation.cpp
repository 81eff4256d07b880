// Trevane's probability estimation (the counting passes kept in phase, shared
// by the variants), its two constructors with their model selections, the
// colour wrapper and the chain-text printer.
#include "inference/estimation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "inference/minimize.hpp"
#include "inference/order_test.hpp"
#include "inference/state_merging.hpp"
#include "pfsa/stream_score.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace symdyn {

flat_transitions::flat_transitions(const Trevane::aut_table& T, std::uint32_t A_)
    : n(T.size()), A(A_), next_(T.size() * A_, 0) {
  const int states = static_cast<int>(n);
  for (const auto& row : T) {
    if (row.first < 0 || row.first >= states) continue;
    for (const auto& cell : row.second) {
      if (cell.first.value >= A) continue;
      const int t = cell.second;
      next_[static_cast<std::size_t>(row.first) * A + cell.first.value] = (t >= 0 && t < states) ? t : -1;
    }
  }
}

bool state_counts::complete() const {
  for (const char s : seen)
    if (!s) return false;
  return true;
}

std::size_t state_counts::rows() const {
  std::size_t r = 0;
  for (const char s : seen) r += s ? 1 : 0;
  return r;
}

sync_anchors::sync_anchors(const std::vector<symbol>& s, const std::vector<symbol>& w, std::size_t length)
    : length_(std::min(length, s.size())), every_(w.empty()) {
  if (every_ || w.size() > length_) return;
  for (std::size_t i = 0; i + w.size() <= length_; ++i)
    if (std::equal(w.begin(), w.end(), s.begin() + static_cast<std::ptrdiff_t>(i))) ends_.push_back(i + w.size());
}

std::size_t sync_anchors::next(std::size_t from) const {
  if (every_) return std::min(from, length_);
  const auto at = std::lower_bound(ends_.begin(), ends_.end(), from);
  return at == ends_.end() ? length_ : *at;
}

phase_route route_of(const Trevane& t, std::size_t k) {
  if (k < t.candidate_route.size()) return t.candidate_route[k];
  phase_route r;
  r.lead = t.candidate_aut[k];
  for (std::size_t q = 0; q < r.lead.size(); ++q) r.to_state.push_back(static_cast<int>(q));
  return r;
}

state_counts count_self_synchronized(const flat_transitions& own, std::uint32_t A,
                                     const std::vector<const std::vector<symbol>*>& streams) {
  state_counts counts(own.n, A);
  bool any = false;
  for (const auto* s : streams) {
    any = walk_self_synchronized(own, *s, [&counts, s, A](std::size_t q, std::size_t j) {
            counts.count[q * A + (*s)[j].value] += 1;
            counts.seen[q] = 1;
          }) || any;
  }
  if (any || own.n == 0) return counts;
  for (std::size_t start = 0; start < own.n && !counts.complete(); ++start) {
    for (const auto* s : streams) {
      std::size_t cur = start;
      for (const symbol x : *s) {
        const int t = own.next(cur, x.value);
        if (t < 0) continue;
        counts.count[cur * A + x.value] += 1;
        counts.seen[cur] = 1;
        cur = static_cast<std::size_t>(t);
      }
    }
  }
  return counts;
}

double mean_score(const scored_candidate& c) {
  double sum = 0.0;
  for (const double s : c.scores) sum += s;
  return c.scores.empty() ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(c.scores.size());
}

namespace {

// Squared standard error of a candidate's mean score (0 for one draw).
double squared_error(const scored_candidate& c) {
  const std::size_t r = c.scores.size();
  if (r < 2) return 0.0;
  const double m = mean_score(c);
  double ss = 0.0;
  for (const double s : c.scores) ss += (s - m) * (s - m);
  return ss / static_cast<double>(r - 1) / static_cast<double>(r);
}

}  // namespace

std::size_t lowest_cost_within_noise(const std::vector<scored_candidate>& c) {
  std::size_t best = c.size();
  bool any_sets = false;
  for (const auto& k : c) any_sets = any_sets || (k.sets_window && !std::isnan(mean_score(k)));
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double m = mean_score(c[i]);
    if (std::isnan(m) || (any_sets && !c[i].sets_window)) continue;
    if (best == c.size() || m < mean_score(c[best])) best = i;
  }
  if (best == c.size()) return best;
  const double best_mean = mean_score(c[best]);
  const double best_error = squared_error(c[best]);
  std::vector<std::size_t> within;
  bool fits = true;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double m = mean_score(c[i]);
    if (std::isnan(m)) continue;
    const double tolerance = 2.0 * std::sqrt(best_error + squared_error(c[i])) + c[best].extra;
    if (m > best_mean + tolerance) continue;
    within.push_back(i);
    fits = fits && std::isfinite(c[i].fit);
  }
  std::size_t chosen = best;
  for (const std::size_t i : within) {
    const double m = mean_score(c[i]);
    if (fits && c[i].fit != c[chosen].fit) {
      if (c[i].fit < c[chosen].fit) chosen = i;
      continue;
    }
    if (c[i].states < c[chosen].states || (c[i].states == c[chosen].states && m < mean_score(c[chosen]))) chosen = i;
  }
  return chosen;
}

std::size_t keep_floor(const std::vector<scored_candidate>& c, std::size_t chosen, std::size_t floor_k) {
  if (chosen >= c.size()) return chosen;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].k == floor_k && (c[i].fit < c[chosen].fit || (std::isnan(c[chosen].fit) && std::isfinite(c[i].fit))))
      return i;
  return chosen;
}

deviation_sum context_deviation(Trevane& t, Symbolic_string_& s) {
  std::vector<symbol> x = t.sync;
  for (unsigned int i = 0; i <= t.EVALUATION_DEPTH; ++i) {
    s.gen_Phi(x);
    t.inc(x);
  }
  deviation_sum d;
  for (const auto& entry : s.Phi) {
    // The stream's counts are read, never extended: a context the search did
    // not count compares as an empty distribution.
    const auto observed = t.Phi.find(entry.first);
    const std::vector<double> a = observed == t.Phi.end() ? std::vector<double>() : mk_stochastic(observed->second);
    d.total += vec_distance(a, mk_stochastic(entry.second));
    ++d.contexts;
    if (observed != t.Phi.end()) {
      double n = 0.0, spread = 0.0;
      for (const auto& c : observed->second) n += c.second;
      for (const double p : a) spread = std::max(spread, p * (1.0 - p));
      if (n > 0.0) d.stream_noise += std::sqrt(spread / n);
    }
  }
  return d;
}

}  // namespace symdyn

namespace {

// Sum of P[q][q] over the n states, an entry beyond a row's end reading 0.
double diagonal_sum(const Trevane::pit_table& P, std::size_t n) {
  double sum = 0.0;
  for (std::size_t q = 0; q < n; ++q) {
    const auto row = P.find(static_cast<int>(q));
    if (row != P.end() && q < row->second.size()) sum += row->second[q];
  }
  return sum;
}

}  // namespace

void Trevane::copy_parameters(const gParam& p) {
  MIN_DEV_SYNC_SEARCH_ = p.MIN_DEV_SYNC_SEARCH_;
  LOOP_COUNT_SYNC_SEARCH_ = p.LOOP_COUNT_SYNC_SEARCH_;
  SYN_PREF_LENGTH_ = p.SYN_PREF_LENGTH_;
  EPS_MIN_ = p.EPS_MIN_;
  EPS_MAX_ = p.EPS_MAX_;
  EPS_STEP_ = p.EPS_STEP_;
  ANN_TEST_LEN_ = p.ANN_TEST_LEN_;
  COL_PRINT = p.COL_PRINT;
  EVALUATION_DEPTH = p.EVALUATION_DEPTH;
  NOISE_AWARE_ = p.NOISE_AWARE_;
  STRUCTURE_TEST_ = p.STRUCTURE_TEST_;
  // A threshold changed in the parameter set counts as given too.
  sync_threshold_given = p.sync_threshold_given || p.MIN_DEV_SYNC_SEARCH_ != gParam("", 0).MIN_DEV_SYNC_SEARCH_;
}

void Trevane::quick_parameters() {
  MIN_DEV_SYNC_SEARCH_ = 0.001;
  LOOP_COUNT_SYNC_SEARCH_ = 5;
  SYN_PREF_LENGTH_ = 4;
  EPS_MIN_ = 0.02;
  EPS_MAX_ = 0.2;
  EPS_STEP_ = 0.02;
  ANN_TEST_LEN_ = 10000;
  COL_PRINT = symdyn::quick_col_print;
  EVALUATION_DEPTH = symdyn::quick_evaluation_depth;
  NOISE_AWARE_ = true;
  STRUCTURE_TEST_ = true;
  sync_threshold_given = false;
}

namespace symdyn {

void select_by_statistics(Trevane& t, int num_each, int min_state_size, bool mean_per_sequence) {
  if (t.no_candidate) return;
  std::size_t size_max = 0;
  for (const auto& T : t.candidate_aut) size_max = std::max(size_max, T.size());
  const long long min_states = std::min<long long>(min_state_size, static_cast<long long>(size_max));
  gsl_generator gen(random_seed());
  const bool noise_aware = t.NOISE_AWARE_ && num_each >= 1;
  const int draws = noise_aware ? std::max(num_each, noise_draws) : num_each;
  std::vector<scored_candidate> scored;
  std::vector<PFSA> models;
  for (std::size_t k = 0; k < t.candidate_aut.size() && k < t.candidate_pit.size(); ++k) {
    const Trevane::pit_table& P = t.candidate_pit[k];
    const Trevane::aut_table& T = t.candidate_aut[k];
    const std::size_t n = T.size();
    // Models in which every state q emits symbol q for certain are skipped.
    if (std::fabs(diagonal_sum(P, n) - static_cast<double>(n)) < 1e-5) continue;
    if (static_cast<long long>(n) < min_states) continue;
    PFSA m(P, T, 1000, gen);
    double total = 0.0;
    scored_candidate c;
    c.k = k;
    c.states = n;
    c.sets_window = k >= t.candidate_late.size() || !t.candidate_late[k];
    // The fit on the stream, from the counts of the candidate's own pass.
    if (k < t.candidate_loglik.size() && k < t.candidate_counted.size() && t.candidate_counted[k] > 0.0 &&
        t.observed_symbols > 0.0) {
      const double N = t.observed_symbols;
      double params = 0.0;
      for (const auto& row : P) {
        double seen = 0.0;
        for (const double p : row.second) seen += p > 0.0 ? 1.0 : 0.0;
        params += std::max(0.0, seen - 1.0);
      }
      c.fit = -t.candidate_loglik[k] * (N / t.candidate_counted[k]) + params * std::log(N);
    }
    for (int r = 0; r < draws; ++r) {
      Symbolic_string_ s = m.gen_data(t.ANN_TEST_LEN_, gen);
      const deviation_sum d = context_deviation(t, s);
      const double per = mean_per_sequence ? 1.0 / static_cast<double>(d.contexts) : 1.0;
      total += d.total * per;
      c.scores.push_back(d.total * per);
      c.extra += d.stream_noise * per / draws;
    }
    if (noise_aware) {
      scored.push_back(std::move(c));
      models.push_back(std::move(m));
      continue;
    }
    const double score = total / num_each;
    if (t.best_score > score) {
      t.model = m;
      t.best_score = score;
      t.best_eps = t.candidate_eps[k];
    }
  }
  if (!noise_aware) return;
  std::size_t chosen = lowest_cost_within_noise(scored);
  if (chosen >= scored.size()) return;
  chosen = keep_floor(scored, chosen, t.floor_candidate);
  const double score = mean_score(scored[chosen]);
  if (t.best_score > score) {
    t.model = models[chosen];
    t.best_score = score;
    t.best_eps = t.candidate_eps[scored[chosen].k];
  }
}

}  // namespace symdyn

bool Trevane::refuse_symbols_outside(const std::vector<symbol>& s) {
  const long long outside = symdyn::first_symbol_outside(s, alphabet_size);
  if (outside < 0) return false;
  symdyn::report_symbol_outside(outside, alphabet_size);
  no_candidate = true;
  return true;
}

bool Trevane::search_by_tests(const symdyn::tested_order& order) {
  symdyn::phase_route route;
  aut_table T = symdyn::order_candidate(*this, order, route);
  const bool grow = !symdyn::contexts_act_as_states(order, T.size());
  if (grow) getAut();
  if (!T.empty()) {
    candidate_aut.push_back(std::move(T));
    candidate_eps.push_back(symdyn::order_level);
    candidate_route.resize(candidate_aut.size() - 1);
    candidate_route.push_back(std::move(route));
  }
  no_candidate = candidate_aut.empty();
  return grow;
}

namespace {

// Number of distinct symbols in the streams.
std::size_t symbols_seen(const std::vector<const std::vector<symbol>*>& streams) {
  std::vector<bool> seen;
  std::size_t distinct = 0;
  for (const auto* s : streams) {
    for (const symbol x : *s) {
      if (x.value >= seen.size()) seen.resize(x.value + 1, false);
      if (!seen[x.value]) {
        seen[x.value] = true;
        ++distinct;
      }
    }
  }
  return distinct;
}

}  // namespace

void Trevane::search_structure(const std::vector<const std::vector<symbol>*>& streams) {
  aut_table floor_table;
  std::vector<aut_table> late_tables;
  sync = getSync();
  no_candidate = false;
  if (NOISE_AWARE_ && STRUCTURE_TEST_) {
    const bool grown = search_by_tests(symdyn::markov_order(streams, alphabet_size, symdyn::order_level));
    // The order of the best fixed-order chain: the floor, and the first
    // length of the grouped contexts.
    const unsigned chain_order = symdyn::best_chain_order(streams, alphabet_size);
    // Contexts that do not fix the state may hide a cycle's phase, which no
    // context fixes: the cycles join the candidates, each counted by one pass
    // from its state 0 (the empty context; any start is a phase of the
    // cycle). Streams of one symbol have no phase to follow.
    if (grown && symbols_seen(streams) > 1) {
      for (unsigned period = 2; period <= symdyn::cycle_candidate_periods; ++period) {
        candidate_route.resize(candidate_aut.size());
        symdyn::phase_route from_start;
        from_start.state_of_context = {0};
        candidate_route.push_back(std::move(from_start));
        candidate_aut.push_back(symdyn::cycle_candidate(period, alphabet_size));
        candidate_eps.push_back(symdyn::order_level);
      }
      no_candidate = false;
      // The contexts grouped into states by their futures: for sources whose
      // state no context fixes, such as hidden-state machines of infinite
      // Markov order, at several context lengths.
      for (const unsigned L : symdyn::grouping_lengths(streams, alphabet_size, chain_order)) {
        symdyn::phase_route route;
        aut_table T = symdyn::grouped_context_candidate(streams, alphabet_size, L,
                                                        symdyn::future_depth(alphabet_size), symdyn::grouping_level,
                                                        route);
        if (T.empty()) continue;
        late_tables.push_back(T);
        candidate_route.resize(candidate_aut.size());
        candidate_route.push_back(std::move(route));
        candidate_aut.push_back(std::move(T));
        candidate_eps.push_back(symdyn::grouping_level);
      }
    }
    // The floor: the fixed-order chain of least cost on the streams.
    symdyn::phase_route route;
    aut_table chain = symdyn::chain_candidate(streams, alphabet_size, chain_order, route);
    floor_table = chain;
    late_tables.push_back(chain);
    if (!chain.empty()) {
      candidate_route.resize(candidate_aut.size());
      candidate_route.push_back(std::move(route));
      candidate_aut.push_back(std::move(chain));
      candidate_eps.push_back(symdyn::order_level);
      no_candidate = false;
    }
  } else {
    getAut();
  }
  getPit();
  if (NOISE_AWARE_) drop_repeated_candidates();
  floor_candidate = candidate_aut.size();
  if (!floor_table.empty())
    floor_candidate = static_cast<std::size_t>(
        std::find(candidate_aut.begin(), candidate_aut.end(), floor_table) - candidate_aut.begin());
  candidate_late.assign(candidate_aut.size(), 0);
  for (std::size_t k = 0; k < candidate_aut.size(); ++k)
    candidate_late[k] = std::find(late_tables.begin(), late_tables.end(), candidate_aut[k]) != late_tables.end();
}

Trevane::Trevane(Symbolic_string_ s, gParam p) {
  copy_parameters(p);
  stream = std::move(s.sequence);
  alphabet_size = s.alphabet_size;
  best_score = 10000;
  if (refuse_symbols_outside(stream)) return;
  search_structure({&stream});
  symdyn::select_by_statistics(*this, p.NUM_EACH, p.MIN_STATE_SIZE, false);
}

Trevane::Trevane(std::vector<symbol>& stream_, unsigned int A) {
  quick_parameters();
  stream = stream_;
  alphabet_size = A;
  best_score = 10000;
  if (refuse_symbols_outside(stream)) return;
  search_structure({&stream});
  if (no_candidate) return;
  const Symbolic_string_ S(stream);
  symdyn::gsl_generator gen(random_seed());
  if (NOISE_AWARE_) {
    // The selection by statistics, which can tell its noise, over every
    // candidate: a stream without memory is best told by the one-state model.
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  for (std::size_t k = 0; k < candidate_aut.size() && k < candidate_pit.size(); ++k) {
    if (candidate_aut[k].size() <= 1) continue;
    PFSA m(candidate_pit[k], candidate_aut[k], 1000, gen);
    const Symbolic_string_ s = m.gen_data(ANN_TEST_LEN_, gen);
    Symbolic_string_ c = S + s.inverse_stream(gen);
    c.get_norm(EVALUATION_DEPTH);
    if (best_score > c.norm) {
      model = m;
      best_score = c.norm;
      best_eps = candidate_eps[k];
    }
  }
}

void Trevane::getPit() { symdyn::count_candidates(*this, {&stream}, true); }

namespace symdyn {

void count_candidates(Trevane& t, const std::vector<const std::vector<symbol>*>& streams, bool report_incomplete) {
  t.observed_symbols = 0.0;
  for (const auto* s : streams) t.observed_symbols += static_cast<double>(s->size());
  if (t.no_candidate || t.candidate_aut.empty()) return;
  const std::uint32_t A = t.alphabet_size;
  // Each stream is counted in its own phase, from the end of its own first
  // occurrence of the synchronizing string; a stream without one adds nothing.
  std::vector<sync_anchors> anchors;
  anchors.reserve(streams.size());
  for (const auto* s : streams) anchors.emplace_back(*s, t.sync, s->size());
  std::vector<const sync_anchors*> anchor_list;
  for (const auto& a : anchors) anchor_list.push_back(&a);
  // The minimization of a part reads only the lead automaton it was cut from
  // and that automaton's contexts, so every part of one lead, and every lead
  // that a later tolerance grows again unchanged, comes out the same: each
  // distinct lead is minimized and counted once.
  struct minimized {
    Trevane::aut_table lead;  // the automaton and contexts a part was cut from
    std::vector<word> strings;
    Trevane::aut_table T;
    phase_route route;
    state_counts counts;
    // Whether the minimized route still walks the same lead (only the map to
    // the candidate's states changed), so that a repeat needs only that map.
    bool same_lead = false;
  };
  std::vector<minimized> done;
  for (std::size_t k = 0; k < t.candidate_aut.size(); ++k) {
    Trevane::aut_table& T = t.candidate_aut[k];
    // A candidate without a route from the structure search (set by the
    // caller, or made by the order test) is counted as it is, in phase on its
    // own states, under NOISE_AWARE_.
    const bool own_phase = t.NOISE_AWARE_ && k >= t.candidate_route.size();
    // A candidate of a tested order reads its state from the contexts.
    const bool by_context = k < t.candidate_route.size() && !t.candidate_route[k].state_of_context.empty();
    auto same = done.end();
    if (t.NOISE_AWARE_ && !own_phase && !by_context) {
      const phase_route& given = t.candidate_route[k];
      same = std::find_if(done.begin(), done.end(), [&given](const minimized& m) {
        return m.lead.size() == given.lead.size() && m.strings == given.strings && m.lead == given.lead;
      });
    }
    phase_route route;
    if (same == done.end()) route = route_of(t, k);
    auto count = [&](const std::vector<int>& to_state, std::size_t n, state_counts& use,
                     const Trevane::aut_table& own_table) {
      return count_in_phase(flat_transitions(route.lead, A), to_state, flat_transitions(own_table, A), n, A, streams,
                            anchor_list, use);
    };
    state_counts counts(0, A);
    if (by_context) {
      counts = count_by_context(route, flat_transitions(T, A), A, streams);
    } else if (own_phase) {
      counts = count_self_synchronized(flat_transitions(T, A), A, streams);
    } else if (t.NOISE_AWARE_) {
      if (same == done.end()) {
        minimized m{route.lead, route.strings, {}, {}, state_counts(0, A)};
        minimize_candidate(t, T, route, A, A, count);
        state_counts use(T.size(), A);
        m.counts = count(route.to_state, T.size(), use, T);
        m.T = T;
        m.same_lead = route.lead.size() == m.lead.size() && route.strings.size() == m.strings.size();
        m.route = route;
        done.push_back(std::move(m));
        same = done.end() - 1;
        t.candidate_route[k] = std::move(route);
      } else if (same->same_lead) {
        t.candidate_route[k].to_state = same->route.to_state;
      } else {
        t.candidate_route[k] = same->route;
      }
      T = same->T;
      counts = same->counts;
    } else {
      state_counts use(T.size(), A);
      counts = count(route.to_state, T.size(), use, T);
    }
    if (report_incomplete && !counts.complete()) {
      std::ostringstream dump;
      dump << "EXCEPTION: aut and pit size mismatch"
           << " # aut size = " << T.size() << " Tcount size " << counts.rows() << " sync ";
      for (const symbol x : t.sync) dump << std::to_string(x.value) << ' ';
      dump << ' ' << T;
      emit_notice(notice_kind::fallback, dump.str());
    }
    if (k < t.candidate_route.size() && !t.NOISE_AWARE_) t.candidate_route[k] = std::move(route);
    const flat_transitions flat(T, A);
    t.candidate_pit.push_back(
        complete_rows(counts, flat.n, [&flat](std::size_t q, std::uint32_t x) { return flat.next(q, x) != -1; }));
    // The streams' log-likelihood under the counted rows.
    double ll = 0.0, n = 0.0;
    for (std::size_t q = 0; q < flat.n; ++q) {
      double row = 0.0;
      for (std::uint32_t x = 0; x < A; ++x) row += static_cast<double>(counts.count[q * A + x]);
      for (std::uint32_t x = 0; x < A; ++x) {
        const double c = static_cast<double>(counts.count[q * A + x]);
        if (c > 0.0) ll += c * std::log(c / row);
      }
      n += row;
    }
    if (t.NOISE_AWARE_ && t.STRUCTURE_TEST_ && n < t.observed_symbols) {
      // The streams read by the candidate as the model it is, every symbol
      // counted: a counting pass that loses its phase skips the symbols it
      // cannot place, and those are the ones the candidate tells worst, so
      // its own likelihood flatters it (a pass that counted every symbol
      // already has the likelihood of its path). A symbol the candidate
      // cannot read where it is costs half a count in all the symbols seen,
      // and the pass finds its state again from there.
      PFSA m;
      m.pit = t.candidate_pit.back();
      m.aut = T;
      const stream_scorer scorer(m);
      const double lost = std::log(0.5 / t.observed_symbols);
      ll = 0.0;
      for (const auto* s : streams) ll += scorer.log_likelihood_restarting(s->data(), s->size(), lost);
      n = t.observed_symbols;
    }
    t.candidate_loglik.push_back(ll);
    t.candidate_counted.push_back(n);
  }
}

}  // namespace symdyn

std::string Trevane::_color(std::string text) {
  if (!COL_PRINT) return text;
  char begin[32];
  char end[16];
  std::snprintf(begin, sizeof begin, "%c[%d;%d;%dm", 27, 0, 30, 47);
  std::snprintf(end, sizeof end, "%c[%dm", 27, 0);
  return begin + text + end;
}

std::ostream& operator<<(std::ostream& out, Trevane& t) {
  PFSA::prob_table& pit = t.model.pit;
  PFSA::trans_table& aut = t.model.aut;
  if (pit.empty() || aut.empty()) return out;
  out << "%PITILDE: size(" << static_cast<double>(pit.size()) << ")\n";
  out << "#PITILDE\n";
  for (const auto& row : pit) {
    for (const double p : row.second) out << p << ' ';
    out << '\n';
  }
  out << "%CONNX: size(" << static_cast<double>(aut.size()) << ")\n";
  out << "#CONNX\n";
  for (const auto& row : aut) {
    for (const auto& cell : row.second) out << std::to_string(cell.second) << ' ';
    out << '\n';
  }
  return out;
}
