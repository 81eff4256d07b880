// The cross-stream variant: statistics of the second stream under contexts of
// the first, cross probability tables and the selection by prediction.
#include "inference/trevane_x.hpp"

#include <cmath>
#include <iostream>

#include "inference/estimation.hpp"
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
  for (const auto& T : candidate_aut) {
    const symdyn::flat_transitions flat(T, A1);
    const std::size_t n = flat.n;
    symdyn::state_counts counts(n, A2);
    for (std::size_t start = 0; start < n && !stream2.empty(); ++start) {
      // The second index moves only on a defined transition, so a skipped
      // symbol leaves the two streams one more position apart.
      std::size_t cur = start;
      std::size_t i = 0;
      for (std::size_t j = 0; j < stream1.size() && i < stream2.size(); ++j) {
        const int t = flat.next(cur, stream1[j].value);
        if (t < 0) continue;
        const std::uint32_t x = stream2[i].value;
        if (x < A2) {
          counts.count[cur * A2 + x] += 1;
          counts.seen[cur] = 1;
        }
        cur = static_cast<std::size_t>(t);
        ++i;
      }
      if (counts.complete()) break;
    }
    if (!counts.complete()) std::cout << "EXCEPTION: aut and pit size mismatch" << std::endl;
    // The fallback row reads the transition table at second-stream symbols;
    // an entry the table lacks reads as successor 0, a defined transition.
    candidate_pit.push_back(symdyn::complete_rows(counts, n, [&T](std::size_t q, std::uint32_t x) {
      const auto row = T.find(static_cast<int>(q));
      if (row == T.end()) return true;
      const auto cell = row->second.find(symbol(x));
      return cell == row->second.end() || cell->second != -1;
    }));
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
    if (outside1 >= 0) symdyn::report_symbol_outside(std::cout, outside1, alphabet_size1);
    if (outside2 >= 0) symdyn::report_symbol_outside(std::cout, outside2, alphabet_size2);
    no_candidate = true;
    return;
  }
  sync = getSync();
  getAut();
  getPit();
  if (no_candidate) return;

  const int num_each = p.NUM_EACH;
  const Symbolic_string_ input(stream1, alphabet_size1);
  const Symbolic_string_ target(stream2, alphabet_size2);
  // Entropy of the second stream's symbol frequencies, in bits.
  std::map<symbol, unsigned> freq;
  for (std::uint32_t x = 0; x < alphabet_size2; ++x) freq[symbol(x)] = 0;
  for (const symbol x : stream2) ++freq[x];
  const double H2 = dist_entropy(mk_stochastic(freq));

  symdyn::gsl_generator gen(random_seed());
  for (std::size_t k = 0; k < candidate_aut.size() && k < candidate_pit.size(); ++k) {
    const pit_table& P = candidate_pit[k];
    const aut_table& T = candidate_aut[k];
    const std::size_t n = T.size();
    if (n == 0) continue;
    PFSA m;
    m.pit = P;
    m.aut = T;
    double total = 0.0;
    for (int r = 0; r < num_each; ++r) {
      const Symbolic_string_ Y = symdyn::drive(input, m, gen);
      const Symbolic_string_ thinned = target.thinned(gen);
      Symbolic_string_ V = thinned + Y.inverse_stream(gen);
      if (USE_GAMMA) {
        V.get_reflected_norm(EVALUATION_DEPTH);
      } else {
        V.get_norm(EVALUATION_DEPTH);
      }
      total += V.norm;
    }
    const double mean = total / num_each;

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
}
