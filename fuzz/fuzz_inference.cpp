// Short symbol streams through single-stream inference, with a small grid
// and short test streams so that one input runs in milliseconds.
#include <vector>

#include "fuzz_input.hpp"
#include "inference/gparam.hpp"
#include "inference/trevane.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 512) return 0;
  // The first byte gives the alphabet size (1 to 4), each further byte one
  // symbol, possibly outside the alphabet.
  const unsigned alphabet = 1 + data[0] % 4;
  std::vector<symbol> stream;
  for (std::size_t i = 1; i < size; ++i) stream.emplace_back(static_cast<std::uint32_t>(data[i] % 6));
  std::istringstream text("#EPS_MIN_\n0.05\n#EPS_MAX_\n0.1\n#EPS_STEP_\n0.05\n#ANN_TEST_LEN_\n300\n#COL_PRINT\n0\n");
  gParam p(text, 2);
  Trevane t(Symbolic_string_(stream, alphabet), p);
  return 0;
}
