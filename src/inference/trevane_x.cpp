// The cross-stream variant: statistics of the second stream under contexts of
// the first, cross probability tables and the selection by prediction.
#include "inference/trevane_x.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "inference/estimation.hpp"
#include "inference/minimize.hpp"
#include "inference/order_test.hpp"
#include "inference/state_merging.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

void Trevane_x::getPhi(std::vector<symbol> w) {
  auto& counts = Phi[w];
  if (!counts.empty()) return;
  const std::uint64_t L = common_length;
  if (w.empty()) {
    auto& pins = Datapin[w];
    for (std::uint64_t i = 0; i < L; ++i) {
      ++counts[stream2[i]];
      pins[stream1[i]].push_back(static_cast<std::uint32_t>(i));
    }
    return;
  }
  word prefix(w.begin(), w.end() - 1);
  const symbol last = w.back();
  if (Phi[prefix].empty()) getPhi(prefix);
  const auto& prefix_counts = Phi[prefix];
  const std::vector<std::uint32_t>& starts = Datapin[prefix][last];
  auto& pins = Datapin[w];
  const std::size_t len = w.size();
  for (const std::uint32_t p : starts) {
    if (p + len < L) {
      ++counts[stream2[p + len]];
      pins[stream1[p + len]].push_back(p);
    }
  }
  for (const auto& entry : prefix_counts) counts.emplace(entry.first, 0u);
}

void Trevane_x::getPit() {
  if (no_candidate || candidate_aut.empty()) return;
  const std::uint32_t A1 = alphabet_size1;
  const std::uint32_t A2 = alphabet_size2;
  const std::size_t L = static_cast<std::size_t>(common_length);
  const symdyn::sync_anchors anchors(stream1, sync, L);
  for (std::size_t k = 0; k < candidate_aut.size(); ++k) {
    aut_table& T = candidate_aut[k];
    symdyn::phase_route route = symdyn::route_of(*this, k);
    // The state reached on stream1 up to position j carries stream2[j]; both
    // streams keep their common positions, also where the phase is regained.
    auto count = [&](const std::vector<int>& to_state, std::size_t n, symdyn::state_counts& use,
                     const aut_table& own_table) {
      const symdyn::flat_transitions lead(route.lead, A1);
      const symdyn::flat_transitions own(own_table, A1);
      symdyn::state_counts emit(n, A2);
      symdyn::walk_in_phase(lead, to_state, own, stream1, L, anchors,
                            [&emit, &use, this, A1, A2](std::size_t q, std::size_t j) {
                              const std::uint32_t x = stream2[j].value;
                              if (x < A2) {
                                emit.count[q * A2 + x] += 1;
                                emit.seen[q] = 1;
                              }
                              use.count[q * A1 + stream1[j].value] += 1;
                            });
      return emit;
    };
    // A candidate of a tested order reads its state from the contexts.
    const bool by_context = !route.state_of_context.empty();
    if (NOISE_AWARE_ && !by_context) symdyn::minimize_candidate(*this, T, route, A1, A2, count);
    symdyn::state_counts use(T.size(), A1);
    symdyn::state_counts counts =
        by_context ? symdyn::count_by_context(route, symdyn::flat_transitions(T, A1), A2, {&stream1}, {&stream2})
                   : count(route.to_state, T.size(), use, T);
    if (!counts.complete()) symdyn::emit_notice(symdyn::notice_kind::fallback, "EXCEPTION: aut and pit size mismatch");
    if (k < candidate_route.size()) candidate_route[k] = route;
    // The fallback row reads the transition table at second-stream symbols;
    // an entry the table lacks reads as successor 0, a defined transition.
    candidate_pit.push_back(symdyn::complete_rows(counts, T.size(), [&T](std::size_t q, std::uint32_t x) {
      const auto row = T.find(static_cast<int>(q));
      if (row == T.end()) return true;
      const auto cell = row->second.find(symbol(x));
      return cell == row->second.end() || cell->second != -1;
    }));
    // The second stream's log-likelihood under the counted rows, and the
    // number of its symbols the pass counted: the floor's cost.
    double ll = 0.0, n = 0.0;
    for (std::size_t q = 0; q < T.size(); ++q) {
      double row = 0.0;
      for (std::uint32_t x = 0; x < A2; ++x) row += static_cast<double>(counts.count[q * A2 + x]);
      for (std::uint32_t x = 0; x < A2; ++x) {
        const double c = static_cast<double>(counts.count[q * A2 + x]);
        if (c > 0.0) ll += c * std::log(c / row);
      }
      n += row;
    }
    candidate_loglik.push_back(ll);
    candidate_counted.push_back(n);
  }
}

namespace {

// -sum p log p over the entries p > 0 of `row`, in the given base's logarithm.
double row_entropy(const std::vector<double>& row, std::size_t length, bool bits) {
  double h = 0.0;
  for (std::size_t j = 0; j < length && j < row.size(); ++j)
    if (row[j] > 0) h -= row[j] * (bits ? std::log2(row[j]) : std::log(row[j]));
  return h;
}

}  // namespace

Trevane_x::Trevane_x(Symbolic_string_ s1, Symbolic_string_ s2, gParam p) {
  copy_parameters(p);
  USE_GAMMA = p.USE_GAMMA;
  best_score = best_combined = mean_entropy = 1000000;
  no_candidate = false;
  stream1 = std::move(s1.sequence);
  stream2 = std::move(s2.sequence);
  alphabet_size1 = s1.alphabet_size;
  alphabet_size2 = s2.alphabet_size;
  common_length = std::min(stream1.size(), stream2.size());
  alphabet_size = alphabet_size1;
  gamma = 0;
  const long long outside1 = symdyn::first_symbol_outside(stream1, alphabet_size1);
  const long long outside2 = symdyn::first_symbol_outside(stream2, alphabet_size2);
  if (outside1 >= 0 || outside2 >= 0) {
    if (outside1 >= 0) symdyn::report_symbol_outside(outside1, alphabet_size1);
    if (outside2 >= 0) symdyn::report_symbol_outside(outside2, alphabet_size2);
    no_candidate = true;
    return;
  }
  sync = getSync();
  aut_table floor_table;
  if (NOISE_AWARE_ && STRUCTURE_TEST_) {
    search_by_tests(symdyn::markov_order({&stream1}, {&stream2}, alphabet_size1, alphabet_size2, symdyn::order_level));
    // The floor: the fixed-order cross chain of least cost, its state the
    // last k symbols of the first stream.
    symdyn::phase_route route;
    const std::vector<symbol> first(stream1.begin(), stream1.begin() + static_cast<std::ptrdiff_t>(common_length));
    const std::vector<symbol> second(stream2.begin(), stream2.begin() + static_cast<std::ptrdiff_t>(common_length));
    const unsigned order = symdyn::best_chain_order({&first}, {&second}, alphabet_size1, alphabet_size2);
    floor_table = symdyn::chain_candidate({&first}, alphabet_size1, order, route);
    if (!floor_table.empty()) {
      candidate_route.resize(candidate_aut.size());
      candidate_route.push_back(std::move(route));
      candidate_aut.push_back(floor_table);
      candidate_eps.push_back(symdyn::order_level);
      no_candidate = false;
    }
  } else {
    getAut();
  }
  getPit();
  if (no_candidate) return;
  if (NOISE_AWARE_) drop_repeated_candidates();
  floor_candidate = candidate_aut.size();
  if (!floor_table.empty())
    floor_candidate = static_cast<std::size_t>(
        std::find(candidate_aut.begin(), candidate_aut.end(), floor_table) - candidate_aut.begin());

  const int num_each = p.NUM_EACH;
  const Symbolic_string_ input(stream1, alphabet_size1);
  const Symbolic_string_ target(stream2, alphabet_size2);
  // Entropy of the second stream's symbol frequencies, in bits.
  std::map<symbol, unsigned> freq;
  for (std::uint32_t x = 0; x < alphabet_size2; ++x) freq[symbol(x)] = 0;
  for (const symbol x : stream2) ++freq[x];
  const double H2 = dist_entropy(mk_stochastic(freq));

  symdyn::gsl_generator gen(random_seed());
  const bool noise_aware = NOISE_AWARE_ && num_each >= 1;
  const int draws = noise_aware ? std::max(num_each, symdyn::noise_draws) : num_each;
  // Per scored candidate under NOISE_AWARE_: its draws, mean norm, gamma and
  // mean state entropy, for the choice made after all are scored.
  std::vector<symdyn::scored_candidate> scored;
  std::vector<double> means, gammas, entropies;
  for (std::size_t k = 0; k < candidate_aut.size() && k < candidate_pit.size(); ++k) {
    const pit_table& P = candidate_pit[k];
    const aut_table& T = candidate_aut[k];
    const std::size_t n = T.size();
    if (n == 0) continue;
    PFSA m;
    m.pit = P;
    m.aut = T;
    double total = 0.0;
    std::vector<double> norms;
    for (int r = 0; r < draws; ++r) {
      const Symbolic_string_ Y = symdyn::drive(input, m, gen);
      const Symbolic_string_ thinned = target.thinned(gen);
      Symbolic_string_ V = thinned + Y.inverse_stream(gen);
      if (USE_GAMMA) {
        V.get_reflected_norm(EVALUATION_DEPTH);
      } else {
        V.get_norm(EVALUATION_DEPTH);
      }
      total += V.norm;
      norms.push_back(V.norm);
    }
    const double mean = total / draws;

    double score = 0.0;
    double hn = 0.0;
    double gamma_k = 0.0;
    if (!USE_GAMMA) {
      const std::size_t width = P.count(0) ? P.at(0).size() : 0;
      double H = 0.0;
      for (const auto& row : P) H += row_entropy(row.second, width, false);
      hn = H / static_cast<double>(n);
      score = mean * hn;
    } else {
      // Share of the first stream's steps spent in each state, over NUM_EACH
      // walks from random start states; a forbidden step returns to state 0.
      const symdyn::flat_transitions flat(T, alphabet_size1);
      std::vector<double> visits(n, 0.0);
      std::size_t state = 0;
      for (int r = 0; r < num_each; ++r) {
        state = static_cast<std::size_t>(symdyn::random_start_state(n, gen));
        for (const symbol x : stream1) {
          visits[state] += 1.0;
          // A symbol without an entry reads successor 0, as the table's map would.
          const int t = x.value < alphabet_size1 ? flat.next(state, x.value) : 0;
          state = t < 0 ? 0 : static_cast<std::size_t>(t);
        }
      }
      const double steps = static_cast<double>(stream1.size()) * num_each;
      double Hc = 0.0;
      for (std::size_t q = 0; q < n; ++q) {
        const auto row = P.find(static_cast<int>(q));
        const double hq = row == P.end() ? 0.0 : row_entropy(row->second, row->second.size(), true);
        Hc += visits[q] / steps * hq;
      }
      if (Hc <= H2 && H2 > 0) {
        score = Hc / H2 * mean;
        gamma_k = 1 - Hc / H2;
      } else {
        score = mean;
      }
    }
    if (noise_aware) {
      // The combined score is the mean norm times a factor of the candidate.
      const double factor = mean != 0.0 ? score / mean : 1.0;
      symdyn::scored_candidate c;
      c.k = k;
      c.states = n;
      // The floor chain joins the noise window without setting it.
      c.sets_window = k != floor_candidate;
      for (const double v : norms) c.scores.push_back(v * factor);
      scored.push_back(std::move(c));
      means.push_back(mean);
      gammas.push_back(gamma_k);
      entropies.push_back(hn);
      continue;
    }
    if (score < best_combined) {
      model.pit = P;
      model.aut = T;
      best_combined = score;
      best_score = mean;
      best_eps = candidate_eps[k];
      if (USE_GAMMA) {
        gamma = gamma_k;
      } else {
        mean_entropy = hn;
      }
    }
  }
  if (!noise_aware) return;
  std::size_t chosen = symdyn::lowest_cost_within_noise(scored);
  if (chosen >= scored.size()) return;
  // The floor: the chosen candidate's cost on the second stream (minus its
  // log-likelihood scaled to the common length, plus ln L per free
  // probability) against the floor chain's; the chain replaces a choice that
  // costs more. The costs are set only now, so that the choice within the
  // noise window stays the one by state count.
  const double L = static_cast<double>(common_length);
  for (auto& c : scored) {
    if (c.k >= candidate_loglik.size() || candidate_counted[c.k] <= 0.0 || L <= 0.0) continue;
    double params = 0.0;
    for (const auto& row : candidate_pit[c.k]) {
      double seen = 0.0;
      for (const double p : row.second) seen += p > 0.0 ? 1.0 : 0.0;
      params += std::max(0.0, seen - 1.0);
    }
    c.fit = -candidate_loglik[c.k] * (L / candidate_counted[c.k]) + params * std::log(L);
  }
  chosen = symdyn::keep_floor(scored, chosen, floor_candidate);
  const double score = symdyn::mean_score(scored[chosen]);
  if (score < best_combined) {
    const std::size_t k = scored[chosen].k;
    model.pit = candidate_pit[k];
    model.aut = candidate_aut[k];
    best_combined = score;
    best_score = means[chosen];
    best_eps = candidate_eps[k];
    if (USE_GAMMA) {
      gamma = gammas[chosen];
    } else {
      mean_entropy = entropies[chosen];
    }
  }
}
