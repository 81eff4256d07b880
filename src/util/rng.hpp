// A GSL random generator of the default type that lives for one operation.
#pragma once

#include <gsl/gsl_rng.h>

namespace symdyn {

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

}  // namespace symdyn
