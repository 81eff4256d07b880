// A candidate name, as --apply and Partition.from_name read it. A name that is
// accepted prints back byte for byte and holds ascending cuts; one that is
// refused says where, within the text.
#include <algorithm>

#include "fuzz_input.hpp"
#include "quantizer/partition_recipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = symdyn::fuzz::text(data, size);
  try {
    const auto recipe = symdyn::partition_recipe::parse(text);
    if (recipe.name() != text) __builtin_trap();
    if (recipe.cuts.empty() || !std::is_sorted(recipe.cuts.begin(), recipe.cuts.end())) __builtin_trap();
    if (recipe.band && !(recipe.band->first <= recipe.band->second)) __builtin_trap();
  } catch (const symdyn::recipe_parse_error& e) {
    if (e.offset > text.size()) __builtin_trap();
  }
  return 0;
}
