// The extension module symdyn._core: numpy in, numpy out, over the library.
// Every argument is checked here before a library path that could end the
// process is reached; long calls run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/run.hpp"
#include "inference/gparam.hpp"
#include "inference/trevane.hpp"
#include "inference/trevane_multistream.hpp"
#include "inference/trevane_x.hpp"
#include "pfsa/pfsa.hpp"
#include "quantizer/partition.hpp"
#include "quantizer/partition_recipe.hpp"
#include "quantizer/scoring.hpp"
#include "symbolic/entropy_rate.hpp"
#include "symbolic/bin_index.hpp"
#include "symbolic/string_set.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"
#include "util/scc_util.hpp"

namespace py = pybind11;

namespace {

static_assert(sizeof(symbol) == sizeof(std::uint32_t) && std::is_trivially_copyable_v<symbol>,
              "symbols cross to numpy as raw 32-bit values");

using doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

[[noreturn]] void bad_value(const std::string& argument, const std::string& what) {
  throw py::value_error(argument + ": " + what);
}

[[noreturn]] void bad_type(const std::string& argument, const std::string& what) {
  throw py::type_error(argument + ": " + what);
}

// An array of reals from any numeric array-like, refused when it is not
// numeric (strings, objects, complex) so forcecast never guesses.
doubles real_array(const py::handle& obj, const std::string& argument) {
  py::array raw = py::array::ensure(obj);
  if (!raw) bad_type(argument, "expected a numeric array");
  const char kind = raw.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    bad_type(argument, std::string("expected a real numeric array, got dtype kind '") + kind + "'");
  }
  return doubles::ensure(raw);
}

// A 1-D array of finite reals.
std::vector<double> real_vector(const py::handle& obj, const std::string& argument, bool allow_empty) {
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
std::vector<symbol> symbol_vector(const py::handle& obj, const std::string& argument, std::uint64_t alphabet_size,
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

std::uint32_t alphabet_argument(long long a, const std::string& argument = "alphabet_size") {
  if (a < 1 || a > 65536) bad_value(argument, "must lie in 1..65536, got " + std::to_string(a));
  return static_cast<std::uint32_t>(a);
}

py::array_t<std::uint32_t> symbols_out(const std::vector<symbol>& s) {
  py::array_t<std::uint32_t> out(static_cast<py::ssize_t>(s.size()));
  if (!s.empty()) std::memcpy(out.mutable_data(), s.data(), s.size() * sizeof(symbol));
  return out;
}

// A row -> column -> value table as a dense array, rows and columns in key
// order (the tables are square or rectangular with keys 0..n-1).
py::array_t<double> dense(const std::map<unsigned, std::map<unsigned, double>>& table) {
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

unsigned long seed_or_fresh(const std::optional<std::uint64_t>& seed) {
  return seed ? static_cast<unsigned long>(*seed) : static_cast<unsigned long>(random_seed());
}

// set_random_base_seed is process-wide: seeded calls that draw through
// random_seed() take turns (without the GIL) so each sees its own sequence.
std::mutex& seeded_turn() {
  static std::mutex m;
  return m;
}

template <typename F>
auto with_seed(const std::optional<std::uint64_t>& seed, F&& f) {
  if (!seed) return f();
  std::lock_guard<std::mutex> lock(seeded_turn());
  set_random_base_seed(*seed);
  struct reset {
    ~reset() { clear_random_base_seed(); }
  } r;
  return f();
}

// ---------------------------------------------------------------- quantize

struct candidate {
  std::string name;
  std::vector<double> cuts;
  double sae;
  double discr;
  double ratio;
  py::object matrix;
  symdyn::partition_recipe recipe;  // the exact band and cuts the search used
};

py::list quantize(const py::object& series, const py::object& labels, const py::object& alphabet, double percentage,
                  std::optional<bool> pruned, std::optional<long long> detrended, std::optional<bool> normalized,
                  double epsilon, std::optional<std::uint64_t> seed, bool keep_matrices,
                  std::optional<double> precision) {
  // Series: a 2-D array (one series per row) or a sequence of 1-D arrays.
  std::vector<std::vector<double>> data;
  if (py::isinstance<py::array>(series)) {
    if (py::array::ensure(series).ndim() != 2) bad_value("series", "expected a 2-D array (one series per row)");
    const doubles a = real_array(series, "series");
    const auto rows = static_cast<std::size_t>(a.shape(0));
    const auto cols = static_cast<std::size_t>(a.shape(1));
    if (cols == 0) bad_value("series", "the series must not be empty");
    for (std::size_t r = 0; r < rows; ++r) {
      data.emplace_back(a.data() + r * cols, a.data() + (r + 1) * cols);
      for (std::size_t c = 0; c < cols; ++c) {
        if (!std::isfinite(data.back()[c])) {
          bad_value("series", "value (" + std::to_string(r) + ", " + std::to_string(c) + ") is not finite");
        }
      }
    }
  } else if (py::isinstance<py::str>(series) || !py::isinstance<py::sequence>(series)) {
    bad_type("series", "expected a 2-D array or a sequence of 1-D arrays");
  } else {
    std::size_t i = 0;
    for (const auto& item : series) {
      data.push_back(real_vector(item, "series[" + std::to_string(i) + "]", false));
      ++i;
    }
  }
  if (data.empty()) bad_value("series", "must hold at least one series");

  symdyn::quantize::settings s;
  std::vector<std::int32_t> label_values;
  if (labels.is_none()) {
    s.type = 0;  // every series its own label
    for (std::size_t i = 0; i < data.size(); ++i) label_values.push_back(static_cast<std::int32_t>(i));
  } else {
    s.type = 2;  // labels as given, scoring sampled per label
    py::array raw = py::array::ensure(labels);
    if (!raw || (raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
      bad_type("labels", "expected an integer array");
    }
    const ints l = ints::ensure(raw);
    if (l.ndim() != 1) bad_value("labels", "expected a 1-D array");
    if (static_cast<std::size_t>(l.size()) != data.size()) {
      bad_value("labels", "has " + std::to_string(l.size()) + " entries for " + std::to_string(data.size()) +
                              " series");
    }
    for (py::ssize_t i = 0; i < l.size(); ++i) {
      if (l.data()[i] < INT32_MIN || l.data()[i] > INT32_MAX) bad_value("labels", "must fit 32-bit integers");
      label_values.push_back(static_cast<std::int32_t>(l.data()[i]));
    }
  }

  if (py::isinstance<py::str>(alphabet) || !py::isinstance<py::sequence>(alphabet) || py::len(alphabet) != 2) {
    bad_type("alphabet", "expected a pair (low, high) of alphabet sizes");
  }
  const auto pair = alphabet.cast<py::sequence>();
  long long low = 0, high = 0;
  try {
    low = pair[0].cast<long long>();
    high = pair[1].cast<long long>();
  } catch (const py::cast_error&) {
    bad_type("alphabet", "expected two integers");
  }
  if (low < 2) bad_value("alphabet", "the low size must be at least 2");
  if (low > high) bad_value("alphabet", "the low size exceeds the high one");
  if (high > 65536) bad_value("alphabet", "the high size must be at most 65536");
  if (!std::isfinite(epsilon)) bad_value("epsilon", "must be finite");
  if (epsilon >= 0 && static_cast<unsigned long long>(high) > max_grouped_alphabet_size) {
    bad_value("alphabet", "with grouping (epsilon >= 0) the high size must be at most " +
                              std::to_string(max_grouped_alphabet_size));
  }
  if (!(percentage >= 0.0 && percentage <= 1.0)) bad_value("percentage", "must lie in [0, 1]");
  if (detrended && *detrended < 0) bad_value("detrended", "must not be negative");
  if (precision && !(std::isfinite(*precision) && *precision > 0)) bad_value("precision", "must be a positive number");
  if (precision && keep_matrices) bad_value("keep_matrices", "an estimated ranking (precision) scores no whole matrix");
  if (precision && high > 256) bad_value("alphabet", "with precision the high size must be at most 256");

  s.alphabet_low = static_cast<unsigned>(low);
  s.alphabet_high = static_cast<unsigned>(high);
  s.percentage = percentage;
  s.pruned = pruned;
  if (detrended) s.detrended = static_cast<unsigned>(std::min<long long>(*detrended, 1));
  s.normalized = normalized;
  s.epsilon = epsilon;
  s.seed = seed;
  s.precision = precision;

  std::vector<symdyn::quantize::ranked_candidate> ranked;
  {
    py::gil_scoped_release release;
    std::ostringstream notices;
    const symdyn::quantize::matrices_kept keep{keep_matrices ? symdyn::quantize::matrices_kept::all : 0};
    ranked = symdyn::quantize::search_candidates(s, data, label_values, keep, notices);
  }
  py::list out;
  for (auto& c : ranked) {
    py::object matrix = keep_matrices ? py::object(dense(c.matrix)) : py::object(py::none());
    symdyn::partition_recipe recipe;
    if (c.prep.pruned) recipe.band = std::make_pair(c.prep.lower, c.prep.upper);
    recipe.passes = c.prep.passes;
    recipe.normalized = c.prep.normalized;
    recipe.cuts = c.cuts;
    out.append(candidate{c.name, c.cuts, c.sae, c.discr, c.ratio, matrix, std::move(recipe)});
  }
  return out;
}

// ---------------------------------------------------------------- symbolize

py::array_t<std::uint32_t> symbolize(const py::object& values, const py::object& cuts) {
  const std::vector<double> c = real_vector(cuts, "cuts", true);
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (!(c[i - 1] <= c[i])) bad_value("cuts", "must be in ascending order");
  }
  const doubles v = real_array(values, "values");
  if (v.ndim() != 1) bad_value("values", "expected a 1-D array, got " + std::to_string(v.ndim()) + " dimensions");
  const auto n = static_cast<std::size_t>(v.size());
  py::array_t<std::uint32_t> out(static_cast<py::ssize_t>(n));
  const double* x = v.data();
  std::uint32_t* y = out.mutable_data();
  bool nan = false;
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < n; ++i) {
      nan |= std::isnan(x[i]);
      y[i] = bin_index(x[i], c).value;
    }
  }
  if (nan) bad_value("values", "holds NaN");
  return out;
}

// ---------------------------------------------------------------- Partition

using symdyn::partition_recipe;

// A recipe from its fields, each checked: cuts finite, ascending, at least
// one; a band of two finite bounds, lower not above upper; passes below 2^32.
partition_recipe make_partition(const py::object& cuts, const py::object& band, long long differencing,
                                bool normalized) {
  partition_recipe r;
  r.cuts = real_vector(cuts, "cuts", false);
  for (std::size_t i = 1; i < r.cuts.size(); ++i) {
    if (!(r.cuts[i - 1] <= r.cuts[i])) bad_value("cuts", "must be in ascending order");
  }
  if (!band.is_none()) {
    if (py::isinstance<py::str>(band) || !py::isinstance<py::sequence>(band) || py::len(band) != 2) {
      bad_type("band", "expected None or a pair (lower, upper)");
    }
    const auto pair = band.cast<py::sequence>();
    double lower = 0, upper = 0;
    try {
      lower = pair[0].cast<double>();
      upper = pair[1].cast<double>();
    } catch (const py::cast_error&) {
      bad_type("band", "expected two real numbers");
    }
    if (!std::isfinite(lower) || !std::isfinite(upper)) bad_value("band", "bounds must be finite");
    if (lower > upper) bad_value("band", "the lower bound exceeds the upper one");
    r.band = std::make_pair(lower, upper);
  }
  if (differencing < 0 || differencing > static_cast<long long>(UINT32_MAX)) {
    bad_value("differencing", "must lie in 0..4294967295");
  }
  r.passes = static_cast<std::uint32_t>(differencing);
  r.normalized = normalized;
  return r;
}

partition_recipe partition_from_name(const std::string& text) {
  try {
    return partition_recipe::parse(text);
  } catch (const symdyn::recipe_parse_error& e) {
    bad_value("text", e.what());
  }
}

py::object partition_band(const partition_recipe& r) {
  if (!r.band) return py::none();
  return py::make_tuple(r.band->first, r.band->second);
}

// One series to symbolize: its values (in the caller's array, or in `work`
// once prepared), its status and its symbols.
struct apply_job {
  doubles source;
  const double* values = nullptr;
  std::size_t size = 0;
  std::string argument;
  std::vector<double> work;
  symdyn::series_status status = symdyn::series_status::ok;
  py::array_t<std::int64_t> symbols;
};

py::object apply_partition(const partition_recipe& r, const py::object& series, bool return_status) {
  if (py::isinstance<py::str>(series) || py::isinstance<py::bytes>(series)) {
    bad_type("series", "expected a 1-D array of reals, a 2-D array, or a sequence of 1-D arrays");
  }
  std::vector<apply_job> jobs;
  bool one = false;
  py::array whole = py::array::ensure(series);
  const char kind = whole ? whole.dtype().kind() : 'O';
  if (whole && (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b')) {
    const doubles a = real_array(whole, "series");
    if (a.ndim() == 1) {
      one = true;
      jobs.push_back({a, a.data(), static_cast<std::size_t>(a.size()), "series", {}, {}, {}});
    } else if (a.ndim() == 2) {
      const auto rows = static_cast<std::size_t>(a.shape(0));
      const auto cols = static_cast<std::size_t>(a.shape(1));
      for (std::size_t i = 0; i < rows; ++i) {
        jobs.push_back({a, a.data() + i * cols, cols, "series[" + std::to_string(i) + "]", {}, {}, {}});
      }
    } else {
      bad_value("series", "expected one series (1-D) or several (2-D, one per row), got " +
                              std::to_string(a.ndim()) + " dimensions");
    }
  } else if (py::isinstance<py::sequence>(series)) {
    std::size_t i = 0;
    for (const auto& item : series) {
      const std::string argument = "series[" + std::to_string(i++) + "]";
      const doubles a = real_array(item, argument);
      if (a.ndim() != 1) bad_value(argument, "expected a 1-D array, got " + std::to_string(a.ndim()) + " dimensions");
      jobs.push_back({a, a.data(), static_cast<std::size_t>(a.size()), argument, {}, {}, {}});
    }
  } else {
    bad_type("series", "expected a 1-D array of reals, a 2-D array, or a sequence of 1-D arrays");
  }

  // Checked and prepared without the GIL; the first value that is not finite
  // is reported afterwards.
  std::size_t bad_job = jobs.size(), bad_index = 0;
  {
    py::gil_scoped_release release;
    for (std::size_t j = 0; j < jobs.size() && bad_job == jobs.size(); ++j) {
      apply_job& job = jobs[j];
      for (std::size_t i = 0; i < job.size; ++i) {
        if (!std::isfinite(job.values[i])) {
          bad_job = j;
          bad_index = i;
          break;
        }
      }
      if (bad_job != jobs.size()) break;
      if (r.plain()) {
        job.status = job.size == 0 ? symdyn::series_status::empty : symdyn::series_status::ok;
        continue;
      }
      job.work = r.prepared(job.values, job.size, job.status);
      job.values = job.work.data();
      job.size = job.work.size();
    }
  }
  if (bad_job != jobs.size()) {
    bad_value(jobs[bad_job].argument, "value at index " + std::to_string(bad_index) + " is not finite");
  }
  // The outputs are made, and their buffers taken, while the GIL is held.
  std::vector<std::int64_t*> outputs;
  for (auto& job : jobs) {
    job.symbols = py::array_t<std::int64_t>(static_cast<py::ssize_t>(job.size));
    outputs.push_back(job.symbols.mutable_data());
  }
  {
    py::gil_scoped_release release;
    for (std::size_t j = 0; j < jobs.size(); ++j) r.bin(jobs[j].values, jobs[j].size, outputs[j]);
  }

  if (one) {
    if (!return_status) return std::move(jobs[0].symbols);
    return py::make_tuple(jobs[0].symbols, symdyn::to_string(jobs[0].status));
  }
  py::list symbols, status;
  for (auto& job : jobs) {
    symbols.append(job.symbols);
    status.append(symdyn::to_string(job.status));
  }
  if (!return_status) return std::move(symbols);
  return py::make_tuple(symbols, status);
}

py::tuple partition_state(const partition_recipe& r) {
  return py::make_tuple(py::cast(r.cuts), partition_band(r), r.passes, r.normalized);
}

partition_recipe partition_from_state(const py::tuple& state) {
  if (state.size() != 4) bad_value("state", "expected (cuts, band, differencing, normalized)");
  return make_partition(state[0], state[1], state[2].cast<long long>(), state[3].cast<bool>());
}

const char* apply_doc = R"doc(Symbolize series with this partition, as the search does.

series         one series (a 1-D array-like of reals) or several (a 2-D array,
               one series per row, or a sequence of 1-D array-likes of any
               lengths)
return_status  also return what became of each series

Each series is prepared as the search prepared its own: the values in the band
[lower, upper) removed, differenced `differencing` times, normalized (centred
and divided by the sample standard deviation) when `normalized`; then each
value becomes the number of cuts it reaches (a value equal to a cut takes the
symbol above it). One series gives a 1-D int64 array, several give a list of
them. With return_status=True the result is (symbols, status), status being a
str for one series or a list of str:

  "ok"                the series was prepared as usual
  "empty"             nothing was left after the band removal and the
                      differencing: its symbols are an empty array
  "not normalizable"  normalized, but fewer than two values or all values
                      equal: like the search, the series becomes all zeros, so
                      every value gets the symbol of 0.0

A value that is not finite raises ValueError naming series.)doc";

// ---------------------------------------------------------------- PFSA

// A model with its own lock: the sampling and caching operations change it,
// and they run without the GIL.
struct model_handle {
  PFSA model;
  std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
};

void check_model(const PFSA& m, const std::string& argument) {
  if (m.aut.empty() || m.pit.empty()) bad_value(argument, "holds no model");
  const std::size_t states = m.aut.size();
  std::size_t symbols = m.pit.begin()->second.size();
  if (symbols == 0) bad_value(argument, "the model has no symbols");
  for (const auto& row : m.pit) {
    if (row.second.size() != symbols) bad_value(argument, "emission rows differ in length");
  }
  if (m.pit.size() != states) bad_value(argument, "emission and transition tables differ in their states");
}

model_handle model_from_arrays(const py::object& emission, const py::object& transition) {
  const doubles e = real_array(emission, "emission");
  if (e.ndim() != 2) bad_value("emission", "expected a 2-D array (states x symbols)");
  py::array raw = py::array::ensure(transition);
  if (!raw || (raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
    bad_type("transition", "expected an integer array");
  }
  const ints t = ints::ensure(raw);
  if (t.ndim() != 2) bad_value("transition", "expected a 2-D array (states x symbols)");
  const auto states = static_cast<std::size_t>(e.shape(0));
  const auto symbols = static_cast<std::size_t>(e.shape(1));
  if (states == 0 || symbols == 0) bad_value("emission", "must have at least one state and one symbol");
  if (static_cast<std::size_t>(t.shape(0)) != states || static_cast<std::size_t>(t.shape(1)) != symbols) {
    bad_value("transition", "must have the shape of emission");
  }
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (std::size_t q = 0; q < states; ++q) {
    std::vector<double>& row = pit[static_cast<int>(q)];
    double sum = 0;
    for (std::size_t k = 0; k < symbols; ++k) {
      const double p = e.data()[q * symbols + k];
      if (!(p >= 0.0 && p <= 1.0)) bad_value("emission", "probabilities must lie in [0, 1]");
      row.push_back(p);
      sum += p;
      const std::int64_t to = t.data()[q * symbols + k];
      if (to < -1 || to >= static_cast<std::int64_t>(states)) {
        bad_value("transition", "successors must lie in 0.." + std::to_string(states - 1) + " or be -1 (forbidden)");
      }
      aut[static_cast<int>(q)][symbol(static_cast<std::uint32_t>(k))] = static_cast<int>(to);
    }
    if (std::fabs(sum - 1.0) > 1e-6) bad_value("emission", "row " + std::to_string(q) + " does not sum to 1");
  }
  symdyn::gsl_generator gen(1);
  return model_handle{PFSA(std::move(pit), std::move(aut), 0, 0UL, gen)};
}

model_handle model_from_file(const std::string& path) {
  if (!std::ifstream(path)) bad_value("path", "cannot open " + path);
  model_handle h{PFSA(path)};
  check_model(h.model, "path");
  return h;
}

model_handle model_from_chain_text(const std::string& text) {
  // The chain reader takes a path: the text goes through a private file.
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("symdyn-chain-" + std::to_string(random_seed()) + ".txt");
  {
    std::ofstream out(file);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  symdyn::gsl_generator gen(1);
  model_handle h{SCC_UTIL__::read_mc(file.string(), "PFSA", gen)};
  std::error_code ignored;
  fs::remove(file, ignored);
  check_model(h.model, "text");
  return h;
}

py::array_t<double> emission_of(const model_handle& h) {
  const std::size_t states = h.model.pit.size();
  const std::size_t symbols = states ? h.model.pit.begin()->second.size() : 0;
  py::array_t<double> out({static_cast<py::ssize_t>(states), static_cast<py::ssize_t>(symbols)});
  std::size_t q = 0;
  for (const auto& row : h.model.pit) {
    for (std::size_t k = 0; k < symbols; ++k) out.mutable_data()[q * symbols + k] = k < row.second.size() ? row.second[k] : 0;
    ++q;
  }
  return out;
}

py::array_t<std::int64_t> transition_of(const model_handle& h) {
  const std::size_t states = h.model.aut.size();
  const std::size_t symbols = h.model.pit.empty() ? 0 : h.model.pit.begin()->second.size();
  py::array_t<std::int64_t> out({static_cast<py::ssize_t>(states), static_cast<py::ssize_t>(symbols)});
  std::size_t q = 0;
  for (const auto& row : h.model.aut) {
    for (std::size_t k = 0; k < symbols; ++k) {
      const auto it = row.second.find(symbol(static_cast<std::uint32_t>(k)));
      const int to = it == row.second.end() ? -1 : it->second;
      out.mutable_data()[q * symbols + k] = (to < 0 || static_cast<std::size_t>(to) >= states) ? -1 : to;
    }
    ++q;
  }
  return out;
}

py::array_t<double> stationary_of(model_handle& h) {
  std::vector<double> pi;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(*h.lock);
    h.model.PI.clear();
    h.model.gen_Stationary();
    pi = h.model.stationary;
  }
  return py::array_t<double>(static_cast<py::ssize_t>(pi.size()), pi.data());
}

py::array_t<std::uint32_t> generate(model_handle& h, long long n, std::optional<std::uint64_t> seed) {
  if (n < 0) bad_value("n", "must not be negative");
  Symbolic_string_ s(std::vector<symbol>{}, 1);
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(*h.lock);
    symdyn::gsl_generator gen(seed_or_fresh(seed));
    s = h.model.gen_data(static_cast<unsigned long>(n), gen);
  }
  return symbols_out(s.sequence);
}

double log_likelihood_of(model_handle& h, const py::object& symbols, double floor) {
  const std::size_t alphabet = h.model.pit.empty() ? 0 : h.model.pit.begin()->second.size();
  const std::vector<symbol> s = symbol_vector(symbols, "symbols", alphabet, true);
  if (!(floor >= 0.0 && floor <= 1.0)) bad_value("floor", "must lie in [0, 1]");
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(*h.lock);
  return h.model.log_likelihood(s, floor);
}

std::string chain_text(model_handle& h) {
  std::ostringstream out;
  std::lock_guard<std::mutex> lock(*h.lock);
  h.model.mc_print(out);
  return out.str();
}

std::string draw(const model_handle& h, const std::string& path, const std::string& format) {
  if (format.empty() || format == "dot" ||
      format.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
    bad_value("format", "expected a Graphviz output format such as \"svg\" or \"png\", got \"" + format + "\"");
  }
  if (path.empty()) bad_value("path", "must not be empty");
  namespace fs = std::filesystem;
  std::string base = path;
  const std::string suffix = "." + format;
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  const fs::path settings =
      fs::temp_directory_path() / ("symdyn-draw-" + std::to_string(random_seed()) + ".cfg");
  {
    std::ofstream out(settings);
    out << "#GRAPH_TYPE\n" << format << "\n";
  }
  symdyn::layout_status status;
  {
    py::gil_scoped_release release;
    status = h.model.drawGraph(base, settings.string(), "");
  }
  std::error_code ignored;
  fs::remove(settings, ignored);
  if (status.outcome == symdyn::layout_status::not_started) {
    throw std::runtime_error("draw: the Graphviz program dot could not be started: " + std::string(std::strerror(status.code)));
  }
  if (status.outcome != symdyn::layout_status::exited || status.code != 0) {
    throw std::runtime_error("draw: Graphviz dot failed on " + base + ".dot");
  }
  return base + suffix;
}

// ---------------------------------------------------------------- inference

gParam params_from(const py::object& params) {
  gParam p("", 0);
  // Defaults of the quick form for what the caller does not set.
  p.EVALUATION_DEPTH = symdyn::quick_evaluation_depth;
  p.COL_PRINT = false;
  if (params.is_none()) return p;
  if (!py::isinstance<py::dict>(params)) bad_type("params", "expected a dict");
  for (const auto& item : params.cast<py::dict>()) {
    const std::string key = py::str(item.first);
    const py::handle v = item.second;
    auto real = [&](double& target, bool positive) {
      const double x = v.cast<double>();
      if (!std::isfinite(x) || (positive && x <= 0)) bad_value("params", key + " must be a finite positive number");
      target = x;
    };
    auto count = [&](unsigned& target, long long low, long long high) {
      if (!py::isinstance<py::int_>(v)) bad_type("params", key + " must be an integer");
      const long long x = v.cast<long long>();
      if (x < low || x > high) bad_value("params", key + " must lie in " + std::to_string(low) + ".." + std::to_string(high));
      target = static_cast<unsigned>(x);
    };
    try {
      if (key == "eps_min") real(p.EPS_MIN_, true);
      else if (key == "eps_max") real(p.EPS_MAX_, true);
      else if (key == "eps_step") real(p.EPS_STEP_, true);
      else if (key == "min_dev_sync_search") {
        real(p.MIN_DEV_SYNC_SEARCH_, true);
        p.sync_threshold_given = true;
      }
      else if (key == "loop_count_sync_search") count(p.LOOP_COUNT_SYNC_SEARCH_, 1, 1000);
      else if (key == "sync_prefix_length") count(p.SYN_PREF_LENGTH_, 0, 16);
      else if (key == "test_length") count(p.ANN_TEST_LEN_, 1, 100000000);
      else if (key == "evaluation_depth") count(p.EVALUATION_DEPTH, 0, 8);
      else if (key == "extremely_short") p.EXTREMELY_SHORT_ = v.cast<bool>();
      else if (key == "use_gamma") p.USE_GAMMA = v.cast<bool>();
      else if (key == "noise_aware") p.NOISE_AWARE_ = v.cast<bool>();
      else bad_value("params", "unknown key \"" + key + "\"");
    } catch (const py::cast_error&) {
      bad_type("params", key + " has the wrong type");
    }
  }
  if (p.EPS_MIN_ > p.EPS_MAX_) bad_value("params", "eps_min exceeds eps_max");
  // The structure search tries every tolerance of the grid; a step too small
  // for its range would make it endless.
  if ((p.EPS_MAX_ - p.EPS_MIN_) / p.EPS_STEP_ >= gParam::max_tolerance_points) {
    bad_value("params", "eps_step is too small for the range eps_min..eps_max (at most " +
                            std::to_string(static_cast<long>(gParam::max_tolerance_points)) + " tolerances)");
  }
  return p;
}

model_handle inferred(const Trevane& t) {
  if (t.no_candidate || t.model.aut.empty()) throw std::runtime_error("infer: no model was found for the stream");
  return model_handle{PFSA(t.model)};
}

model_handle infer(const py::object& symbols, long long alphabet_size, const py::object& params,
                   std::optional<std::uint64_t> seed) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  std::vector<symbol> s = symbol_vector(symbols, "symbols", a, false);
  const bool quick = params.is_none();
  const gParam p = params_from(params);
  py::gil_scoped_release release;
  return with_seed(seed, [&] {
    if (quick) {
      Trevane t(s, a);
      return inferred(t);
    }
    Trevane t(Symbolic_string_(s, a), p);
    return inferred(t);
  });
}

model_handle infer_cross(const py::object& symbols1, const py::object& symbols2, long long alphabet_size1,
                         long long alphabet_size2, const py::object& params, std::optional<std::uint64_t> seed) {
  const std::uint32_t a1 = alphabet_argument(alphabet_size1, "alphabet_size1");
  const std::uint32_t a2 = alphabet_argument(alphabet_size2, "alphabet_size2");
  std::vector<symbol> s1 = symbol_vector(symbols1, "symbols1", a1, false);
  std::vector<symbol> s2 = symbol_vector(symbols2, "symbols2", a2, false);
  if (s1.size() != s2.size()) bad_value("symbols2", "must be as long as symbols1");
  const gParam p = params_from(params);
  py::gil_scoped_release release;
  return with_seed(seed, [&] {
    Trevane_x t(Symbolic_string_(s1, a1), Symbolic_string_(s2, a2), p);
    if (t.no_candidate || t.model.aut.empty()) throw std::runtime_error("infer_cross: no model was found");
    return model_handle{PFSA(t.model)};
  });
}

model_handle infer_multi(const py::object& streams, long long alphabet_size, const py::object& params,
                         std::optional<std::uint64_t> seed) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  if (py::isinstance<py::str>(streams) || !py::isinstance<py::sequence>(streams)) {
    bad_type("streams", "expected a sequence of 1-D integer arrays");
  }
  std::vector<Symbolic_string_> strings;
  std::size_t i = 0;
  for (const auto& item : streams) {
    strings.emplace_back(symbol_vector(item, "streams[" + std::to_string(i) + "]", a, false), a);
    ++i;
  }
  if (strings.empty()) bad_value("streams", "must hold at least one stream");
  const gParam p = params_from(params);
  py::gil_scoped_release release;
  return with_seed(seed, [&] {
    Trevane_multistream t(strings, p);
    return inferred(t);
  });
}

// ---------------------------------------------------------------- strings

struct string_handle {
  Symbolic_string_ s;
};

string_handle make_string(const py::object& symbols, long long alphabet_size) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  return string_handle{Symbolic_string_(symbol_vector(symbols, "symbols", a, true), a)};
}

void need_symbols(const string_handle& h, const char* what) {
  if (h.s.sequence.empty()) bad_value("self", std::string(what) + " needs a non-empty string");
}

unsigned depth_argument(long long depth) {
  if (depth < 0 || depth > 16) bad_value("depth", "must lie in 0..16");
  return static_cast<unsigned>(depth);
}

std::vector<Symbolic_string_> string_list(const py::object& strings, long long alphabet_size) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  if (py::isinstance<py::str>(strings) || !py::isinstance<py::sequence>(strings)) {
    bad_type("strings", "expected a sequence of 1-D integer arrays or SymbolicString objects");
  }
  std::vector<Symbolic_string_> out;
  std::size_t i = 0;
  for (const auto& item : strings) {
    if (py::isinstance<string_handle>(item)) {
      const auto& h = item.cast<const string_handle&>();
      if (h.s.alphabet_size != a) bad_value("strings", "item " + std::to_string(i) + " has another alphabet size");
      out.push_back(h.s);
    } else {
      out.emplace_back(symbol_vector(item, "strings[" + std::to_string(i) + "]", a, false), a);
    }
    if (out.back().sequence.empty()) bad_value("strings", "item " + std::to_string(i) + " is empty");
    ++i;
  }
  if (out.size() < 2) bad_value("strings", "needs at least two strings");
  return out;
}

py::tuple string_set(const py::object& strings, long long alphabet_size, long long repeats,
                     std::optional<long long> depth, std::optional<std::uint64_t> seed) {
  std::vector<Symbolic_string_> S = string_list(strings, alphabet_size);
  if (repeats < 1 || repeats > 100000) bad_value("repeats", "must lie in 1..100000");
  std::optional<unsigned> L;
  if (depth) L = depth_argument(*depth);
  std::unique_ptr<Set_symbolic_string_> set;
  {
    py::gil_scoped_release release;
    set = with_seed(seed, [&] {
      return L ? std::make_unique<Set_symbolic_string_>(S, static_cast<unsigned>(repeats), *L)
               : std::make_unique<Set_symbolic_string_>(S, static_cast<unsigned>(repeats));
    });
  }
  // Coordinates point-major: one row per string, one column per dimension.
  const auto coords = set->embedding_coordinates(set->dims);
  py::array_t<double> points({static_cast<py::ssize_t>(S.size()), static_cast<py::ssize_t>(set->dims)});
  for (std::size_t i = 0; i < S.size(); ++i) {
    for (std::size_t d = 0; d < set->dims; ++d) {
      const auto row = coords.find(static_cast<unsigned>(i));
      double v = 0;
      if (row != coords.end()) {
        const auto cell = row->second.find(static_cast<unsigned>(d));
        if (cell != row->second.end()) v = cell->second;
      }
      points.mutable_data()[i * set->dims + d] = v;
    }
  }
  distance_matrix distances = set->distances;
  const std::vector<double> cells = symdyn::square_block(distances, S.size());
  py::array_t<double> matrix({static_cast<py::ssize_t>(S.size()), static_cast<py::ssize_t>(S.size())}, cells.data());
  return py::make_tuple(matrix, points);
}

// Symbol streams from a 2-D integer array (one stream per row) or a sequence
// of 1-D integer arrays, each non-empty and below the alphabet.
std::vector<word> stream_list(const py::object& streams, const std::string& argument, std::uint32_t alphabet_size) {
  std::vector<word> out;
  if (py::isinstance<py::array>(streams)) {
    const py::array a = py::array::ensure(streams);
    if (a.ndim() != 2) bad_value(argument, "expected a 2-D array (one stream per row) or a sequence of 1-D arrays");
    for (py::ssize_t r = 0; r < a.shape(0); ++r) {
      out.push_back(symbol_vector(streams[py::int_(r)], argument + "[" + std::to_string(r) + "]", alphabet_size,
                                  false));
    }
    return out;
  }
  if (py::isinstance<py::str>(streams) || !py::isinstance<py::sequence>(streams)) {
    bad_type(argument, "expected a 2-D integer array or a sequence of 1-D integer arrays");
  }
  std::size_t i = 0;
  for (const auto& item : streams) {
    out.push_back(symbol_vector(item, argument + "[" + std::to_string(i) + "]", alphabet_size, false));
    ++i;
  }
  return out;
}

py::array_t<double> cross_distances_of(const py::object& queries, const py::object& references,
                                       long long alphabet_size, long long repeats, long long depth,
                                       std::optional<std::uint64_t> seed) {
  if (alphabet_size < 2 || alphabet_size > 65536) {
    bad_value("alphabet_size", "must lie in 2..65536, got " + std::to_string(alphabet_size));
  }
  const auto a = static_cast<std::uint32_t>(alphabet_size);
  const std::vector<word> q = stream_list(queries, "queries", a);
  const std::vector<word> r = stream_list(references, "references", a);
  if (repeats < 1 || repeats > 100000) bad_value("repeats", "must lie in 1..100000");
  const unsigned L = depth_argument(depth);
  std::vector<double> cells;
  {
    py::gil_scoped_release release;
    cells = cross_distances(q, r, a, L, static_cast<std::uint32_t>(repeats), seed);
  }
  py::array_t<double> out({static_cast<py::ssize_t>(q.size()), static_cast<py::ssize_t>(r.size())});
  if (!cells.empty()) std::memcpy(out.mutable_data(), cells.data(), cells.size() * sizeof(double));
  return out;
}

py::array_t<double> embed(const py::object& matrix) {
  const doubles m = real_array(matrix, "matrix");
  if (m.ndim() != 2 || m.shape(0) != m.shape(1)) bad_value("matrix", "expected a square 2-D array");
  const auto n = static_cast<std::size_t>(m.shape(0));
  if (n == 0) bad_value("matrix", "must not be empty");
  distance_matrix M;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double v = m.data()[i * n + j];
      if (!std::isfinite(v)) bad_value("matrix", "holds a value that is not finite");
      M[static_cast<unsigned>(i)][static_cast<unsigned>(j)] = v;
    }
  }
  std::unique_ptr<Sippl_embed> e;
  {
    py::gil_scoped_release release;
    e = std::make_unique<Sippl_embed>(&M);
  }
  const std::size_t dims = e->pivot_distances.size();
  py::array_t<double> points({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(dims)});
  std::fill(points.mutable_data(), points.mutable_data() + n * dims, 0.0);
  const auto coords = e->embedding_coordinates(static_cast<unsigned>(dims));  // dimension-major
  for (const auto& [d, row] : coords) {
    for (const auto& [i, v] : row) {
      if (d < dims && i < n) points.mutable_data()[i * dims + d] = v;
    }
  }
  return points;
}

// ---------------------------------------------------------------- entropy rates

// The consistent entropy-rate estimate of one stream (a 1-D integer array, a
// sequence of integers or a SymbolicString) or of several (a sequence of
// those, or a 2-D array, one stream per row), pooled as samples of one source.
double streams_entropy_rate(const py::object& streams, long long alphabet_size) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  std::vector<std::vector<symbol>> owned;
  auto one = [&](const py::handle& item, const std::string& name) {
    if (py::isinstance<string_handle>(item)) {
      const auto& h = item.cast<const string_handle&>();
      if (h.s.alphabet_size != a) bad_value(name, "has another alphabet size");
      owned.push_back(h.s.sequence);
    } else {
      owned.push_back(symbol_vector(item, name, a, false));
    }
  };
  const bool is_array = py::isinstance<py::array>(streams);
  if (is_array && streams.cast<py::array>().ndim() == 2) {
    const py::ssize_t rows = streams.cast<py::array>().shape(0);
    for (py::ssize_t r = 0; r < rows; ++r) one(streams[py::int_(r)], "streams[" + std::to_string(r) + "]");
  } else if (!is_array && !py::isinstance<string_handle>(streams) && py::isinstance<py::sequence>(streams) &&
             !py::isinstance<py::str>(streams) && py::len(streams) > 0 &&
             (py::isinstance<string_handle>(streams[py::int_(0)]) || py::isinstance<py::array>(streams[py::int_(0)]) ||
              (py::isinstance<py::sequence>(streams[py::int_(0)]) && !py::isinstance<py::str>(streams[py::int_(0)])))) {
    std::size_t i = 0;
    for (const auto& item : streams) one(item, "streams[" + std::to_string(i++) + "]");
  } else {
    one(streams, "streams");
  }
  std::vector<const std::vector<symbol>*> view;
  for (const auto& s : owned) view.push_back(&s);
  py::gil_scoped_release release;
  return symdyn::context_tree_entropy_rate(view, a).bits;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "symdyn: symbolic dynamics over numpy arrays (compiled core).";
  m.attr("__version__") = SYMDYN_VERSION;

  py::class_<partition_recipe>(m, "Partition",
                               "A partition with the preparation it goes with: the band of values removed, the "
                               "differencing passes, the normalization and the cut values, as one candidate of the "
                               "search names them.")
      .def(py::init(&make_partition), py::arg("cuts"), py::kw_only(), py::arg("band") = py::none(),
           py::arg("differencing") = 0, py::arg("normalized") = false,
           "Build from ascending cut values (at least one); band None or (lower, upper) for the removed values "
           "[lower, upper); differencing the number of differencing passes; normalized whether each series is "
           "normalized.")
      .def_static("from_name", &partition_from_name, py::arg("text"),
                  "Read a candidate name as symdyn-quantize writes it, such as "
                  "'R[-0.057251 0.004149]D1N1[-0.634966 0.673421]'. Its numbers are taken as printed (six "
                  "decimals). Raises ValueError naming text and where it stops being a name.")
      .def_property_readonly("name", &partition_recipe::name, "The candidate name, as the tool writes it.")
      .def_property_readonly("cuts", [](const partition_recipe& r) { return r.cuts; }, "The cut values, ascending.")
      .def_property_readonly("alphabet_size", &partition_recipe::alphabet_size, "Number of symbols: len(cuts) + 1.")
      .def_property_readonly("band", &partition_band, "The removed band (lower, upper), or None.")
      .def_property_readonly("differencing", [](const partition_recipe& r) { return r.passes; },
                             "Number of differencing passes.")
      .def_property_readonly("normalized", [](const partition_recipe& r) { return r.normalized; },
                             "Whether each series is normalized.")
      .def("apply", &apply_partition, py::arg("series"), py::arg("return_status") = false, apply_doc)
      .def("__eq__",
           [](const partition_recipe& a, const py::object& other) -> py::object {
             if (!py::isinstance<partition_recipe>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& b = other.cast<const partition_recipe&>();
             return py::bool_(a.cuts == b.cuts && a.band == b.band && a.passes == b.passes &&
                              a.normalized == b.normalized);
           })
      .def("__hash__", [](const partition_recipe& r) { return py::hash(py::str(r.name())); })
      .def("__repr__", [](const partition_recipe& r) { return "Partition('" + r.name() + "')"; })
      .def(py::pickle(&partition_state, &partition_from_state));

  py::class_<candidate>(m, "Candidate", "One ranked partition of a quantization search.")
      .def_readonly("name", &candidate::name, "The candidate's name, as the tool writes it to valid_parameter.")
      .def_readonly("cuts", &candidate::cuts, "The cut points, ascending.")
      .def_readonly("sae", &candidate::sae, "Mean distance between series of the same label.")
      .def_readonly("discr", &candidate::discr, "Mean distance between series of different labels.")
      .def_readonly("ratio", &candidate::ratio, "sae / discr; the ranking key (smaller first).")
      .def_readonly("matrix", &candidate::matrix, "The distance matrix of the scoring sample, or None.")
      .def_property_readonly("partition", [](const candidate& c) { return c.recipe; },
                             "The candidate's Partition with the exact band and cuts the search used (its name "
                             "prints them rounded to six decimals).")
      .def(
          "apply",
          [](const candidate& c, const py::object& series, bool return_status) {
            return apply_partition(c.recipe, series, return_status);
          },
          py::arg("series"), py::arg("return_status") = false, "The same as candidate.partition.apply(...).")
      .def("__repr__", [](const candidate& c) {
        return "Candidate(name='" + c.name + "', ratio=" + std::to_string(c.ratio) + ")";
      })
      .def(py::pickle(
          [](const candidate& c) {
            return py::make_tuple(c.name, c.cuts, c.sae, c.discr, c.ratio, c.matrix, py::cast(c.recipe));
          },
          [](const py::tuple& t) {
            if (t.size() != 7) bad_value("state", "expected the 7 fields of a pickled Candidate");
            return candidate{t[0].cast<std::string>(), t[1].cast<std::vector<double>>(), t[2].cast<double>(),
                             t[3].cast<double>(),      t[4].cast<double>(),              t[5].cast<py::object>(),
                             t[6].cast<symdyn::partition_recipe>()};
          }));

  m.def("quantize", &quantize, py::arg("series"), py::arg("labels") = py::none(), py::kw_only(),
        py::arg("alphabet") = py::make_tuple(2, 3), py::arg("percentage") = 1.0, py::arg("pruned") = py::none(),
        py::arg("detrended") = py::none(), py::arg("normalized") = py::none(), py::arg("epsilon") = -1.0,
        py::arg("seed") = py::none(), py::arg("keep_matrices") = false, py::arg("precision") = py::none(),
        R"doc(Search the partitions that best separate labelled series.

Runs the whole symdyn-quantize search in-process and returns the valid
candidates as a list of Candidate, smallest ratio first.

series        a 2-D array (one series per row) or a sequence of 1-D arrays
labels        None: every series its own label (dataset kind 0); otherwise one
              integer label per series, scoring sampled per label (kind 2)
alphabet      (low, high) alphabet sizes tried
percentage    share of series sampled for scoring, in [0, 1]
pruned        remove the frequent value band; None tries both
detrended     differencing: 0 for none, any positive number for one pass; None tries both
normalized    normalize each series; None tries both
epsilon       grouping resolution; negative for no grouping
seed          makes the search reproducible (same as the tool's --seed)
keep_matrices keep each candidate's distance matrix as a 2-D array
precision     None: score every pair; a positive number: estimate every ratio
              to within +-precision at family-wise confidence 0.99 from
              pairs of series drawn at random (the tool's --precision); sae,
              discr and ratio are then estimates, and keep_matrices is refused)doc");

  m.def("symbolize", &symbolize, py::arg("values"), py::arg("cuts"),
        R"doc(Symbols of real values under ascending cut points.

A value below the first cut is symbol 0; a value equal to a cut belongs to the
bin above it. Returns a uint32 array as long as values.)doc");

  py::class_<string_handle>(m, "SymbolicString", "A symbol sequence over 0..alphabet_size-1 with its statistics.")
      .def(py::init(&make_string), py::arg("symbols"), py::arg("alphabet_size"),
           "Build from a 1-D integer array whose values lie in 0..alphabet_size-1.")
      .def_property_readonly("symbols", [](const string_handle& h) { return symbols_out(h.s.sequence); },
                             "The symbols as a uint32 array.")
      .def_property_readonly("alphabet_size", [](const string_handle& h) { return h.s.alphabet_size; })
      .def("__len__", [](const string_handle& h) { return h.s.sequence.size(); })
      .def(
          "norm",
          [](string_handle& h, std::optional<long long> depth) {
            if (depth) {
              h.s.get_norm(depth_argument(*depth));
            } else {
              h.s.get_norm();
            }
            return h.s.norm;
          },
          py::arg("depth") = py::none(),
          "Deviation from the uniform process: of the symbol frequencies (depth None), or of the "
          "next-symbol distributions over all contexts up to length depth.")
      .def(
          "reflected_norm",
          [](string_handle& h, long long depth) {
            h.s.get_reflected_norm(depth_argument(depth));
            return h.s.norm;
          },
          py::arg("depth"), "The context norm after merging each context with its reflected word.")
      .def(
          "sync_word",
          [](string_handle& h, double eps, long long tries) {
            if (!(eps >= 0) || !std::isfinite(eps)) bad_value("eps", "must be finite and not negative");
            if (tries < 1 || tries > 100000000) bad_value("tries", "must lie in 1..100000000");
            need_symbols(h, "sync_word");
            return symbols_out(h.s.getSync(eps, static_cast<unsigned>(tries)));
          },
          py::arg("eps") = 0.01, py::arg("tries") = 10000,
          "The first synchronizing word (getSync): prefixing it with any symbol changes the next-symbol "
          "distribution by at most eps.")
      .def(
          "entropy_rate",
          [](const string_handle& h) {
            need_symbols(h, "entropy_rate");
            const Symbolic_string_& s = h.s;
            py::gil_scoped_release release;
            return s.entropy_rate();
          },
          "Entropy rate in bits per symbol, a consistent estimate: the conditional entropy of the next "
          "symbol given a context tree chosen from the data (penalized likelihood, Miller-Madow "
          "corrected). The same as symdyn.entropy_rate(self).")
      .def(
          "contexts_entropy",
          [](string_handle& h, std::optional<long long> depth, double eps, int min_count) {
            need_symbols(h, "contexts_entropy");
            if (!depth) {
              h.s.sync.clear();
              return h.s.entropy();
            }
            if (!(eps >= 0) || !std::isfinite(eps)) bad_value("eps", "must be finite and not negative");
            if (h.s.sync.empty()) h.s.getSync();
            return h.s.entropy(depth_argument(*depth), eps, min_count);
          },
          py::arg("depth") = py::none(), py::arg("eps") = 0.0, py::arg("min_count") = 0,
          "Count-weighted next-symbol entropy in bits of the contexts after the synchronizing word: "
          "ten contexts (depth None, entropy()), or depth + 2 contexts merged within eps, each seen more "
          "than min_count times (entropy(depth, eps, min_count)). Biased for processes whose state those "
          "contexts do not fix; entropy_rate() is the consistent estimate.");

  py::class_<model_handle>(m, "PFSA", "A probabilistic finite-state automaton.")
      .def(py::init(&model_from_arrays), py::arg("emission"), py::arg("transition"),
           "Build from emission probabilities (states x symbols, rows summing to 1) and successors "
           "(states x symbols integers, -1 for a forbidden transition).")
      .def_static("from_file", &model_from_file, py::arg("path"), "Read a tagged model file.")
      .def_static("from_chain_text", &model_from_chain_text, py::arg("text"),
                  "Read a chain text (PITILDE and CONNX sections).")
      .def_property_readonly("emission", &emission_of, "Emission probabilities, states x symbols.")
      .def_property_readonly("transition", &transition_of, "Successor states, states x symbols, -1 forbidden.")
      .def_property_readonly("num_states", [](const model_handle& h) { return h.model.aut.size(); })
      .def("stationary", &stationary_of, "The stationary distribution over the states.")
      .def("log_likelihood", &log_likelihood_of, py::arg("symbols"), py::arg("floor") = 0.0,
           R"doc(Natural log of the probability that the model emits symbols.

Starts from the stationary distribution over the states and follows the
model's transitions, summing over every state the model may be in (a forward
pass normalised at each step, so long streams do not underflow). A symbol the
model cannot emit where it may be (probability 0 or a forbidden transition)
gives -inf. To avoid -inf, pass floor > 0 (at most 1): every symbol
probability below floor then counts as floor, and a forbidden transition keeps
the state. An empty stream gives 0.0. Symbols outside 0..alphabet size - 1
raise ValueError naming symbols.)doc")
      .def(
          "entropy_rate", [](const model_handle& h) { return h.model.entropy_rate(); },
          "Exact entropy rate in bits per symbol of the process the model generates: the long-run "
          "state distribution times the entropy of each state's emission row.")
      .def("generate", &generate, py::arg("n"), py::arg("seed") = py::none(),
           "n symbols generated from the random start state, as a uint32 array.")
      .def("chain_text", &chain_text, "The chain text (PITILDE, CONNX and, when present, XPIT sections).")
      .def(py::pickle(
          // The state is what defines a plain model, exactly: the emission
          // probabilities and the successors. A cross model's predictions of
          // the second stream have no such form here and are refused.
          [](const model_handle& h) {
            if (!h.model.Xpit.empty()) {
              throw py::type_error("cannot pickle a cross model (infer_cross); keep its chain_text() instead");
            }
            return py::make_tuple(emission_of(h), transition_of(h));
          },
          [](const py::tuple& t) {
            if (t.size() != 2) bad_value("state", "expected (emission, transition) of a pickled PFSA");
            return model_from_arrays(t[0], t[1]);
          }))
      .def("draw", &draw, py::arg("path"), py::arg("format") = "svg",
           "Draw the model with Graphviz dot: writes <base>.dot and <base>.<format>, where base is path "
           "without a trailing .<format>. Returns the image path; raises RuntimeError when dot fails.");

  m.def("infer", &infer, py::arg("symbols"), py::arg("alphabet_size"), py::arg("params") = py::none(),
        py::arg("seed") = py::none(),
        R"doc(Infer a PFSA from one symbol stream.

params None uses the quick built-in settings; otherwise a dict with any of
eps_min, eps_max, eps_step, min_dev_sync_search, loop_count_sync_search,
sync_prefix_length, test_length, evaluation_depth, extremely_short, use_gamma,
noise_aware.)doc");
  m.def("infer_cross", &infer_cross, py::arg("symbols1"), py::arg("symbols2"), py::arg("alphabet_size1"),
        py::arg("alphabet_size2"), py::arg("params") = py::none(), py::arg("seed") = py::none(),
        "Infer a cross model: states follow symbols1, cross probabilities predict symbols2 one step ahead.");
  m.def("infer_multi", &infer_multi, py::arg("streams"), py::arg("alphabet_size"), py::arg("params") = py::none(),
        py::arg("seed") = py::none(), "Infer one PFSA from several independent streams of the same source.");

  m.def("entropy_rate", &streams_entropy_rate, py::arg("streams"), py::arg("alphabet_size"),
        R"doc(Entropy rate in bits per symbol of the source of one or several streams.

streams        one stream (1-D integer array, list of integers, SymbolicString)
               or several (a list of them, or a 2-D array with one stream per
               row), taken as independent samples of one source
alphabet_size  symbols lie in 0..alphabet_size-1

A consistent estimate: the conditional entropy of the next symbol given a
context tree chosen from the data by penalized likelihood ((A-1)/4 ln N per
context), with the Miller-Madow correction. See the README.)doc");
  m.def("string_set", &string_set, py::arg("strings"), py::arg("alphabet_size"), py::arg("repeats") = 1,
        py::arg("depth") = py::none(), py::arg("seed") = py::none(),
        "Compare strings pair by pair. Returns (distances n x n, coordinates n x dims) of the embedding.");
  m.def("cross_distances", &cross_distances_of, py::arg("queries"), py::arg("references"), py::arg("alphabet_size"),
        py::kw_only(), py::arg("repeats") = 20, py::arg("depth") = 8, py::arg("seed") = py::none(),
        R"doc(Stochastic distances from query symbol streams to reference streams.

The distance the search scores partitions with: entry (q, r) is the mean of
d(q, r) and d(r, q), d(x, y) the mean over `repeats` random inverse streams of
x of the depth-`depth` norm of their agreement with y (the search uses
repeats=20, depth=8). queries and references are 2-D integer arrays (one
stream per row) or sequences of 1-D integer arrays, with symbols in
0..alphabet_size-1; streams may differ in length. With a seed, a query's row
depends only on that query, the references and the seed.

>>> d = symdyn.cross_distances([a, b], [c, d, e], 3, seed=1)   # shape (2, 3))doc");
  m.def("embed", &embed, py::arg("matrix"),
        "Embed a square distance matrix; returns the coordinates, one row per point.");
}
