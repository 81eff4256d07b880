// Declares the tool's options and reads the command line with Boost.Program_options.
#include "driver/options.hpp"

#include <sstream>

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace symdyn::quantize {

// Turns the command line into a settings object and checks nothing beyond what Boost can parse;
// ranges and missing options are left to check_settings. Options with a default or a bound target
// are written into s by notify, while the others are copied by hand so that an option not given
// stays unset. Returns false for help, with the text in help_text, and true when the search should
// run. Parse errors leave as exceptions, which quantize_main turns into one line.
bool parse_options(int argc, const char* const* argv, settings& s, std::string& help_text) {
  po::options_description desc("Allowed options");
  // clang-format off
  desc.add_options()
    ("help,h", "produce help message")
    ("type,t", po::value<unsigned>(),
     "0 for unsupervised dataset, 1 for supervised problem treated as unsupervised, 2 for supervised.")
    ("directory,D", po::value<std::string>(), "directory of the dataset")
    ("percentage,x", po::value<double>(&s.percentage)->default_value(1.0), "A float value between [0, 1].")
    ("pruned,r", po::value<bool>(),
     "Whether to pruned out frequent values. Try both options when not specified")
    ("detrended,d", po::value<unsigned>(),
     "The number of times the raw data is differentiated. Choose between 0 and 1 if not specified")
    ("normalized,n", po::value<bool>(), "Whether to normalized the data. Try both options if not specified")
    ("epsilon,e", po::value<double>(&s.epsilon)->default_value(-1.0),
     "-1 for not grouping the data for partition, a positive value gives the resolution for grouping.")
    ("alphabetSize-low,a", po::value<unsigned>(&s.alphabet_low)->default_value(2),
     "The smallest alphabet size for grid search.")
    ("alphabetSize-high,A", po::value<unsigned>(&s.alphabet_high)->default_value(3),
     "The biggest alphabet size for grid search.")
    ("verbose,v", po::value<unsigned>(&s.verbose)->default_value(0),
     "0 for displaying nothing, 1 for displaying all information.")
    ("output,o", po::value<std::string>(&s.output)->implicit_value("dist"),
     "-o to output distance matrices with names [parameter]_dist, -o[Name] to output distance matrices with "
     "names [parameter]_[Name], missing for no output.")
    ("best_num,M", po::value<unsigned>(), "the number of best parameters to output")
    ("seed,s", po::value<std::uint64_t>(),
     "Make the run reproducible: the same data, options and seed give identical result files, "
     "whatever the number of threads.");
  // clang-format on

  po::variables_map vm;
  // store fills vm alone; s is still untouched here. An unknown option or a value of the wrong
  // type throws at this step.
  po::store(po::parse_command_line(argc, argv, desc), vm);
  // Tested before notify, so a help request leaves the bound fields of s as they were.
  if (vm.count("help")) {
    std::ostringstream text;
    text << "Usage: options description\n" << desc;
    help_text = text.str();
    s.help = true;
    return false;
  }
  // Writes the bound options into s. Without this call the defaults, such as percentage 1.0 and
  // alphabet sizes 2 to 3, would not reach it.
  po::notify(vm);

  // These options have no default, so count is 0 when they are absent and the field keeps its
  // unset state. make_plan reads that as "try both": with -r 0 the pruning list is {false},
  // without -r it is {false, true}.
  if (vm.count("type")) s.type = vm["type"].as<unsigned>();
  if (vm.count("directory")) s.directory = vm["directory"].as<std::string>();
  if (vm.count("pruned")) s.pruned = vm["pruned"].as<bool>();
  if (vm.count("detrended")) s.detrended = vm["detrended"].as<unsigned>();
  if (vm.count("normalized")) s.normalized = vm["normalized"].as<bool>();
  if (vm.count("best_num")) s.best_num = vm["best_num"].as<unsigned>();
  if (vm.count("seed")) s.seed = vm["seed"].as<std::uint64_t>();
  return true;
}

}  // namespace symdyn::quantize
