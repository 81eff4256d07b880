// Builds against an installed symdyn: draws a stream from a known automaton,
// infers a model back from it and exits 0 when the two-state structure is found.
#include <inference/trevane.hpp>
#include <util/scc_util.hpp>

#include <iostream>

int main() {
  if (SCC_UTIL__::trim("  ok  ", " ") != "ok") return 1;
  // A two-state process that never emits "11": state 0 emits 0 or 1, state 1 only 0.
  PFSA source({{0, {0.6, 0.4}}, {1, {1.0, 0.0}}}, {{0, {{0, 0}, {1, 1}}}, {1, {{0, 0}, {1, -1}}}});
  symdyn::gsl_generator gen(42);
  Symbolic_string_ stream = source.gen_data(100000, gen);
  std::vector<symbol> symbols = stream.sequence;
  Trevane inferred(symbols, 2);
  std::cout << inferred;
  return inferred.model.pit.size() == 2 ? 0 : 1;
}
