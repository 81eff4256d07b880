// The tagged model file through the constructor that draws its sample walk.
#include "fuzz_input.hpp"
#include "pfsa/pfsa.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = symdyn::fuzz::stream(data, size);
  symdyn::gsl_generator gen(1);
  PFSA model(in, gen);
  if (model.sequence.size() > PFSA::max_walk_length) __builtin_trap();
  std::ostringstream out;
  out << model;
  return 0;
}
