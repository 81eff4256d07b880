// The unit's random draws and the symbol entropy.
#include "quantizer/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include <boost/chrono.hpp>

namespace {

// Draws m elements out of the pool 0..n-1, each at rank draw() mod (pool size).
template <typename Draw>
std::vector<std::uint32_t> choose_with(std::uint32_t n, std::uint32_t m, Draw draw) {
  // Past this check the pool cannot run empty before the last draw, which would make the modulus
  // below zero.
  if (m > n) {
    std::cerr << "ERROR: there is no way to choose " << m << " number from a set of size " << n << ".\n";
    std::exit(1);
  }
  std::vector<std::uint32_t> pool(n);
  for (std::uint32_t i = 0; i < n; ++i) pool[i] = i;
  std::vector<std::uint32_t> picked;
  picked.reserve(m);
  for (std::uint32_t k = 0; k < m; ++k) {
    // With n = 5 and two draws of 7, rank 2 picks 2, then rank 3 of the remaining 0, 1, 3, 4 picks
    // 4.
    const auto rank = static_cast<std::size_t>(draw() % pool.size());
    picked.push_back(pool[rank]);
    // Removing the element keeps the picks distinct, and keeping the rest in order fixes which
    // number a later rank means.
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(rank));
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

}  // namespace

std::uint32_t get_rand_seed() {
  const auto ns =
      boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::system_clock::now().time_since_epoch())
          .count();
  // The result lies in 0 to 2147483646; low bits of 4294967295 give 1.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns) & 0xffffffffULL) % 2147483647U;
}

std::vector<std::uint32_t> choose(std::uint32_t n, std::uint32_t m) {
  return choose_with(n, m, [] {
    srandom(get_rand_seed());
    return static_cast<unsigned long>(rand());
  });
}

std::vector<std::uint32_t> choose_seeded(std::uint32_t n, std::uint32_t m, symdyn::gsl_generator& g) {
  // The generator is held by reference, so successive calls continue its stream instead of
  // repeating it.
  return choose_with(n, m, [&g] { return gsl_rng_get(g.get()); });
}

double random_key() {
  srandom(get_rand_seed());
  return rand() / 2147483647.0;
}

std::uint32_t random_int(std::uint32_t a) {
  srandom(get_rand_seed());
  const auto r = static_cast<std::uint32_t>(rand());
  return a == 0 ? 0 : r % a;
}

// Uses log n - (sum of c log c) / n over the symbol counts c, which equals -sum p log p without
// forming each p. Counts 2 and 2 give ln 4 - ln 2 = ln 2, so 1 bit after the division.
double get_entropy(const word& sequence) {
  if (sequence.empty()) return 0.0;
  std::map<symbol, std::size_t> counts;
  for (symbol s : sequence) ++counts[s];
  const auto n = static_cast<double>(sequence.size());
  double sum = 0;
  for (const auto& entry : counts) {
    const auto c = static_cast<double>(entry.second);
    sum += c * std::log(c);
  }
  return (std::log(n) - sum / n) / std::log(2.0);
}

// Each sequence weighs the same whatever its length, and an empty one adds 0 but still counts in
// the divisor.
double get_entropy(const std::vector<word>& sequences) {
  if (sequences.empty()) return 0.0;
  double total = 0;
  for (const auto& s : sequences) total += get_entropy(s);
  return total / static_cast<double>(sequences.size());
}
