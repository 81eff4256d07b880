// The model algebra: tempering, inversion, the recurrent core, the parallel
// and synchronous products, combination and projection.
#include <cmath>
#include <cstddef>
#include <utility>

#include "pfsa/components.hpp"
#include "pfsa/flat_chain.hpp"
#include "pfsa/pfsa.hpp"
#include "symbolic/sum_one.hpp"
#include "util/rng.hpp"

namespace {

using prob_table = PFSA::prob_table;
using trans_table = PFSA::trans_table;

using symdyn::row0_symbols;

// Successors of states 0..S-1 on symbols 0..K-1, flat (state * K + symbol);
// -1 for a forbidden transition or one that names no state.
std::vector<int> flat_successors(const trans_table& aut, std::size_t states, unsigned symbols) {
  std::vector<int> next(states * symbols);
  for (std::size_t i = 0; i < states; ++i) {
    const auto row = aut.find(static_cast<int>(i));
    for (unsigned s = 0; s < symbols; ++s) {
      int t = 0;  // a missing transition reads as successor 0
      if (row != aut.end()) {
        const auto cell = row->second.find(symbol(s));
        if (cell != row->second.end()) t = cell->second;
      }
      next[i * symbols + s] = (t >= 0 && static_cast<std::size_t>(t) < states) ? t : -1;
    }
  }
  return next;
}

// Emission probabilities of states 0..S-1 on symbols 0..K-1, flat; a missing
// row or entry reads 0.
std::vector<double> flat_probabilities(const prob_table& pit, std::size_t states, unsigned symbols) {
  std::vector<double> p(states * symbols, 0.0);
  for (std::size_t i = 0; i < states; ++i) {
    const auto row = pit.find(static_cast<int>(i));
    if (row == pit.end()) continue;
    for (unsigned s = 0; s < symbols && s < row->second.size(); ++s) p[i * symbols + s] = row->second[s];
  }
  return p;
}

// A row of a probability table; a missing row reads empty.
const std::vector<double>& row_of(const prob_table& table, int state) {
  static const std::vector<double> empty;
  const auto row = table.find(state);
  return row == table.end() ? empty : row->second;
}

// A transition row from flat successors.
std::map<symbol, int> transition_row(const int* next, unsigned symbols) {
  std::map<symbol, int> row;
  for (unsigned s = 0; s < symbols; ++s) row.emplace_hint(row.end(), symbol(s), next[s]);
  return row;
}

// The synchronous product's transitions: pair (a, b) = a * nB + b reads
// symbol s in both models; forbidden when either model forbids s.
std::vector<int> synchronous_successors(const PFSA& A, const PFSA& B, unsigned symbols) {
  const std::size_t nA = A.aut.size(), nB = B.aut.size();
  const std::vector<int> nextA = flat_successors(A.aut, nA, symbols);
  const std::vector<int> nextB = flat_successors(B.aut, nB, symbols);
  std::vector<int> next(nA * nB * symbols);
  for (std::size_t a = 0; a < nA; ++a)
    for (std::size_t b = 0; b < nB; ++b)
      for (unsigned s = 0; s < symbols; ++s) {
        const int ta = nextA[a * symbols + s], tb = nextB[b * symbols + s];
        next[(a * nB + b) * symbols + s] = (ta < 0 || tb < 0) ? -1 : ta * static_cast<int>(nB) + tb;
      }
  return next;
}

// The states of the largest strongly connected component of the graph with
// an edge i -> next[i * K + s] for every allowed transition, ascending; among
// equally large components the one strong_components numbers lowest.
std::vector<int> largest_component(const std::vector<int>& next, std::size_t states, unsigned symbols) {
  int count = 0;
  const std::vector<int> component = symdyn::strong_component_numbers(next, states, symbols, count);
  if (count == 0) return {};
  std::vector<std::size_t> size(static_cast<std::size_t>(count), 0);
  for (const int c : component) ++size[static_cast<std::size_t>(c)];
  std::size_t best = 0;
  for (std::size_t c = 1; c < size.size(); ++c)
    if (size[c] > size[best]) best = c;
  std::vector<int> kept;
  kept.reserve(size[best]);
  for (std::size_t i = 0; i < states; ++i)
    if (static_cast<std::size_t>(component[i]) == best) kept.push_back(static_cast<int>(i));
  return kept;
}

// The tables of a core: `kept` states renumbered 0, 1, ... in order; a
// transition that is forbidden or leaves the kept states stays forbidden.
// `row` gives the emission row of an old state (its first K entries are kept).
template <typename Row>
std::pair<prob_table, trans_table> core_tables(const std::vector<int>& kept, const std::vector<int>& next,
                                               std::size_t states, unsigned symbols, Row row) {
  std::vector<int> renumbered(states, -1);
  for (std::size_t k = 0; k < kept.size(); ++k) renumbered[static_cast<std::size_t>(kept[k])] = static_cast<int>(k);
  prob_table pit;
  trans_table aut;
  std::vector<int> successors(symbols);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const auto old = static_cast<std::size_t>(kept[k]);
    for (unsigned s = 0; s < symbols; ++s) {
      const int t = next[old * symbols + s];
      successors[s] = t < 0 ? -1 : renumbered[static_cast<std::size_t>(t)];
    }
    aut.emplace_hint(aut.end(), static_cast<int>(k), transition_row(successors.data(), symbols));
    const std::vector<double>& p = row(old);
    pit.emplace_hint(pit.end(), static_cast<int>(k),
                     std::vector<double>(p.begin(), p.begin() + std::min<std::size_t>(symbols, p.size())));
  }
  return {std::move(pit), std::move(aut)};
}

// Tempering and inversion: `f` maps each entry of every emission row, rows
// renormalised; the other tables are copied; a fresh sequence as long as
// A's is drawn from the random start state.
template <typename F>
std::unique_ptr<PFSA> reweighted(const PFSA& A, F f) {
  auto R = std::make_unique<PFSA>();
  R->pit = A.pit;
  R->Xpit = A.Xpit;
  for (auto& row : R->pit) {
    for (double& p : row.second) p = f(p);
    scale_to_sum_one(row.second);
  }
  R->aut = A.aut;
  R->alphabet_size = row0_symbols(R->aut);
  R->num_states = static_cast<std::uint32_t>(R->aut.size());
  R->current_state = symdyn::random_start_state(A.pit.size());
  symdyn::gsl_generator gen(random_seed());
  R->_walk(A.sequence.size(), gen);
  return R;
}

// The core of the synchronous product of A and B, with the pair states it
// keeps (pair a * nB + b).
struct synchronous_core {
  std::vector<int> kept;
  prob_table pit;
  trans_table aut;
};

synchronous_core core_of_synchronous_product(const PFSA& A, const PFSA& B) {
  const unsigned K = row0_symbols(A.aut);
  const std::size_t nB = B.aut.size(), states = A.aut.size() * nB;
  synchronous_core c;
  const std::vector<int> next = synchronous_successors(A, B, K);
  c.kept = largest_component(next, states, K);
  auto tables = core_tables(c.kept, next, states, K,
                            [&](std::size_t pair) -> const std::vector<double>& {
                              return row_of(A.pit, static_cast<int>(pair / nB));
                            });
  c.pit = std::move(tables.first);
  c.aut = std::move(tables.second);
  return c;
}

}  // namespace

std::unique_ptr<PFSA> PFSA::operator*(double x) const {
  return reweighted(*this, [x](double p) { return p > 0.0 ? std::pow(p, x) : p; });
}

std::unique_ptr<PFSA> PFSA::operator!() const {
  return reweighted(*this, [](double p) { return p > 0.0 ? 1.0 / p : 1.0; });
}

std::unique_ptr<PFSA> PFSA::operator~() {
  alphabet_size = row0_symbols(aut);
  if (aut.empty() || pit.empty()) return std::make_unique<PFSA>();
  const std::size_t states = aut.size();
  const unsigned K = alphabet_size;
  const std::vector<int> next = flat_successors(aut, states, K);
  const std::vector<int> kept = largest_component(next, states, K);
  if (kept.empty()) return std::make_unique<PFSA>();
  auto tables = core_tables(kept, next, states, K,
                            [&](std::size_t old) -> const std::vector<double>& {
                              return row_of(pit, static_cast<int>(old));
                            });
  auto R = std::make_unique<PFSA>(std::move(tables.first), std::move(tables.second));
  if (!Xpit.empty())
    for (std::size_t k = 0; k < kept.size(); ++k) R->Xpit[static_cast<int>(k)] = row_of(Xpit, kept[k]);
  return R;
}

std::unique_ptr<PFSA> PFSA::operator|(const PFSA& B) const {
  if (B.pit.empty() && B.aut.empty()) return std::make_unique<PFSA>(*this);
  const std::size_t nA = aut.size(), nB = B.aut.size();
  const unsigned KA = row0_symbols(aut), KB = row0_symbols(B.aut);
  const std::vector<int> nextA = flat_successors(aut, nA, KA), nextB = flat_successors(B.aut, nB, KB);
  const std::vector<double> pA = flat_probabilities(pit, nA, KA);
  // Without emission rows B's symbols are taken as equally likely.
  const std::vector<double> pB = B.pit.empty() ? std::vector<double>(nB * KB, 1.0 / KB)
                                               : flat_probabilities(B.pit, nB, KB);
  const unsigned K = KA * KB;
  prob_table rpit;
  trans_table raut;
  std::vector<int> successors(K);
  for (std::size_t a = 0; a < nA; ++a)
    for (std::size_t b = 0; b < nB; ++b) {
      std::vector<double> row(K, 0.0);
      for (unsigned sa = 0; sa < KA; ++sa)
        for (unsigned sb = 0; sb < KB; ++sb) {
          const unsigned s = sa * KB + sb;
          const int ta = nextA[a * KA + sa], tb = nextB[b * KB + sb];
          successors[s] = (ta < 0 || tb < 0) ? -1 : ta * static_cast<int>(nB) + tb;
          row[s] = pA[a * KA + sa] * pB[b * KB + sb];
        }
      const int state = static_cast<int>(a * nB + b);
      rpit.emplace_hint(rpit.end(), state, std::move(row));
      raut.emplace_hint(raut.end(), state, transition_row(successors.data(), K));
    }
  auto R = std::make_unique<PFSA>(std::move(rpit), std::move(raut), symdyn::random_start_state(pit.size()), 0UL);
  R->alphabet_size = K;
  R->num_states = static_cast<std::uint32_t>(nA * nB);
  return R;
}

std::unique_ptr<PFSA> PFSA::operator||(const PFSA& B) const {
  if (B.aut.empty()) return std::make_unique<PFSA>(*this);
  synchronous_core c = core_of_synchronous_product(*this, B);
  if (c.kept.empty()) {
    // The product has no states: its core is the empty model.
    auto R = std::make_unique<PFSA>();
    R->alphabet_size = row0_symbols(aut);
    return R;
  }
  PFSA core(std::move(c.pit), std::move(c.aut));
  if (!B.Xpit.empty()) {
    const auto nB = static_cast<int>(B.aut.size());
    for (std::size_t k = 0; k < c.kept.size(); ++k) core.Xpit[static_cast<int>(k)] = row_of(B.Xpit, c.kept[k] % nB);
  }
  // A copy of the core: the same tables, counts and state with a fresh
  // sequence of the same length. The tables are moved, not copied.
  const std::size_t length = core.sequence.size();
  auto R = std::make_unique<PFSA>(std::move(core));
  R->sequence.clear();
  symdyn::gsl_generator gen(random_seed());
  R->_walk(length, gen);
  R->alphabet_size = row0_symbols(aut);
  return R;
}

// The state (a, b) of this || B is the state (b, a) of B || this, whose
// emission row is B's row b; the combination pairs the rows by that pair, so
// it stays defined when the two cores number their pairs differently, or
// differ in size because they kept different components of equal size.
std::unique_ptr<PFSA> PFSA::operator+(const PFSA& B) const {
  prob_table rpit;
  trans_table raut;
  if (B.aut.empty()) {
    // this || B is a copy of this model and B || this has no states: every
    // row reads B's missing probabilities as 0.
    raut = aut;
    for (std::size_t i = 0; i < aut.size(); ++i)
      rpit[static_cast<int>(i)] = std::vector<double>(row_of(pit, static_cast<int>(i)).size(), 0.0);
  } else {
    synchronous_core c = core_of_synchronous_product(*this, B);
    const auto nB = static_cast<int>(B.aut.size());
    for (std::size_t k = 0; k < c.kept.size(); ++k) {
      std::vector<double>& w = c.pit[static_cast<int>(k)];
      const std::vector<double>& rowB = row_of(B.pit, c.kept[k] % nB);
      for (std::size_t s = 0; s < w.size(); ++s) w[s] *= s < rowB.size() ? rowB[s] : 0.0;
      scale_to_sum_one(w);
    }
    rpit = std::move(c.pit);
    raut = std::move(c.aut);
  }
  return std::make_unique<PFSA>(std::move(rpit), std::move(raut));
}

std::unique_ptr<PFSA> PFSA::operator>>(const PFSA& B) const { return sync_proj(B, 10000); }

std::unique_ptr<PFSA> PFSA::sync_proj(const PFSA& B, unsigned int n) const {
  if (B.aut.empty()) return std::make_unique<PFSA>();
  const std::size_t nA = aut.size(), nB = B.aut.size();
  const unsigned KA = row0_symbols(aut), KB = row0_symbols(B.aut);
  // The synchronous product; its sample walk would go unused and is skipped.
  const std::vector<int> next = synchronous_successors(*this, B, KA);
  prob_table ppit;
  trans_table paut;
  for (std::size_t a = 0; a < nA; ++a)
    for (std::size_t b = 0; b < nB; ++b) {
      const auto pair = static_cast<int>(a * nB + b);
      ppit.emplace_hint(ppit.end(), pair, row_of(pit, static_cast<int>(a)));
      paut.emplace_hint(paut.end(), pair, transition_row(&next[(a * nB + b) * KA], KA));
    }
  PFSA P(std::move(ppit), std::move(paut), 0, 0UL);
  // n = 0 would divide by zero; the form without argument serves then, as it
  // does when the first attempt leaves the distribution empty.
  if (n > 0) P.gen_Stationary(n);
  if (P.stationary.empty()) P.gen_Stationary();
  const std::vector<double>& pi = P.stationary;
  const std::vector<double> pA = flat_probabilities(pit, nA, KB);
  prob_table X;
  for (std::size_t b = 0; b < nB; ++b) {
    std::vector<double> row(KB, 0.0);
    for (std::size_t a = 0; a < nA; ++a) {
      const double w = pi.empty() ? 0.0 : pi[a * nB + b];
      if (w == 0.0) continue;
      for (unsigned s = 0; s < KB; ++s) row[s] += w * pA[a * KB + s];
    }
    scale_to_sum_one(row);
    X.emplace_hint(X.end(), static_cast<int>(b), std::move(row));
  }
  auto R = std::make_unique<PFSA>(B);
  R->pit = std::move(X);
  return R;
}
