// Inference over the symbols the streams show: the search's memory grows with
// its alphabet (a context's successors, the rows of every candidate), so an
// alphabet declared far larger than the symbols seen is narrowed to those
// before the search and the model widened back to it afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "symbolic/symbol.hpp"

namespace symdyn {

// The distinct symbols of some streams in increasing order; a symbol's code is
// its position here, so the codes keep the symbols' order.
struct seen_symbols {
  std::vector<std::uint32_t> symbols;

  // The number of distinct symbols.
  std::uint32_t size() const { return static_cast<std::uint32_t>(symbols.size()); }
  // `s` with each symbol replaced by its code (every symbol of `s` must be
  // one of `symbols`).
  std::vector<symbol> codes(const std::vector<symbol>& s) const;
};

// The symbols that the streams show.
seen_symbols symbols_of(const std::vector<const std::vector<symbol>*>& streams);

// A model inferred over codes, widened to `alphabet_size` symbols: the
// successor of state q on symbol `driving.symbols[c]` is the model's on code
// c and -1 (forbidden) on a symbol never seen; the emission row gives
// `emitted.symbols[c]` the model's probability of code c and 0 to the
// symbols never seen. The cross inference reads its states on one alphabet
// (`driving`) and predicts the other (`emitted`); a single-stream model has
// one alphabet for both. An empty model stays empty.
PFSA widen_model(const PFSA& coded, const seen_symbols& driving, std::uint32_t driving_alphabet,
                 const seen_symbols& emitted, std::uint32_t emitted_alphabet);

}  // namespace symdyn
