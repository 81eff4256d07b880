// Console and string helpers shared by the whole library, the fatal exit after
// failed system calls, and the seeds of the library's random generators.
#pragma once

#include <cstdint>
#include <string>

namespace SCC_UTIL__ {

// Copy of `text` without the leading and trailing characters found in `chars`.
std::string trim(const std::string& text, const std::string& chars);

// Replaces every occurrence of `from` by `to`, left to right, never rescanning
// inserted text. An empty `from` leaves `text` unchanged.
void ReplaceStringInPlace(std::string& text, const std::string& from, const std::string& to);

// Removes `pattern` until none is left (occurrences created by a removal go
// too); true when anything was removed. An empty `pattern` removes nothing.
bool removeSubstrs(std::string& text, const std::string& pattern);

// Removes every white-space character from `text` and returns a copy of it.
std::string removeSubstrs__(std::string& text);

// True when the whole of `text` is one real number as strtod reads it.
bool isOnlyDouble(const char* text);

// Draws a 40-cell green progress bar for `fraction` on the current console line.
void print_status(float fraction);

// Prints the upper-cased message and the calling function's name; a message
// containing "ERROR" ends the process with status 0.
void _MESSAGE(const std::string& message, const char* function);

}  // namespace SCC_UTIL__

// Reports the last system error after `message` on standard error and ends the
// process with status 1.
[[noreturn]] void error(const char* message);

// A seed for one random generator. Every call in a process returns a different,
// non-zero seed (for the first 2^32 - 1 calls): a process-wide counter, offset
// by the clock read at first use, goes through a bijective 32-bit mixer. After
// set_random_base_seed the offset comes from the base seed alone, so the
// sequence of seeds repeats exactly from run to run.
unsigned random_seed();

// Makes random_seed reproducible: restarts its counter and derives every later
// seed from `base` and the counter only.
void set_random_base_seed(std::uint64_t base);

// Returns random_seed to clock-based seeds.
void clear_random_base_seed();

// True while a base seed set by set_random_base_seed is in force.
bool random_base_seed_is_set();

// A non-zero seed that depends only on `base` and the position of a piece of
// work (for instance candidate, pair and repetition), not on the order in
// which threads ask for it.
unsigned derive_seed(std::uint64_t base, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0);

// A process-wide value defined for the library's callers; nothing in the
// library reads or changes it.
extern std::int64_t global_seed;
