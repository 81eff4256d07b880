// The multi-stream variant: pooled statistics, one counting pass per stream,
// and the three constructors with their selections.
#include "inference/trevane_multistream.hpp"

#include <iostream>
#include <set>

#include "inference/estimation.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

void Trevane_multistream::getPhi(std::vector<symbol> w) {
  auto& counts = Phi[w];
  if (!counts.empty()) return;
  // One occurrence table per stream, made once even when the empty context is
  // counted again because every stream is empty.
  if (stream_Datapin.size() < streams.size()) stream_Datapin.resize(streams.size());
  if (w.empty()) {
    for (std::size_t m = 0; m < streams.size(); ++m) {
      const auto& s = streams[m];
      auto& pins = stream_Datapin[m][w];
      for (std::size_t i = 0; i < s.size(); ++i) {
        ++counts[s[i]];
        pins[s[i]].push_back(static_cast<std::uint32_t>(i));
      }
    }
    return;
  }
  word prefix(w.begin(), w.end() - 1);
  const symbol last = w.back();
  if (Phi[prefix].empty()) getPhi(prefix);
  const auto& prefix_counts = Phi[prefix];
  const std::size_t len = w.size();
  for (std::size_t m = 0; m < streams.size(); ++m) {
    const auto& s = streams[m];
    auto& table = stream_Datapin[m];
    const std::vector<std::uint32_t>& starts = table[prefix][last];
    auto& pins = table[w];
    for (const std::uint32_t p : starts) {
      if (p + len < s.size()) {
        ++counts[s[p + len]];
        pins[s[p + len]].push_back(p);
      }
    }
  }
  for (const auto& entry : prefix_counts) counts.emplace(entry.first, 0u);
}

namespace {

std::vector<const std::vector<symbol>*> stream_list(const std::vector<std::vector<symbol>>& streams) {
  std::vector<const std::vector<symbol>*> list;
  for (const auto& s : streams) list.push_back(&s);
  return list;
}

}  // namespace

void Trevane_multistream::getPit() { symdyn::count_candidates(*this, stream_list(streams), false); }

bool Trevane_multistream::refuse_symbols_outside() {
  for (const auto& s : streams) {
    if (Trevane::refuse_symbols_outside(s)) return true;
  }
  return false;
}

Trevane_multistream::Trevane_multistream(std::vector<Symbolic_string_>& strings, gParam p) {
  symdyn::emit_notice(symdyn::notice_kind::note, "multi-stream Trevane..");
  copy_parameters(p);
  best_score = 10000;
  alphabet_size = 0;
  for (const auto& s : strings) {
    alphabet_size = std::max(alphabet_size, s.alphabet_size);
    streams.push_back(s.sequence);
  }
  if (refuse_symbols_outside()) return;
  search_structure(stream_list(streams));
  symdyn::select_by_statistics(*this, p.NUM_EACH, p.MIN_STATE_SIZE, true);
}

Trevane_multistream::Trevane_multistream(std::vector<std::vector<symbol>>& streams_, gParam p) {
  copy_parameters(p);
  alphabet_size = 0;
  for (const auto& s : streams_) {
    const std::set<symbol> distinct(s.begin(), s.end());
    alphabet_size = std::max(alphabet_size, static_cast<std::uint32_t>(distinct.size()));
  }
  streams = streams_;
  best_score = 10000;
  if (refuse_symbols_outside()) return;
  search_structure(stream_list(streams));
  if (no_candidate) return;

  std::vector<symbol> joined;
  if (p.EXTREMELY_SHORT_)
    for (const auto& s : streams) joined.insert(joined.end(), s.begin(), s.end());
  // The streams as strings, built once for every candidate's comparison.
  const Symbolic_string_ joined_string(joined);
  std::vector<Symbolic_string_> stream_strings;
  if (!p.EXTREMELY_SHORT_) {
    for (const auto& s : streams) stream_strings.emplace_back(s);
  }
  symdyn::gsl_generator gen(random_seed());
  if (NOISE_AWARE_) {
    // The selection by statistics against the pooled counts, which can tell
    // its noise, in place of the norms.
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  for (std::size_t k = 0; k < candidate_aut.size() && k < candidate_pit.size(); ++k) {
    if (candidate_aut[k].empty()) continue;
    PFSA m(candidate_pit[k], candidate_aut[k], 1000, gen);
    const Symbolic_string_ s = m.gen_data(ANN_TEST_LEN_, gen);
    double score = 0.0;
    if (p.EXTREMELY_SHORT_) {
      Symbolic_string_ c = joined_string + s.inverse_stream(gen);
      c.get_norm(EVALUATION_DEPTH);
      score = c.norm;
    } else {
      double sum = 0.0;
      for (const auto& stream_j : stream_strings) {
        Symbolic_string_ c = stream_j + s.inverse_stream(gen);
        if (c.sequence.empty()) continue;
        c.get_norm(EVALUATION_DEPTH);
        sum += c.norm;
      }
      score = sum / static_cast<double>(streams.size());
    }
    if (score < best_score) {
      model = m;
      best_score = score;
      best_eps = candidate_eps[k];
    }
  }
}

Trevane_multistream::Trevane_multistream(std::vector<std::vector<symbol>>& streams_, unsigned int A) {
  quick_parameters();
  alphabet_size = A;
  streams = streams_;
  best_score = 10000;
  if (refuse_symbols_outside()) return;
  search_structure(stream_list(streams));
  if (no_candidate) return;
  // Scored against the first stream; without streams, against an empty one.
  const Symbolic_string_ S(streams.empty() ? std::vector<symbol>() : streams.front());
  symdyn::gsl_generator gen(random_seed());
  if (NOISE_AWARE_) {
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  for (std::size_t k = 0; k < candidate_aut.size() && k < candidate_pit.size(); ++k) {
    if (candidate_aut[k].empty()) continue;
    PFSA m(candidate_pit[k], candidate_aut[k], 1000, gen);
    const Symbolic_string_ s = m.gen_data(10000, gen);
    Symbolic_string_ c = S + s.inverse_stream(gen);
    c.get_norm();
    if (c.norm < best_score) {
      model = m;
      best_score = c.norm;
      best_eps = candidate_eps[k];
    }
  }
}
