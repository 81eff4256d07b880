// The settings of one symdyn-quantize run, as the command line fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace symdyn::search {

struct settings {
  bool help = false;
  std::optional<unsigned> type;          // dataset kind: 0, 1 or 2
  std::optional<std::string> directory;  // dataset directory
  double percentage = 1.0;               // share of series sampled for scoring
  std::optional<bool> pruned;            // remove the frequent band; both when absent
  std::optional<unsigned> detrended;     // differencing passes; 0 and 1 when absent
  std::optional<bool> normalized;        // normalize each series; both when absent
  double epsilon = -1.0;                 // grouping resolution; -1 for no grouping
  // Alphabet sizes are held as given (Python passes any integer) so that a
  // size out of range is refused showing the value that was asked for.
  std::int64_t alphabet_low = 2;         // smallest alphabet size
  std::int64_t alphabet_high = 3;        // largest alphabet size
  unsigned verbose = 0;                  // nonzero prints every notice
  std::string output;                    // matrix-file suffix; empty for no matrices
  std::optional<unsigned> best_num;      // number of candidates written
  std::optional<std::uint64_t> seed;     // makes the run reproducible
  bool report = false;                   // also write the page report.html
  bool race = false;                     // race the candidates for the best best_num places
  double race_confidence = 0.999;        // family-wise confidence level of the race's drops
  std::optional<double> precision;       // estimate every ratio to within +-precision instead of scoring all pairs
  double confidence = 0.99;              // family-wise confidence level of the estimated ranking
  std::optional<bool> progress;          // progress line on stderr; when absent, iff stderr is a terminal
  std::optional<std::string> apply;      // a candidate name (or a file holding one): symbolize, do not search
  std::string apply_output;              // where the symbols go with --apply; empty for standard output
};

}  // namespace symdyn::search
