// The inference parameter file: whatever it says, the tolerance grid and the
// sizes stay within their documented bounds.
#include "fuzz_input.hpp"
#include "inference/gparam.hpp"
#include "inference/trevane.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = symdyn::fuzz::stream(data, size);
  const gParam p(in, 3);
  const auto grid = symdyn::tolerance_grid(p.EPS_MIN_, p.EPS_MAX_, p.EPS_STEP_);
  if (grid.size() > gParam::max_tolerance_points + 1) __builtin_trap();
  if (p.ANN_TEST_LEN_ > gParam::max_test_length || p.SYN_PREF_LENGTH_ > gParam::max_sync_candidates ||
      p.EVALUATION_DEPTH > gParam::max_evaluation_depth || p.NUM_EACH > gParam::max_repetitions) {
    __builtin_trap();
  }
  return 0;
}
