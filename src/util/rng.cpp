// The random seeds and GSL generator ownership; the environment is read once
// per process.
#include "util/rng.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

// Supplies seeds for random generators and owns the GSL generators that use them. Seeds come
// either from a process-wide counter and offset, scrambled by a mixer, or from a pure function of
// a base and a work position. Setting or clearing a base replaces the offset and restarts the
// counter; a seeded scope does both under one lock.
std::int64_t global_seed = 1;

// The added constant keeps input 0 from mapping to 0, which the shifts and multiplications alone
// would do.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

namespace {

// A bijection on 32-bit integers with good avalanche, so distinct counter
// values always give distinct seeds.
std::uint32_t mix32(std::uint32_t x) {
  // Each step can be undone modulo 2^32, which needs odd multipliers. Only input 0 yields 0, so
  // random_seed skips a single sum per cycle.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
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
  // Used up by whichever of random_seed, set_random_base_seed or clear_random_base_seed runs
  // first.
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
  // The empty call spends the flag, so that a later first random_seed cannot overwrite the base's
  // offset with the clock's.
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

// Mixing between the xors makes position matter: a=1, b=2 and a=2, b=1 would cancel to the same
// value under plain xor.
unsigned derive_seed(std::uint64_t base, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = splitmix64(base);
  x = splitmix64(x ^ a);
  x = splitmix64(x ^ b);
  x = splitmix64(x ^ c);
  const auto seed = static_cast<std::uint32_t>(x ^ (x >> 32));
  return seed == 0 ? 1U : seed;
}

namespace symdyn {

namespace {

std::recursive_mutex& seeded_turn() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

scoped_base_seed::scoped_base_seed(const std::optional<std::uint64_t>& seed) {
  if (!seed) return;
  // The lock comes before the base is set, or this scope would disturb the sequence of one still
  // running.
  turn_ = std::unique_lock<std::recursive_mutex>(seeded_turn());
  set_random_base_seed(*seed);
}

scoped_base_seed::~scoped_base_seed() {
  // turn_ is released only after this body, so the base is cleared while the lock is still held.
  if (turn_.owns_lock()) clear_random_base_seed();
}

gsl_generator::gsl_generator(unsigned long seed) {
  static std::once_flag env_once;
  // Must precede the allocation, because it sets gsl_rng_default from the environment.
  std::call_once(env_once, [] { gsl_rng_env_setup(); });
  rng_ = gsl_rng_alloc(gsl_rng_default);
  if (rng_ == nullptr) throw std::bad_alloc();
  gsl_rng_set(rng_, seed);
}

gsl_generator::~gsl_generator() { gsl_rng_free(rng_); }

}  // namespace symdyn
