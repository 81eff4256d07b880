// Trevane's constructors and the sequence they run: the parameters, the
// refusal of symbols outside the alphabet, the structure search over the
// observed streams, the counting of the candidates and the selection; also
// the colour wrapper and the chain-text printer.
#include "inference/trevane.hpp"

#include <algorithm>
#include <cstdio>

#include "inference/estimation.hpp"
#include "inference/order_test.hpp"
#include "inference/state_merging.hpp"
#include "util/rng.hpp"

Trevane::Trevane() = default;

Trevane::Trevane(Symbolic_string_ s, gParam p) {
  use_parameters(p);
  stream = std::move(s.sequence);
  alphabet_size = s.alphabet_size;
  params.keep_in_range(alphabet_size, params.EVALUATION_DEPTH);
  best_score = 10000;
  if (refuse_symbols_outside(stream)) return;
  search_structure({&stream});
  symdyn::select_by_statistics(*this, p.NUM_EACH, p.MIN_STATE_SIZE, false);
}

Trevane::Trevane(std::vector<symbol>& stream_, unsigned int A) {
  use_parameters(gParam::quick());
  stream = stream_;
  alphabet_size = A;
  params.keep_in_range(alphabet_size, params.EVALUATION_DEPTH);
  best_score = 10000;
  if (refuse_symbols_outside(stream)) return;
  search_structure({&stream});
  if (no_candidate) return;
  const Symbolic_string_ S(stream);
  symdyn::gsl_generator gen(random_seed());
  if (params.NOISE_AWARE_) {
    // The selection by statistics, which can tell its noise, over every
    // candidate: a stream without memory is best told by the one-state model.
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  for (const symdyn::candidate& c : candidates) {
    if (c.aut.size() <= 1) continue;
    PFSA m(c.pit, c.aut, 1000, gen);
    const Symbolic_string_ s = m.gen_data(params.ANN_TEST_LEN_, gen);
    Symbolic_string_ agreement = S + s.inverse_stream(gen);
    agreement.get_norm(params.EVALUATION_DEPTH);
    if (best_score > agreement.norm) {
      model = m;
      best_score = agreement.norm;
      best_eps = c.eps;
    }
  }
}

void Trevane::use_parameters(const gParam& p) {
  // The constructors put the settings in range once the alphabet is known
  // (gParam::keep_in_range).
  params = p;
  // A threshold changed in the parameter set counts as given too.
  params.sync_threshold_given = p.sync_threshold_given || p.MIN_DEV_SYNC_SEARCH_ != gParam().MIN_DEV_SYNC_SEARCH_;
}

bool Trevane::refuse_symbols_outside(const std::vector<symbol>& s) {
  const long long outside = symdyn::first_symbol_outside(s, alphabet_size);
  if (outside < 0) return false;
  symdyn::report_symbol_outside(outside, alphabet_size);
  no_candidate = true;
  return true;
}

bool Trevane::search_by_tests(const symdyn::tested_order& order) {
  symdyn::candidate c;
  c.origin = symdyn::candidate_origin::tested_order;
  c.route.emplace();
  c.aut = symdyn::order_candidate(*this, order, *c.route);
  const bool grow = !symdyn::contexts_act_as_states(order, c.aut.size());
  if (grow) getAut();
  if (!c.aut.empty()) candidates.push_back(std::move(c));
  no_candidate = candidates.empty();
  return grow;
}

namespace {

// Number of distinct symbols in the streams.
std::size_t symbols_seen(const std::vector<const std::vector<symbol>*>& streams) {
  std::vector<bool> seen;
  std::size_t distinct = 0;
  for (const auto* s : streams) {
    for (const symbol x : *s) {
      if (x.value >= seen.size()) seen.resize(x.value + 1, false);
      if (!seen[x.value]) {
        seen[x.value] = true;
        ++distinct;
      }
    }
  }
  return distinct;
}

}  // namespace

void Trevane::search_structure(const std::vector<const std::vector<symbol>*>& streams) {
  sync = getSync();
  no_candidate = false;
  if (params.NOISE_AWARE_ && params.STRUCTURE_TEST_) {
    const bool grown = search_by_tests(symdyn::markov_order(streams, alphabet_size, symdyn::order_family_level));
    // The order of the best fixed-order chain: the floor, and the first
    // length of the grouped contexts.
    const unsigned chain_order = symdyn::best_chain_order(streams, alphabet_size);
    // Contexts that do not fix the state may hide a cycle's phase, which no
    // context fixes: the cycles join the candidates, each counted by one pass
    // from its state 0 (the empty context; any start is a phase of the
    // cycle). Streams of one symbol have no phase to follow.
    if (grown && symbols_seen(streams) > 1) {
      for (unsigned period = 2; period <= symdyn::cycle_candidate_periods; ++period) {
        symdyn::candidate c;
        c.origin = symdyn::candidate_origin::cycle;
        c.route.emplace();
        c.route->state_of_context = {0};
        c.aut = symdyn::cycle_candidate(period, alphabet_size);
        candidates.push_back(std::move(c));
      }
      no_candidate = false;
      // The contexts grouped into states by their futures: for sources whose
      // state no context fixes, such as hidden-state machines of infinite
      // Markov order, at several context lengths.
      for (const unsigned L : symdyn::grouping_lengths(streams, alphabet_size, chain_order)) {
        symdyn::candidate c;
        c.origin = symdyn::candidate_origin::grouped_contexts;
        c.late = true;
        c.route.emplace();
        c.aut = symdyn::grouped_context_candidate(streams, alphabet_size, L, symdyn::future_depth(alphabet_size),
                                                  symdyn::grouping_level, *c.route);
        if (!c.aut.empty()) candidates.push_back(std::move(c));
      }
    }
    // The floor: the fixed-order chain of least cost on the streams.
    symdyn::candidate c;
    c.origin = symdyn::candidate_origin::chain;
    c.late = true;
    c.floor = true;
    c.route.emplace();
    c.aut = symdyn::chain_candidate(streams, alphabet_size, chain_order, *c.route);
    if (!c.aut.empty()) {
      candidates.push_back(std::move(c));
      no_candidate = false;
    }
  } else {
    getAut();
  }
  getPit();
  if (params.NOISE_AWARE_) drop_repeated_candidates();
}

void Trevane::drop_repeated_candidates() {
  std::vector<symdyn::candidate> kept;
  for (symdyn::candidate& c : candidates) {
    const auto earlier =
        std::find_if(kept.begin(), kept.end(), [&c](const symdyn::candidate& k) { return k.aut == c.aut; });
    if (earlier == kept.end()) {
      kept.push_back(std::move(c));
      continue;
    }
    earlier->late = earlier->late || c.late;
    earlier->floor = earlier->floor || c.floor;
  }
  candidates = std::move(kept);
}

void Trevane::getPit() { symdyn::count_candidates(*this, {&stream}, true); }

std::string Trevane::_color(std::string text) {
  if (!params.COL_PRINT) return text;
  char begin[32];
  char end[16];
  std::snprintf(begin, sizeof begin, "%c[%d;%d;%dm", 27, 0, 30, 47);
  std::snprintf(end, sizeof end, "%c[%dm", 27, 0);
  return begin + text + end;
}

std::ostream& operator<<(std::ostream& out, Trevane& t) {
  PFSA::prob_table& pit = t.model.pit;
  PFSA::trans_table& aut = t.model.aut;
  if (pit.empty() || aut.empty()) return out;
  out << "%PITILDE: size(" << static_cast<double>(pit.size()) << ")\n";
  out << "#PITILDE\n";
  for (const auto& row : pit) {
    for (const double p : row.second) out << p << ' ';
    out << '\n';
  }
  out << "%CONNX: size(" << static_cast<double>(aut.size()) << ")\n";
  out << "#CONNX\n";
  for (const auto& row : aut) {
    for (const auto& cell : row.second) out << std::to_string(cell.second) << ' ';
    out << '\n';
  }
  return out;
}
