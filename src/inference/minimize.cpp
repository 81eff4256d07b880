// The noise-aware steps of the inference: counting passes kept in phase with
// the stream, the minimization of a candidate by merging states the counts
// cannot tell apart, and the selection that prefers the fewest states among
// candidates whose scores lie within their noise of the best.
#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "inference/estimation.hpp"

namespace symdyn {

sync_anchors::sync_anchors(const std::vector<symbol>& s, const std::vector<symbol>& w, std::size_t length)
    : length_(std::min(length, s.size())), every_(w.empty()) {
  if (every_ || w.size() > length_) return;
  for (std::size_t i = 0; i + w.size() <= length_; ++i)
    if (std::equal(w.begin(), w.end(), s.begin() + static_cast<std::ptrdiff_t>(i))) ends_.push_back(i + w.size());
}

std::size_t sync_anchors::next(std::size_t from) const {
  if (every_) return std::min(from, length_);
  const auto at = std::lower_bound(ends_.begin(), ends_.end(), from);
  return at == ends_.end() ? length_ : *at;
}

phase_route route_of(const Trevane& t, std::size_t k) {
  if (k < t.candidate_route.size()) return t.candidate_route[k];
  phase_route r;
  r.lead = t.candidate_aut[k];
  for (std::size_t q = 0; q < r.lead.size(); ++q) r.to_state.push_back(static_cast<int>(q));
  return r;
}

state_counts count_self_synchronized(const flat_transitions& own, std::uint32_t A,
                                     const std::vector<const std::vector<symbol>*>& streams) {
  state_counts counts(own.n, A);
  bool any = false;
  for (const auto* s : streams) {
    any = walk_self_synchronized(own, *s, [&counts, s, A](std::size_t q, std::size_t j) {
            counts.count[q * A + (*s)[j].value] += 1;
            counts.seen[q] = 1;
          }) || any;
  }
  if (any || own.n == 0) return counts;
  for (std::size_t start = 0; start < own.n && !counts.complete(); ++start) {
    for (const auto* s : streams) {
      std::size_t cur = start;
      for (const symbol x : *s) {
        const int t = own.next(cur, x.value);
        if (t < 0) continue;
        counts.count[cur * A + x.value] += 1;
        counts.seen[cur] = 1;
        cur = static_cast<std::size_t>(t);
      }
    }
  }
  return counts;
}

namespace {

// The p-value of a chi-square test of homogeneity of two count rows (over the
// symbols seen in either, less one degree of freedom); 1 when either row is
// empty or a single symbol was seen. With `alpha` positive, a statistic at or
// beyond the test's critical value at level alpha returns 0 without the
// p-value (which would be at most alpha): the tail function is the costly
// part, and only rows that pass need their exact p-value.
double homogeneity(const std::uint64_t* a, const std::vector<double>& b, std::uint32_t width, double alpha = 0.0) {
  double na = 0.0, nb = 0.0;
  for (std::uint32_t x = 0; x < width; ++x) {
    na += static_cast<double>(a[x]);
    nb += b[x];
  }
  if (na <= 0.0 || nb <= 0.0) return 1.0;
  double chi2 = 0.0;
  int df = -1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const double total = static_cast<double>(a[x]) + b[x];
    if (total <= 0.0) continue;
    ++df;
    const double ea = total * na / (na + nb);
    const double eb = total * nb / (na + nb);
    chi2 += (static_cast<double>(a[x]) - ea) * (static_cast<double>(a[x]) - ea) / ea + (b[x] - eb) * (b[x] - eb) / eb;
  }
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
  // The group whose pooled counts fit q best, if the test accepts it there.
  auto best_fit = [&](std::size_t q, std::size_t own) {
    std::size_t best = groups.size();
    double best_p = alpha;
    std::vector<double> rest;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::vector<double>* pooled = &groups[g].pooled;
      if (g == own) {  // compared with the rest of its own group
        rest = groups[g].pooled;
        for (std::uint32_t x = 0; x < W; ++x) rest[x] -= static_cast<double>(emit.count[q * W + x]);
        pooled = &rest;
      }
      const double p = homogeneity(&emit.count[q * W], *pooled, W, alpha);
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

double mean_score(const scored_candidate& c) {
  double sum = 0.0;
  for (const double s : c.scores) sum += s;
  return c.scores.empty() ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(c.scores.size());
}

namespace {

// Squared standard error of a candidate's mean score (0 for one draw).
double squared_error(const scored_candidate& c) {
  const std::size_t r = c.scores.size();
  if (r < 2) return 0.0;
  const double m = mean_score(c);
  double ss = 0.0;
  for (const double s : c.scores) ss += (s - m) * (s - m);
  return ss / static_cast<double>(r - 1) / static_cast<double>(r);
}

}  // namespace

std::size_t fewest_within_noise(const std::vector<scored_candidate>& c) {
  std::size_t best = c.size();
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double m = mean_score(c[i]);
    if (std::isnan(m)) continue;
    if (best == c.size() || m < mean_score(c[best])) best = i;
  }
  if (best == c.size()) return best;
  const double best_mean = mean_score(c[best]);
  const double best_error = squared_error(c[best]);
  std::vector<std::size_t> within;
  bool fits = true;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const double m = mean_score(c[i]);
    if (std::isnan(m)) continue;
    const double tolerance = 2.0 * std::sqrt(best_error + squared_error(c[i])) + c[best].extra;
    if (m > best_mean + tolerance) continue;
    within.push_back(i);
    fits = fits && std::isfinite(c[i].fit);
  }
  std::size_t chosen = best;
  for (const std::size_t i : within) {
    const double m = mean_score(c[i]);
    if (fits && c[i].fit != c[chosen].fit) {
      if (c[i].fit < c[chosen].fit) chosen = i;
      continue;
    }
    if (c[i].states < c[chosen].states || (c[i].states == c[chosen].states && m < mean_score(c[chosen]))) chosen = i;
  }
  return chosen;
}

}  // namespace symdyn
