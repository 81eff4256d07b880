// A recipe named on a command line: the candidate name itself, or a file
// (or a search's result directory) whose first line is one.
#pragma once

#include <stdexcept>
#include <string>

#include "quantizer/partition_recipe.hpp"

namespace symdyn {

// Why the text named no recipe: the parse error of the text when it names no
// file, or what is wrong with the file it names.
class recipe_source_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The recipe `text` names: the text itself when it reads as a candidate
// name; otherwise the first line of the file it names (a directory stands for
// its valid_parameter). Throws recipe_source_error with the reason, the
// parse error of the text when it names no file, after `option`.
partition_recipe read_recipe(const std::string& text, const std::string& option);

}  // namespace symdyn
