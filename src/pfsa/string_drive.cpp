// Driving a model with a symbolic string: the model emits one symbol for each
// input symbol it can follow.
#include <algorithm>

#include "pfsa/flat_chain.hpp"
#include "pfsa/pfsa.hpp"
#include "util/rng.hpp"

namespace {

// Emits from the state reached before each input symbol, then follows the
// input symbol; a forbidden transition leaves slot 0 and keeps the state.
Symbolic_string_ drive_from(const Symbolic_string_& input, const PFSA& model, symdyn::gsl_generator& gen, int start) {
  const auto row0 = model.pit.find(0);
  const unsigned width = row0 == model.pit.end() ? 0 : static_cast<unsigned>(row0->second.size());
  // Without output symbols nothing can be emitted.
  if (width == 0) return Symbolic_string_(std::vector<symbol>(), 0);
  std::vector<symbol> out(input.sequence.size());
  const std::size_t states = model.aut.size();
  if (states == 0) return Symbolic_string_(out, width);

  unsigned inputs = 0;
  for (const auto& row : model.aut)
    if (!row.second.empty()) inputs = std::max(inputs, row.second.rbegin()->first.value + 1);
  const symdyn::flat_chain emit(model.pit, model.aut, states, width);
  const symdyn::flat_chain follow(model.pit, model.aut, states, inputs);
  gsl_rng* r = gen.get();
  std::size_t state = static_cast<std::size_t>(start);
  for (std::size_t d = 0; d < out.size(); ++d) {
    const unsigned s = input.sequence[d].value;
    // An input symbol beyond every transition row is a missing transition: successor 0.
    const int next = s < inputs ? follow.next(state, s) : 0;
    if (next < 0) continue;
    out[d] = symbol(emit.pick(state, gsl_rng_uniform(r)));
    state = static_cast<std::size_t>(next);
  }
  return Symbolic_string_(out, width);
}

}  // namespace

Symbolic_string_ Symbolic_string_::operator*(PFSA& m) {
  symdyn::gsl_generator gen(random_seed());
  return drive_from(*this, m, gen, symdyn::random_start_state(m.aut.size()));
}

namespace symdyn {

Symbolic_string_ drive(const Symbolic_string_& input, const PFSA& model, gsl_generator& gen) {
  return drive_from(input, model, gen, random_start_state(model.aut.size(), gen));
}

}  // namespace symdyn
