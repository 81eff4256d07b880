// The reflected context norm of a short string computed from the orbits of
// its occurring contexts, and the frequency norm on a plain symbol vector.
#include <algorithm>
#include <cmath>
#include <limits>

#include "symbolic/context_levels.hpp"

namespace symdyn {

double frequency_norm(const std::vector<symbol>& s, std::uint32_t a) {
  const std::size_t n = s.size();
  if (n == 0) return 10.0;
  std::vector<std::uint64_t> count(a, 0);
  // Symbols outside the alphabet are left out of the counts but not of n.
  for (symbol x : s) {
    if (x.value < a) ++count[x.value];
  }
  double total = 0.0;
  for (std::uint32_t j = 0; j < a; ++j) {
    const double d = static_cast<double>(count[j]) / static_cast<double>(n) - 1.0 / a;
    total += d * d;
  }
  return std::sqrt(total);
}

namespace {

// max over j < a of |U - P[j]|, P the probability vector mk_stochastic makes
// of the counts c[0..a-1] (total and quotients in single precision); U when
// every count is 0.
double merged_deviation(const std::uint64_t* c, std::uint32_t a, double U) {
  float total = 0.0f;
  for (std::uint32_t j = 0; j < a; ++j) total += static_cast<float>(c[j]);
  if (!(total > 0.0f)) return U;
  const float inverse = 1.0f / total;
  double D = 0.0;
  for (std::uint32_t j = 0; j < a; ++j) {
    D = std::max(D, std::fabs(U - static_cast<double>(static_cast<float>(c[j]) * inverse)));
  }
  return D;
}

// Sum of the deviations of the a words of one orbit after the merge walk,
// from the successor counts C[c * a + j] of u_c (see the header); a >= 2.
double orbit_deviation(const std::uint32_t* C, std::uint32_t a, double U, std::vector<std::uint64_t>& merged) {
  if (merged.size() < 2 * static_cast<std::size_t>(a)) merged.resize(2 * static_cast<std::size_t>(a));
  std::uint64_t* m = merged.data();
  std::uint64_t* prefix = m + a;
  for (std::uint32_t j = 0; j < a; ++j) {
    prefix[j] = static_cast<std::uint64_t>(C[j]) + C[a + j];
    m[j] = prefix[j];
  }
  for (std::uint32_t c = 2; c < a; ++c) {
    for (std::uint32_t j = 0; j < a; ++j) m[j] += C[c * a + j];
  }
  for (std::uint32_t j = 0; j < a; ++j) m[j] += prefix[j];
  double sum = 2 * merged_deviation(m, a, U);
  for (std::uint32_t c = 1; c + 1 < a; ++c) {
    for (std::uint32_t j = 0; j < a; ++j) prefix[j] += C[(c + 1) * a + j];
    sum += merged_deviation(prefix, a, U);
  }
  return sum;
}

}  // namespace

double reflected_norm(const std::vector<symbol>& s, std::uint32_t a, unsigned L, reflected_scratch& scratch) {
  // One symbol: the factor (a - 1) / a makes every norm 0.
  if (a <= 1) return 0.0;
  const std::size_t n = s.size();
  const double U = 1.0 / a;
  const double inv_a = 1.0 / a;
  auto& table = scratch.table;
  table.assign(static_cast<std::size_t>(a) * a, 0);

  // Level 0: the empty word is its own reflection and ends with twice its counts.
  for (symbol x : s) ++table[x.value];
  std::vector<std::uint64_t>& m = scratch.merged;
  m.assign(a, 0);
  for (std::uint32_t j = 0; j < a; ++j) m[j] = 2 * static_cast<std::uint64_t>(table[j]);
  double norm = merged_deviation(m.data(), a, U);

  // Level i >= 1: pos lists the positions p with p + i < n grouped by the
  // shifted context (s[p + t] - s[p]) mod a, t < i; positions ascend within a
  // group, so the one position that loses its successor at the next level
  // is a group's last.
  auto& pos = scratch.pos;
  auto& tmp = scratch.tmp;
  auto& groups = scratch.groups;
  auto& next = scratch.next;
  groups.clear();
  if (n >= 2) {
    pos.resize(n - 1);
    for (std::uint32_t p = 0; p + 1 < n; ++p) pos[p] = p;
    groups.emplace_back(0, static_cast<std::uint32_t>(n - 1));
  }
  tmp.resize(pos.size());
  // Values of single-occurrence orbits by (first symbol, successor), kept
  // from call to call for the same alphabet.
  auto& single = scratch.single;
  if (scratch.single_alphabet != a) {
    single.assign(static_cast<std::size_t>(a) * a, std::numeric_limits<double>::quiet_NaN());
    scratch.single_alphabet = a;
  }
  auto& count = scratch.count;
  count.assign(static_cast<std::size_t>(a) + 1, 0);
  // Per level: the sum of the occurring orbits' deviations and their number.
  auto& level_sum = scratch.level_sum;
  auto& level_orbits = scratch.level_orbits;
  const std::size_t deepest = std::min<std::size_t>(L, n == 0 ? 0 : n - 1);
  level_sum.assign(deepest + 1, 0.0);
  level_orbits.assign(deepest + 1, 0);
  const auto single_value = [&](std::uint32_t c, std::uint32_t j) {
    double& v = single[static_cast<std::size_t>(c) * a + j];
    if (std::isnan(v)) {
      std::fill(table.begin(), table.end(), 0);
      table[static_cast<std::size_t>(c) * a + j] = 1;
      v = orbit_deviation(table.data(), a, U, scratch.merged);
    }
    return v;
  };
  for (std::size_t i = 1; i <= deepest; ++i) {
    next.clear();
    for (auto [b, e] : groups) {
      while (e > b && pos[e - 1] + i >= n) --e;
      if (e == b) continue;
      if (e - b == 1) {
        // A single occurrence stays single at every deeper level, where its
        // orbit's value depends only on the pair (first symbol, successor):
        // all its levels are added here and the group is not carried on.
        const std::uint32_t p = pos[b];
        for (std::size_t k = i; k <= deepest && p + k < n; ++k) {
          level_sum[k] += single_value(s[p].value, s[p + k].value);
          ++level_orbits[k];
        }
        continue;
      }
      std::fill(table.begin(), table.end(), 0);
      for (std::uint32_t q = b; q < e; ++q) {
        const std::uint32_t p = pos[q];
        ++table[static_cast<std::size_t>(s[p].value) * a + s[p + i].value];
      }
      level_sum[i] += orbit_deviation(table.data(), a, U, scratch.merged);
      ++level_orbits[i];
      next.emplace_back(b, e);
    }
    if (i == deepest) break;

    // Split every group by the next shifted symbol, stably.
    groups.clear();
    for (auto [b, e] : next) {
      const auto digit = [&](std::uint32_t p) {
        const std::uint32_t x = s[p + i].value, y = s[p].value;
        return x >= y ? x - y : x + a - y;
      };
      const std::uint32_t g = e - b;
      if (g >= a) {
        std::fill(count.begin(), count.end(), 0);
        for (std::uint32_t q = b; q < e; ++q) ++count[digit(pos[q]) + 1];
        for (std::uint32_t d = 0; d < a; ++d) count[d + 1] += count[d];
        for (std::uint32_t d = 0; d < a; ++d) {
          if (count[d + 1] > count[d]) groups.emplace_back(b + count[d], b + count[d + 1]);
        }
        for (std::uint32_t q = b; q < e; ++q) tmp[b + count[digit(pos[q])]++] = pos[q];
        std::copy(tmp.begin() + b, tmp.begin() + e, pos.begin() + b);
      } else {
        for (std::uint32_t q = b + 1; q < e; ++q) {
          const std::uint32_t p = pos[q];
          std::uint32_t r = q;
          for (; r > b && digit(pos[r - 1]) > digit(p); --r) pos[r] = pos[r - 1];
          pos[r] = p;
        }
        for (std::uint32_t q = b; q < e;) {
          std::uint32_t r = q + 1;
          while (r < e && digit(pos[r]) == digit(pos[q])) ++r;
          groups.emplace_back(q, r);
          q = r;
        }
      }
    }
  }
  // Orbits that do not occur with a successor: every word deviates by U.
  double scale = 1.0;  // a^-i
  for (std::size_t i = 1; i <= L; ++i) {
    scale *= inv_a;
    if (scale == 0.0) break;  // deeper levels add nothing representable
    const double sum = i <= deepest ? level_sum[i] : 0.0;
    const double occurring = i <= deepest ? static_cast<double>(level_orbits[i]) : 0.0;
    norm += sum * scale * scale + U * (scale - a * occurring * scale * scale);
  }
  return norm * (a - 1) / a;
}

}  // namespace symdyn
