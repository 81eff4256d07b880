// Console and string helpers, the fatal exit and the random seeds.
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

std::int64_t global_seed = 1;

namespace SCC_UTIL__ {

std::string trim(const std::string& text, const std::string& chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

void ReplaceStringInPlace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool removeSubstrs(std::string& text, const std::string& pattern) {
  if (pattern.empty()) return false;
  bool removed = false;
  std::string::size_type pos;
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
    if (!std::isspace(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  text = kept;
  return text;
}

bool isOnlyDouble(const char* text) {
  if (text == nullptr) return false;
  char* end = nullptr;
  symdyn::strtod_c(text, &end);
  return end != text && *end == '\0';
}

void print_status(float fraction) {
  std::printf("%c[%d;%d;%dm", 27, 0, 32, 40);
  std::printf("[");
  const int k = static_cast<int>(fraction * 40.0f);
  for (int i = 0; i < 40; ++i) {
    std::putchar(i < k ? '=' : (i == k ? '>' : ' '));
  }
  std::printf("] %d", static_cast<int>(static_cast<double>(fraction) * 100));
  std::printf(" %%\r");
  std::printf("%c[%dm", 27, 0);
  std::fflush(stdout);
}

void _MESSAGE(const std::string& message, const char* function) {
  std::cout << boost::algorithm::to_upper_copy(message) << " in function " << function << std::endl;
  if (message.find("ERROR") != std::string::npos) {
    std::exit(0);
  }
}

}  // namespace SCC_UTIL__

void error(const char* message) {
  std::perror(message);
  std::exit(1);
}

namespace {

// A bijection on 32-bit integers with good avalanche, so distinct counter
// values always give distinct seeds.
std::uint32_t mix32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint32_t clock_offset() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const std::uint64_t t = static_cast<std::uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<std::uint64_t>(tv.tv_usec);
  return static_cast<std::uint32_t>(splitmix64(t ^ (static_cast<std::uint64_t>(getpid()) << 40)));
}

// Process-wide seed state: the counter makes every call distinct, the offset
// makes one process's seeds differ from another's (or repeat under a base).
struct seed_state {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<std::uint32_t> offset{0};
  std::atomic<bool> base_set{false};
  std::once_flag clock_once;
};

seed_state& state() {
  static seed_state s;
  return s;
}

}  // namespace

unsigned random_seed() {
  seed_state& s = state();
  std::call_once(s.clock_once, [&s] {
    if (!s.base_set.load()) s.offset.store(clock_offset());
  });
  for (;;) {
    const std::uint64_t n = s.counter.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t seed = mix32(s.offset.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(n));
    if (seed != 0) return seed;
  }
}

void set_random_base_seed(std::uint64_t base) {
  seed_state& s = state();
  std::call_once(s.clock_once, [] {});
  s.base_set.store(true);
  s.offset.store(static_cast<std::uint32_t>(splitmix64(base)));
  s.counter.store(0);
}

void clear_random_base_seed() {
  seed_state& s = state();
  std::call_once(s.clock_once, [] {});
  s.base_set.store(false);
  s.offset.store(clock_offset());
  s.counter.store(0);
}

bool random_base_seed_is_set() { return state().base_set.load(); }

unsigned derive_seed(std::uint64_t base, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = splitmix64(base);
  x = splitmix64(x ^ a);
  x = splitmix64(x ^ b);
  x = splitmix64(x ^ c);
  const auto seed = static_cast<std::uint32_t>(x ^ (x >> 32));
  return seed == 0 ? 1U : seed;
}
