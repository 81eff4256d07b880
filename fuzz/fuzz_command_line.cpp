// The tool's command line in-process, over a small dataset made once in a
// scratch directory. Arguments are the input's lines; any argument holding
// '/' or ".." is screened out so that no run writes outside the scratch
// directory (relative directory names resolve inside it). The target changes
// into that directory, so give libFuzzer absolute corpus and artifact paths
// (scripts/fuzz.sh does).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz_input.hpp"
#include "quantize_tool/run.hpp"

namespace {

std::filesystem::path make_scratch() {
  const auto dir = std::filesystem::temp_directory_path() / ("symdyn_fuzz_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "d");
  std::ofstream(dir / "d" / "dataset") << "0 0 0 1 2 0 0 3\n1 0 0 0 2 2 0\n0 5 0 0 1 0 4\n";
  std::ofstream(dir / "d" / "library_list") << "dataset 1 3\n";
  std::filesystem::current_path(dir);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path scratch = make_scratch();
  std::vector<std::string> args{"symdyn-quantize"};
  std::istringstream in(symdyn::fuzz::text(data, size));
  for (std::string line; std::getline(in, line);) {
    if (line.find('/') != std::string::npos || line.find("..") != std::string::npos) return 0;
    if (line.find('\0') != std::string::npos) return 0;
    args.push_back(line);
  }
  if (args.size() > 24) return 0;
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = symdyn::quantize_tool::quantize_main(static_cast<int>(argv.size()), argv.data(), out, err);
  if (status != 0 && status != 1) __builtin_trap();
  // A failed run prints one line naming the tool.
  if (status == 1 && err.str().rfind("symdyn-quantize: ", 0) != 0) __builtin_trap();
  return 0;
}
