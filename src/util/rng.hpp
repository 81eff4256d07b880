// The library's random seeds and a GSL random generator of the default type
// that lives for one operation.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <mutex>
#include <optional>

// SplitMix64's finalizer: a bijective mix of 64 bits (every output bit
// depends on every input bit), for seeds and keyed orders.
std::uint64_t splitmix64(std::uint64_t x);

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

namespace symdyn {

// While it lives with a seed, random_seed() gives the sequence of that seed
// (set_random_base_seed) and no other seeded scope of the process runs: the
// base seed is process-wide, so seeded scopes take turns on one lock and each
// sees its own sequence; at its end clock-based seeds are back. Without a
// seed it does nothing. A scope nested in another on the same thread does not
// wait for itself.
class scoped_base_seed {
 public:
  explicit scoped_base_seed(const std::optional<std::uint64_t>& seed);
  ~scoped_base_seed();
  scoped_base_seed(const scoped_base_seed&) = delete;
  scoped_base_seed& operator=(const scoped_base_seed&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> turn_;
};

// Owns one gsl_rng of the default type (GSL_RNG_TYPE may choose it), seeded at
// construction and freed at destruction. Not copyable: each operation or
// thread creates its own.
class gsl_generator {
 public:
  explicit gsl_generator(unsigned long seed);
  ~gsl_generator();
  gsl_generator(const gsl_generator&) = delete;
  gsl_generator& operator=(const gsl_generator&) = delete;

  gsl_rng* get() const { return rng_; }

  // Uniform integer in 0..n-1 (n must be at least 1).
  unsigned long uniform_int(unsigned long n) const { return gsl_rng_uniform_int(rng_, n); }

  // Uniform real in [0, 1).
  double uniform() const { return gsl_rng_uniform(rng_); }

 private:
  gsl_rng* rng_;
};

// Uniform integers in 0..n-1 for long runs of draws. Each generator output is
// split into several base-n digits: outputs at or above n^k are rejected and
// redrawn, so the k digits of an accepted output are exactly uniform and
// independent. With the default 32-bit generator this takes one output per 32
// draws for n = 2 and per 20 draws for n = 3, instead of one per draw. `Div`
// supplies the division by n, so a compile-time n divides by multiplication.
template <typename Div>
class uniform_digits {
 public:
  uniform_digits(gsl_rng* r, Div div) : r_(r), div_(div), min_(gsl_rng_min(r)) {
    // GSL generators return at most 32-bit values, so the range fits.
    const std::uint64_t range = static_cast<std::uint64_t>(gsl_rng_max(r)) - min_ + 1;
    const std::uint64_t n = div_.n();
    if (n < 2) return;  // one symbol: every draw is 0, no output needed
    while (limit_ <= range / n) {
      limit_ *= n;
      ++digits_;
    }
  }

  std::uint32_t operator()() {
    if (digits_ == 0) return div_.n() < 2 ? 0 : static_cast<std::uint32_t>(gsl_rng_uniform_int(r_, div_.n()));
    if (left_ == 0) {
      std::uint64_t v;
      do {
        v = static_cast<std::uint64_t>(gsl_rng_get(r_)) - min_;
      } while (v >= limit_);
      word_ = v;
      left_ = digits_;
    }
    --left_;
    const std::uint64_t q = div_.quotient(word_);
    const auto digit = static_cast<std::uint32_t>(word_ - q * div_.n());
    word_ = q;
    return digit;
  }

 private:
  gsl_rng* r_;
  Div div_;
  std::uint64_t min_;
  std::uint64_t limit_ = 1;
  std::uint64_t word_ = 0;
  unsigned digits_ = 0;
  unsigned left_ = 0;
};

// Division by a constant known at compile time.
template <std::uint32_t N>
struct fixed_divisor {
  static constexpr std::uint64_t n() { return N; }
  static constexpr std::uint64_t quotient(std::uint64_t x) { return x / N; }
};

// Division by a value known at run time.
struct runtime_divisor {
  std::uint64_t value;
  std::uint64_t n() const { return value; }
  std::uint64_t quotient(std::uint64_t x) const { return x / value; }
};

// Calls f with a uniform_digits source for 0..n-1 (n >= 1) drawing from r;
// small alphabets get a source whose division is done by multiplication.
template <typename F>
decltype(auto) with_uniform_digits(gsl_rng* r, std::uint32_t n, F&& f) {
  switch (n) {
    case 2: {
      uniform_digits<fixed_divisor<2>> d(r, {});
      return f(d);
    }
    case 3: {
      uniform_digits<fixed_divisor<3>> d(r, {});
      return f(d);
    }
    case 4: {
      uniform_digits<fixed_divisor<4>> d(r, {});
      return f(d);
    }
    case 5: {
      uniform_digits<fixed_divisor<5>> d(r, {});
      return f(d);
    }
    default: {
      uniform_digits<runtime_divisor> d(r, runtime_divisor{n});
      return f(d);
    }
  }
}

}  // namespace symdyn
