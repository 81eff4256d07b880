// GSL generator ownership; the environment is read once per process.
#include "util/rng.hpp"

#include <mutex>
#include <new>

namespace symdyn {

gsl_generator::gsl_generator(unsigned long seed) {
  static std::once_flag env_once;
  std::call_once(env_once, [] { gsl_rng_env_setup(); });
  rng_ = gsl_rng_alloc(gsl_rng_default);
  if (rng_ == nullptr) throw std::bad_alloc();
  gsl_rng_set(rng_, seed);
}

gsl_generator::~gsl_generator() { gsl_rng_free(rng_); }

}  // namespace symdyn
