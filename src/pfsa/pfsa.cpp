// PFSA construction: tables, start states, the sample walk, the tagged model
// file, copy and assignment, the printers and the flat single-state model.
#include "pfsa/pfsa.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "pfsa/flat_chain.hpp"
#include "util/c_number.hpp"
#include "util/config.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace symdyn {

double emission(const std::map<int, std::vector<double>>& pit, int state, unsigned sym) {
  const auto row = pit.find(state);
  if (row == pit.end() || sym >= row->second.size()) return 0.0;
  return row->second[sym];
}

int successor(const std::map<int, std::map<symbol, int>>& aut, int state, unsigned sym, std::size_t states) {
  int next = 0;
  const auto row = aut.find(state);
  if (row != aut.end()) {
    const auto cell = row->second.find(symbol(sym));
    if (cell != row->second.end()) next = cell->second;
  }
  if (next < 0 || static_cast<std::size_t>(next) >= states) return -1;
  return next;
}

flat_chain::flat_chain(const std::map<int, std::vector<double>>& pit, const std::map<int, std::map<symbol, int>>& aut,
                       std::size_t states, unsigned symbols)
    : states_(states), symbols_(symbols), cum_(states * symbols), next_(states * symbols), monotone_(states, 1) {
  for (std::size_t i = 0; i < states; ++i) {
    const int state = static_cast<int>(i);
    double sum = 0.0;
    double before = -HUGE_VAL;
    for (unsigned s = 0; s < symbols; ++s) {
      sum += emission(pit, state, s);
      cum_[i * symbols + s] = sum;
      if (!(sum >= before)) monotone_[i] = 0;
      before = sum;
      next_[i * symbols + s] = successor(aut, state, s, states);
    }
  }
}

int random_start_state(std::size_t rows) {
  if (rows < 2) return 0;
  srandom(static_cast<unsigned>(time(nullptr)));
  return static_cast<int>(static_cast<unsigned long>(rand()) % (rows - 1));
}

int random_start_state(std::size_t rows, gsl_generator& gen) {
  if (rows < 2) return 0;
  return static_cast<int>(gen.uniform_int(rows - 1));
}

}  // namespace symdyn

namespace {

// Whole-token conversions for the tagged model file: a token counts only when
// all of it is the number.
std::optional<double> parse_real(const std::string& token) {
  const char* begin = token.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = symdyn::strtod_c(begin, &end);
  if (end == begin || *end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

std::optional<long long> parse_integer(const std::string& token) {
  long long v = 0;
  const char* begin = token.data();
  const char* end = begin + token.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// Hexadecimal digits of `v` without prefix, independent of the stream's flags.
std::string hex_digits(std::uint32_t v) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, res.ptr);
}

}  // namespace

void PFSA::set_counts() {
  const auto row0 = aut.find(0);
  alphabet_size = row0 == aut.end() ? 0 : static_cast<std::uint32_t>(row0->second.size());
  num_states = static_cast<std::uint32_t>(aut.size());
}

PFSA::PFSA(prob_table pit_, trans_table aut_) : pit(std::move(pit_)), aut(std::move(aut_)) {
  set_counts();
  current_state = symdyn::random_start_state(pit.size());
  symdyn::gsl_generator gen(random_seed());
  _walk(1000, gen);
}

PFSA::PFSA(prob_table pit_, trans_table aut_, int start) : PFSA(std::move(pit_), std::move(aut_), start, 1000) {}

PFSA::PFSA(prob_table pit_, trans_table aut_, int start, unsigned long length)
    : pit(std::move(pit_)), aut(std::move(aut_)) {
  set_counts();
  current_state = start;
  symdyn::gsl_generator gen(random_seed());
  _walk(length, gen);
}

PFSA::PFSA(prob_table pit_, trans_table aut_, int start, unsigned long length, symdyn::gsl_generator& gen)
    : pit(std::move(pit_)), aut(std::move(aut_)) {
  set_counts();
  current_state = start;
  _walk(length, gen);
}

PFSA::PFSA(prob_table pit_, trans_table aut_, unsigned long length, symdyn::gsl_generator& gen)
    : pit(std::move(pit_)), aut(std::move(aut_)) {
  set_counts();
  current_state = symdyn::random_start_state(pit.size(), gen);
  _walk(length, gen);
}

PFSA::PFSA(std::string path) {
  symdyn::gsl_generator gen(random_seed());
  std::ifstream in(path);
  if (!in) return;  // an unreadable file reads as an empty one: no rows, no walk
  read_tagged(in, gen, false);
}

PFSA::PFSA(std::istream& in) {
  symdyn::gsl_generator gen(random_seed());
  read_tagged(in, gen, false);
}

PFSA::PFSA(std::istream& in, symdyn::gsl_generator& gen) { read_tagged(in, gen, true); }

// Tagged lines: "$" a pit row, "@" an aut row (both numbered by their order
// among lines of the same tag), "s" the start state, "len" the walk length.
// A row holds the values before its first token that is not a number (a real
// for "$", an integer for "@"); "$" values of exactly -1 are skipped. An "s" or
// "len" line counts only with a whole non-negative number ("len" at most
// max_walk_length), the last such line winning; an "s" that names no state gives way to the random start state.
void PFSA::read_tagged(std::istream& in, symdyn::gsl_generator& gen, bool random_start_from_gen) {
  prob_table rows_p;
  trans_table rows_a;
  std::optional<long long> start;
  std::optional<long long> length;
  std::string line;
  while (std::getline(in, line)) {
    const auto tokens = CONFIG::cheap_tokenise(line);
    if (tokens.empty()) continue;
    const std::string& tag = tokens.front();
    if (tag == "$") {
      std::vector<double> row;
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto v = parse_real(tokens[i]);
        if (!v) break;
        if (*v != -1.0) row.push_back(*v);
      }
      rows_p[static_cast<int>(rows_p.size())] = std::move(row);
    } else if (tag == "@") {
      std::map<symbol, int> row;
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto v = parse_integer(tokens[i]);
        if (!v || *v < INT_MIN || *v > INT_MAX) break;
        row[symbol(static_cast<std::uint32_t>(i - 1))] = static_cast<int>(*v);
      }
      rows_a[static_cast<int>(rows_a.size())] = std::move(row);
    } else if (tag == "s" || tag == "len") {
      if (tokens.size() < 2) continue;
      const auto v = parse_integer(tokens[1]);
      if (!v || *v < 0) continue;
      // A walk longer than the cap is not drawn: the file would otherwise
      // decide how much memory the constructor takes.
      if (tag == "len" && static_cast<unsigned long long>(*v) > max_walk_length) continue;
      (tag == "s" ? start : length) = *v;
    }
  }
  if (rows_p.size() != rows_a.size()) return;
  // The walk copies the tables into states x symbols cells; a file that asks
  // for more than max_table_cells of them leaves the model empty.
  const std::size_t symbols = rows_p.empty() ? 0 : rows_p.begin()->second.size();
  if (symbols != 0 && rows_a.size() > max_table_cells / symbols) return;
  pit = std::move(rows_p);
  aut = std::move(rows_a);
  set_counts();
  if (start && static_cast<unsigned long long>(*start) < aut.size()) {
    current_state = static_cast<int>(*start);
  } else {
    current_state =
        random_start_from_gen ? symdyn::random_start_state(pit.size(), gen) : symdyn::random_start_state(pit.size());
  }
  _walk(length ? static_cast<unsigned long>(*length) : 1000UL, gen);
}

PFSA::PFSA(const PFSA& other) : pit(other.pit), Xpit(other.Xpit), aut(other.aut), current_state(other.current_state) {
  set_counts();
  symdyn::gsl_generator gen(random_seed());
  _walk(other.sequence.size(), gen);
}

PFSA::PFSA(const PFSA& other, symdyn::gsl_generator& gen)
    : pit(other.pit), Xpit(other.Xpit), aut(other.aut), current_state(other.current_state) {
  set_counts();
  _walk(other.sequence.size(), gen);
}

PFSA& PFSA::operator=(const PFSA& other) {
  if (this == &other) return *this;
  PFSA copy(other);
  *this = std::move(copy);
  return *this;
}

void PFSA::_walk(unsigned long length, symdyn::gsl_generator& gen) {
  if (pit.empty() || length == 0) return;
  const auto symbols = static_cast<unsigned>(pit.begin()->second.size());
  if (symbols == 0) return;
  const symdyn::flat_chain chain(pit, aut, aut.size(), symbols);
  if (!chain.is_state(current_state)) return;
  gsl_rng* r = gen.get();
  std::size_t state = static_cast<std::size_t>(current_state);
  sequence.reserve(sequence.size() + std::min<unsigned long>(length, 1UL << 20));
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned sym = chain.pick(state, gsl_rng_uniform(r));
    const int next = chain.next(state, sym);
    if (next < 0) break;
    sequence.push_back(symbol(sym));
    state = static_cast<std::size_t>(next);
  }
  current_state = static_cast<int>(state);
}

std::ostream& operator<<(std::ostream& out, PFSA& model) {
  for (const symbol s : model.sequence) out << hex_digits(s.value) << ' ';
  return out;
}

std::ostream& operator<<(std::ostream& out, std::map<int, std::map<symbol, int>>& aut) {
  for (const auto& row : aut) {
    for (const auto& cell : row.second) out << std::to_string(cell.second) << ' ';
    out << std::endl;
  }
  return out;
}

namespace SCC_UTIL__ {

namespace {
std::pair<PFSA::prob_table, PFSA::trans_table> flat_tables(unsigned int n) {
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  pit[0] = std::vector<double>(n, 1.0 / n);
  for (unsigned int s = 0; s < n; ++s) aut[0][symbol(s)] = 0;
  return {std::move(pit), std::move(aut)};
}
}  // namespace

PFSA FWN(unsigned int n) {
  auto [pit, aut] = flat_tables(n);
  return PFSA(std::move(pit), std::move(aut));
}

PFSA FWN(unsigned int n, symdyn::gsl_generator& gen) {
  auto [pit, aut] = flat_tables(n);
  return PFSA(std::move(pit), std::move(aut), 1000UL, gen);
}

}  // namespace SCC_UTIL__
