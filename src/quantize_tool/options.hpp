// Command-line parsing of symdyn-quantize into its settings.
#pragma once

#include <string>

#include "search/settings.hpp"

namespace symdyn::quantize_tool {

// Parses the command line into `s`. Returns false when the command line asks
// only for help or the version; `help_text` then holds the usage text or
// "symdyn-quantize <version>". Throws the
// command-line library's exceptions (derived from std::exception) on unknown
// options and values that do not parse.
bool parse_options(int argc, const char* const* argv, search::settings& s, std::string& help_text);

}  // namespace symdyn::quantize_tool
