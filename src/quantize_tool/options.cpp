// Declares the tool's options and reads the command line with Boost.Program_options.
#include "quantize_tool/options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace symdyn::quantize_tool {

using search::settings;

namespace {

// A whole number written in decimal digits only. The command-line library's
// own unsigned reading takes "-1" as the largest value; a count or a kind
// given with a sign is refused instead.
template <typename T>
struct whole {
  // Being an aggregate, the type lets the option table write its defaults as {2}. Those defaults
  // also pass their text ("2"), because the library could otherwise show a default only through an
  // operator<<, which this type lacks.
  T value{};
};

// Boost.Program_options finds this overload by argument-dependent lookup when it stores a whole<T>
// option. The unused pointer picks the type, and the final int makes it a better match than the
// library's own template, which takes a long there.
template <typename T>
void validate(boost::any& target, const std::vector<std::string>& values, whole<T>*, int) {
  // Throws when the option has already been given, so a repeated count is an error and the later
  // value does not silently win.
  po::validators::check_first_occurrence(target);
  const std::string& text = po::validators::get_single_string(values);
  // Empty text would otherwise pass the loop and read as 0. Twenty digits is the length of the
  // largest 64-bit unsigned value, so longer text is refused even when it is only padded with
  // leading zeros.
  if (text.empty() || text.size() > 20) throw po::invalid_option_value(text);
  unsigned long long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw po::invalid_option_value(text);
    const auto digit = static_cast<unsigned long long>(c - '0');
    // The bound is tested before multiplying, so v never wraps. For a 32-bit unsigned T (largest
    // value 4294967295) with v at 429496729, a next digit of 5 gives the bound 429496729 and
    // passes, while 6 gives 429496728 and is refused.
    if (v > (std::numeric_limits<T>::max() - digit) / 10) throw po::invalid_option_value(text);
    v = v * 10 + digit;
  }
  // The cast loses nothing, since the loop kept v within T's range at each digit. The stored type
  // must be exactly whole<T>, because given() asks for that type back.
  target = whole<T>{static_cast<T>(v)};
}

// The command-line library builds its messages by replacing placeholders such
// as "%value%" in a loop that never ends when the text put in holds the same
// placeholder (an argument "%value%" that is refused, or an unknown option
// "--%canonical_option%", whose name stands for several placeholders). Every
// text put into a message has its '%' signs shown as '?'.
struct substitutions : po::error_with_option_name {
  // The map is a protected member of the library's exception. Naming it through this derived
  // struct is allowed and yields a pointer to a member of the base, which then applies to any such
  // exception; no object of this struct is needed.
  static const std::map<std::string, std::string>& of(const po::error_with_option_name& e) {
    return e.*(&substitutions::m_substitutions);
  }
};

// Changes the exception in place, before anyone asks for its message. Only the values put in are
// altered, so the library's own placeholders in the message template still work: a refused
// "%value%" is shown as "?value?".
void defuse(po::error_with_option_name& e) {
  const auto current = substitutions::of(e);  // a copy: set_substitute changes the map
  for (const auto& [key, value] : current) {
    if (value.find('%') == std::string::npos) continue;
    std::string safe = value;
    std::replace(safe.begin(), safe.end(), '%', '?');
    e.set_substitute(key, safe);
  }
}

// T must be the type the option was declared with, or the library's as<> throws. An option with a
// default counts as present, so the result is empty only for an option that has no default and was
// not given.
template <typename T>
std::optional<T> given(const po::variables_map& vm, const char* name) {
  if (!vm.count(name)) return std::nullopt;
  return vm[name].as<whole<T>>().value;
}

}  // namespace

// Works in two steps: notify fills the settings bound by address in the option table, and the code
// after it copies the others, which are optional or need unwrapping from whole<T>. Rules between
// options come last, when both groups are filled.
bool parse_options(int argc, const char* const* argv, settings& s, std::string& help_text) {
  po::options_description desc("Allowed options");
  // clang-format off
  desc.add_options()
    ("help,h", "Print these options and exit.")
    ("version", "Print the version and exit.")
    ("type,t", po::value<whole<unsigned>>(),
     "Dataset kind (required): 0 for a file 'dataset', every series its own label; 1 for a library_list, "
     "every series its own label; 2 for a library_list with the labels it gives.")
    ("directory,D", po::value<std::string>(), "The dataset directory (required); the results are written into it.")
    ("percentage,x", po::value<double>(&s.percentage)->default_value(1.0), "The share of the series sampled for scoring, in [0, 1].")
    ("pruned,r", po::value<bool>(),
     "1 to remove the over-frequent band of values, 0 to keep it; both are tried when not given.")
    ("detrended,d", po::value<whole<unsigned>>(),
     "0 for no differencing, any other value for one differencing pass; both are tried when not given.")
    ("normalized,n", po::value<bool>(), "1 to normalize each series, 0 not to; both are tried when not given.")
    ("epsilon,e", po::value<double>(&s.epsilon)->default_value(-1.0),
     "-1 for plain quantiles; a positive value groups the data at that resolution to find the cuts.")
    ("alphabetSize-low,a", po::value<whole<std::int64_t>>()->default_value({2}, "2"),
     "The smallest alphabet size tried.")
    ("alphabetSize-high,A", po::value<whole<std::int64_t>>()->default_value({3}, "3"),
     "The largest alphabet size tried.")
    ("verbose,v", po::value<whole<unsigned>>()->default_value({0}, "0"),
     "1 to print every combination and candidate with its scores.")
    ("output,o", po::value<std::string>(&s.output)->implicit_value("dist"),
     "Also write each written candidate's distance matrix: -o to <candidate>_dist, -o<Name> to "
     "<candidate>_<Name>.")
    ("best_num,M", po::value<whole<unsigned>>(), "Write only the best M candidates.")
    ("seed,s", po::value<whole<std::uint64_t>>(),
     "Make the run reproducible: the same data, options and seed give identical result files, "
     "whatever the number of threads.")
    ("report", po::bool_switch(&s.report),
     "Also write report.html into the dataset directory: the run, the ranked candidates and pictures of the "
     "best three.")
    ("race", po::bool_switch(&s.race),
     "Race the candidates for the best -M places: screen every candidate on pairs of series drawn at random "
     "(at most 1/16 of its pairs; a sample whose 1/16 holds fewer than 128 pairs is not screened), then on "
     "growing blocks of rows of its sample, drop those that a confidence bound rules out of the best M, and "
     "score only the rest on every pair. The written candidates' numbers are always exact. The error "
     "1 - P of P = --race-confidence is split in halves: look k of each of the C candidates screened is made at "
     "1 - (1 - P) / (2 C k (k + 1)), and the row rounds' T possible tests each at 1 - (1 - P) / (2 T) "
     "(Bonferroni; at 1 - (1 - P) / T when no candidate is screened). So with probability at least P "
     "(family-wise over every candidate, look and round, to the first order of the bounds) no candidate of the "
     "full search's best M is dropped, and the M written candidates are those of the full search. Needs -M.")
    ("race-confidence", po::value<double>(&s.race_confidence)->default_value(0.999, "0.999"),
     "Family-wise confidence level of the race's drops, in (0, 1): higher drops fewer candidates, later.")
    ("precision", po::value<double>()->value_name("EPS"),
     "Estimate the ranking instead of scoring every pair: each candidate's ratio is estimated from pairs of "
     "series drawn at random (stratified by same and different labels) until its interval is at most +-EPS "
     "wide or it is out of the best -M, both at --confidence family-wise over all candidates (to the first "
     "order of the intervals). The cost grows with the candidates and 1/EPS^2, not with the square of the "
     "series. Written candidates' numbers are estimates; their intervals go to standard error. Does not go "
     "with -o or --race.")
    ("confidence", po::value<double>(&s.confidence)->value_name("P")->default_value(0.99, "0.99"),
     "With --precision: the family-wise confidence level of the intervals, in (0, 1).")
    ("progress", "Show a progress line on standard error (the default when it is a terminal).")
    ("no-progress", "Show no progress line.")
    ("apply", po::value<std::string>(),
     "Symbolize instead of searching: a candidate name such as D1N1[-0.500000 0.500000] (as valid_parameter "
     "lists them), a file whose first line holds one, or a dataset directory whose valid_parameter does. The series "
     "come from --directory: a dataset directory of --type, or a data file with one series per line. One "
     "line of symbols per series goes to standard output.")
    ("apply-output", po::value<std::string>(), "With --apply: write the symbols to this file instead.");
  // clang-format on

  po::variables_map vm;
  // Values are parsed and validated inside store, so a malformed value is reported even when
  // --help or --version is also on the command line.
  try {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    // Tested before --help, so the version wins when both are given. Both return before notify,
    // leaving the bound settings untouched.
    if (vm.count("version")) {
      help_text = std::string("symdyn-quantize ") + SYMDYN_VERSION + "\n";
      return false;
    }
    if (vm.count("help")) {
      std::ostringstream text;
      text << "Usage: symdyn-quantize -t KIND -D DIRECTORY [options]\n"
           << "       symdyn-quantize --apply PARTITION -D DIRECTORY|FILE [-t KIND] [--apply-output FILE]\n"
           << desc;
      help_text = text.str();
      // Lets the caller tell a help request from a version request, since both return false.
      s.help = true;
      return false;
    }
    // Writes the bound settings, defaults included. The checks further down that read s.race rely
    // on this having run.
    po::notify(vm);
  } catch (po::error_with_option_name& e) {
    // The exception is caught by non-const reference so that it can be edited, and the bare throw
    // passes on the same object with its full type.
    defuse(e);
    throw;
  }

  // A missing --type is no error here: the setting stays empty, and check_settings refuses it
  // before a search loads its dataset.
  s.type = given<unsigned>(vm, "type");
  if (vm.count("directory")) s.directory = vm["directory"].as<std::string>();
  if (vm.count("pruned")) s.pruned = vm["pruned"].as<bool>();
  s.detrended = given<unsigned>(vm, "detrended");
  if (vm.count("normalized")) s.normalized = vm["normalized"].as<bool>();
  // Dereferencing without a test is valid for the two alphabet sizes and for verbose because the
  // option table gives each a default; removing one of those defaults would break this.
  s.alphabet_low = *given<std::int64_t>(vm, "alphabetSize-low");
  s.alphabet_high = *given<std::int64_t>(vm, "alphabetSize-high");
  s.verbose = *given<unsigned>(vm, "verbose");
  s.best_num = given<unsigned>(vm, "best_num");
  s.seed = given<std::uint64_t>(vm, "seed");
  // Neither flag carries a value, so being present is all there is to test, and their order on the
  // command line does not matter.
  if (vm.count("progress") && vm.count("no-progress")) {
    throw po::error("--progress and --no-progress exclude each other");
  }
  // Applying a named partition searches nothing: the options of the search
  // would be silently ignored, so they are refused.
  if (vm.count("apply")) {
    s.apply = vm["apply"].as<std::string>();
    // --type, --directory and --verbose are absent from this list and stay usable with --apply. A
    // new search option has to be added here to be refused too.
    for (const char* name : {"percentage", "pruned", "detrended", "normalized", "epsilon", "alphabetSize-low",
                             "alphabetSize-high", "output", "best_num", "seed", "report", "progress",
                             "no-progress", "precision", "race", "race-confidence", "confidence"}) {
      // Options with a default are present in every run, so count alone would refuse each --apply.
      // The defaulted test singles out what was typed, even when it equals the default: "-x 1.0"
      // is refused.
      if (vm.count(name) && !vm[name].defaulted()) {
        throw po::error(std::string("--") + name + " does not go with --apply: the name fixes the partition");
      }
    }
  }
  // What the values may be is checked once, by the search's own check (and
  // by --apply's); here only what options mean together on a command line.
  if (!s.race && !vm["race-confidence"].defaulted()) throw po::error("--race-confidence needs --race");
  if (vm.count("precision")) {
    s.precision = vm["precision"].as<double>();
    // --output has no default, so its presence means it was typed, with or without a name.
    if (vm.count("output")) {
      throw po::error("--precision does not go with -o (--output): a distance matrix needs every pair");
    }
  } else if (!vm["confidence"].defaulted()) {
    throw po::error("--confidence needs --precision");
  }
  // With neither flag the setting stays empty, which leaves the choice to progress_wanted.
  if (vm.count("progress")) s.progress = true;
  if (vm.count("no-progress")) s.progress = false;

  if (vm.count("apply-output")) {
    if (!s.apply) throw po::error("--apply-output needs --apply");
    s.apply_output = vm["apply-output"].as<std::string>();
    // Refused while still reading the command line, before any series are read or symbolized.
    if (s.apply_output.empty()) throw po::error("--apply-output needs a file name");
  }
  return true;
}

}  // namespace symdyn::quantize_tool
