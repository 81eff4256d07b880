// Tokenising and prefix tests of the configuration reader; the lookups are
// templates in the header.
#include "util/config.hpp"

std::vector<std::string> CONFIG::cheap_tokenise(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

bool CONFIG::strbeg(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
}
