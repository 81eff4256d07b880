// What a candidate's scores rest on: every pair of its scoring sample, or the
// part a race or an estimated ranking scored, with the ratio's bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace symdyn {

// How a candidate's sae, discr and ratio were obtained. Neither dropped nor
// estimated: exactly, from every pair of the scoring sample. Dropped by a
// race: estimated from the first `rows_scored` of the sample's `rows` rows or,
// dropped in the race's screening (rows_scored 0), from `pairs_scored` of its
// `pairs_all` unordered pairs. Estimated (--precision): from `pairs_scored` of
// the sample's `pairs_all` pairs, and a dropped one was ruled out of the best.
// A dropped or estimated ratio lies in [low, high] at the run's family-wise
// confidence.
struct ratio_basis {
  bool dropped = false;
  bool estimated = false;
  std::size_t rows_scored = 0;
  std::size_t rows = 0;
  std::uint64_t pairs_scored = 0;
  std::uint64_t pairs_all = 0;
  double low = 0;
  double high = 0;
};

}  // namespace symdyn
