// The monitor tool's value reader fed the same bytes twice: whole, and cut at
// places drawn from the first byte (as reads from a pipe or a socket cut
// them). The values read and the error, if any, must not depend on the cuts;
// what is kept between reads stays within one token.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "monitor_tool/run.hpp"
#include "monitor_tool/value_text.hpp"

namespace {

struct outcome {
  std::vector<double> values;
  std::vector<double> times;
  std::string error;
};

outcome read_all(const std::string& text, const std::vector<std::size_t>& cuts, bool timed) {
  outcome o;
  symdyn::monitor_tool::value_text reader("in", timed);
  std::size_t at = 0;
  try {
    for (const std::size_t cut : cuts) {
      reader.feed(text.data() + at, cut - at, o.values, &o.times);
      at = cut;
    }
    reader.feed(text.data() + at, text.size() - at, o.values, &o.times);
    reader.finish(o.values, &o.times);
  } catch (const symdyn::monitor_tool::input_error& e) {
    o.error = e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string text = symdyn::fuzz::text(data + 1, size - 1);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1 + seed % 7; at < text.size(); at += 1 + (at * 31 + seed) % 13) cuts.push_back(at);
  const bool timed = (seed & 0x80) != 0;
  const outcome whole = read_all(text, {}, timed);
  const outcome pieces = read_all(text, cuts, timed);
  if (whole.error != pieces.error || whole.values.size() != pieces.values.size() ||
      whole.times.size() != pieces.times.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < whole.values.size(); ++i) {
    if (!std::isfinite(whole.values[i]) || whole.values[i] != pieces.values[i]) __builtin_trap();
  }
  for (std::size_t i = 0; i < whole.times.size(); ++i) {
    if (whole.times[i] != pieces.times[i]) __builtin_trap();
  }
  if (timed && whole.times.size() != whole.values.size()) __builtin_trap();
  return 0;
}
