// Steps shared by the inference variants: counting passes of a stream through
// a candidate transition table on flat arrays, the completion of the counted
// rows into a probability table, the deviation of a generated sequence's
// context statistics from the observed ones, and the selection among the
// candidates.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "inference/trevane.hpp"
#include "util/rng.hpp"

namespace symdyn {

// A candidate transition table copied to a flat array: next[q * A + s] for
// states 0..n-1 and symbols 0..A-1. An absent entry reads as successor 0 (the
// map convention); -1 and a target that names no state read as -1.
struct flat_transitions {
  flat_transitions(const Trevane::aut_table& T, std::uint32_t A);

  // Successor of q on s; -1 when forbidden or when s lies outside 0..A-1.
  int next(std::size_t q, std::uint32_t s) const { return s < A ? next_[q * A + s] : -1; }

  std::size_t n = 0;
  std::uint32_t A = 0;
  std::vector<int> next_;
};

// Symbol counts per state, flat: count[q * width + x]; `seen[q]` tells whether
// state q has a counted row.
struct state_counts {
  state_counts(std::size_t n, std::uint32_t width) : width(width), count(n * width, 0), seen(n, 0) {}

  // True when every state has a counted row.
  bool complete() const;
  // Number of states with a counted row.
  std::size_t rows() const;

  std::uint32_t width;
  std::vector<std::uint64_t> count;
  std::vector<char> seen;
};

// Where a counting pass may start or regain phase: the position just after
// each occurrence of the synchronizing string in a stream's first `length`
// symbols (for the empty string, every position).
class sync_anchors {
 public:
  sync_anchors(const std::vector<symbol>& s, const std::vector<symbol>& w, std::size_t length);
  // The first anchor at or after `from`; `length` when none remains.
  std::size_t next(std::size_t from) const;

 private:
  std::size_t length_;
  bool every_;
  std::vector<std::size_t> ends_;
};

// The phase route of candidate `c`, or, for a candidate without one, its own
// table mapped onto itself.
phase_route route_of(const candidate& c);

// A counting pass kept in phase: it starts where the first occurrence of the
// synchronizing string ends, in the lead automaton's state 0, follows the
// lead automaton until it reaches a state that stands for a candidate state,
// and from there follows the candidate table `own`, calling visit(q, j) for
// each position j read in candidate state q. A symbol without a transition
// loses the phase; the pass regains it where the next occurrence of the
// synchronizing string ends. A one-state lead is always in phase and starts at
// the first symbol.
template <typename Visit>
void walk_in_phase(const flat_transitions& lead, const std::vector<int>& to_state, const flat_transitions& own,
                   const std::vector<symbol>& s, std::size_t length, const sync_anchors& anchors, Visit visit) {
  if (lead.n == 0 || own.n == 0) return;
  const bool always = lead.n == 1;
  std::size_t j = always ? 0 : anchors.next(0);
  std::size_t full = 0;
  int cur = -1;  // the candidate state, once reached
  while (j < length) {
    if (cur < 0) {
      const int q = full < to_state.size() ? to_state[full] : -1;
      if (q >= 0 && static_cast<std::size_t>(q) < own.n) cur = q;
    }
    const int t = cur >= 0 ? own.next(static_cast<std::size_t>(cur), s[j].value) : lead.next(full, s[j].value);
    if (t < 0) {
      j = always ? j + 1 : anchors.next(j + 1);
      full = 0;
      cur = -1;
      continue;
    }
    if (cur >= 0) {
      visit(static_cast<std::size_t>(cur), j);
      cur = t;
    } else {
      full = static_cast<std::size_t>(t);
    }
    ++j;
  }
}

// The counting pass of one candidate over several streams (one anchor set
// each), kept in phase as walk_in_phase keeps it: the counts of the symbol
// read in each of the n candidate states, also added to `use`.
inline state_counts count_in_phase(const flat_transitions& lead, const std::vector<int>& to_state,
                                   const flat_transitions& own, std::size_t n, std::uint32_t A,
                                   const std::vector<const std::vector<symbol>*>& streams,
                                   const std::vector<const sync_anchors*>& anchors, state_counts& use) {
  state_counts counts(n, A);
  for (std::size_t m = 0; m < streams.size(); ++m) {
    const std::vector<symbol>& s = *streams[m];
    walk_in_phase(lead, to_state, own, s, s.size(), *anchors[m], [&counts, &use, &s, A](std::size_t q, std::size_t j) {
      counts.count[q * A + s[j].value] += 1;
      counts.seen[q] = 1;
      use.count[q * A + s[j].value] += 1;
    });
  }
  return counts;
}

// A counting pass that keeps in phase on the candidate `own` alone, for a
// candidate that did not come from the structure search: it follows the set
// of states the stream can be in, from all states, until one remains, and
// from there calls visit(q, j) for each position j read in state q. A symbol
// that the current state has no transition for loses the phase; the set then
// starts again from the successors of every state on that symbol (from all
// states when none has one). Returns whether the pass ever got in phase.
template <typename Visit>
bool walk_self_synchronized(const flat_transitions& own, const std::vector<symbol>& s, Visit visit) {
  const std::size_t n = own.n;
  if (n == 0) return false;
  std::vector<char> member(n, 0);
  std::vector<std::size_t> set, next;
  auto restart = [&](std::uint32_t x, bool after_symbol) {
    set.clear();
    std::fill(member.begin(), member.end(), 0);
    for (std::size_t q = 0; q < n; ++q) {
      const int t = after_symbol ? own.next(q, x) : static_cast<int>(q);
      if (t >= 0 && !member[static_cast<std::size_t>(t)]) {
        member[static_cast<std::size_t>(t)] = 1;
        set.push_back(static_cast<std::size_t>(t));
      }
    }
    if (!set.empty()) return;
    for (std::size_t q = 0; q < n; ++q) {
      member[q] = 1;
      set.push_back(q);
    }
  };
  restart(0, false);
  bool synced = false;
  int cur = set.size() == 1 ? static_cast<int>(set[0]) : -1;
  for (std::size_t j = 0; j < s.size(); ++j) {
    const std::uint32_t x = s[j].value;
    if (cur >= 0) {
      const int t = own.next(static_cast<std::size_t>(cur), x);
      if (t >= 0) {
        visit(static_cast<std::size_t>(cur), j);
        cur = t;
        continue;
      }
      cur = -1;
      restart(x, true);
    } else {
      next.clear();
      for (const std::size_t q : set) member[q] = 0;
      for (const std::size_t q : set) {
        const int t = own.next(q, x);
        if (t >= 0 && !member[static_cast<std::size_t>(t)]) {
          member[static_cast<std::size_t>(t)] = 1;
          next.push_back(static_cast<std::size_t>(t));
        }
      }
      set.swap(next);
      // No state of the set reads x: the stream left the candidate.
      if (set.empty()) restart(x, true);
    }
    if (set.size() == 1 && cur < 0) {
      cur = static_cast<int>(set[0]);
      synced = true;
    }
  }
  return synced || cur >= 0;
}

// The counts of a candidate that did not come from the structure search over
// several streams, each kept in phase by walk_self_synchronized. When no
// stream ever gets in phase (the candidate has no synchronizing word that the
// streams show), the plain passes from the start states 0, 1, ... are
// counted instead: each reads the whole stream, skipping a symbol without a
// transition, until every state has a row.
state_counts count_self_synchronized(const flat_transitions& own, std::uint32_t A,
                                     const std::vector<const std::vector<symbol>*>& streams);

// One candidate's scores over several test sequences, for the selection that
// knows their noise; `extra` is noise the draws do not show (that of the
// stream's own statistics, in score units).
struct scored_candidate {
  std::size_t k = 0;
  std::size_t states = 0;
  std::vector<double> scores;
  double extra = 0.0;
  // The candidate's cost on the streams themselves, when known: minus its
  // log-likelihood (nats) scaled to all observed symbols plus ln N per free
  // probability (twice the Bayesian information criterion's penalty of
  // (free probabilities / 2) ln N); NaN when unknown.
  double fit = std::numeric_limits<double>::quiet_NaN();
  // Whether the candidate's mean score may set the best mean that the noise
  // window is measured from (the candidates of the grouped contexts and the
  // floor chain join the window the others set, without moving it).
  bool sets_window = true;
};

// The candidate to keep: among those whose mean score lies within
// 2 sqrt(se_best^2 + se_k^2) + extra of the best mean (the best among those
// that set the window, when any does) (se the standard error
// over the draws), the one with the lowest fit when every one of them has a
// fit, else (and among equal fits) the one with the fewest states, then the
// lowest mean.
// Returns an index into `c`, or c.size() when no mean is a number.
std::size_t lowest_cost_within_noise(const std::vector<scored_candidate>& c);

// The floor under a selection: when the candidate numbered `floor_k` (the
// best fixed-order chain, candidate::floor) has a lower fit than c[chosen],
// or a fit where c[chosen] has none, its index; otherwise `chosen`.
std::size_t keep_floor(const std::vector<scored_candidate>& c, std::size_t chosen, std::size_t floor_k);

// Mean of a candidate's scores.
double mean_score(const scored_candidate& c);

// Test sequences drawn per candidate by the noise-aware selections: three is
// the fewest whose spread estimates a standard error (two degrees of freedom),
// each draw costing ANN_TEST_LEN_ generated symbols and their statistics.
inline constexpr int noise_draws = 3;

// The probability table of a candidate: a counted row, completed with zeros up
// to `width` symbols, or, for a state without one, 1 for every symbol whose
// transition `defined(q, symbol)` and 0 otherwise; each row through
// mk_stochastic.
template <typename Defined>
Trevane::pit_table complete_rows(const state_counts& counts, std::size_t n, Defined defined) {
  Trevane::pit_table P;
  for (std::size_t q = 0; q < n; ++q) {
    std::map<symbol, unsigned> row;
    for (std::uint32_t x = 0; x < counts.width; ++x) {
      if (counts.seen[q]) {
        row[symbol(x)] = static_cast<unsigned>(counts.count[q * counts.width + x]);
      } else {
        row[symbol(x)] = defined(q, x) ? 1u : 0u;
      }
    }
    P[static_cast<int>(q)] = mk_stochastic(row);
  }
  return P;
}

// The context statistics of a generated sequence against the observed ones:
// counts the contexts sync, inc(sync), ... (depth + 1 of them) on `s`, then,
// for every context `s` has counts for, adds vec_distance of the observed
// distribution (an empty vector for a context never counted on the stream)
// and the generated one. Returns the sum and the number of contexts.
struct deviation_sum {
  double total = 0.0;
  std::size_t contexts = 0;
  // Sum over the contexts of sqrt(max_j p_j (1 - p_j) / n), n the context's
  // count on the stream: the scale of the stream's own sampling noise.
  double stream_noise = 0.0;
};
deviation_sum context_deviation(Trevane& t, Symbolic_string_& s);

// The counting of every candidate over `streams` (getPit of the single- and
// multi-stream inference): a candidate from the structure search is counted
// in phase along its route from each stream's first occurrence of the
// synchronizing string, under NOISE_AWARE_ after minimize_candidate (each
// distinct lead automaton minimized once), and a candidate without a route in
// phase on its own states (count_self_synchronized). Sets each candidate's
// `pit`, `loglik` and `counted` (candidate); sets observed_symbols. With
// `report_incomplete`,
// a candidate with a state that no pass counted is reported on standard
// output (the single-stream form does; the multi-stream form stays silent).
void count_candidates(Trevane& t, const std::vector<const std::vector<symbol>*>& streams, bool report_incomplete);

// The selection by simulated statistics: every candidate that passes the skip
// test and the state floor min(min_state_size, largest candidate) draws
// `num_each` sequences of ANN_TEST_LEN_ symbols; its score is the mean of their
// deviation sums (or, with `mean_per_sequence`, of their per-context means).
// The first candidate with the lowest score below best_score becomes `model`.
// Under NOISE_AWARE_ (with num_each >= 1) each candidate draws at least
// noise_draws sequences and the choice is lowest_cost_within_noise's, the stream's
// own noise (deviation_sum::stream_noise) added to the tolerance.
void select_by_statistics(Trevane& t, int num_each, int min_state_size, bool mean_per_sequence);
}  // namespace symdyn
