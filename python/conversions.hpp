// What every binding file of the module shares: argument checks that raise
// ValueError or TypeError naming the argument, numpy conversions, the seeded
// calls' turn-taking, and the PFSA handle (made by the model bindings and by
// inference).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/symbol.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace symdyn_python {

namespace py = pybind11;

static_assert(sizeof(symbol) == sizeof(std::uint32_t) && std::is_trivially_copyable_v<symbol>,
              "symbols cross to numpy as raw 32-bit values");

using doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

[[noreturn]] inline void bad_value(const std::string& argument, const std::string& what) {
  throw py::value_error(argument + ": " + what);
}

[[noreturn]] inline void bad_type(const std::string& argument, const std::string& what) {
  throw py::type_error(argument + ": " + what);
}

// An array of reals from any numeric array-like, refused when it is not
// numeric (strings, objects, complex) so forcecast never guesses.
inline doubles real_array(const py::handle& obj, const std::string& argument) {
  py::array raw = py::array::ensure(obj);
  if (!raw) bad_type(argument, "expected a numeric array");
  const char kind = raw.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    bad_type(argument, std::string("expected a real numeric array, got dtype kind '") + kind + "'");
  }
  return doubles::ensure(raw);
}

// A 1-D array of finite reals.
inline std::vector<double> real_vector(const py::handle& obj, const std::string& argument, bool allow_empty) {
  const doubles a = real_array(obj, argument);
  if (a.ndim() != 1) bad_value(argument, "expected a 1-D array, got " + std::to_string(a.ndim()) + " dimensions");
  if (!allow_empty && a.size() == 0) bad_value(argument, "must not be empty");
  std::vector<double> v(a.data(), a.data() + a.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) bad_value(argument, "value at index " + std::to_string(i) + " is not finite");
  }
  return v;
}

// A 1-D array of symbols below `alphabet_size`, from an integer array.
inline std::vector<symbol> symbol_vector(const py::handle& obj, const std::string& argument, std::uint64_t alphabet_size,
                                  bool allow_empty) {
  py::array raw = py::array::ensure(obj);
  if (!raw) bad_type(argument, "expected an integer array");
  const char kind = raw.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'b') {
    bad_type(argument, std::string("expected an integer array, got dtype kind '") + kind + "'");
  }
  const ints a = ints::ensure(raw);
  if (a.ndim() != 1) bad_value(argument, "expected a 1-D array, got " + std::to_string(a.ndim()) + " dimensions");
  if (!allow_empty && a.size() == 0) bad_value(argument, "must not be empty");
  std::vector<symbol> s(static_cast<std::size_t>(a.size()));
  const std::int64_t* p = a.data();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (p[i] < 0 || static_cast<std::uint64_t>(p[i]) >= alphabet_size) {
      bad_value(argument, "symbol " + std::to_string(p[i]) + " at index " + std::to_string(i) +
                              " lies outside 0.." + std::to_string(alphabet_size - 1));
    }
    s[i] = symbol(static_cast<std::uint32_t>(p[i]));
  }
  return s;
}

inline std::uint32_t alphabet_argument(long long a, const std::string& argument = "alphabet_size") {
  if (a < 1 || a > 65536) bad_value(argument, "must lie in 1..65536, got " + std::to_string(a));
  return static_cast<std::uint32_t>(a);
}

inline py::array_t<std::uint32_t> symbols_out(const std::vector<symbol>& s) {
  py::array_t<std::uint32_t> out(static_cast<py::ssize_t>(s.size()));
  if (!s.empty()) std::memcpy(out.mutable_data(), s.data(), s.size() * sizeof(symbol));
  return out;
}

// A row -> column -> value table as a dense array, rows and columns in key
// order (the tables are square or rectangular with keys 0..n-1).
inline py::array_t<double> dense(const std::map<unsigned, std::map<unsigned, double>>& table) {
  std::size_t cols = 0;
  for (const auto& row : table) cols = std::max(cols, row.second.size());
  py::array_t<double> out({static_cast<py::ssize_t>(table.size()), static_cast<py::ssize_t>(cols)});
  double* p = out.mutable_data();
  std::fill(p, p + table.size() * cols, 0.0);
  std::size_t r = 0;
  for (const auto& row : table) {
    std::size_t c = 0;
    for (const auto& cell : row.second) p[r * cols + c++] = cell.second;
    ++r;
  }
  return out;
}

inline unsigned long seed_or_fresh(const std::optional<std::uint64_t>& seed) {
  return seed ? static_cast<unsigned long>(*seed) : static_cast<unsigned long>(random_seed());
}

// A seeded call runs under the library's scoped_base_seed: seeded calls that
// draw through random_seed() take turns (without the GIL) so each sees its
// own sequence, the monitor's fit included.
template <typename F>
auto with_seed(const std::optional<std::uint64_t>& seed, F&& f) {
  const symdyn::scoped_base_seed turn(seed);
  return f();
}

// A model with its own lock: the sampling and caching operations change it,
// and they run without the GIL. Its tables never change after construction,
// so the scorer (floor 0), with the stationary distribution, is built once,
// on the first scoring call.
struct model_handle {
  explicit model_handle(PFSA m, bool cross_model = false) : model(std::move(m)), cross(cross_model) {}
  PFSA model;
  // A cross model (infer_cross): its successors follow the first stream's
  // symbols and its emission rows predict the second stream's, so it neither
  // generates nor scores a stream of its own.
  bool cross = false;
  std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
  std::shared_ptr<const symdyn::stream_scorer> scorer;
};

// The model's scorer under `floor`; call with the lock held.
inline symdyn::stream_scorer scorer_for(model_handle& h, double floor) {
  if (!h.scorer) h.scorer = std::make_shared<const symdyn::stream_scorer>(h.model);
  return h.scorer->with_floor(floor);
}

// The areas of the module, each in its own file, registered in this order.
void register_partitions(py::module_& m);
void register_strings(py::module_& m);
void register_models(py::module_& m);
void register_inference(py::module_& m);
void register_monitor(py::module_& m);
void register_data(py::module_& m);

}  // namespace symdyn_python
