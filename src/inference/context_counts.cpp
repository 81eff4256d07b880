// Counting the next symbols of a context over one or several streams.
#include "inference/context_counts.hpp"

namespace symdyn {

void count_context(const word& w, context_counts& counts, const std::vector<counted_stream>& streams) {
  if (!counts[w].empty()) return;
  word prefix;
  if (!w.empty()) {
    prefix.assign(w.begin(), w.end() - 1);
    if (counts[prefix].empty()) count_context(prefix, counts, streams);
  }
  // References into the maps stay valid while other keys are inserted.
  auto& row = counts[w];
  const std::size_t len = w.size();
  for (const counted_stream& s : streams) {
    context_positions& table = *s.positions;
    auto& pins = table[w];
    pins.clear();
    const std::vector<symbol>& context = *s.context;
    const std::vector<symbol>& emitted = *s.emitted;
    auto record = [&](std::uint32_t p) {
      ++row[emitted[p + len]];
      pins[context[p + len]].push_back(p);
    };
    if (w.empty()) {
      for (std::size_t i = 0; i < s.length; ++i) record(static_cast<std::uint32_t>(i));
      continue;
    }
    for (const std::uint32_t p : table[prefix][w.back()])
      if (p + len < s.length) record(p);
  }
  if (w.empty()) return;
  for (const auto& entry : counts[prefix]) row.emplace(entry.first, 0u);
}

}  // namespace symdyn
