// Per-level deviation sums behind get_norm_new, exposed so that the two ways
// of grouping positions by context can be checked against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// For every level i from 0 to L: the sum, over the distinct contexts w of
// length i that occur in s followed by a symbol, in lexicographic order of w,
// of max over j < a of |P(j | w) - 1/a|; one entry per level from 0 to
// min(L, |s| - 1), none for an empty s or a = 0 (deeper levels have no context
// with a successor).
// Positions are grouped by their actual context, never by a code that could
// wrap. Levels whose a^(i+1) cells fit in `flat_limit` are counted in a flat
// array indexed by context code; the others sort positions by context.
// Symbols at or above a count towards their context's total but are never
// one of the j < a.
std::vector<double> context_deviation_sums(const std::vector<symbol>& s, std::uint32_t a, unsigned L,
                                           std::size_t flat_limit);

// The flat-array limit get_norm_new uses for a string of n symbols.
std::size_t default_flat_limit(std::size_t n);

// The value get_norm() gives a string holding s over a symbols: 10.0 for an
// empty s, otherwise the L2 deviation of the symbol frequencies from 1/a.
double frequency_norm(const std::vector<symbol>& s, std::uint32_t a);

// Scratch buffers of reflected_norm, reused across calls by one thread.
struct reflected_scratch {
  std::vector<std::uint32_t> pos, tmp, table, count;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups, next;
  std::vector<std::uint64_t> merged;
  std::vector<double> single, level_sum;
  std::vector<std::uint32_t> level_orbits;
  std::uint32_t single_alphabet = 0;
};

// The value get_reflected_norm(L) gives on a fresh string holding s over a
// symbols (every symbol below a), without the a^L words of its enumeration.
// The merge walk of get_reflected_norm visits the a words u_0 < ... < u_(a-1)
// of one shift orbit (u_c: the word shifted so that it starts with c) in that
// order, each time storing the sum of a word's counts and its successor's in
// both; with C_c the counts of u_c and S their sum, u_0 and u_(a-1) end with
// S + C_0 + C_1 and u_c, 0 < c < a - 1, with C_0 + ... + C_(c+1) (a = 2: both
// 2S; the empty word, its own reflection: 2 C). With a = 1 every norm is 0,
// through the factor (a - 1) / a. Words of orbits that never occur with a
// successor keep zero counts and deviate by 1/a. So only the occurring orbits
// are visited, level by level, grouping positions by the shifted context.
double reflected_norm(const std::vector<symbol>& s, std::uint32_t a, unsigned L, reflected_scratch& scratch);

}  // namespace symdyn
