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

phase_route route_of(const candidate& c) {
  if (c.route) return *c.route;
  phase_route r;
  r.lead = c.aut;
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
  for (unsigned int i = 0; i <= t.params.EVALUATION_DEPTH; ++i) {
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

namespace symdyn {

void select_by_statistics(Trevane& t, int num_each, int min_state_size, bool mean_per_sequence) {
  if (t.no_candidate) return;
  std::size_t size_max = 0;
  for (const candidate& c : t.candidates) size_max = std::max(size_max, c.aut.size());
  const long long min_states = std::min<long long>(min_state_size, static_cast<long long>(size_max));
  gsl_generator gen(random_seed());
  const bool noise_aware = t.params.NOISE_AWARE_ && num_each >= 1;
  const int draws = noise_aware ? std::max(num_each, noise_draws) : num_each;
  std::vector<scored_candidate> scored;
  std::vector<PFSA> models;
  std::size_t floor_k = t.candidates.size();
  for (std::size_t k = 0; k < t.candidates.size(); ++k) {
    const candidate& candidate_k = t.candidates[k];
    if (candidate_k.floor && floor_k == t.candidates.size()) floor_k = k;
    // A candidate getPit has not counted has no model yet.
    if (candidate_k.pit.empty()) continue;
    const Trevane::pit_table& P = candidate_k.pit;
    const Trevane::aut_table& T = candidate_k.aut;
    const std::size_t n = T.size();
    // Models in which every state q emits symbol q for certain are skipped.
    if (std::fabs(diagonal_sum(P, n) - static_cast<double>(n)) < 1e-5) continue;
    if (static_cast<long long>(n) < min_states) continue;
    PFSA m(P, T, 1000, gen);
    double total = 0.0;
    scored_candidate c;
    c.k = k;
    c.states = n;
    c.sets_window = !candidate_k.late;
    // The fit on the stream, from the counts of the candidate's own pass.
    if (candidate_k.counted > 0.0 && t.observed_symbols > 0.0) {
      const double N = t.observed_symbols;
      double params = 0.0;
      for (const auto& row : P) {
        double seen = 0.0;
        for (const double p : row.second) seen += p > 0.0 ? 1.0 : 0.0;
        params += std::max(0.0, seen - 1.0);
      }
      c.fit = -candidate_k.loglik * (N / candidate_k.counted) + params * std::log(N);
    }
    for (int r = 0; r < draws; ++r) {
      Symbolic_string_ s = m.gen_data(t.params.ANN_TEST_LEN_, gen);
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
      t.best_eps = candidate_k.eps;
    }
  }
  if (!noise_aware) return;
  std::size_t chosen = lowest_cost_within_noise(scored);
  if (chosen >= scored.size()) return;
  chosen = keep_floor(scored, chosen, floor_k);
  const double score = mean_score(scored[chosen]);
  if (t.best_score > score) {
    t.model = models[chosen];
    t.best_score = score;
    t.best_eps = t.candidates[scored[chosen].k].eps;
  }
}

}  // namespace symdyn


namespace symdyn {

void count_candidates(Trevane& t, const std::vector<const std::vector<symbol>*>& streams, bool report_incomplete) {
  t.observed_symbols = 0.0;
  for (const auto* s : streams) t.observed_symbols += static_cast<double>(s->size());
  if (t.no_candidate || t.candidates.empty()) return;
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
  const bool noise_aware = t.params.NOISE_AWARE_;
  for (candidate& cand : t.candidates) {
    Trevane::aut_table& T = cand.aut;
    // A candidate without a route from the structure search (set by the
    // caller) is counted as it is, in phase on its own states, under
    // NOISE_AWARE_.
    const bool own_phase = noise_aware && !cand.route;
    // A candidate read by its contexts (a tested order, a cycle, grouped
    // contexts, a chain) takes its state from them.
    const bool by_context = cand.route && !cand.route->state_of_context.empty();
    auto same = done.end();
    if (noise_aware && !own_phase && !by_context) {
      const phase_route& given = *cand.route;
      same = std::find_if(done.begin(), done.end(), [&given](const minimized& m) {
        return m.lead.size() == given.lead.size() && m.strings == given.strings && m.lead == given.lead;
      });
    }
    phase_route route;
    if (same == done.end()) route = route_of(cand);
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
    } else if (noise_aware) {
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
        cand.route = std::move(route);
      } else if (same->same_lead) {
        cand.route->to_state = same->route.to_state;
      } else {
        cand.route = same->route;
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
    if (cand.route && !noise_aware) cand.route = std::move(route);
    const flat_transitions flat(T, A);
    cand.pit = complete_rows(counts, flat.n, [&flat](std::size_t q, std::uint32_t x) { return flat.next(q, x) != -1; });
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
    if (noise_aware && t.params.STRUCTURE_TEST_ && n < t.observed_symbols) {
      // The streams read by the candidate as the model it is, every symbol
      // counted: a counting pass that loses its phase skips the symbols it
      // cannot place, and those are the ones the candidate tells worst, so
      // its own likelihood flatters it (a pass that counted every symbol
      // already has the likelihood of its path). A symbol the candidate
      // cannot read where it is costs half a count in all the symbols seen,
      // and the pass finds its state again from there: half a count is what
      // the Krichevsky-Trofimov estimate gives a symbol never seen, so a lost
      // symbol costs ln(2N) nats, more than any symbol the counts did see.
      PFSA m;
      m.pit = cand.pit;
      m.aut = T;
      const stream_scorer scorer(m);
      const double lost = std::log(0.5 / t.observed_symbols);
      ll = 0.0;
      for (const auto* s : streams) ll += scorer.log_likelihood_restarting(s->data(), s->size(), lost);
      n = t.observed_symbols;
    }
    cand.loglik = ll;
    cand.counted = n;
  }
}

}  // namespace symdyn

