// Console and string helpers and the fatal exit.
#include "util/scc_util.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <boost/algorithm/string/case_conv.hpp>

#include "util/c_number.hpp"

namespace SCC_UTIL__ {

std::string trim(const std::string& text, const std::string& chars) {
  const auto first = text.find_first_not_of(chars);
  // Empty text, or text made up wholly of `chars`, ends here.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(chars);
  // `last` is inclusive, hence the + 1: "  ok  " gives first 2, last 3, length 2.
  return text.substr(first, last - first + 1);
}

void ReplaceStringInPlace(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop would never end.
  if (from.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Stepping past the insertion keeps "a" to "aa" from looping forever.
    pos += to.size();
  }
}

bool removeSubstrs(std::string& text, const std::string& pattern) {
  if (pattern.empty()) return false;
  bool removed = false;
  std::string::size_type pos;
  // Searching from the start again catches joined pieces: removing "ab" from "aabb" leaves "ab",
  // then nothing.
  while ((pos = text.find(pattern)) != std::string::npos) {
    text.erase(pos, pattern.size());
    removed = true;
  }
  return removed;
}

std::string removeSubstrs__(std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // isspace is undefined for negative char values, hence the cast.
    if (!std::isspace(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  text = kept;
  return text;
}

bool isOnlyDouble(const char* text) {
  if (text == nullptr) return false;
  char* end = nullptr;
  symdyn::strtod_c(text, &end);
  // The first test rejects text with no number, the second trailing characters as in "1.5x".
  return end != text && *end == '\0';
}

void print_status(float fraction) {
  std::printf("%c[%d;%d;%dm", 27, 0, 32, 40);
  std::printf("[");
  // Truncated: 0.5 gives k = 20, so 20 '=', one '>' and 19 blanks; at 1.0 no '>' appears.
  const int k = static_cast<int>(fraction * 40.0f);
  for (int i = 0; i < 40; ++i) {
    std::putchar(i < k ? '=' : (i == k ? '>' : ' '));
  }
  std::printf("] %d", static_cast<int>(static_cast<double>(fraction) * 100));
  std::printf(" %%\r");
  std::printf("%c[%dm", 27, 0);
  // Without a newline the output could stay buffered.
  std::fflush(stdout);
}

void _MESSAGE(const std::string& message, const char* function) {
  std::cout << boost::algorithm::to_upper_copy(message) << " in function " << function << std::endl;
  // Case-sensitive test on the original message, not the upper-cased copy.
  if (message.find("ERROR") != std::string::npos) {
    std::exit(0);
  }
}

}  // namespace SCC_UTIL__

void error(const char* message) {
  // perror reads errno, so call this before anything else can change it.
  std::perror(message);
  std::exit(1);
}
