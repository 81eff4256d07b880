// The symdyn-quantize front: the dataset's directory held for the run, the
// search with its progress line, the result files and the guard.
#include "quantize_tool/run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "prep/dataset.hpp"
#include "quantize_tool/apply.hpp"
#include "quantize_tool/options.hpp"
#include "quantize_tool/progress.hpp"
#include "quantize_tool/report_page.hpp"
#include "quantize_tool/result_files.hpp"
#include "safe_files/commit_journal.hpp"
#include "safe_files/directory_lock.hpp"
#include "safe_files/staged_files.hpp"
#include "util/notice.hpp"

namespace symdyn::quantize_tool {

using safe_files::check_journal_place;
using safe_files::check_result_place;
using safe_files::directory_lock;
using safe_files::recover_directory;
using safe_files::staged_files;
using search::check_search_settings;
using search::input_error;
using search::ranked_candidate;
using search::settings;
using search::write_matrix;

namespace {

// The longest file name the directory takes (255 where it cannot be asked).
std::size_t name_limit(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// A page can replace a regular file (or a link) of its name, not a directory
// or another kind of file; that is refused before any work.
void check_report_place(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return;
  if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status)) {
    throw input_error(path + ": cannot write the report: not a regular file");
  }
}

}  // namespace

void check_settings(const settings& s) {
  if (!s.type) throw input_error("missing --type (0, 1 or 2)");
  if (*s.type > 2) throw input_error("invalid --type " + std::to_string(*s.type) + ": must be 0, 1 or 2");
  if (!s.directory) throw input_error("missing --directory");
  if (s.directory->empty()) throw input_error("empty --directory");
  check_search_settings(s);
}

loaded_dataset load_dataset(settings& s, std::ostream& warnings) {
  check_settings(s);
  if (s.directory->back() != '/') *s.directory += '/';
  const std::string& directory = *s.directory;

  // The directory is this run's until it ends: a second run is refused at
  // once, and whatever a killed run left is made whole before anything else.
  // Every place a result goes is checked now, not after hours of search.
  auto lock = std::make_shared<directory_lock>(directory, &warnings);
  if (lock->held()) recover_directory(directory, result_files(), &warnings);
  if (s.report) check_report_place(directory + "/report.html");
  check_journal_place(directory);
  check_result_place(directory + "/valid_parameter");
  if (s.report) check_result_place(directory + "/report.html");

  std::vector<data_problem> problems;
  std::vector<data_problem> notices;
  auto [series, labels] = get_data(directory, *s.type, &problems, &notices);
  if (!problems.empty()) throw input_error(to_string(problems.front()));
  for (const data_problem& n : notices) warnings << message_prefix << "warning: " << to_string(n) << std::endl;
  // Blank lines give empty series; a dataset of them holds nothing to search.
  check_search_data(s, series, labels, directory + (*s.type == 0 ? "/dataset" : "/library_list"));
  return {std::move(series), std::move(labels), std::move(lock)};
}

void write_results(const settings& s, const loaded_dataset& data, const std::vector<ranked_candidate>& ranked,
                   std::ostream& out, std::chrono::steady_clock::time_point started) {
  const std::string& directory = *s.directory;
  const bool verbose = s.verbose != 0;
  const std::size_t total = ranked.size();
  const std::size_t written = s.best_num ? std::min<std::size_t>(*s.best_num, total) : total;
  if (verbose) out << "find " << total << " valid partitions and output " << written << " valid partitions\n";

  // Every name is checked before anything is written: a matrix file whose
  // name the file system cannot take would otherwise fail the run halfway.
  const std::string list_path = directory + "/valid_parameter";
  std::vector<std::string> matrix_paths;
  if (!s.output.empty()) {
    const std::size_t limit = name_limit(directory);
    for (std::size_t r = 0; r < written; ++r) {
      const std::string file = ranked[r].name + "_" + s.output;
      if (file.size() > limit) {
        throw input_error(directory + "/" + file.substr(0, 40) + "...: a matrix-file name of " +
                          std::to_string(file.size()) + " bytes exceeds the limit of " + std::to_string(limit));
      }
      matrix_paths.push_back(directory + "/" + file);
    }
  }

  // Results appear whole or not at all: each is written under a temporary
  // name and all are renamed into place together.
  staged_files results(directory, list_path, result_files(), matrix_paths.size() + 2);
  // The page goes first, so a page that cannot be put in place fails the run
  // before any result file is replaced.
  if (s.report) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    results.stage(directory + "/report.html", [&](std::ostream& file) {
      report::write_report(file, report_of_run(s, data.series, data.labels, ranked, written, seconds));
    });
  }
  for (std::size_t r = 0; r < matrix_paths.size(); ++r) {
    results.stage(matrix_paths[r], [&](std::ostream& file) { write_matrix(file, ranked[r].matrix); });
  }
  results.stage(list_path, [&](std::ostream& file) {
    for (std::size_t r = 0; r < written; ++r) file << ranked[r].name << '\n';
  });
  results.commit();
}

void run_search(settings s, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  const loaded_dataset data = load_dataset(s, err);
  progress_display progress(progress_wanted(s.progress, s.verbose != 0), err);
  std::vector<std::string> closing;
  const auto ranked =
      search_candidates(s, data.series, data.labels, kept_matrices(s), out, {}, progress.sink(), &closing);
  progress.finish();
  for (const std::string& line : closing) err << line << std::endl;
  write_results(s, data, ranked, out, started);
}

int quantize_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    settings s;
    std::string help;
    if (!parse_options(argc, argv, s, help)) {
      out << help;
      return 0;
    }
    // The library's notices join the tool's output under -v only; the
    // process's handler is restored when the run ends.
    struct notices_for_run {
      symdyn::notice_handler previous;
      ~notices_for_run() { symdyn::set_notice_handler(std::move(previous)); }
    } notices{symdyn::set_notice_handler(
        s.verbose != 0 ? symdyn::notice_handler([&out](symdyn::notice_kind, const std::string& text) {
          out << text << std::endl;
        })
                       : symdyn::discard_notices())};
    if (s.apply) {
      run_apply(s, out, err);
    } else {
      run_search(std::move(s), out, err);
    }
    return 0;
  } catch (const std::exception& e) {
    // Every failure, the command-line library's included, is one line that
    // names the tool.
    out.flush();
    err << message_prefix << e.what() << std::endl;
    return 1;
  }
}

}  // namespace symdyn::quantize_tool
