// Symbol, value and pair files of symbolic strings, then the statistics that
// size their tables by the alphabet.
#include "fuzz_input.hpp"
#include "symbolic/symbolic_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = symdyn::fuzz::stream(data, size);
  Symbolic_string_ symbols = Symbolic_string_::read_symbols(in);
  symbols.get_norm();
  if (symbols.sequence.size() <= 4096) symbols.get_norm(2);
  symbols.get_norm_new(3);

  auto values_in = symdyn::fuzz::stream(data, size);
  Symbolic_string_ values = Symbolic_string_::read_values(values_in, {-1.0, 0.0, 2.5});
  for (const symbol s : values.sequence) {
    if (s.value >= values.alphabet_size) __builtin_trap();
  }
  values.get_norm_new(3);

  auto pairs_in = symdyn::fuzz::stream(data, size);
  Symbolic_string_ pairs = Symbolic_string_::read_pairs(pairs_in, {0.0, 1.0}, {0.5});
  pairs.get_norm();
  return 0;
}
