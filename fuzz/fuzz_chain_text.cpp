// The chain text of a model, in both of its kinds.
#include "fuzz_input.hpp"
#include "pfsa/pfsa.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  symdyn::gsl_generator gen(1);
  for (const char* kind : {"PFSA", "XPFSA"}) {
    auto in = symdyn::fuzz::stream(data, size);
    PFSA model = SCC_UTIL__::read_mc(in, kind, gen);
    std::ostringstream out;
    model.mc_print(out);
  }
  return 0;
}
