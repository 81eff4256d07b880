// The tool's result-file names: fixed names and candidates' matrix files.
#include "quantize_tool/result_files.hpp"

#include "quantizer/partition_recipe.hpp"

namespace symdyn::quantize_tool {

namespace {

bool is_candidate_name(const std::string& name) {
  try {
    partition_recipe::parse(name);
    return true;
  } catch (const recipe_parse_error&) {
    return false;
  }
}

}  // namespace

const safe_files::result_names& result_files() {
  static const safe_files::result_names names{{"valid_parameter", "report.html"}, is_candidate_name};
  return names;
}

}  // namespace symdyn::quantize_tool
