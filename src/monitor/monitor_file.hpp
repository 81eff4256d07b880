// The monitor file: one versioned text file that holds everything a monitor
// is made of.
//
//   symdyn-monitor 2
//   partition <candidate name>
//   normalization <mean> <deviation>
//   window <W>
//   step <S>
//   score <combined|glr|excess-cross-entropy|state-distance>
//   floor <floor>
//   threshold <threshold>
//   calibration <asked rate> <windows> <windows above the threshold> <window> <step>
//   tail <start> <scale> <shape> <share> <exceedances>     (exceedances 0: no tail)
//   rate-interval <low> <high>
//   terms <center of each of the 4 terms> : <spread of each>
//   accumulate <the CUSUM's allowance, below 0 for none>
//   lags <count> <lag ...>
//   <K x K pair probabilities, row by row>                 (one line per lag)
//   model <states> <symbols>
//   <probability of each symbol> : <successor of each symbol>   (one line per state)
//   end
//
// The last two values of `calibration` are the window and step the threshold
// was calibrated with (a file written before they were recorded has three
// values and is read without that check). Every field is checked against what
// it can mean (check_monitor_meaning): a file no fit could have written is
// refused on the line of the field that breaks it.
//
// Reals are written with 17 significant digits, so a file read back gives
// the same monitor bit for bit. Lines starting with '#' and blank lines are
// skipped. Version 1 files (without the lines from tail to the lag tables)
// are read as before: no tail, the rate interval [0, 1], no lags.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "monitor/monitor.hpp"

namespace symdyn {

// The version this build writes; it reads it and every earlier one.
constexpr int monitor_file_version = 2;

// A monitor file refused: `line` (from 1; 0 for the file as a whole) and
// what was expected there.
class monitor_file_error : public std::runtime_error {
 public:
  monitor_file_error(std::size_t line, const std::string& what);
  std::size_t line;
};

void write_monitor(std::ostream& out, const monitor_model& m);

// Reads a monitor file and checks it as check_monitor_model does; throws
// monitor_file_error for anything else than the format above.
monitor_model read_monitor(std::istream& in);

// The same on a file: monitor_file_error with line 0 when it cannot be
// opened or written.
void save_monitor(const std::string& path, const monitor_model& m);
monitor_model load_monitor(const std::string& path);

}  // namespace symdyn
