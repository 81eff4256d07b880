// The tool called in-process as from the command line, for the tests of the
// tool and of the report page.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "quantize_tool/run.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// quantize_main with "symdyn-quantize" and `args` as the command line.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "symdyn-quantize");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = symdyn::quantize_tool::quantize_main(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

}  // namespace
