// The dataset directory's files: the same bytes read as a `library_list` and
// as a data file of series lines.
#include "fuzz_input.hpp"
#include "prep/dataset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<data_problem> problems;
  auto list = symdyn::fuzz::stream(data, size);
  const auto entries = read_library_list(list, "library_list", &problems);
  for (const auto& e : entries) {
    if (e.line == 0 || e.file.empty()) __builtin_trap();
  }
  auto series = symdyn::fuzz::stream(data, size);
  std::vector<std::vector<double>> values;
  const std::size_t lines = read_series(series, "dataset", values, &problems);
  if (lines != values.size()) __builtin_trap();
  for (const auto& p : problems) (void)to_string(p);
  return 0;
}
