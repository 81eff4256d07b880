// Symbolic strings: a sequence of symbols over 0..a-1 with its stream
// operators, word counter, context statistics and norms.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "symbolic/printers.hpp"
#include "symbolic/stochastic.hpp"
#include "symbolic/symbol.hpp"
#include "util/rng.hpp"

class PFSA;

// A finite symbol sequence with the caches its statistics fill. The sequence
// and alphabet size never change after construction; copies (and moves) carry
// only those two, so every new string starts with empty caches and norm 0.
class Symbolic_string_ {
 public:
  // sequence = s; alphabet_size = number of distinct symbols of s.
  explicit Symbolic_string_(const std::vector<symbol>& s);
  // sequence = s; alphabet_size = a (which must exceed every symbol).
  Symbolic_string_(const std::vector<symbol>& s, unsigned a);
  Symbolic_string_(const Symbolic_string_& o);
  Symbolic_string_(Symbolic_string_&& o) noexcept;
  Symbolic_string_& operator=(const Symbolic_string_& o);
  Symbolic_string_& operator=(Symbolic_string_&& o) noexcept;
  // Reads a symbol file: one unsigned decimal per line; a blank line repeats
  // the previous value, a non-numeric line gives 0. Unreadable files read as
  // empty. alphabet_size = number of distinct symbols read.
  explicit Symbolic_string_(const std::string& path);
  // Reads a value file (one real per line, same line rules) and symbolizes
  // each value by its bin index in `cuts`; alphabet_size = cuts + 1.
  Symbolic_string_(const std::string& path, std::vector<double> cuts);
  // Symbolizes `values` by their bin index in `cuts`; alphabet_size = cuts + 1.
  Symbolic_string_(const std::vector<double>& values, std::vector<double> cuts);
  // Reads a pair file (two reals per line) and makes one symbol per pair from
  // the bin indices i of x in `cuts1` and j of y in `cuts2`: i + j * |cuts2|
  // (distinct bin pairs may share a symbol). alphabet_size = number of
  // distinct symbols.
  Symbolic_string_(const std::string& path, const std::vector<double>& cuts1, const std::vector<double>& cuts2);
  // The three file readers over any stream (the constructors above open a
  // regular file and call these; anything else reads as empty).
  static Symbolic_string_ read_symbols(std::istream& in);
  static Symbolic_string_ read_values(std::istream& in, std::vector<double> cuts);
  static Symbolic_string_ read_pairs(std::istream& in, const std::vector<double>& cuts1,
                                     const std::vector<double>& cuts2);

  // Random thinning: keeps each symbol that equals an independent uniform
  // draw from 0..a-1. Seeds its own generator with random_seed().
  Symbolic_string_ operator~() const;
  // Random thinning drawing from the caller's generator, one uniform symbol
  // per position (several symbols are cut from each generator output).
  Symbolic_string_ thinned(gsl_rng* r) const;
  Symbolic_string_ thinned(symdyn::gsl_generator& g) const { return thinned(g.get()); }

  // Position-wise agreement: the symbols of `sequence` at the positions where
  // t holds the same symbol, up to the end of the shorter one.
  Symbolic_string_ operator+(const std::vector<symbol>& t) const;
  Symbolic_string_ operator+(const Symbolic_string_& o) const;

  // Inverse stream, from a-1 thinned copies. Seeds its own generator with
  // random_seed().
  Symbolic_string_ operator!() const;
  // Inverse stream drawing the a-1 thinned copies in turn from the caller's
  // generator.
  Symbolic_string_ inverse_stream(gsl_rng* r) const;
  Symbolic_string_ inverse_stream(symdyn::gsl_generator& g) const { return inverse_stream(g.get()); }

  // The symbols a model emits while it is driven by this string; defined with
  // the model in the pfsa library.
  Symbolic_string_ operator*(PFSA& m);

  // Advances w in place to its successor in length-then-lexicographic order
  // over 0..a-1 ([] -> [0] -> ... -> [a-1] -> [0,0] -> ...).
  std::vector<symbol>& inc(std::vector<symbol>& w) const;

  // Makes sure Phi[w] and Datapin[w] are computed, computing prefixes first.
  void gen_Phi(std::vector<symbol> w);
  // Computes Phi[w] and Datapin[w] only from an already computed prefix;
  // false when the prefix is not computed or w does not occur.
  bool gen_Phi_FAST(std::vector<symbol> w);
  // Erases the entries of Phi (Datapin) before the first one whose word is
  // longer than n; nothing when there is no such entry.
  void Phi_clean(unsigned n);
  void Datapin_clean(unsigned n);

  // norm <- L2 deviation of the symbol frequencies from uniform; 10.0 when
  // the sequence is empty.
  void get_norm();
  // norm <- context deviation over all words of length up to L.
  void get_norm(unsigned L);
  // norm <- context deviation over the contexts of length up to L that occur
  // with a successor. Leaves Phi and Datapin alone.
  void get_norm_new(unsigned L);
  // Like get_norm(L) after merging each context's counts with those of its
  // reflected word (every symbol x -> x + 1 mod a); changes Phi.
  void get_reflected_norm(unsigned L);

  // Searches the first word w, in the order of inc from the empty word, such
  // that prefixing w with any one symbol changes the next-symbol distribution
  // by at most eps (summed L1 deviation / a^2 <= eps), trying at most `tries`
  // words; stores it in sync and returns sync. Clears Phi and Datapin first.
  // When every word fails, sync becomes the word after the last one tried if
  // some word of length 0 or 1 had a prefixed form that never occurs, and
  // stays as it was otherwise.
  std::vector<symbol>& getSync(double eps, unsigned tries);
  // getSync(0.01, 10000), only while sync is empty.
  void getSync();
  // Entropy rate in bits: the count-weighted next-symbol entropy of the ten
  // words that follow getSync()'s word in the order of inc, starting with it.
  double entropy();
  // Entropy rate in bits over the contexts sync + suffix, for the depth + 2
  // first suffixes in the order of inc (from the empty one), that occur more
  // than min_count times with a successor; contexts whose next-symbol
  // distributions lie within eps (L1) of a group's first one join that group.
  // Uses sync as it is and trims Phi and Datapin as the contexts grow.
  double entropy(unsigned depth, double eps, int min_count);
  // Consistent estimate of the entropy rate in bits per symbol: the
  // conditional entropy of the next symbol given a context tree chosen from
  // the sequence (symdyn::context_tree_entropy_rate). Leaves the caches alone.
  double entropy_rate() const;

  std::vector<symbol> sequence;
  std::vector<symbol> sync;
  std::uint32_t alphabet_size = 0;
  std::vector<double> partition;
  std::map<word, std::map<symbol, std::uint32_t>> Phi;
  std::map<word, std::map<symbol, std::vector<std::uint32_t>>> Datapin;
  double norm = 0.0;

 private:
  // Counts the successors of the occurrences of v followed by x (steps shared
  // by gen_Phi and gen_Phi_FAST).
  void extend_context(const word& w);
  // Counts every position under the empty context.
  void count_empty_context();
  // norm from every entry of Phi (shared by get_norm(L) and get_reflected_norm).
  void norm_from_Phi();
  // Computes every word of length L (and through it every shorter word).
  void enumerate_contexts(unsigned L);
};

// Writes the string's symbols in hexadecimal, each followed by one space; the
// stream stays in hexadecimal mode.
std::ostream& operator<<(std::ostream& out, const Symbolic_string_& s);
