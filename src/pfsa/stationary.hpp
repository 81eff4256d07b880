// The stationary distribution of a state transition matrix as the normalised
// diagonal of the average of its powers.
#pragma once

#include <cstddef>
#include <vector>

namespace symdyn {

// Returns the diagonal of I + P + P^2 + ... + P^n (P flat, row-major,
// S x S), normalised to sum 1. The sum is built by repeated doubling, about
// 3 log2(n) matrix products instead of n; with `parallel` each product is
// shared out over OpenMP threads by rows. For n = 0 the result is uniform.
std::vector<double> cesaro_stationary(const std::vector<double>& P, std::size_t states, unsigned long n, bool parallel);

}  // namespace symdyn
