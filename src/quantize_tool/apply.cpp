// Applying a named partition to new series.
#include "quantize_tool/apply.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "prep/dataset.hpp"
#include "quantize_tool/result_files.hpp"
#include "quantizer/recipe_source.hpp"
#include "safe_files/commit_journal.hpp"
#include "safe_files/directory_lock.hpp"
#include "safe_files/staged_files.hpp"
#include "search/search.hpp"

namespace symdyn::quantize_tool {

using safe_files::directory_lock;
using safe_files::recover_directory;
using safe_files::write_whole_file;
using search::input_error;
using search::settings;

namespace fs = std::filesystem;

// Reads series from a file or directory, turns them into symbols with a stored partition, and
// writes one line per series. The recipe is read first, then the series, and output starts only
// after both have loaded, so an input error leaves no partial result.
std::vector<std::vector<double>> apply_series(const settings& s) {
  if (!s.directory || s.directory->empty()) {
    throw input_error("missing --directory (a dataset directory or a data file with one series per line)");
  }
  std::string path = *s.directory;
  std::error_code ec;
  std::vector<data_problem> problems;
  std::vector<std::vector<double>> series;
  // With an error code the checks return false instead of throwing, so a path that cannot be
  // examined ends in the last branch's message.
  if (fs::is_regular_file(path, ec)) {
    std::ifstream in(path);
    if (!in) throw input_error(path + ": cannot be opened for reading");
    read_series(in, path, series, &problems);
  } else if (fs::is_directory(path, ec)) {
    if (!s.type) throw input_error("missing --type (0, 1 or 2) for the dataset directory " + path);
    if (*s.type > 2) throw input_error("invalid --type " + std::to_string(*s.type) + ": must be 0, 1 or 2");
    if (path.back() != '/') path += '/';
    series = get_data(path, *s.type, &problems).first;
  } else {
    throw input_error(path + ": no such data file or dataset directory");
  }
  // One problem refuses the whole input, and just the first is reported.
  if (!problems.empty()) throw input_error(to_string(problems.front()));
  return series;
}

void write_symbols(std::ostream& out, const std::vector<symdyn::applied_series>& applied) {
  std::string line;
  char digits[16];
  for (const auto& one : applied) {
    line.clear();
    for (std::size_t i = 0; i < one.symbols.size(); ++i) {
      if (i) line += ' ';
      // to_chars writes no terminating zero, so the returned end pointer marks where the digits
      // stop.
      const auto end = std::to_chars(digits, digits + sizeof digits, one.symbols[i].value).ptr;
      line.append(digits, end);
    }
    // Added for an empty series too, which keeps line k of the output matched to series k.
    line += '\n';
    out << line;
  }
}

// Needs s.apply to be set, since it is dereferenced unchecked; run_rank tests it before calling.
void run_apply(const settings& s, std::ostream& out, std::ostream& err) {
  const symdyn::partition_recipe recipe = symdyn::read_recipe(*s.apply, "--apply");
  const auto applied = recipe.apply(apply_series(s));
  if (s.verbose != 0) {
    for (std::size_t i = 0; i < applied.size(); ++i) {
      if (applied[i].status != symdyn::series_status::ok) {
        err << "series " << i + 1 << ": " << symdyn::to_string(applied[i].status) << "\n";
      }
    }
  }
  if (s.apply_output.empty()) {
    write_symbols(out, applied);
    out.flush();
    return;
  }
  // The directory is held like a search holds its own, so a commit another
  // run left there is finished first and no other run writes there meanwhile.
  // One file needs no journal: a temporary beside it and one rename.
  std::string directory = fs::path(s.apply_output).parent_path().string();
  // A bare file name such as out.txt has an empty parent path, which stands for the current
  // directory.
  if (directory.empty()) directory = ".";
  // The lock is a local of the function, so it lasts until the write below has finished.
  const directory_lock lock(directory, &err);
  // Recovery touches files another run may still be committing, so it is done only while the lock
  // is held.
  if (lock.held()) recover_directory(directory, result_files(), &err);
  write_whole_file(s.apply_output, [&](std::ostream& file) { write_symbols(file, applied); });
}

}  // namespace symdyn::quantize_tool
