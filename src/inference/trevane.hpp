// Trevane: inference of a PFSA from one symbol stream. The constructors find a
// synchronizing string, grow one automaton per tolerance of a grid, split each
// into its strongly connected parts, estimate their symbol probabilities and
// keep the candidate model whose generated data best matches the stream.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inference/context_counts.hpp"
#include "inference/gparam.hpp"
#include "pfsa/pfsa.hpp"
#include "symbolic/stochastic.hpp"
#include "symbolic/symbol.hpp"
#include "symbolic/symbolic_string.hpp"

namespace symdyn {

// How a candidate's counting pass keeps in phase with the stream: `lead` is
// the automaton grown from the synchronizing string (its state 0 is the state
// the synchronizing string leads to), `to_state` maps each of its states to
// the candidate state it stands for, or -1 outside the candidate; `strings`
// holds the context each lead state was grown from (empty when unknown).
struct tested_order;

struct phase_route {
  std::map<int, std::map<symbol, int>> lead;
  std::vector<int> to_state;
  std::vector<std::vector<symbol>> strings;
  // For a candidate made from the contexts of a tested Markov order (and
  // nothing else): the candidate state of each context of that order, by the
  // context's code (its symbols as a base-A number, the oldest most
  // significant; -1 for a context never seen). Its pass reads the state from
  // the last `order` symbols at every position.
  unsigned order = 0;
  std::vector<int> state_of_context;
};

// What made a candidate: it decides how the candidate's counting pass keeps
// in phase and how the selection weighs it.
enum class candidate_origin {
  given,             // set by the caller; counted in phase on its own states
  tolerance_grid,    // grown from the synchronizing string at tolerance `eps`
  tested_order,      // the contexts of the Markov order the tests found
  cycle,             // a cycle of states, for a source noisy by its phase
  grouped_contexts,  // contexts grouped into states by their futures
  chain,             // the fixed-order chain of least cost on the streams
};

// One candidate model of the inference: its structure, its probabilities
// once getPit has counted them, and what the selection needs to know of it.
struct candidate {
  // Transitions: state -> symbol -> next state, -1 for one never observed.
  PFSA::trans_table aut;
  // Symbol probabilities per state; empty until getPit.
  PFSA::prob_table pit;
  candidate_origin origin = candidate_origin::given;
  // The tolerance that grew it (origin tolerance_grid); NaN for the others.
  double eps = std::numeric_limits<double>::quiet_NaN();
  // How its counting pass keeps in phase; none for a candidate the caller
  // set, which is walked on its own states.
  std::optional<phase_route> route;
  // Set by getPit: the log-likelihood (nats) of the symbols the counting pass
  // read, under the rows counted from them, and the number of those symbols;
  // with the structure search by tests, the log-likelihood of every symbol
  // of the streams under the candidate as a model
  // (stream_scorer::log_likelihood_restarting) and the number of all symbols.
  double loglik = 0.0;
  double counted = 0.0;
  // Joins the selection's noise window without setting it (the grouped
  // contexts and the floor chain).
  bool late = false;
  // The best fixed-order chain by its cost on the streams: the selection
  // never keeps a model of higher cost.
  bool floor = false;
};

}  // namespace symdyn

class Trevane {
 public:
  using aut_table = PFSA::trans_table;
  using pit_table = PFSA::prob_table;

  // Whole inference from the string's symbols and alphabet size under `p`.
  Trevane(Symbolic_string_ s, gParam p);
  // Whole inference with built-in parameters (gParam::quick) and the quick
  // selection by the norm of the stream's agreement with a generated inverse
  // stream.
  Trevane(std::vector<symbol>& stream, unsigned int A);
  // Empty containers, an empty model, default parameters; the variants start
  // from it.
  Trevane();

  // Fills Phi[w] and Datapin[w] from `stream`, computing the prefix first
  // (symdyn::count_context).
  virtual void getPhi(std::vector<symbol> w);
  // Counts each candidate's probability table into its `pit`.
  virtual void getPit();

  // Advances w to its successor in shortlex order over 0..alphabet_size-1.
  std::vector<symbol>& inc(std::vector<symbol>& w);
  // The synchronizing-string search; clears Phi first.
  std::vector<symbol> getSync();
  // Grows one automaton per tolerance of the grid and appends its strongly
  // connected parts to the candidates; sets no_candidate.
  void getAut();
  // The strongly connected parts of `aut` as candidate tables.
  std::vector<aut_table> getComponent(aut_table aut);
  // The same parts with, for each, the map from a state of `aut` to its number
  // in the part (-1 outside it); the one-state part maps every state to 0.
  std::vector<aut_table> getComponent(aut_table aut, std::vector<std::vector<int>>& maps);
  // `text` in black on white when params.COL_PRINT is set.
  std::string _color(std::string text);

  std::vector<symbol> stream;
  symdyn::context_counts Phi;
  symdyn::context_positions Datapin;
  std::uint32_t alphabet_size = 0;
  std::vector<symbol> sync;
  // The candidates in the order they were made: those of the structure
  // search, then any the caller adds.
  std::vector<symdyn::candidate> candidates;
  bool no_candidate = false;
  PFSA model;
  // The parameters the inference runs under; a constructor with a parameter
  // set takes it whole (sync_threshold_given also set when its
  // MIN_DEV_SYNC_SEARCH_ differs from the default).
  gParam params;
  // The selected candidate's `eps`: the tolerance that grew it, NaN for one
  // that no tolerance grew.
  double best_eps = 0.0;
  double best_score = 10000.0;
  // The number of symbols in the observed streams, set by getPit: the length
  // to which the selection scales each candidate's cost.
  double observed_symbols = 0.0;

 protected:
  // Takes the parameter set `p` for the inference.
  void use_parameters(const gParam& p);
  // Refuses a stream with a symbol outside the alphabet: no candidate and
  // one line on standard output. True when it was refused.
  bool refuse_symbols_outside(const std::vector<symbol>& s);
  // The structure search shared by the constructors over the observed
  // `streams`: synchronizing string, candidate automata and their
  // probability tables; when the grid is grown, the cycles of
  // cycle_candidate_periods at most join them (order_test.hpp).
  void search_structure(const std::vector<const std::vector<symbol>*>& streams);
  // The synchronizing threshold for the context x: MIN_DEV_SYNC_SEARCH_, or,
  // under NOISE_AWARE_ without a given threshold, one derived from the counts.
  double sync_threshold(const std::vector<symbol>& x);
  // The structure search by tests from the streams' tested order: its
  // candidate, preceded by those of the tolerance grid unless the contexts
  // act as the states (order_test.hpp); sets no_candidate. True when the
  // grid's candidates were grown.
  bool search_by_tests(const symdyn::tested_order& order);
  // Drops candidates whose transition table repeats an earlier one's; the
  // earlier one takes over a dropped one's `late` and `floor`.
  void drop_repeated_candidates();
};

// Writes `model` as chain text ("%PITILDE", "#PITILDE", rows, "%CONNX",
// "#CONNX", rows); nothing when the model lacks either table.
std::ostream& operator<<(std::ostream& out, Trevane& t);

namespace symdyn {

// The tolerance grid: eps_min, eps_min + step, ... by repeated addition while
// the value is at most eps_max. A step that does not advance the value (zero,
// negative, or too small to change it) ends the grid after its first value.
std::vector<double> tolerance_grid(double eps_min, double eps_max, double eps_step);

// The first symbol of `s` at or above `alphabet_size`, or -1 when every
// symbol is inside the alphabet.
long long first_symbol_outside(const std::vector<symbol>& s, std::uint32_t alphabet_size);

// The notice with which an inference refuses a stream whose symbol `value`
// lies outside its alphabet of `alphabet_size` symbols.
void report_symbol_outside(long long value, std::uint32_t alphabet_size);

}  // namespace symdyn
