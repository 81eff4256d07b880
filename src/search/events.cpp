// The -v lines of a search's events.
#include "search/events.hpp"

#include <locale>
#include <sstream>
#include <type_traits>

namespace symdyn::search {

// Turns a search event into the text printed for it: event_text passes the record held in the
// variant to its matching text_of overload, which builds the line in a stream of its own, so calls
// share no state.
const char* stage_name(ranking_stage stage) {
  switch (stage) {
    case ranking_stage::race_screening:
      return "race screening";
    case ranking_stage::race_rows:
      return "race";
    case ranking_stage::estimate:
      return "estimate";
  }
  // Reached only by a value outside the enumerators; without it control would run off the end.
  return "";
}

namespace {

// Empty, yet needed: std::visit compiles only if every alternative of search_event has an
// overload.
std::string text_of(const combination_started&) { return {}; }
std::string text_of(const round_started&) { return {}; }

std::string text_of(const round_ended& e) {
  std::ostringstream line;
  // Keeps the decimal point and ungrouped digits whatever the global locale is.
  line.imbue(std::locale::classic());
  line << stage_name(e.stage) << " round " << e.round << ": ";
  switch (e.stage) {
    case ranking_stage::race_screening:
      line << e.open << " candidates screened, " << e.dropped << " dropped (best " << e.best << " at most "
           << e.threshold.value_or(0) << "), " << e.capped << " at the cap of their pairs";
      break;
    case ranking_stage::race_rows:
      // `open` counts those that entered the round, so 23 open with 5 dropped prints 18 remain.
      line << e.open << " candidates, " << e.open - e.dropped << " remain";
      // run_race sets no threshold when at most `best` candidates are left.
      if (e.threshold) line << " (best " << e.best << " at most " << *e.threshold << ")";
      break;
    case ranking_stage::estimate:
      line << e.open << " candidates undecided, " << e.decided << " known to +-" << e.precision << ", " << e.dropped
           << " out of the best " << e.best;
      break;
  }
  line << "\n";
  return line.str();
}

std::string text_of(const candidate_dropped& e) {
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << (e.stage == ranking_stage::estimate ? "\tout of the best\t" : "\tdropped\t") << e.name << "\tratio ~ "
       << e.estimate << " in [" << e.low << ", " << e.high << "] after " << e.scored << " of " << e.of
       << (e.stage == ranking_stage::race_rows ? " rows\n" : " pairs\n");
  return line.str();
}

}  // namespace

std::string event_text(const search_event& event) {
  return std::visit([](const auto& e) { return text_of(e); }, event);
}

}  // namespace symdyn::search
