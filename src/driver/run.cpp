// The combination loop of symdyn-quantize and its guard.
#include "driver/run.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "driver/options.hpp"
#include "driver/results.hpp"
#include "prep/dataset.hpp"
#include "prep/frequent.hpp"
#include "prep/transform.hpp"
#include "quantizer/partition.hpp"
#include "quantizer/quantizer.hpp"
#include "util/scc_util.hpp"

namespace symdyn::quantize {

namespace {

// Runs the whole search from settings to result files. quantize_main parses the command line and
// hands the settings to run_search, which checks them, loads the dataset, calls search_candidates
// and writes the ranked names and, on request, their matrices. search_candidates prepares the
// series once per combination of pruning, differencing and normalization, lets a Quantizer score
// the partitions and ranks the valid ones across combinations. Failures travel as exceptions up to
// quantize_main, which prints them and sets the exit status.
constexpr const char* kTool = "symdyn-quantize: ";
constexpr std::uint32_t kNormDepth = 8;
constexpr std::uint32_t kRepeats = 20;

std::string quoted(double x) {
  std::ostringstream text;
  // Stream formatting shows 1.5 as "1.5", where std::to_string would give "1.500000".
  text << x;
  return text.str();
}

std::ofstream open_result(const std::string& path) {
  // Truncates an existing file at once, so its old content is lost even if a later write fails.
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
  return file;
}

void check_written(std::ofstream& file, const std::string& path) {
  // Pushes buffered text out so that a late error, such as a full disk, shows in the stream state.
  // Call it before the stream is destroyed, since the destructor reports nothing.
  file.flush();
  if (!file) throw std::runtime_error(path + ": write failed");
}

}  // namespace

search_plan make_plan(const settings& s) {
  search_plan plan;
  // When both values are tried, false must come first: search_candidates reads back() to learn
  // whether any pruned combination is planned. With nothing fixed the three lists give 2 * 2 * 2 =
  // 8 combinations.
  plan.pruning = s.pruned ? std::vector<bool>{*s.pruned} : std::vector<bool>{false, true};
  plan.differencing =
      s.detrended ? std::vector<std::uint32_t>{*s.detrended != 0 ? 1U : 0U} : std::vector<std::uint32_t>{0, 1};
  plan.normalization = s.normalized ? std::vector<bool>{*s.normalized} : std::vector<bool>{false, true};
  return plan;
}

void check_settings(const settings& s) {
  // Presence is tested first because later code dereferences type and directory without asking
  // again.
  if (!s.type) throw input_error("missing --type (0, 1 or 2)");
  if (!s.directory) throw input_error("missing --directory");
  // run_search calls back() on the directory, which needs at least one character.
  if (s.directory->empty()) throw input_error("empty --directory");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(s.percentage >= 0.0 && s.percentage <= 1.0)) {
    throw input_error("invalid --percentage " + quoted(s.percentage) + ": must lie in [0, 1]");
  }
  if (s.alphabet_low < 2) {
    throw input_error("invalid --alphabetSize-low " + std::to_string(s.alphabet_low) + ": must be at least 2");
  }
  if (s.alphabet_low > s.alphabet_high) {
    throw input_error("invalid alphabet sizes " + std::to_string(s.alphabet_low) + " to " +
                      std::to_string(s.alphabet_high) + ": the low size exceeds the high one");
  }
  // A negative epsilon means no grouping, so the smaller alphabet limit applies from zero upwards.
  if (s.epsilon >= 0 && s.alphabet_high > max_grouped_alphabet_size) {
    throw input_error("invalid --alphabetSize-high " + std::to_string(s.alphabet_high) +
                      " with grouping: must be at most " + std::to_string(max_grouped_alphabet_size));
  }
}

std::vector<ranked_candidate> search_candidates(const settings& s, const std::vector<std::vector<double>>& series,
                                                const std::vector<std::int32_t>& labels, bool keep_matrices,
                                                std::ostream& out) {
  const bool verbose = s.verbose != 0;
  search_plan plan = make_plan(s);
  const auto level_sets = get_quantiles(s.alphabet_low, s.alphabet_high, 0.9, 1.0, 3);

  freq_val_range range;
  // True when at least one pruned combination is planned; otherwise the range is not computed and
  // the lookup is saved.
  if (plan.pruning.size() == 2 || plan.pruning.front()) {
    range = get_freq_val_range(series, 0.05, 0.6, out);
    if (!range.found) {
      // With nothing to prune, the unpruned series is searched once, even if the settings asked
      // for pruning alone.
      plan.pruning = {false};
      if (verbose) out << "Pruning is requested but not necessary!\n";
    }
  }

  // The pruned series are the same for every pruned combination.
  std::vector<std::vector<double>> pruned_series;
  // The last element is true exactly when a pruned combination remains in the plan.
  if (plan.pruning.back()) pruned_series = remove_freq_val(series, {range.lower, range.upper}, 0.0);

  candidate_collection candidates;
  std::vector<ranked_candidate> found;
  std::uint64_t combination = 0;
  for (const bool pruned : plan.pruning) {
    for (const std::uint32_t passes : plan.differencing) {
      for (const bool normalized : plan.normalization) {
        if (verbose) {
          out << "pruned = " << (pruned ? 1 : 0) << "\tdetrended = " << passes
              << "\tnormalized = " << (normalized ? 1 : 0) << "\n";
        }
        // A fresh copy for each combination, because the next steps change the series in place and
        // later combinations need the originals.
        auto work = pruned ? pruned_series : series;
        // Differencing comes before normalization, so the normalized values are those of the
        // differenced series.
        detrend_inplace(work, passes);
        if (normalized) normalize_inplace(work);
        const std::string prefix = name_prefix(pruned, range.lower, range.upper, passes, normalized);

        std::optional<std::uint64_t> seed;
        // The seed depends on the position in the loop. In the full plan the first pruned
        // combination is number 4; with pruning fixed to true it is number 0.
        if (s.seed) seed = derive_seed(*s.seed, combination);
        // work is moved from here and must not be read afterwards.
        Quantizer quantizer(std::move(work), labels, s.epsilon, level_sets, s.percentage, *s.type, verbose,
                            kNormDepth, kRepeats, out, seed);
        ++combination;

        // Cut vectors that differ only beyond the printed digits (quantiles
        // interpolated between equal values can differ in the last bit) give
        // the same name: they are the same partition to the user, so a repeat
        // is reported like a repeated cut vector instead of being collected
        // under a name whose list line and matrix file are already taken.
        std::set<std::string> names_seen;
        for (auto& [key, entry] : quantizer.statistics) {
          const std::string name =
              entry.first ? candidate_name(prefix, quantizer.partitions.at(key).second) : std::string();
          // The validity test comes first, so the empty name of an invalid entry does not enter
          // names_seen.
          if (!entry.first || !names_seen.insert(name).second) {
            if (verbose) out << "\t Missing symbol\n";
            continue;
          }
          auto& st = entry.second;
          // A zero discr gives infinity or NaN instead of an error; rank_candidates puts NaN last.
          const double ratio = st.sae / st.discr;
          // This add and the push_back below must stay paired: the final loop uses the id as a
          // position in found.
          const unsigned id = candidates.add(name, ratio, distance_matrix{});
          // Matrices are kept only when asked for: n^2 cells per candidate
          // add up over a run.
          found.push_back({name, quantizer.partitions.at(key).second, st.sae, st.discr, ratio,
                           keep_matrices ? std::move(st.dist) : distance_matrix{}});
          if (verbose) {
            out << id << "\t" << name << "\tsae = " << st.sae << "\tdiscr = " << st.discr << "\tratio = " << ratio
                << "\n";
          }
        }
      }
    }
  }

  std::vector<ranked_candidate> ranked;
  ranked.reserve(found.size());
  // Each id occurs once in the ranking, so every element of found is moved from at most once.
  for (const unsigned id : rank_candidates(candidates.ratios)) ranked.push_back(std::move(found[id]));
  return ranked;
}

// Takes the settings by value because the directory is edited below. The check comes first, as the
// following lines dereference optional fields.
void run_search(settings s, std::ostream& out) {
  check_settings(s);
  if (s.directory->back() != '/') *s.directory += '/';
  const std::string& directory = *s.directory;
  const bool verbose = s.verbose != 0;

  std::vector<data_problem> problems;
  const auto [series, labels] = get_data(directory, *s.type, &problems);
  // Only the first problem found is reported.
  if (!problems.empty()) throw input_error(to_string(problems.front()));
  if (series.empty()) {
    const std::string file = directory + (*s.type == 0 ? "/dataset" : "/library_list");
    throw input_error(file + ": no series in the dataset");
  }

  const auto ranked = search_candidates(s, series, labels, !s.output.empty(), out);
  const std::size_t total = ranked.size();
  // A best_num of 5 with 3 valid candidates writes 3; without best_num everything is written.
  const std::size_t written = s.best_num ? std::min<std::size_t>(*s.best_num, total) : total;
  if (verbose) out << "find " << total << " valid partitions and output " << written << " valid partitions\n";

  const std::string list_path = directory + "/valid_parameter";
  // Opened after the search has finished, so a refused dataset or a failed search leaves an
  // earlier list as it was.
  std::ofstream list = open_result(list_path);
  for (std::size_t r = 0; r < written; ++r) {
    // endl flushes each name, so the list line goes out before the matrix file of that candidate
    // is opened.
    list << ranked[r].name << std::endl;
    if (!s.output.empty()) {
      const std::string matrix_path = directory + "/" + ranked[r].name + "_" + s.output;
      std::ofstream matrix = open_result(matrix_path);
      write_matrix(matrix, ranked[r].matrix);
      check_written(matrix, matrix_path);
    }
  }
  check_written(list, list_path);
}

int quantize_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    settings s;
    std::string help;
    // False means help was asked for, which counts as success: the text goes to out and no search
    // starts.
    if (!parse_options(argc, argv, s, help)) {
      out << help;
      return 0;
    }
    run_search(std::move(s), out);
    return 0;
  } catch (const std::exception& e) {
    // Every failure, the command-line library's included, is one line that
    // names the tool.
    out.flush();
    err << kTool << e.what() << std::endl;
    return 1;
  }
}

}  // namespace symdyn::quantize
