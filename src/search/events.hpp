// What a running search tells its caller: one small record per event, sent
// from the thread that called the search, in the order the events happen.
// The search writes no text of its own about them; a caller renders them
// (the tool's progress line and -v lines, Python's callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace symdyn::search {

// The ranking stage a round belongs to: the race's screening on pairs, its
// rounds on rows, or the estimated ranking (--precision).
enum class ranking_stage { race_screening, race_rows, estimate };

// The stage's name in the tool's lines: "race screening", "race" or "estimate".
const char* stage_name(ranking_stage stage);

// The search begins combination `index` (from 0) of `combinations`.
struct combination_started {
  std::size_t index = 0;
  std::size_t combinations = 0;
};

// A round of a ranking stage begins: `open` of its `candidates` are still
// in it (racing, screened or undecided), which need at most
// `distances_left` more directed distances; `widest` is the widest interval's
// half-width so far (the estimate's; 0 before any interval and in the race).
struct round_started {
  ranking_stage stage = ranking_stage::race_rows;
  std::size_t round = 0;  // from 1
  std::size_t open = 0;
  std::size_t candidates = 0;
  std::uint64_t distances_left = 0;
  double widest = 0;
};

// A round ended: of the `open` candidates that entered it, `dropped` were
// ruled out of the best `best` places (their lower bound above `threshold`,
// the best-th smallest upper bound, when one applied), `decided` became
// known to within `precision` (the estimate) and `capped` stopped at the cap
// of their pairs (the screening).
struct round_ended {
  ranking_stage stage = ranking_stage::race_rows;
  std::size_t round = 0;  // from 1
  std::size_t open = 0;
  std::size_t dropped = 0;
  std::size_t decided = 0;
  std::size_t capped = 0;
  std::size_t best = 0;
  std::optional<double> threshold;
  double precision = 0;
};

// One candidate ruled out of the best: its estimated ratio and interval
// after `scored` of its `of` rows (the race's rows) or pairs (the
// screening, the estimate).
struct candidate_dropped {
  ranking_stage stage = ranking_stage::race_rows;
  std::string name;
  double estimate = 0;
  double low = 0;
  double high = 0;
  std::uint64_t scored = 0;
  std::uint64_t of = 0;
};

using search_event = std::variant<combination_started, round_started, round_ended, candidate_dropped>;

// Where a search sends its events; empty for nowhere.
using event_sink = std::function<void(const search_event&)>;

// The line the tool prints for an event under -v, with its newline; empty
// for an event that has none (the start of a combination or a round).
std::string event_text(const search_event& event);

}  // namespace symdyn::search
