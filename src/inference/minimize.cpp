// The minimization of a candidate: merging the states the counts cannot tell
// apart, splitting the groups until their transitions agree, and cutting the
// merged automaton to its most visited strongly connected part.
#include "inference/minimize.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace symdyn {

namespace {

// The statistic of a chi-square test of homogeneity of two count rows (over
// the symbols seen in either, less one degree of freedom) and its degrees of
// freedom (0 when either row is empty or a single symbol was seen: the test
// cannot reject).
double chi_square(const std::uint64_t* a, const std::vector<double>& b, std::uint32_t width, int& df) {
  double na = 0.0, nb = 0.0;
  for (std::uint32_t x = 0; x < width; ++x) {
    na += static_cast<double>(a[x]);
    nb += b[x];
  }
  df = 0;
  if (na <= 0.0 || nb <= 0.0) return 0.0;
  double chi2 = 0.0;
  df = -1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const double total = static_cast<double>(a[x]) + b[x];
    if (total <= 0.0) continue;
    ++df;
    const double ea = total * na / (na + nb);
    const double eb = total * nb / (na + nb);
    chi2 += (static_cast<double>(a[x]) - ea) * (static_cast<double>(a[x]) - ea) / ea + (b[x] - eb) * (b[x] - eb) / eb;
  }
  df = std::max(df, 0);
  return df == 0 ? 0.0 : chi2;
}

// The p-value of the statistic `chi2` on `df` degrees of freedom; 1 for none.
// With `alpha` positive, a statistic at or beyond the test's critical value at
// level alpha returns 0 without the p-value (which would be at most alpha):
// the tail function is the costly part, and only rows that pass need their
// exact p-value.
double homogeneity_p(double chi2, int df, double alpha) {
  if (df <= 0) return 1.0;
  if (alpha > 0.0) {
    // Critical values by degrees of freedom, for the one level in use.
    thread_local double cached_alpha = -1.0;
    thread_local std::vector<double> critical;
    if (cached_alpha != alpha) {
      cached_alpha = alpha;
      critical.clear();
    }
    if (critical.size() <= static_cast<std::size_t>(df)) {
      const std::size_t from = critical.size();
      critical.resize(static_cast<std::size_t>(df) + 1);
      for (std::size_t d = from; d < critical.size(); ++d)
        critical[d] = d == 0 ? 0.0 : gsl_cdf_chisq_Qinv(alpha, static_cast<double>(d));
    }
    // A margin keeps values next to the critical one on the exact path.
    if (chi2 > critical[static_cast<std::size_t>(df)] * (1.0 + 1e-9)) return 0.0;
  }
  return gsl_cdf_chisq_Q(chi2, df);
}

}  // namespace

Trevane::aut_table merge_indistinguishable(const Trevane::aut_table& T, std::uint32_t A, phase_route& route,
                                           const state_counts& emit, const state_counts& use, double alpha) {
  const flat_transitions flat(T, A);
  const flat_transitions lead(route.lead, A);
  const std::size_t n = flat.n;
  if (n <= 1) return T;
  const std::uint32_t W = emit.width;

  // forbidden[q * A + x]: no transition on x in the candidate, or none in any
  // lead state that stands for q (a part's exit that was renumbered to 0).
  std::vector<char> forbidden(n * A, 0), stands(n, 0), open(n * A, 0);
  for (std::size_t f = 0; f < route.to_state.size() && f < lead.n; ++f) {
    const int q = route.to_state[f];
    if (q < 0 || static_cast<std::size_t>(q) >= n) continue;
    stands[static_cast<std::size_t>(q)] = 1;
    for (std::uint32_t x = 0; x < A; ++x)
      if (lead.next(f, x) >= 0) open[static_cast<std::size_t>(q) * A + x] = 1;
  }
  for (std::size_t q = 0; q < n; ++q)
    for (std::uint32_t x = 0; x < A; ++x)
      forbidden[q * A + x] = flat.next(q, x) < 0 || (stands[q] && !open[q * A + x]);
  auto used = [&](std::size_t q, std::uint32_t x) { return use.count[q * use.width + x] > 0; };
  // A transition tells where a state leads only when it was taken often and
  // its target was counted often enough for its group to be beyond doubt: a
  // rarely seen target may sit in a wrong group by chance, and splitting on it
  // would carry that chance back along every path that leads to it.
  constexpr std::uint64_t telling = 30;
  constexpr std::uint64_t settled = 200;
  std::vector<std::uint64_t> seen_total(n, 0);
  for (std::size_t q = 0; q < n; ++q)
    for (std::uint32_t x = 0; x < W; ++x) seen_total[q] += emit.count[q * W + x];
  auto tells = [&](std::size_t q, std::uint32_t x) {
    const int t = flat.next(q, x);
    return t >= 0 && use.count[q * use.width + x] >= telling && seen_total[static_cast<std::size_t>(t)] >= settled;
  };

  // Groups grown greedily, the most counted states first: a state joins the
  // first group whose pooled counts it does not differ from. A transition the
  // grown automaton lacks is a context never seen, which at small counts says
  // little, so it enters the test as a count of 0 rather than vetoing a merge.
  std::vector<std::size_t> order(n);
  for (std::size_t q = 0; q < n; ++q) order[q] = q;
  auto total = [&](std::size_t q) {
    std::uint64_t t = 0;
    for (std::uint32_t x = 0; x < W; ++x) t += emit.count[q * W + x];
    return t;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return total(a) > total(b); });
  struct group {
    std::vector<double> pooled;
    std::vector<std::size_t> members;
  };
  std::vector<group> groups;
  std::vector<double> rest;
  std::vector<double> least(W + 1);
  // The group whose pooled counts fit q best, if the test accepts it there.
  auto best_fit = [&](std::size_t q, std::size_t own) {
    std::size_t best = groups.size();
    double best_p = alpha;
    // The p-value falls as the statistic grows on the same degrees of
    // freedom, so a group whose statistic is no smaller than an earlier one's
    // on as many degrees cannot fit better, and its tail is not computed.
    std::fill(least.begin(), least.end(), std::numeric_limits<double>::infinity());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::vector<double>* pooled = &groups[g].pooled;
      if (g == own) {  // compared with the rest of its own group
        rest = groups[g].pooled;
        for (std::uint32_t x = 0; x < W; ++x) rest[x] -= static_cast<double>(emit.count[q * W + x]);
        pooled = &rest;
      }
      int df = 0;
      const double chi2 = chi_square(&emit.count[q * W], *pooled, W, df);
      double& floor = least[static_cast<std::size_t>(df)];
      if (chi2 >= floor) continue;
      floor = chi2;
      const double p = homogeneity_p(chi2, df, alpha);
      if (p > best_p || (p == best_p && best == groups.size())) {
        best = g;
        best_p = p;
      }
    }
    return best;
  };
  std::vector<std::size_t> home_of(n, 0);
  for (const std::size_t q : order) {
    std::size_t g = best_fit(q, groups.size());
    if (g == groups.size()) groups.push_back({std::vector<double>(W, 0.0), {}});
    for (std::uint32_t x = 0; x < W; ++x) groups[g].pooled[x] += static_cast<double>(emit.count[q * W + x]);
    home_of[q] = g;
  }
  // A few passes that move each state to the group that fits it best now
  // that the groups' pooled counts are complete.
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (const std::size_t q : order) {
      const std::size_t g = best_fit(q, home_of[q]);
      if (g == groups.size() || g == home_of[q]) continue;
      for (std::uint32_t x = 0; x < W; ++x) {
        groups[home_of[q]].pooled[x] -= static_cast<double>(emit.count[q * W + x]);
        groups[g].pooled[x] += static_cast<double>(emit.count[q * W + x]);
      }
      home_of[q] = g;
      moved = true;
    }
    if (!moved) break;
  }
  for (const std::size_t q : order) groups[home_of[q]].members.push_back(q);
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const group& g) { return g.members.empty(); }),
               groups.end());
  std::vector<int> group_of(n, 0);
  auto label = [&]() {
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const std::size_t q : groups[g].members) group_of[q] = static_cast<int>(g);
  };
  label();

  // Refinement: within a group, states whose taken transitions lead into
  // different groups are split apart, until no group splits.
  for (bool split = true; split;) {
    split = false;
    std::vector<group> next;
    for (const auto& g : groups) {
      std::vector<std::vector<int>> signatures;  // -1: no taken transition yet
      std::vector<group> parts;
      for (const std::size_t q : g.members) {
        std::size_t p = 0;
        for (; p < parts.size(); ++p) {
          bool agrees = true;
          for (std::uint32_t x = 0; x < A && agrees; ++x) {
            const int t = flat.next(q, x);
            if (t < 0 || !tells(q, x)) continue;
            const int s = signatures[p][x];
            agrees = s < 0 || s == group_of[static_cast<std::size_t>(t)];
          }
          if (agrees) break;
        }
        if (p == parts.size()) {
          parts.push_back({g.pooled, {}});
          signatures.emplace_back(A, -1);
        }
        for (std::uint32_t x = 0; x < A; ++x) {
          const int t = flat.next(q, x);
          if (t >= 0 && tells(q, x)) signatures[p][x] = group_of[static_cast<std::size_t>(t)];
        }
        parts[p].members.push_back(q);
      }
      split = split || parts.size() > 1;
      for (auto& part : parts) next.push_back(std::move(part));
    }
    groups = std::move(next);
    label();
  }

  // The merged table: a group's successor on x is that of a member which took
  // x (else of one with a transition on x); when no member took x and one
  // forbids it, x stays forbidden.
  const std::size_t G = groups.size();
  auto successor = [&](std::size_t g, std::uint32_t x) {
    // The target group that takes most of the group's uses of x.
    std::vector<std::uint64_t> weight(G, 0);
    int fallback = -1;
    bool forbids = false, taken = false;
    for (const std::size_t q : groups[g].members) {
      const int t = flat.next(q, x);
      forbids = forbids || forbidden[q * A + x];
      if (t < 0) continue;
      const auto to = static_cast<std::size_t>(group_of[static_cast<std::size_t>(t)]);
      if (used(q, x)) {
        weight[to] += use.count[q * use.width + x];
        taken = true;
      }
      if (fallback < 0) fallback = static_cast<int>(to);
    }
    if (taken) return static_cast<int>(std::max_element(weight.begin(), weight.end()) - weight.begin());
    return forbids ? -1 : fallback;
  };
  // Numbering breadth first from the group of state 0, then the groups it
  // does not reach in the order of their smallest state.
  std::vector<int> number(G, -1);
  int made = 0;
  std::deque<std::size_t> queue{static_cast<std::size_t>(group_of[0])};
  number[static_cast<std::size_t>(group_of[0])] = made++;
  auto visit_from = [&]() {
    while (!queue.empty()) {
      const std::size_t g = queue.front();
      queue.pop_front();
      for (std::uint32_t x = 0; x < A; ++x) {
        const int t = successor(g, x);
        if (t >= 0 && number[static_cast<std::size_t>(t)] < 0) {
          number[static_cast<std::size_t>(t)] = made++;
          queue.push_back(static_cast<std::size_t>(t));
        }
      }
    }
  };
  visit_from();
  for (std::size_t q = 0; q < n; ++q) {
    const auto g = static_cast<std::size_t>(group_of[q]);
    if (number[g] >= 0) continue;
    number[g] = made++;
    queue.push_back(g);
    visit_from();
  }
  Trevane::aut_table merged;
  for (std::size_t g = 0; g < G; ++g) {
    auto& row = merged[number[g]];
    for (std::uint32_t x = 0; x < A; ++x) {
      const int t = successor(g, x);
      row[symbol(x)] = t < 0 ? -1 : number[static_cast<std::size_t>(t)];
    }
  }
  for (int& q : route.to_state)
    if (q >= 0 && static_cast<std::size_t>(q) < n) q = number[static_cast<std::size_t>(group_of[static_cast<std::size_t>(q)])];
  return merged;
}

Trevane::aut_table recurrent_part(Trevane& t, const Trevane::aut_table& merged, const std::vector<std::uint64_t>& visits,
                                  const std::vector<int>& merged_of_lead, phase_route& route) {
  std::vector<std::vector<int>> maps;
  const std::vector<Trevane::aut_table> parts = t.getComponent(merged, maps);
  if (parts.empty()) return merged;
  const std::size_t M = merged.size();
  // A merged state in no part of two or more states is one the one-state part
  // (appended last, when there is one) stands for.
  std::vector<char> in_part(M, 0);
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].size() > 1)
      for (std::size_t s = 0; s < M && s < maps[i].size(); ++s) in_part[s] = in_part[s] || maps[i][s] >= 0;
  std::size_t chosen = 0;
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint64_t v = 0;
    for (std::size_t s = 0; s < M && s < visits.size(); ++s) {
      const bool member = parts[i].size() > 1 || parts.size() == 1 ? maps[i][s] >= 0 : !in_part[s];
      if (member) v += visits[s];
    }
    if (i == 0 || v > most) {
      chosen = i;
      most = v;
    }
  }
  const Trevane::aut_table& part = parts[chosen];
  if (part.size() == 1 && parts.size() > 1) {
    route = {part, {0}, {}, 0, {}};
    return part;
  }
  const std::vector<int>& map = maps[chosen];
  Trevane::aut_table result;
  for (std::size_t s = 0; s < M; ++s) {
    if (map[s] < 0) continue;
    auto& row = result[map[s]];
    const auto& from = merged.at(static_cast<int>(s));
    for (const auto& cell : from) {
      const int to = cell.second;
      row[cell.first] = (to >= 0 && static_cast<std::size_t>(to) < M && map[static_cast<std::size_t>(to)] >= 0)
                            ? map[static_cast<std::size_t>(to)]
                            : -1;
    }
  }
  route.to_state.assign(merged_of_lead.size(), -1);
  for (std::size_t f = 0; f < merged_of_lead.size(); ++f) {
    const int m = merged_of_lead[f];
    if (m >= 0 && static_cast<std::size_t>(m) < M) route.to_state[f] = map[static_cast<std::size_t>(m)];
  }
  return result;
}

}  // namespace symdyn
