// Per-level deviation sums behind get_norm_new, exposed so that the two ways
// of grouping positions by context can be checked against each other.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace symdyn
