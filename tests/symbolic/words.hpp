// Word helpers shared by the symbolic tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "symbolic/symbol.hpp"
#include "util/rng.hpp"

inline word W(std::initializer_list<std::uint32_t> v) { return word(v.begin(), v.end()); }

// n symbols drawn uniformly from 0..a-1 with a fixed seed.
inline word uniform_word(std::size_t n, std::uint32_t a, unsigned long seed) {
  symdyn::gsl_generator g(seed);
  word w(n);
  for (auto& x : w) x = static_cast<std::uint32_t>(g.uniform_int(a));
  return w;
}
