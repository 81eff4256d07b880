// Console and string helpers shared by the whole library and the fatal exit
// after failed system calls. The random seeds live in util/rng.hpp.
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
