// Reading a recipe from a name, a file or a result directory.
#include "quantizer/recipe_source.hpp"

#include <filesystem>
#include <fstream>

namespace symdyn {

namespace fs = std::filesystem;

// Tries the text as a recipe before touching the file system, so a valid candidate name wins over
// a file of the same name.
partition_recipe read_recipe(const std::string& text, const std::string& option) {
  try {
    return partition_recipe::parse(text);
  } catch (const recipe_parse_error& e) {
    std::error_code ec;
    // With the error code, a failed lookup does not throw and counts as no file.
    if (!fs::exists(text, ec)) throw recipe_source_error(option + ": " + e.what());
  }
  std::string file = text;
  std::error_code ec;
  if (fs::is_directory(file, ec)) file += "/valid_parameter";
  if (!fs::is_regular_file(file, ec)) throw recipe_source_error(file + ": not a regular file");
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) throw recipe_source_error(file + ": no candidate name on its first line");
  // getline removes only the newline, so a CRLF file would leave a carriage return in the name.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  try {
    return partition_recipe::parse(line);
  } catch (const recipe_parse_error& e) {
    throw recipe_source_error(file + ":1: " + e.what());
  }
}

}  // namespace symdyn
