// The monitor file: read, and when accepted, written back to the same text
// and run on a few symbols.
#include <sstream>
#include <vector>

#include "fuzz_input.hpp"
#include "monitor/monitor_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = symdyn::fuzz::stream(data, size);
  symdyn::monitor_model m;
  try {
    m = symdyn::read_monitor(in);
  } catch (const symdyn::monitor_file_error&) {
    return 0;
  }
  // What was accepted writes back to a file that reads as the same monitor.
  std::ostringstream once;
  symdyn::write_monitor(once, m);
  std::istringstream back(once.str());
  std::ostringstream twice;
  symdyn::write_monitor(twice, symdyn::read_monitor(back));
  if (once.str() != twice.str()) __builtin_trap();
  // Windows are bounded by the file's limits; keep the run short.
  if (m.window > 4096) m.window = 4096;
  symdyn::monitor mon(m);
  std::vector<symbol> s(512);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = symbol(static_cast<std::uint32_t>((i * 7 + i / 3) % mon.scorer().symbols()));
  std::vector<symdyn::window_result> out;
  mon.update_symbols(s.data(), s.size(), out);
  for (const auto& w : out)
    if (!(w.score == w.score)) __builtin_trap();
  return 0;
}
