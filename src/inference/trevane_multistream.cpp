// The multi-stream variant: pooled statistics, one counting pass per stream,
// and the three constructors with their selections.
#include "inference/trevane_multistream.hpp"

#include <iostream>
#include <set>

#include "inference/estimation.hpp"
#include "util/notice.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

// Pools the streams' counts of w: one Phi is shared by them all, while each stream records its
// occurrences in its own table.
void Trevane_multistream::getPhi(std::vector<symbol> w) {
  // One occurrence table per stream, made once even when the empty context is
  // counted again because every stream is empty.
  if (stream_Datapin.size() < streams.size()) stream_Datapin.resize(streams.size());
  // The entries hold pointers into streams and stream_Datapin, so neither vector may be resized
  // between this point and the count; that is why the resize comes first.
  std::vector<symdyn::counted_stream> counted;
  counted.reserve(streams.size());
  for (std::size_t m = 0; m < streams.size(); ++m)
    counted.push_back({&streams[m], &streams[m], streams[m].size(), &stream_Datapin[m]});
  symdyn::count_context(w, Phi, counted);
}

namespace {

// The list borrows the streams: its pointers hold only while the outer vector is neither resized
// nor destroyed.
std::vector<const std::vector<symbol>*> stream_list(const std::vector<std::vector<symbol>>& streams) {
  std::vector<const std::vector<symbol>*> list;
  for (const auto& s : streams) list.push_back(&s);
  return list;
}

}  // namespace

void Trevane_multistream::getPit() { symdyn::count_candidates(*this, stream_list(streams), false); }

// Stops at the first stream refused, so at most one notice is printed; the base check also sets
// no_candidate. The call is qualified because this overload hides the base one.
bool Trevane_multistream::refuse_symbols_outside() {
  for (const auto& s : streams) {
    if (Trevane::refuse_symbols_outside(s)) return true;
  }
  return false;
}

// Takes the largest alphabet declared by a string, so alphabets of 2 and 3 symbols give 3, and
// keeps a copy of each sequence.
Trevane_multistream::Trevane_multistream(std::vector<Symbolic_string_>& strings, gParam p) {
  symdyn::emit_notice(symdyn::notice_kind::note, "multi-stream Trevane..");
  use_parameters(p);
  best_score = 10000;
  alphabet_size = 0;
  for (const auto& s : strings) {
    alphabet_size = std::max(alphabet_size, s.alphabet_size);
    streams.push_back(s.sequence);
  }
  // Must follow both steps above: use_parameters overwrites params whole, and the range depends on
  // the final alphabet size.
  params.keep_in_range(alphabet_size, params.EVALUATION_DEPTH);
  if (refuse_symbols_outside()) return;
  // The streams must be in place by now. The search calls the virtual getPit, which even inside
  // this constructor resolves to this class's version and so counts over all streams.
  search_structure(stream_list(streams));
  symdyn::select_by_statistics(*this, p.NUM_EACH, p.MIN_STATE_SIZE, true);
}

Trevane_multistream::Trevane_multistream(std::vector<std::vector<symbol>>& streams_, gParam p) {
  use_parameters(p);
  alphabet_size = 0;
  for (const auto& s : streams_) {
    const std::set<symbol> distinct(s.begin(), s.end());
    // The size is the largest number of distinct symbols within one stream, not a sum over
    // streams: {0,1,1} and {0,1,2} give 3. The refusal check below compares symbol values with it.
    alphabet_size = std::max(alphabet_size, static_cast<std::uint32_t>(distinct.size()));
  }
  streams = streams_;
  best_score = 10000;
  params.keep_in_range(alphabet_size, params.EVALUATION_DEPTH);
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
  if (params.NOISE_AWARE_) {
    // The selection by statistics against the pooled counts, which can tell
    // its noise, in place of the norms.
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  // Each candidate generates one sequence, whose inverse is combined with the observed data; the
  // lower the norm of the result, the better the match.
  for (const symdyn::candidate& cand : candidates) {
    if (cand.aut.empty() || cand.pit.empty()) continue;
    PFSA m(cand.pit, cand.aut, 1000, gen);
    const Symbolic_string_ s = m.gen_data(params.ANN_TEST_LEN_, gen);
    double score = 0.0;
    if (p.EXTREMELY_SHORT_) {
      Symbolic_string_ c = joined_string + s.inverse_stream(gen);
      c.get_norm(params.EVALUATION_DEPTH);
      score = c.norm;
    } else {
      double sum = 0.0;
      for (const auto& stream_j : stream_strings) {
        Symbolic_string_ c = stream_j + s.inverse_stream(gen);
        if (c.sequence.empty()) continue;
        c.get_norm(params.EVALUATION_DEPTH);
        sum += c.norm;
      }
      // The mean over the streams: norms 0.1 and 0.3 from two streams score 0.2.
      score = sum / static_cast<double>(streams.size());
    }
    // The strict comparison keeps the earlier candidate on a tie, and a score of 10000 or more
    // never replaces the initial model.
    if (score < best_score) {
      model = m;
      best_score = score;
      best_eps = cand.eps;
    }
  }
}

// The caller fixes the alphabet here, so a symbol at or above A in any stream ends the inference
// before the search.
Trevane_multistream::Trevane_multistream(std::vector<std::vector<symbol>>& streams_, unsigned int A) {
  use_parameters(gParam::quick());
  alphabet_size = A;
  streams = streams_;
  best_score = 10000;
  params.keep_in_range(alphabet_size, params.EVALUATION_DEPTH);
  if (refuse_symbols_outside()) return;
  search_structure(stream_list(streams));
  if (no_candidate) return;
  // Scored against the first stream; without streams, against an empty one.
  const Symbolic_string_ S(streams.empty() ? std::vector<symbol>() : streams.front());
  symdyn::gsl_generator gen(random_seed());
  if (params.NOISE_AWARE_) {
    symdyn::select_by_statistics(*this, 1, 0, false);
    return;
  }
  for (const symdyn::candidate& cand : candidates) {
    if (cand.aut.empty() || cand.pit.empty()) continue;
    PFSA m(cand.pit, cand.aut, 1000, gen);
    // The length is fixed here and the norm below is given no depth, so ANN_TEST_LEN_ and
    // EVALUATION_DEPTH do not steer this comparison.
    const Symbolic_string_ s = m.gen_data(10000, gen);
    Symbolic_string_ c = S + s.inverse_stream(gen);
    c.get_norm();
    if (c.norm < best_score) {
      model = m;
      best_score = c.norm;
      best_eps = cand.eps;
    }
  }
}
