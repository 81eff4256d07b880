// Trevane: inference of a PFSA from one symbol stream. The constructors find a
// synchronizing string, grow one automaton per tolerance of a grid, split each
// into its strongly connected parts, estimate their symbol probabilities and
// keep the candidate model whose generated data best matches the stream.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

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

}  // namespace symdyn

class Trevane {
 public:
  using aut_table = std::map<int, std::map<symbol, int>>;
  using pit_table = std::map<int, std::vector<double>>;

  // Whole inference from the string's symbols and alphabet size under `p`.
  Trevane(Symbolic_string_ s, gParam p);
  // Whole inference with built-in parameters and the quick selection by the
  // norm of the stream's agreement with a generated inverse stream.
  Trevane(std::vector<symbol>& stream, unsigned int A);
  // Empty containers, an empty model; the variants start from it.
  Trevane();

  // Fills Phi[w] and Datapin[w] from `stream`, computing the prefix first.
  virtual void getPhi(std::vector<symbol> w);
  // Appends one probability table per candidate to candidate_pit.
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
  // `text` in black on white when COL_PRINT is set.
  std::string _color(std::string text);

  std::vector<symbol> stream;
  std::map<word, std::map<symbol, std::uint32_t>> Phi;
  std::map<word, std::map<symbol, std::vector<std::uint32_t>>> Datapin;
  std::uint32_t alphabet_size = 0;
  std::vector<symbol> sync;
  std::vector<double> candidate_eps;
  std::vector<aut_table> candidate_aut;
  std::vector<pit_table> candidate_pit;
  bool no_candidate = false;
  PFSA model;
  double MIN_DEV_SYNC_SEARCH_ = 0.001;
  unsigned int LOOP_COUNT_SYNC_SEARCH_ = 1;
  unsigned int SYN_PREF_LENGTH_ = 4;
  double EPS_MIN_ = 0.001;
  double EPS_MAX_ = 0.05;
  double EPS_STEP_ = 0.001;
  unsigned int ANN_TEST_LEN_ = 100000;
  bool COL_PRINT = true;
  unsigned int EVALUATION_DEPTH = 0;
  double best_eps = 0.0;
  double best_score = 10000.0;
  // Noise-aware inference: the synchronizing threshold from the counts
  // (unless one was given), minimization of every candidate and a selection
  // that prefers, among candidates within the score's noise, the lowest cost
  // on the stream (the fewest states where costs are not known).
  bool NOISE_AWARE_ = true;
  // Under NOISE_AWARE_: the structure search by tests (order_test.hpp). When
  // the streams show a finite Markov order whose contexts act as the states,
  // its minimized candidate is the only one; otherwise it joins the
  // candidates of the tolerance grid.
  bool STRUCTURE_TEST_ = true;
  // True when MIN_DEV_SYNC_SEARCH_ was given rather than left at its default.
  bool sync_threshold_given = false;
  // The phase route of each candidate, parallel to candidate_aut; a candidate
  // without one is walked through its own table from state 0.
  std::vector<symdyn::phase_route> candidate_route;
  // Parallel to candidate_pit when getPit fills them: the log-likelihood
  // (nats) of the symbols each candidate's counting pass read, under the rows
  // counted from them, and the number of those symbols; with the structure
  // search by tests, the log-likelihood of every symbol of the streams under
  // the candidate as a model (stream_scorer::log_likelihood_restarting) and
  // the number of all symbols.
  std::vector<double> candidate_loglik;
  std::vector<double> candidate_counted;
  // The number of symbols in the observed streams, set by getPit: the length
  // to which the selection scales each candidate's cost.
  double observed_symbols = 0.0;
  // The candidate that is the best fixed-order chain (by its cost on the
  // streams) under the structure search by tests, or candidate_aut.size()
  // when there is none: the selection never keeps a model of higher cost.
  std::size_t floor_candidate = 0;
  // Per candidate: set for the grouped contexts and the floor chain, which
  // join the selection's noise window without setting it.
  std::vector<char> candidate_late;

 protected:
  // Copies the parameters the structure search and scoring read.
  void copy_parameters(const gParam& p);
  // Sets the parameters of the constructors without a parameter file.
  void quick_parameters();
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
  // Drops candidates whose transition table repeats an earlier one's.
  void drop_repeated_candidates();
};

// Writes `model` as chain text ("%PITILDE", "#PITILDE", rows, "%CONNX",
// "#CONNX", rows); nothing when the model lacks either table.
std::ostream& operator<<(std::ostream& out, Trevane& t);

namespace symdyn {

// The inference depth and colour setting of the constructors that take no
// parameter file: depth 3 keeps the enumerated norm to a^3 words while the
// deeper levels, weighted by a^(-2i), would add little; colour as gParam's
// default.
inline constexpr unsigned int quick_evaluation_depth = 3;
inline constexpr bool quick_col_print = true;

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
