// Reading the inference parameters from a keyed parameter file.
#include "inference/gparam.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

#include "util/config.hpp"

// Reads the inference settings from key and value text and holds them to ranges that keep the
// inference bounded. The public constructors turn their input into a CONFIG and delegate to the
// private one, which overlays the keys on the defaults and ends in keep_in_range. That method
// knows no limits itself: it calls out_of_range repeatedly, learns the offending key through the
// naming callback and resets that setting until no problem is left.
gParam::gParam(std::string file, unsigned int evaluation_depth) : gParam(CONFIG(std::move(file)), evaluation_depth) {}

gParam::gParam(std::istream& in, unsigned int evaluation_depth)
    : gParam(CONFIG::from_text(std::string(std::istreambuf_iterator<char>(in), {})), evaluation_depth) {}

gParam::gParam(const CONFIG& cfg, unsigned int evaluation_depth) : EVALUATION_DEPTH(evaluation_depth) {
  // The lookups' results are not needed: a missing key keeps its default and
  // a bad value leaves the failure value in the member.
  cfg.set(EPS_MIN_, "EPS_MIN_");
  cfg.set(EPS_MAX_, "EPS_MAX_");
  cfg.set(EPS_STEP_, "EPS_STEP_");
  cfg.set(ANN_TEST_LEN_, "ANN_TEST_LEN_");
  cfg.set(COL_PRINT, "COL_PRINT");
  cfg.set(EVALUATION_DEPTH, "EVALUATION_DEPTH");
  cfg.set(SYN_PREF_LENGTH_, "SYN_PREF_LENGTH_");
  cfg.set(LOOP_COUNT_SYNC_SEARCH_, "LOOP_COUNT_SYNC_SEARCH_");
  // A NaN left in place tells that the file does not set the threshold.
  const double default_threshold = MIN_DEV_SYNC_SEARCH_;
  MIN_DEV_SYNC_SEARCH_ = std::numeric_limits<double>::quiet_NaN();
  cfg.set(MIN_DEV_SYNC_SEARCH_, "MIN_DEV_SYNC_SEARCH_");
  // Any value but NaN counts as given, including the failure value left by text that does not
  // parse.
  sync_threshold_given = !std::isnan(MIN_DEV_SYNC_SEARCH_);
  if (!sync_threshold_given) MIN_DEV_SYNC_SEARCH_ = default_threshold;
  cfg.set(EXTREMELY_SHORT_, "EXTREMELY_SHORT_");
  cfg.set(NUM_EACH, "NUM_EACH");
  cfg.set(MIN_STATE_SIZE, "MIN_STATE_SIZE");
  cfg.set(USE_GAMMA, "USE_GAMMA");
  cfg.set(NOISE_AWARE_, "NOISE_AWARE_");
  cfg.set(STRUCTURE_TEST_, "STRUCTURE_TEST_");
  // The alphabet is not known here, so 0 limits the depth by max_evaluation_depth alone.
  keep_in_range(0, evaluation_depth);
}

namespace {

std::string number(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

}  // namespace

unsigned int gParam::deepest_evaluation(std::uint32_t alphabet_size) {
  if (alphabet_size < 2) return max_evaluation_depth;
  unsigned int d = 0;
  double words = alphabet_size;
  // At each test words is alphabet_size^(d + 1), the cost of going one level deeper. With 4
  // symbols, 4^12 equals the 2^24 limit and is still accepted, so the result is 12. A double holds
  // the product past the limit, where 32 bits could wrap.
  while (d < max_evaluation_depth && words <= max_evaluation_words) {
    ++d;
    words *= alphabet_size;
  }
  return d;
}

std::string gParam::out_of_range(std::uint32_t alphabet_size, const setting_names& name) const {
  auto named = [&name](const char* key) { return name ? name(key) : std::string(key); };
  auto at_least_zero = [&](double x, const char* key) -> std::string {
    if (std::isfinite(x) && x >= 0) return {};
    return named(key) + " must be a finite number at least 0, got " + number(x);
  };
  for (const std::string& problem : {at_least_zero(EPS_MIN_, "EPS_MIN_"), at_least_zero(EPS_MAX_, "EPS_MAX_"),
                                     at_least_zero(MIN_DEV_SYNC_SEARCH_, "MIN_DEV_SYNC_SEARCH_")})
    if (!problem.empty()) return problem;
  // The grid runs from EPS_MIN_ while at most EPS_MAX_ (empty when EPS_MIN_
  // lies above it); a step that does not advance, or is too small for its
  // range, would make it endless.
  if (EPS_MIN_ <= EPS_MAX_ && !(std::isfinite(EPS_STEP_) && EPS_STEP_ > 0))
    return named("EPS_STEP_") + " must be a finite positive number, got " + number(EPS_STEP_);
  // The step is known to be positive here, so the division is defined; a quotient that overflows
  // to infinity also fails the comparison. The defaults give (0.05 - 0.001) / 0.001, about 49.
  if (EPS_MIN_ <= EPS_MAX_ && !((EPS_MAX_ - EPS_MIN_) / EPS_STEP_ < max_tolerance_points))
    return named("EPS_STEP_") + " " + number(EPS_STEP_) + " is too small for the range " + named("EPS_MIN_") + ".." +
           named("EPS_MAX_") + " (at most " + number(max_tolerance_points) + " tolerances)";
  if (ANN_TEST_LEN_ > max_test_length)
    return named("ANN_TEST_LEN_") + " must lie in 0.." + std::to_string(max_test_length) + ", got " +
           std::to_string(ANN_TEST_LEN_);
  if (SYN_PREF_LENGTH_ > max_sync_candidates)
    return named("SYN_PREF_LENGTH_") + " must lie in 0.." + std::to_string(max_sync_candidates) + ", got " +
           std::to_string(SYN_PREF_LENGTH_);
  const unsigned int deepest = alphabet_size == 0 ? max_evaluation_depth : deepest_evaluation(alphabet_size);
  if (EVALUATION_DEPTH > deepest) {
    std::string problem = named("EVALUATION_DEPTH") + " must lie in 0.." + std::to_string(deepest);
    // The alphabet is mentioned only when its word count, not the fixed cap, sets the limit. The
    // limit is printed as an integer because number() would round it to six significant digits.
    if (deepest < max_evaluation_depth)
      problem += " for an alphabet of " + std::to_string(alphabet_size) + " symbols (a norm of depth d enumerates " +
                 std::to_string(alphabet_size) + "^d words, at most " +
                 std::to_string(static_cast<long long>(max_evaluation_words)) + ")";
    return problem + ", got " + std::to_string(EVALUATION_DEPTH);
  }
  if (NUM_EACH > max_repetitions)
    return named("NUM_EACH") + " must be at most " + std::to_string(max_repetitions) + ", got " +
           std::to_string(NUM_EACH);
  return {};
}

void gParam::keep_in_range(std::uint32_t alphabet_size, unsigned int fallback_depth) {
  const gParam defaults;
  // One setting at a time, in the check's order: the first key it names is
  // the setting out of range.
  for (;;) {
    std::string key;
    const std::string problem = out_of_range(alphabet_size, [&key](const std::string& k) {
      // One message can name several settings, so only the first is kept. The grid message may
      // evaluate its names in any order, which is harmless because all three keys lead to the same
      // reset.
      if (key.empty()) key = k;
      return k;
    });
    if (problem.empty()) return;
    // Resetting one grid value could leave the loop endless: with EPS_MAX_ 1000 and a step of 0,
    // the default step 0.001 alone would still give about a million tolerances.
    if (key == "EPS_MIN_" || key == "EPS_MAX_" || key == "EPS_STEP_") {
      EPS_MIN_ = defaults.EPS_MIN_;
      EPS_MAX_ = defaults.EPS_MAX_;
      EPS_STEP_ = defaults.EPS_STEP_;
    } else if (key == "MIN_DEV_SYNC_SEARCH_") {
      MIN_DEV_SYNC_SEARCH_ = defaults.MIN_DEV_SYNC_SEARCH_;
    } else if (key == "ANN_TEST_LEN_") {
      ANN_TEST_LEN_ = defaults.ANN_TEST_LEN_;
    } else if (key == "SYN_PREF_LENGTH_") {
      SYN_PREF_LENGTH_ = defaults.SYN_PREF_LENGTH_;
    } else if (key == "EVALUATION_DEPTH") {
      const unsigned int deepest = alphabet_size == 0 ? max_evaluation_depth : deepest_evaluation(alphabet_size);
      // The fallback may itself be too deep: 3 with 300 symbols becomes 2, since 300^3 exceeds
      // 2^24. Without the cap the same problem would return forever.
      EVALUATION_DEPTH = std::min(fallback_depth, deepest);
    } else {
      // Only NUM_EACH is left here. A new check in out_of_range needs its own branch above, or
      // this loop would not end.
      NUM_EACH = defaults.NUM_EACH;
    }
  }
}

// These values bypass keep_in_range, and sync_threshold_given stays false although the threshold
// is assigned. Depth 3 fits alphabets of up to 256 symbols, as 256^3 is exactly 2^24.
gParam gParam::quick() {
  gParam p;
  p.MIN_DEV_SYNC_SEARCH_ = 0.001;
  p.LOOP_COUNT_SYNC_SEARCH_ = 5;
  p.SYN_PREF_LENGTH_ = 4;
  p.EPS_MIN_ = 0.02;
  p.EPS_MAX_ = 0.2;
  p.EPS_STEP_ = 0.02;
  p.ANN_TEST_LEN_ = 10000;
  p.COL_PRINT = symdyn::quick_col_print;
  p.EVALUATION_DEPTH = symdyn::quick_evaluation_depth;
  return p;
}
