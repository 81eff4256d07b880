// Counting the next symbols of a context over one or several streams.
#include "inference/context_counts.hpp"

#include <algorithm>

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
  // Symbols below flat_symbols are tallied in flat arrays first, so that each
  // position list is sized once and the count map written once; a symbol
  // beyond them takes the maps' own path.
  constexpr std::uint32_t flat_symbols = 256;
  std::vector<std::uint64_t> emitted_tally(flat_symbols, 0);
  std::vector<std::uint32_t> context_tally(flat_symbols);
  std::vector<std::vector<std::uint32_t>*> dest(flat_symbols);
  for (const counted_stream& s : streams) {
    context_positions& table = *s.positions;
    auto& pins = table[w];
    pins.clear();
    const std::vector<symbol>& context = *s.context;
    const std::vector<symbol>& emitted = *s.emitted;
    const std::vector<std::uint32_t>* starts = w.empty() ? nullptr : &table[prefix][w.back()];
    // Calls visit(p) for each occurrence of w (start p) with a next step.
    auto each = [&](auto visit) {
      if (starts == nullptr) {
        for (std::size_t i = 0; i < s.length; ++i) visit(static_cast<std::uint32_t>(i));
        return;
      }
      for (const std::uint32_t p : *starts)
        if (p + len < s.length) visit(p);
    };
    std::fill(context_tally.begin(), context_tally.end(), 0u);
    each([&](std::uint32_t p) {
      const std::uint32_t x = context[p + len].value;
      if (x < flat_symbols) ++context_tally[x];
    });
    for (std::uint32_t x = 0; x < flat_symbols; ++x) {
      dest[x] = nullptr;
      if (context_tally[x] == 0) continue;
      dest[x] = &pins[symbol(x)];
      dest[x]->reserve(context_tally[x]);
    }
    each([&](std::uint32_t p) {
      const std::uint32_t y = emitted[p + len].value;
      if (y < flat_symbols) {
        ++emitted_tally[y];
      } else {
        ++row[symbol(y)];
      }
      const std::uint32_t x = context[p + len].value;
      (x < flat_symbols ? *dest[x] : pins[symbol(x)]).push_back(p);
    });
  }
  for (std::uint32_t y = 0; y < flat_symbols; ++y)
    if (emitted_tally[y] > 0) row[symbol(y)] += static_cast<std::uint32_t>(emitted_tally[y]);
  if (w.empty()) return;
  for (const auto& entry : counts[prefix]) row.emplace(entry.first, 0u);
}

}  // namespace symdyn
