// The search's own check of its settings: each setting refused with the
// value as given and the name of the setting at fault, as the tool and
// Python both show it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "quantizer/partition.hpp"
#include "search/search.hpp"

namespace symdyn::search {
namespace {

// Runs one change to default settings per case and expects check_search_settings to throw
// input_error. The message is compared whole, so rewording a refusal means changing its case here
// too.
TEST(SearchSettings, EachRefusalShowsTheValueAsGivenAndNamesTheSetting) {
  struct Case {
    // The argument is the setting's name, not the option's spelling: the low and the high alphabet
    // size both report "alphabet".
    std::function<void(settings&)> set;
    const char* argument;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {[](settings& s) { s.percentage = 1.5; }, "percentage", "invalid --percentage 1.5: must lie in [0, 1]"},
      {[nan](settings& s) { s.percentage = nan; }, "percentage", "invalid --percentage nan: must lie in [0, 1]"},
      {[](settings& s) { s.epsilon = 0; }, "epsilon", "invalid --epsilon 0: must be -1 or a positive resolution"},
      {[](settings& s) { s.alphabet_low = -1; }, "alphabet", "invalid --alphabetSize-low -1: must be at least 2"},
      {[](settings& s) { s.alphabet_low = 4; }, "alphabet",
       "invalid alphabet sizes 4 to 3: the low size exceeds the high one"},
      // Far beyond 32 bits: shown as asked for, not wrapped.
      {[](settings& s) { s.alphabet_high = std::int64_t{1} << 40; }, "alphabet",
       "invalid --alphabetSize-high 1099511627776: must be at most 128"},
      {[](settings& s) { s.alphabet_high = std::numeric_limits<std::int64_t>::max(); }, "alphabet",
       "invalid --alphabetSize-high 9223372036854775807: must be at most 128"},
      {[](settings& s) {
         // 17 is within the general limit of 128, so it is refused only because a positive epsilon
         // turns grouping on.
         s.epsilon = 0.1;
         s.alphabet_high = 17;
       },
       "alphabet", "invalid --alphabetSize-high 17 with grouping: must be at most 16"},
      {[](settings& s) { s.race = true; }, "best", "--race needs -M (--best_num): the number of places to race for"},
      {[](settings& s) {
         s.race = true;
         // Zero is not the same as unset: the case before leaves best_num unset and gets a
         // different message.
         s.best_num = 0;
       },
       "best", "invalid -M 0 with --race: the number of places to race for must be at least 1"},
      {[](settings& s) {
         s.race = true;
         s.best_num = 2;
         s.race_confidence = 1;
       },
       "race_confidence", "--race-confidence must lie strictly between 0 and 1"},
      {[](settings& s) {
         s.race = true;
         s.best_num = 2;
         // A precision of 0.1 is valid by itself; the refusal comes from combining it with the
         // race.
         s.precision = 0.1;
       },
       "precision", "--precision does not go with --race: the estimated ranking drops candidates itself"},
      {[](settings& s) { s.precision = 0; }, "precision",
       "--precision must be a positive number (the half-width of each ratio's interval)"},
      {[](settings& s) { s.confidence = 1; }, "confidence", "--confidence must lie strictly between 0 and 1"},
  };
  for (const Case& c : cases) {
    // Fresh settings for each case, so that no earlier change can cause the refusal.
    settings s;
    c.set(s);
    try {
      check_search_settings(s);
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const input_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.argument, c.argument) << c.message;
    }
  }
}

// The limits are inclusive: the smallest and largest sizes, a percentage of 0 and a single place
// to race for must all pass.
TEST(SearchSettings, TheBoundsThemselvesAreAccepted) {
  settings s;
  s.alphabet_low = 2;
  s.alphabet_high = max_alphabet_size;
  s.percentage = 0;
  s.race = true;
  s.best_num = 1;
  EXPECT_NO_THROW(check_search_settings(s));
  // The same settings object goes on to the second check. Setting epsilon brings in the lower
  // grouped limit, so the high size has to come down with it.
  s.epsilon = 0.5;
  s.alphabet_high = max_grouped_alphabet_size;
  // The race must be off before a precision is set, since the two together are refused.
  s.race = false;
  s.precision = 1e-9;
  EXPECT_NO_THROW(check_search_settings(s));
}

}  // namespace
}  // namespace symdyn::search
