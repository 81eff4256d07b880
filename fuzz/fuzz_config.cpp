// The keyed configuration reader: scalar and table lookups of every type.
#include <map>

#include "fuzz_input.hpp"
#include "util/config.hpp"

// The key "A" is looked up twice, first as a double and then as a two-level table, so the text
// under it reaches both scalar and table lookups. The values themselves are not checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CONFIG config = CONFIG::from_text(symdyn::fuzz::text(data, size));
  double d = 0;
  unsigned u = 0;
  int i = 0;
  bool b = false;
  std::string s;
  config.set(d, "A");
  config.set(u, "B");
  config.set(i, "C");
  config.set(b, "D");
  config.set(s, "E");
  std::map<int, std::map<unsigned, double>> table;
  config.set_map(table, "T");
  std::map<unsigned, std::map<unsigned, int>> ints;
  config.set_map(ints, "A");
  return 0;
}
