// Context statistics and norms of Symbolic_string_.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "symbolic/context_levels.hpp"
#include "symbolic/symbolic_string.hpp"

namespace {

// Stores, per successor symbol, the count and the ascending start positions of
// the occurrences given as (successor symbol, position) pairs in ascending
// position order. Small symbol ranges are split by counting, in time linear in
// the number of pairs; others are sorted by symbol, keeping the position order.
void store_successors(std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                      std::map<symbol, std::uint32_t>& counts,
                      std::map<symbol, std::vector<std::uint32_t>>& positions) {
  positions.clear();
  if (pairs.empty()) return;
  std::uint32_t top = 0;
  for (const auto& pr : pairs) top = std::max(top, pr.first);
  if (top < pairs.size() + 64) {
    std::vector<std::uint32_t> seen(static_cast<std::size_t>(top) + 1, 0);
    for (const auto& pr : pairs) ++seen[pr.first];
    std::vector<std::vector<std::uint32_t>*> list(seen.size(), nullptr);
    for (std::uint32_t x = 0; x <= top; ++x) {
      if (seen[x] == 0) continue;
      counts[x] = seen[x];
      list[x] = &positions[x];
      list[x]->reserve(seen[x]);
    }
    for (const auto& pr : pairs) list[pr.first]->push_back(pr.second);
    return;
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (std::size_t q = 0; q < pairs.size();) {
    std::size_t r = q;
    while (r < pairs.size() && pairs[r].first == pairs[q].first) ++r;
    auto& list = positions[pairs[q].first];
    list.reserve(r - q);
    for (std::size_t t = q; t < r; ++t) list.push_back(pairs[t].second);
    counts[pairs[q].first] = static_cast<std::uint32_t>(r - q);
    q = r;
  }
}

}  // namespace

void Symbolic_string_::count_empty_context() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(sequence.size());
  for (std::size_t p = 0; p < sequence.size(); ++p) pairs[p] = {sequence[p].value, static_cast<std::uint32_t>(p)};
  const word empty;
  store_successors(pairs, Phi[empty], Datapin[empty]);
}

void Symbolic_string_::extend_context(const word& w) {
  const word v(w.begin(), w.end() - 1);
  const std::vector<std::uint32_t>& occurrences = Datapin[v][w.back()];
  const std::size_t n = sequence.size();
  const std::size_t depth = w.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(occurrences.size());
  for (std::uint32_t p : occurrences) {
    if (p + depth < n) pairs.emplace_back(sequence[p + depth].value, p);
  }
  auto& counts = Phi[w];
  store_successors(pairs, counts, Datapin[w]);
  // Every symbol counted after the prefix gets an entry, 0 when unseen here.
  for (const auto& entry : Phi[v]) counts.emplace(entry.first, 0);
}

void Symbolic_string_::gen_Phi(std::vector<symbol> w) {
  if (!Phi[w].empty()) return;
  if (w.empty()) {
    count_empty_context();
    return;
  }
  const word v(w.begin(), w.end() - 1);
  if (Phi[v].empty()) gen_Phi(v);
  extend_context(w);
}

bool Symbolic_string_::gen_Phi_FAST(std::vector<symbol> w) {
  if (!Phi[w].empty()) return true;
  if (w.empty()) {
    count_empty_context();
    return true;
  }
  const word v(w.begin(), w.end() - 1);
  if (Phi[v].empty() || Datapin[v][w.back()].empty()) return false;
  extend_context(w);
  return true;
}

namespace {

template <typename Map>
void erase_before_longer(Map& m, unsigned n) {
  const auto longer = std::find_if(m.begin(), m.end(), [n](const auto& entry) { return entry.first.size() > n; });
  if (longer != m.end()) m.erase(m.begin(), longer);
}

}  // namespace

void Symbolic_string_::Phi_clean(unsigned n) { erase_before_longer(Phi, n); }

void Symbolic_string_::Datapin_clean(unsigned n) { erase_before_longer(Datapin, n); }

void Symbolic_string_::get_norm() { norm = symdyn::frequency_norm(sequence, alphabet_size); }

void Symbolic_string_::enumerate_contexts(unsigned L) {
  word w(L, symbol(0));
  while (w.size() == L) {
    gen_Phi(w);
    inc(w);
  }
}

namespace {

// mk_stochastic over the symbols below a: the same shares (a symbol's count
// over all counts), with no entry for a symbol outside the alphabet.
std::vector<double> alphabet_stochastic(const std::map<symbol, std::uint32_t>& counts, std::uint32_t a) {
  if (counts.empty() || counts.rbegin()->first.value < a) return mk_stochastic(counts);
  std::vector<double> p(a, 0.0);
  double total = 0.0;
  for (const auto& entry : counts) total += entry.second;
  if (total == 0.0) return p;
  for (const auto& entry : counts) {
    if (entry.first.value < a) p[entry.first.value] = static_cast<double>(entry.second) / total;
  }
  return p;
}

}  // namespace

void Symbolic_string_::norm_from_Phi() {
  const std::uint32_t a = alphabet_size;
  const double U = 1.0 / a;
  norm = 0.0;
  for (const auto& entry : Phi) {
    // Symbols at or above the alphabet size take no place in the vector: it
    // is sized by the alphabet, never by the largest symbol seen.
    std::vector<double> P = alphabet_stochastic(entry.second, a);
    if (P.empty()) P.assign(a, U);
    double D = 0.0;
    for (std::uint32_t j = 0; j < a; ++j) D = std::max(D, std::fabs(U - (j < P.size() ? P[j] : 0.0)));
    norm += D / std::pow(static_cast<double>(a), 2.0 * static_cast<double>(entry.first.size()));
  }
  norm = norm * (a - 1) / a;
}

void Symbolic_string_::get_norm(unsigned L) {
  // Over an empty alphabet there are no words to enumerate.
  if (alphabet_size == 0) {
    norm = 0.0;
    return;
  }
  enumerate_contexts(L);
  norm_from_Phi();
}

void Symbolic_string_::get_reflected_norm(unsigned L) {
  const std::uint32_t a = alphabet_size;
  if (a == 0) {
    norm = 0.0;
    return;
  }
  enumerate_contexts(L);
  // Each word and its reflection end up holding the sum of their counts. The
  // walk sees entries added on the way when they sort after the current one.
  for (auto it = Phi.begin(); it != Phi.end(); ++it) {
    word r = it->first;
    for (symbol& x : r) x = (static_cast<std::uint64_t>(x.value) + 1 == a) ? 0 : x.value + 1;
    auto& counts_w = it->second;
    auto& counts_r = Phi[r];
    std::map<symbol, std::uint32_t> merged;
    for (std::uint32_t j = 0; j < a; ++j) merged[j] = counts_w[j] + counts_r[j];
    counts_r = merged;
    counts_w = std::move(merged);
  }
  norm_from_Phi();
}

void Symbolic_string_::get_norm_new(unsigned L) {
  const std::uint32_t a = alphabet_size;
  norm = 0.0;
  if (a == 0) return;
  const std::vector<double> sums =
      symdyn::context_deviation_sums(sequence, a, L, symdyn::default_flat_limit(sequence.size()));
  for (std::size_t i = 0; i < sums.size(); ++i) {
    norm += sums[i] / std::pow(static_cast<double>(a), 2.0 * static_cast<double>(i));
  }
  norm = norm * (a - 1) / a;
}

namespace symdyn {

std::size_t default_flat_limit(std::size_t n) { return std::max<std::size_t>(256, 4 * n); }

namespace {

// Deviation of one context's successor counts from uniform: max over j < a of
// |c_j / k - U|, where symbols without a count contribute U.
struct deviation {
  double U;
  std::uint32_t a;
  double max = 0.0;
  std::uint32_t seen = 0;

  void add(std::uint32_t x, std::uint64_t c, std::uint64_t k) {
    if (x >= a) return;
    max = std::max(max, std::fabs(static_cast<double>(c) / static_cast<double>(k) - U));
    ++seen;
  }
  double result() const { return seen < a ? std::max(max, U) : max; }
};

}  // namespace

std::vector<double> context_deviation_sums(const std::vector<symbol>& s, std::uint32_t a, unsigned L,
                                           std::size_t flat_limit) {
  const std::size_t n = s.size();
  if (n == 0 || a == 0) return {};
  const std::size_t levels = std::min<std::size_t>(L, n - 1) + 1;
  std::vector<double> sums(levels, 0.0);
  const double U = 1.0 / a;
  const bool in_range = std::all_of(s.begin(), s.end(), [a](symbol x) { return x.value < a; });

  // Flat levels: at level i, code[p] is the base-a code of s[p..p+i], the
  // context followed by its successor, and H counts every code. Codes stay
  // below a^(i+1) <= flat_limit, so distinct windows never share a cell.
  std::size_t i = 0;
  std::vector<std::uint64_t> code;
  std::uint64_t cells = a;
  if (in_range && cells <= flat_limit) {
    code.assign(n, 0);
    std::vector<std::uint32_t> H;
    while (true) {
      const std::size_t m = n - i;
      H.assign(cells, 0);
      for (std::size_t p = 0; p < m; ++p) {
        code[p] = code[p] * a + s[p + i].value;
        ++H[code[p]];
      }
      double sum = 0.0;
      for (std::uint64_t c = 0; c < cells; c += a) {
        std::uint64_t k = 0;
        for (std::uint32_t j = 0; j < a; ++j) k += H[c + j];
        if (k == 0) continue;
        deviation d{U, a};
        for (std::uint32_t j = 0; j < a; ++j) {
          if (H[c + j] != 0) d.add(j, H[c + j], k);
        }
        sum += d.result();
      }
      sums[i] = sum;
      if (++i == levels) return sums;
      if (cells > flat_limit / a) break;
      cells *= a;
    }
  }

  // Sorted levels: pos lists the positions with a context of length i grouped
  // by that context, groups in lexicographic order and positions ascending
  // within a group. Each level splits every group by the successor symbol.
  std::vector<std::uint32_t> pos(n - i);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> next;
  if (i == 0) {
    std::iota(pos.begin(), pos.end(), 0U);
    groups.emplace_back(0, static_cast<std::uint32_t>(n));
  } else {
    // code[p] holds the code of s[p..p+i-1], below cells = a^i; sort by it.
    std::vector<std::uint32_t> start(cells + 1, 0);
    const std::size_t m = n - i;
    for (std::size_t p = 0; p < m; ++p) ++start[code[p] + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (std::size_t c = 0; c < cells; ++c) {
      if (start[c + 1] > start[c]) groups.emplace_back(start[c], start[c + 1]);
    }
    for (std::size_t p = 0; p < m; ++p) pos[start[code[p]]++] = static_cast<std::uint32_t>(p);
  }

  std::vector<std::uint32_t> tmp(pos.size());
  const bool counting = in_range && a <= n;
  std::vector<std::uint32_t> cnt(counting ? a + 1 : 0, 0);
  for (; i < levels; ++i) {
    const std::size_t m = n - i;  // positions with a successor: p < m
    next.clear();
    double sum = 0.0;
    for (auto [b, e] : groups) {
      while (e > b && pos[e - 1] >= m) --e;
      if (e == b) continue;
      const std::uint32_t g = e - b;
      const auto key = [&](std::uint32_t p) { return s[p + i].value; };
      if (counting && g >= a) {
        for (std::uint32_t q = b; q < e; ++q) ++cnt[key(pos[q]) + 1];
        for (std::uint32_t j = 0; j < a; ++j) cnt[j + 1] += cnt[j];
        for (std::uint32_t q = b; q < e; ++q) tmp[cnt[key(pos[q])]++] = pos[q];
        std::copy(tmp.begin(), tmp.begin() + g, pos.begin() + b);
        std::fill(cnt.begin(), cnt.end(), 0);
      } else if (g <= 16) {
        for (std::uint32_t q = b + 1; q < e; ++q) {
          const std::uint32_t p = pos[q];
          std::uint32_t r = q;
          for (; r > b && key(pos[r - 1]) > key(p); --r) pos[r] = pos[r - 1];
          pos[r] = p;
        }
      } else {
        std::sort(pos.begin() + b, pos.begin() + e,
                  [&](std::uint32_t x, std::uint32_t y) { return key(x) != key(y) ? key(x) < key(y) : x < y; });
      }
      deviation d{U, a};
      for (std::uint32_t q = b; q < e;) {
        std::uint32_t r = q + 1;
        while (r < e && key(pos[r]) == key(pos[q])) ++r;
        d.add(key(pos[q]), r - q, g);
        next.emplace_back(q, r);
        q = r;
      }
      sum += d.result();
    }
    sums[i] = sum;
    groups.swap(next);
  }
  return sums;
}

}  // namespace symdyn
