// Steps shared by the inference variants: counting passes of a stream through
// a candidate transition table on flat arrays, the completion of the counted
// rows into a probability table, and the deviation of a generated sequence's
// context statistics from the observed ones.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "inference/trevane.hpp"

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

// One counting pass of `s` from `start`: on a defined transition the symbol is
// counted in the current state and the state moves; on an undefined one the
// symbol is skipped. Symbols at or above the table's alphabet are skipped too.
void count_pass(const flat_transitions& T, const std::vector<symbol>& s, int start, state_counts& counts);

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
};
deviation_sum context_deviation(Trevane& t, Symbolic_string_& s);

// The selection by simulated statistics: every candidate that passes the skip
// test and the state floor min(min_state_size, largest candidate) draws
// `num_each` sequences of ANN_TEST_LEN_ symbols; its score is the mean of their
// deviation sums (or, with `mean_per_sequence`, of their per-context means).
// The first candidate with the lowest score below best_score becomes `model`.
void select_by_statistics(Trevane& t, int num_each, int min_state_size, bool mean_per_sequence);

}  // namespace symdyn
