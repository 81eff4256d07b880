// The probabilistic finite-state automaton PFSA: its tables, sample walk,
// tagged model file, printers, dynamics, data generation and chain text.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "symbolic/symbol.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"

namespace symdyn {

// What became of the layout program of one drawing. The drawing operations
// report nothing themselves; a caller who wants to know reads this.
struct layout_status {
  enum outcome_kind {
    not_run,      // nothing to draw, or GRAPH_TYPE "NO_DOT"
    not_started,  // the program could not be started; `code` holds errno
    exited,       // the program ended; `code` holds its exit status
    signalled     // the program was ended by a signal; `code` holds it
  };
  outcome_kind outcome = not_run;
  int code = 0;
};

}  // namespace symdyn

// A PFSA has states 0..S-1 (S = rows of `aut`) and symbols 0..K-1. In every
// state each symbol has an emission probability (`pit`) and a successor
// (`aut`). Lookups follow the library's map convention without ever leaving
// the tables:
//  - a missing state or a short `pit` row reads probability 0;
//  - a missing transition reads successor 0;
//  - a successor that names no state (-1, or any value outside 0..S-1) is a
//    forbidden transition.
// Random operations come in two forms: one that seeds its own generator from
// random_seed() and draws random start states from the process-wide
// generator seeded with the time in seconds, and one that takes a caller's
// generator and draws everything, start states included, from it.
class PFSA {
 public:
  using prob_table = std::map<int, std::vector<double>>;
  using trans_table = std::map<int, std::map<symbol, int>>;
  using matrix = std::vector<std::vector<double>>;

  prob_table pit;
  prob_table Xpit;
  trans_table aut;
  int current_state = 0;
  std::vector<symbol> sequence;
  std::uint32_t alphabet_size = 0;
  std::uint32_t num_states = 0;
  std::vector<double> stationary;
  matrix PI;
  std::map<symbol, matrix> Gamma;

  // An empty model: no tables, no sequence, empty caches.
  PFSA() = default;

  // Copies both tables, starts at the random start state and draws 1000 symbols.
  PFSA(prob_table pit, trans_table aut);
  // Starts at `start` and draws 1000 symbols.
  PFSA(prob_table pit, trans_table aut, int start);
  // Starts at `start` and draws `length` symbols.
  PFSA(prob_table pit, trans_table aut, int start, unsigned long length);
  PFSA(prob_table pit, trans_table aut, int start, unsigned long length, symdyn::gsl_generator& gen);
  // Starts at the random start state drawn from `gen` and draws `length` symbols.
  PFSA(prob_table pit, trans_table aut, unsigned long length, symdyn::gsl_generator& gen);

  // Longest sample walk a tagged model file may ask for (16777216 symbols,
  // 64 MiB); a longer "len" counts as no "len" line.
  static constexpr unsigned long max_walk_length = 1UL << 24;
  // Largest number of states x symbols (rows times the length of the first
  // "$" row) a tagged model file may describe; a larger model reads as empty.
  static constexpr std::size_t max_table_cells = std::size_t{1} << 24;

  // Reads a tagged model file: "$" rows of probabilities, "@" rows of
  // successors, "s" start state, "len" walk length (1000 without one, at most
  // max_walk_length). A row
  // ends at its first token that is not a number; "s" and "len" lines count
  // only with a whole non-negative number, and an "s" naming no state gives
  // way to the random start state. Different numbers of "$" and "@" rows, or
  // more than max_table_cells states x symbols, leave the model empty; a file
  // that cannot be opened reads as empty.
  explicit PFSA(std::string path);
  explicit PFSA(std::istream& in);
  PFSA(std::istream& in, symdyn::gsl_generator& gen);

  // Copies the tables, counts and state of `other` and draws a fresh sequence
  // as long as the source's; the caches start empty.
  PFSA(const PFSA& other);
  PFSA(const PFSA& other, symdyn::gsl_generator& gen);
  // Becomes what the copy constructor builds from `other`; self-assignment
  // changes nothing.
  PFSA& operator=(const PFSA& other);
  // Moving keeps the model exactly as it is, sequence and caches included.
  PFSA(PFSA&&) noexcept = default;
  PFSA& operator=(PFSA&&) noexcept = default;
  ~PFSA() = default;

  prob_table& get_pit() { return pit; }
  prob_table& get_Xpit() { return Xpit; }
  trans_table& get_aut() { return aut; }
  // Replace one table; counts, state, sequence and caches are left alone.
  void set_pit(prob_table& table) { pit = table; }
  void set_Xpit(prob_table& table) { Xpit = table; }
  void set_aut(trans_table& table) { aut = table; }

  // Sample walk: appends up to `length` symbols to `sequence` from
  // `current_state`, stopping at a forbidden transition. K is the length of
  // the `pit` row with the lowest key; a start that names no state draws
  // nothing.
  void _walk(unsigned long length, symdyn::gsl_generator& gen);

  // State transition matrix, per-symbol transition matrices.
  void gen_PI();
  void gen_Gamma();
  // Stationary distribution: the normalised diagonal of the sum
  // I + PI + ... + PI^10000 (resp. PI^n). The form with an
  // argument multiplies matrices in parallel. A forbidden transition adds
  // nothing to PI. On a reducible chain the diagonal gives every closed
  // class the same weight and transient states 0 (symdyn::cesaro_stationary),
  // where log_likelihood and entropy_rate weigh each closed class by the
  // chance of reaching it from the uniform start.
  void gen_Stationary();
  void gen_Stationary(unsigned int n);

  // Predicted symbol distributions for `n` steps after observing `seq`
  // (one step when n is 0).
  std::vector<std::vector<double>> run(std::vector<symbol> seq, unsigned int n);
  // Predicted distributions of the cross symbols (`Xpit`); empty unless
  // `Xpit` has one row per state. `init` is "stationary", "uniform", "random"
  // or anything else for state 0.
  std::vector<std::vector<double>> runX(std::vector<symbol> seq, unsigned int n, std::string init);
  std::vector<std::vector<double>> runX(std::vector<symbol> seq, unsigned int n, std::string init,
                                        symdyn::gsl_generator& gen);
  std::vector<std::vector<double>> runX(std::vector<symbol> seq, unsigned int n);
  std::vector<std::vector<double>> runX(std::vector<symbol> seq, unsigned int n, int state);
  std::vector<std::vector<double>> runX(std::vector<symbol> seq, unsigned int n, std::vector<double> init,
                                        std::vector<double>& out);

  // Fraction of the symbols of `seq` read in each state, starting from the
  // random start state. A forbidden transition keeps the state; an empty
  // sequence gives S zeros.
  std::vector<double> run_graph(std::vector<symbol> seq);
  std::vector<double> run_graph(std::vector<symbol> seq, symdyn::gsl_generator& gen);

  // `n` symbols generated from the random start state (1000 without an
  // argument). A drawn symbol whose transition is forbidden is kept and the
  // state stays; a model without states or symbols generates nothing.
  Symbolic_string_ gen_data(unsigned long n);
  Symbolic_string_ gen_data();
  Symbolic_string_ gen_data(unsigned long n, symdyn::gsl_generator& gen);

  // Natural logarithm of the probability that the model emits `seq`, starting
  // from its stationary distribution over the states and following its
  // transitions: a forward pass over the state distribution, normalised after
  // every symbol, so a model whose state the symbols leave uncertain is summed
  // over all its paths. Forbidden transitions follow gen_data: the symbol is
  // emitted with its probability in `pit` and the state stays. The stationary
  // distribution is the long-run distribution from the uniform start (see
  // symdyn::long_run_distribution; on a chain with one closed class, the
  // stationary distribution); the caches are not used or changed. A symbol
  // the model cannot emit from any state it may be in (probability 0, a
  // symbol at or above the alphabet size) gives -infinity. With `floor` > 0
  // (at most 1) every probability below `floor` counts as `floor`; the result
  // is then finite. An empty sequence gives 0; a model without states
  // -infinity for any other. Each call flattens the model and computes its
  // stationary distribution: to score many streams, build one
  // symdyn::stream_scorer.
  double log_likelihood(const std::vector<symbol>& seq, double floor = 0.0) const;

  // Writes the chain text: the "PITILDE", "CONNX" and, when present, "XPIT"
  // sections.
  void mc_print(std::ostream& out);

  // The model algebra. Every operator returns a newly created model that the
  // caller owns (release() hands it over as a plain pointer); the operands'
  // tables stay unchanged. A forbidden transition (-1) of an operand, and a
  // transition of the core that leaves the kept component, stay forbidden in
  // the result.
  //
  // Tempering: every positive probability p becomes p^x, rows renormalised.
  std::unique_ptr<PFSA> operator*(double x) const;
  // Inversion: p > 0 becomes 1/p, p <= 0 becomes 1, rows renormalised.
  std::unique_ptr<PFSA> operator!() const;
  // The sub-model on the largest strongly connected component (the lowest
  // component number among equally large ones), states renumbered in
  // ascending order. Refreshes `alphabet_size` from `aut`.
  std::unique_ptr<PFSA> operator~();
  // Parallel product: pair state a * nB + b, pair symbol sA * KB + sB, pair
  // probability the product of the two. No sample sequence is drawn.
  std::unique_ptr<PFSA> operator|(const PFSA& B) const;
  // Core of the synchronous product (both models read the same symbol),
  // with this model's emission rows and B's cross probabilities.
  std::unique_ptr<PFSA> operator||(const PFSA& B) const;
  // Combination: on the states (a, b) of this || B, the row of a times the
  // row of b, renormalised.
  std::unique_ptr<PFSA> operator+(const PFSA& B) const;
  // Projection: B with each emission row replaced by the long-run
  // distribution of this model's next symbol while B, driven by this model's
  // symbols, is in that state. `>>` uses 10000 iterations for the stationary
  // distribution of the synchronous product; sync_proj uses n (0 falls back
  // to the form without argument).
  std::unique_ptr<PFSA> operator>>(const PFSA& B) const;
  std::unique_ptr<PFSA> sync_proj(const PFSA& B, unsigned int n) const;

  // Drawing: writes "<base>.dot" and, unless GRAPH_TYPE is "NO_DOT", runs the
  // layout program DOT_PROG on it to write "<base>.<GRAPH_TYPE>". Settings
  // come from a keyed settings file; missing files and keys keep the
  // defaults. The program is run directly, its arguments as separate words,
  // and waited for; its outcome is returned, nothing is printed.
  //
  // States and symbols from `num_states` and `alphabet_size`; transitions
  // with probability >= 0.01, labelled "symbol(probability)"; writes nothing
  // when `aut` has no rows.
  symdyn::layout_status drawGraph(std::string base, std::string settings, std::string caption) const;
  // Every allowed transition; base "Inferred_mc", settings "dot.cfg" (or the
  // given path), no caption, transparent background.
  symdyn::layout_status drawGraph() const;
  symdyn::layout_status drawGraph(std::string settings) const;
  // Every allowed transition labelled by its symbol, and beside each state a
  // box with its emission probabilities. Sets `num_states` and
  // `alphabet_size` from `aut` first.
  symdyn::layout_status drawGraphX(std::string base, std::string settings, std::string caption);

  // Entropy rate of the process the model generates, in bits per symbol:
  // sum over states s of pi(s) H(row s), with each emission row normalised
  // to sum 1 (negative entries read 0) and pi the stationary distribution
  // that log_likelihood starts from, of the chain in which a forbidden
  // transition keeps the state (as gen_data draws it). It is the rate of the
  // process log_likelihood scores: -log2 of the likelihood of n symbols that
  // the model generates, divided by n, tends to it. Exact, not an estimate:
  // the successor is a function of the state and the symbol, so the symbols
  // fix the state sequence given its start and the rate of the emitted
  // process equals this state-conditional entropy, synchronizing or not.
  // Computed on the tables, not the caches; 0 without states.
  double entropy_rate() const;

 private:
  void set_counts();
  void read_tagged(std::istream& in, symdyn::gsl_generator& gen, bool random_start_from_gen);
  std::vector<double> initial_cross(const std::string& init, symdyn::gsl_generator* gen);
  std::vector<std::vector<double>> predict(const std::vector<symbol>& seq, unsigned int n,
                                           const std::vector<double>& x0, const prob_table& probs, unsigned width,
                                           bool divide_only_positive, std::vector<double>* out);
  Symbolic_string_ generate(unsigned long n, int start, symdyn::gsl_generator& gen);
  std::vector<double> visit_frequencies(const std::vector<symbol>& seq);
};

// Writes every symbol of the sample sequence in hexadecimal digits followed by
// one space. The stream's formatting flags are left as they were.
std::ostream& operator<<(std::ostream& out, PFSA& model);

// One line per state: the successor of each symbol in decimal, each followed
// by one space.
std::ostream& operator<<(std::ostream& out, std::map<int, std::map<symbol, int>>& aut);

namespace symdyn {

// The random start state of a model with `rows` states: rand() modulo
// rows - 1 after seeding the process-wide generator with the time in seconds,
// or 0 with fewer than two rows. The highest state is never chosen.
int random_start_state(std::size_t rows);
// The same rule with the draw taken from `gen`.
int random_start_state(std::size_t rows, gsl_generator& gen);

// The symbols emitted by `model` while it is driven by `input`, with the
// start state and every draw taken from `gen`. See Symbolic_string_::operator*.
Symbolic_string_ drive(const Symbolic_string_& input, const PFSA& model, gsl_generator& gen);

}  // namespace symdyn

// Draws a bare transition table with its probability table (states: rows of
// `aut`; symbols: entries of its row 0) to "<base>.dot" and, with "dot.cfg"
// settings whose GRAPH_TYPE defaults to `type`, to the image. Every allowed
// transition is drawn.
symdyn::layout_status drawGraph(std::map<int, std::map<symbol, int>> aut, std::map<int, std::vector<double>> pit,
                                std::string base, std::string type);

namespace SCC_UTIL__ {

// The flat single-state model over n symbols: every symbol has probability
// 1/n and leads back to state 0.
PFSA FWN(unsigned int n);
PFSA FWN(unsigned int n, symdyn::gsl_generator& gen);

// Reads a chain text. Kind "XPFSA" makes the symbol probabilities uniform;
// in every case the "PITILDE" rows become the cross probabilities `Xpit`.
PFSA read_mc(std::string path, std::string kind);
PFSA read_mc(std::string path, std::string kind, symdyn::gsl_generator& gen);
// The same from chain text read to the end of `in`.
PFSA read_mc(std::istream& in, std::string kind, symdyn::gsl_generator& gen);

}  // namespace SCC_UTIL__
