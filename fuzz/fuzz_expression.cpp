// The expression parser: spacing, postfix conversion and the step-wise
// evaluation order. Malformed expressions end the process by design, with a
// message; inputs that would take those paths are screened out here so the
// fuzzer explores the rest.
#include <vector>

#include "fuzz_input.hpp"
#include "util/config.hpp"
#include "util/parse.hpp"

namespace {

const std::set<std::string> kOperators{"+", "-", "*", "/", "^", "(", ")", "sin"};
const std::map<std::string, unsigned> kArity{{"+", 2}, {"-", 2}, {"*", 2}, {"/", 2}, {"^", 2}, {"sin", 1}};

// True when every operator of the postfix text finds its operands, so the
// step-wise evaluation never reaches its ending messages.
bool evaluable(const std::string& postfix) {
  std::size_t depth = 0;
  for (const auto& token : CONFIG::cheap_tokenise(postfix)) {
    const auto found = kArity.find(token);
    if (kOperators.count(token) != 0 && found == kArity.end()) return false;
    if (found == kArity.end()) {
      ++depth;
      continue;
    }
    if (depth < found->second) return false;
    depth -= found->second - 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> expr(data, data + size);
  expr.push_back('\0');
  // The char* form spaces the expression without the check that ends the
  // process on a sign after another operator.
  parse_ p(expr.data(), kOperators, kArity);
  p.varnames();
  std::string postfix = p.get();
  if (!evaluable(postfix)) return 0;
  for (int step = 0; !postfix.empty() && step < 10000; ++step) p.get(postfix, "_t" + std::to_string(step));
  return 0;
}
