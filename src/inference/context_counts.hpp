// The context statistics of the inference: for a context w, how often each
// symbol follows w, and where w occurs, over one or several streams. The
// single-stream, cross-stream and multi-stream inference all count with it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "symbolic/symbol.hpp"

namespace symdyn {

// Next-symbol counts per context (the inference's `Phi`).
using context_counts = std::map<word, std::map<symbol, std::uint32_t>>;
// For context w and symbol x: the start positions of the occurrences of w
// whose next context symbol is x (the inference's `Datapin`), ascending.
using context_positions = std::map<word, std::map<symbol, std::vector<std::uint32_t>>>;

// One stream of a count: contexts are read on `context`, the symbol counted
// after an occurrence is `emitted`'s at the step that follows it (the same
// stream for the single- and multi-stream inference, the second stream for
// the cross inference), over the first `length` steps; `positions` is the
// stream's own occurrence table.
struct counted_stream {
  const std::vector<symbol>* context;
  const std::vector<symbol>* emitted;
  std::size_t length;
  context_positions* positions;
};

// Counts context w over the streams unless counts[w] already holds counts.
// The prefix of w (w without its last symbol) is counted first when it is
// not; the occurrences of w are then those of the prefix whose next context
// symbol is w's last. An occurrence at start p counts emitted[p + |w|] and is
// recorded under context[p + |w|] when p + |w| lies within the stream's
// length; the empty context occurs at every step. counts[w] gets a 0 entry
// for every symbol counted after the prefix and never after w, and each
// stream's positions[w] is rebuilt, so that counting again after counts were
// cleared does not record an occurrence twice.
void count_context(const word& w, context_counts& counts, const std::vector<counted_stream>& streams);

}  // namespace symdyn
