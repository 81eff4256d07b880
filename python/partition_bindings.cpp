// symdyn.quantize, Candidate, symbolize and Partition: the search and its
// partitions over numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quantizer/partition_recipe.hpp"
#include "search/events.hpp"
#include "search/search.hpp"
#include "symbolic/bin_index.hpp"

#include "conversions.hpp"

namespace symdyn_python {

namespace {

// ---------------------------------------------------------------- quantize

struct candidate {
  std::string name;
  // Filled by quantize from recipe.cuts, so both hold the same values; kept as a field of its own
  // so that Python can read the cuts without going through the Partition.
  std::vector<double> cuts;
  double sae;
  double discr;
  double ratio;
  // None unless quantize ran with keep_matrices. As a Python object it ties the struct to the GIL:
  // copying or destroying a candidate touches a reference count.
  py::object matrix;
  symdyn::partition_recipe recipe;  // the exact band and cuts the search used
};

// A search event as a dict: "event" names its kind ("combination",
// "round_started", "round_ended", "dropped"), "stage" the ranking stage of
// a round or a drop ("race screening", "race" or "estimate"), the other
// keys its fields.
py::dict event_dict(const symdyn::search::search_event& event) {
  using namespace symdyn::search;
  // Builds Python objects from here on, so the caller must hold the GIL; the sink in quantize
  // takes it before calling.
  py::dict d;
  // get_if gives a null pointer unless the event holds that very type, so at most one branch runs.
  // An event type with no branch here would reach Python as an empty dict.
  if (const auto* c = std::get_if<combination_started>(&event)) {
    d["event"] = "combination";
    d["index"] = c->index;
    d["combinations"] = c->combinations;
  } else if (const auto* r = std::get_if<round_started>(&event)) {
    d["event"] = "round_started";
    d["stage"] = stage_name(r->stage);
    d["round"] = r->round;
    d["open"] = r->open;
    d["candidates"] = r->candidates;
    d["distances_left"] = r->distances_left;
    d["widest"] = r->widest;
  } else if (const auto* e = std::get_if<round_ended>(&event)) {
    d["event"] = "round_ended";
    d["stage"] = stage_name(e->stage);
    d["round"] = e->round;
    d["open"] = e->open;
    d["dropped"] = e->dropped;
    d["decided"] = e->decided;
    d["capped"] = e->capped;
    d["best"] = e->best;
    // The threshold may be unset and then becomes None. Both arms are wrapped in py::object
    // because the conditional operator needs one common type.
    d["threshold"] = e->threshold ? py::object(py::float_(*e->threshold)) : py::object(py::none());
  } else if (const auto* x = std::get_if<candidate_dropped>(&event)) {
    d["event"] = "dropped";
    d["stage"] = stage_name(x->stage);
    d["name"] = x->name;
    d["estimate"] = x->estimate;
    d["low"] = x->low;
    d["high"] = x->high;
    d["scored"] = x->scored;
    d["of"] = x->of;
  }
  return d;
}

// The search's settings as quantize takes them, converted and checked with
// the tool's own check and message (ValueError or TypeError naming the
// argument at fault). The estimators check theirs here too, also when they
// are given a partition and run no search.
symdyn::search::settings search_settings(const py::object& alphabet, double percentage, std::optional<bool> pruned,
                                         std::optional<long long> detrended, std::optional<bool> normalized,
                                         double epsilon, std::optional<double> precision, std::optional<long long> best,
                                         bool race) {
  // A str is a sequence too, so "23" would pass the length test; it is refused first. The length
  // is asked last because only a sequence is sure to have one.
  if (py::isinstance<py::str>(alphabet) || !py::isinstance<py::sequence>(alphabet) || py::len(alphabet) != 2) {
    bad_type("alphabet", "expected a pair (low, high) of alphabet sizes");
  }
  const auto pair = alphabet.cast<py::sequence>();
  long long low = 0, high = 0;
  try {
    // A float such as 2.0 does not convert to an integer here and throws cast_error, as does an
    // integer outside 64 bits; the handler below tells the two apart.
    low = pair[0].cast<long long>();
    high = pair[1].cast<long long>();
  } catch (const py::cast_error&) {
    // An integer beyond 64 bits is out of every range; anything else is no integer.
    if (py::isinstance<py::int_>(pair[0]) && py::isinstance<py::int_>(pair[1])) {
      // The numbers are printed through Python's str since they do not fit a long long: (2, 2**64)
      // is shown as "2 to 18446744073709551616".
      bad_value("alphabet", "invalid alphabet sizes " + py::str(pair[0]).cast<std::string>() + " to " +
                                py::str(pair[1]).cast<std::string>() + ": must be at most " +
                                std::to_string(symdyn::search::max_alphabet_size));
    }
    bad_type("alphabet", "expected two integers");
  }
  // Counts the tool holds in 32 bits: a larger one is refused, never cut down.
  auto check_count = [](const std::optional<long long>& value, const char* argument) {
    // An argument left out passes both tests. The comparison is made in 64 bits, before any
    // narrowing: 4294967295 is accepted, while 4294967296 is refused instead of wrapping to 0.
    if (value && *value < 0) bad_value(argument, "must not be negative");
    if (value && *value > static_cast<long long>(UINT32_MAX)) {
      bad_value(argument, "invalid value " + std::to_string(*value) + ": must be at most " + std::to_string(UINT32_MAX));
    }
  };
  check_count(detrended, "detrended");
  check_count(best, "best");

  // Fields not assigned below keep their defaults. That includes the label type and the seed,
  // which quantize sets itself because the estimators sharing this function have no such
  // arguments.
  symdyn::search::settings s;
  // As given: the search's check refuses a size out of range showing it.
  s.alphabet_low = low;
  s.alphabet_high = high;
  s.percentage = percentage;
  s.pruned = pruned;
  // Clipped to one pass: 0 stays 0, while 1 and 5 both become 1. When the argument is None the
  // field is not touched, which leaves the choice of trying both to the search.
  if (detrended) s.detrended = static_cast<unsigned>(std::min<long long>(*detrended, 1));
  s.normalized = normalized;
  s.epsilon = epsilon;
  s.precision = precision;
  // Written only when given, so that the default of the settings stands otherwise. check_count has
  // already bounded the value, so the cast does not change it.
  if (best) s.best_num = static_cast<unsigned>(*best);
  s.race = race;
  try {
    symdyn::search::check_search_settings(s);
  } catch (const symdyn::search::input_error& e) {
    // The search's exception becomes a Python one that names the argument. An error without an
    // argument is put down to the series.
    bad_value(e.argument.empty() ? "series" : e.argument, e.what());
  }
  return s;
}

// Works in three steps: everything from Python is converted and checked into C++ vectors, the
// search runs on those without the GIL, and the ranking is turned into Candidate objects with the
// GIL held again. The order matters, since no Python object may be touched in the middle step
// except by the event callback, which takes the GIL back.
py::list quantize(const py::object& series, const py::object& labels, const py::object& alphabet, double percentage,
                  std::optional<bool> pruned, std::optional<long long> detrended, std::optional<bool> normalized,
                  double epsilon, std::optional<std::uint64_t> seed, bool keep_matrices,
                  std::optional<double> precision, std::optional<long long> best, bool race,
                  const py::object& events) {
  // Series: a 2-D array (one series per row) or a sequence of 1-D arrays.
  std::vector<std::vector<double>> data;
  if (py::isinstance<py::array>(series)) {
    // The dimensions are tested before the conversion to doubles. A 1-D object array holding
    // series of unequal length is therefore refused here; such series have to come as a list or
    // tuple.
    if (py::array::ensure(series).ndim() != 2) bad_value("series", "expected a 2-D array (one series per row)");
    const doubles a = real_array(series, "series");
    const auto rows = static_cast<std::size_t>(a.shape(0));
    const auto cols = static_cast<std::size_t>(a.shape(1));
    // Rows without values are refused here, while an array with columns but no rows gets past this
    // test and is caught below, when data turns out empty.
    if (cols == 0) bad_value("series", "the series must not be empty");
    for (std::size_t r = 0; r < rows; ++r) {
      // Copies row r out of the flat buffer, which counts on rows lying one after another: with 3
      // columns, row 1 is entries 3 to 5. The copy also lets the search run without the NumPy
      // array.
      data.emplace_back(a.data() + r * cols, a.data() + (r + 1) * cols);
      for (std::size_t c = 0; c < cols; ++c) {
        // Checked row by row so that the message can give the zero-based position, as in "value
        // (1, 2)" for the third value of the second row.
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
      // The index goes into the argument name, so an error about the third item speaks of
      // "series[2]". Unlike the rows of an array, the items may differ in length.
      data.push_back(real_vector(item, "series[" + std::to_string(i) + "]", false));
      ++i;
    }
  }
  if (data.empty()) bad_value("series", "must hold at least one series");

  unsigned type = 0;  // without labels, every series its own label
  std::vector<std::int32_t> label_values;
  if (labels.is_none()) {
    // Numbers the series 0, 1, 2 and so on, so no two series share a label.
    for (std::size_t i = 0; i < data.size(); ++i) label_values.push_back(static_cast<std::int32_t>(i));
  } else {
    type = 2;  // labels as given, scoring sampled per label
    py::array raw = py::array::ensure(labels);
    // ensure gives a null array when the conversion fails, which must be tested before dtype is
    // asked. Only signed and unsigned integers pass: floats and booleans are refused rather than
    // quietly converted.
    if (!raw || (raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
      bad_type("labels", "expected an integer array");
    }
    const ints l = ints::ensure(raw);
    if (l.ndim() != 1) bad_value("labels", "expected a 1-D array");
    // Labels and series are matched by position, so the two counts must agree.
    if (static_cast<std::size_t>(l.size()) != data.size()) {
      bad_value("labels", "has " + std::to_string(l.size()) + " entries for " + std::to_string(data.size()) +
                              " series");
    }
    for (py::ssize_t i = 0; i < l.size(); ++i) {
      // Tested on the wide value before the cast below; a label of 3000000000 raises instead of
      // wrapping to a negative number that could coincide with another label.
      if (l.data()[i] < INT32_MIN || l.data()[i] > INT32_MAX) bad_value("labels", "must fit 32-bit integers");
      label_values.push_back(static_cast<std::int32_t>(l.data()[i]));
    }
  }

  if (precision && keep_matrices) bad_value("keep_matrices", "an estimated ranking (precision) scores no whole matrix");
  // Tested up front, so that a wrong argument fails at once and not at the first event of a search
  // already under way.
  if (!events.is_none() && !PyCallable_Check(events.ptr())) bad_type("events", "expected a callable or None");
  symdyn::search::settings s =
      search_settings(alphabet, percentage, pruned, detrended, normalized, epsilon, precision, best, race);
  // Type and seed have to be in place before check_search_data and the search receive the
  // settings.
  s.type = type;
  s.seed = seed;
  try {
    symdyn::search::check_search_data(s, data, label_values, std::string());
  } catch (const symdyn::search::input_error& e) {
    bad_value(e.argument.empty() ? "series" : e.argument, e.what());
  }

  // Declared outside the block so that the result outlives the GIL-free part and can be converted
  // once the GIL is back.
  std::vector<symdyn::search::ranked_candidate> ranked;
  {
    // Lets other Python threads run during the search. From here to the end of the block only C++
    // data may be used: data and label_values are copies, so a thread that changes the caller's
    // arrays does not disturb the search.
    py::gil_scoped_release release;
    std::ostringstream notices;
    const symdyn::search::matrices_kept keep{keep_matrices ? symdyn::search::matrices_kept::all : 0};
    // Each event is handed to the callable as it happens, with the GIL
    // taken back for the call; an exception it raises ends the search.
    symdyn::search::event_sink sink;
    if (!events.is_none()) {
      // With events None the sink stays empty and no dict is built. The callable is captured by
      // reference, which holds because the sink is local to this block and events outlives it.
      sink = [&events](const symdyn::search::search_event& event) {
        py::gil_scoped_acquire acquire;
        // The dict is built after the GIL is taken, in the same scope as the call, and is released
        // before the GIL is given up again.
        events(event_dict(event));
      };
    }
    ranked = symdyn::search::search_candidates(s, data, label_values, keep, notices, {}, sink);
  }
  py::list out;
  for (auto& c : ranked) {
    // Creates a Python object either way, hence after the block that released the GIL.
    py::object matrix = keep_matrices ? py::object(dense(c.matrix)) : py::object(py::none());
    // The values follow the field order of candidate. Appending in the order of ranked keeps the
    // best candidate first.
    out.append(candidate{c.name, c.recipe.cuts, c.sae, c.discr, c.ratio, matrix, c.recipe});
  }
  return out;
}

// ---------------------------------------------------------------- symbolize

py::array_t<std::uint32_t> symbolize(const py::object& values, const py::object& cuts) {
  const std::vector<double> c = real_vector(cuts, "cuts", true);
  for (std::size_t i = 1; i < c.size(); ++i) {
    // Equal neighbours pass. With cuts 0.0, 0.0 and 1.0 the value 0.0 reaches two cuts at once and
    // gets symbol 2, so symbol 1 does not occur. The negated form also refuses a NaN next to
    // another cut, for which a plain "greater than" would be false.
    if (!(c[i - 1] <= c[i])) bad_value("cuts", "must be in ascending order");
  }
  const doubles v = real_array(values, "values");
  if (v.ndim() != 1) bad_value("values", "expected a 1-D array, got " + std::to_string(v.ndim()) + " dimensions");
  const auto n = static_cast<std::size_t>(v.size());
  py::array_t<std::uint32_t> out(static_cast<py::ssize_t>(n));
  // Both pointers are taken while the GIL is held, because the loop below may not call into
  // Python. The arrays v and out own the buffers and live until the return.
  const double* x = v.data();
  std::uint32_t* y = out.mutable_data();
  bool nan = false;
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < n; ++i) {
      // A NaN is only noted here, since raising a Python exception needs the GIL. The loop runs
      // on, and the symbol stored for the NaN is not handed out because the check after the block
      // raises first.
      nan |= std::isnan(x[i]);
      y[i] = bin_index(x[i], c).value;
    }
  }
  // Only NaN is refused by this test. An infinity has an ordinary place in the order of the cuts
  // and is not caught here.
  if (nan) bad_value("values", "holds NaN");
  return out;
}

// ---------------------------------------------------------------- Partition

using symdyn::partition_recipe;

// A recipe from its fields, each checked: cuts finite, ascending, at least
// one; a band of two finite bounds, lower not above upper; at most
// max_differencing_passes passes, as in a name.
partition_recipe make_partition(const py::object& cuts, const py::object& band, long long differencing,
                                bool normalized) {
  partition_recipe r;
  // Serves both the Python constructor and unpickling, so a check added here applies to both. The
  // fields are tested in turn and the first one at fault is reported.
  r.cuts = real_vector(cuts, "cuts", false);
  for (std::size_t i = 1; i < r.cuts.size(); ++i) {
    // Ascending in the weak sense: equal neighbours are accepted, as in symbolize.
    if (!(r.cuts[i - 1] <= r.cuts[i])) bad_value("cuts", "must be in ascending order");
  }
  if (!band.is_none()) {
    if (py::isinstance<py::str>(band) || !py::isinstance<py::sequence>(band) || py::len(band) != 2) {
      bad_type("band", "expected None or a pair (lower, upper)");
    }
    const auto pair = band.cast<py::sequence>();
    double lower = 0, upper = 0;
    try {
      // Integers convert as well, so a band of (0, 1) becomes 0.0 and 1.0.
      lower = pair[0].cast<double>();
      upper = pair[1].cast<double>();
    } catch (const py::cast_error&) {
      bad_type("band", "expected two real numbers");
    }
    // Must come before the comparison of the bounds: a NaN makes "lower > upper" false and would
    // pass it.
    if (!std::isfinite(lower) || !std::isfinite(upper)) bad_value("band", "bounds must be finite");
    // Equal bounds are allowed. The band is half-open, so (0.5, 0.5) holds no value and removes
    // nothing.
    if (lower > upper) bad_value("band", "the lower bound exceeds the upper one");
    r.band = std::make_pair(lower, upper);
  }
  // The range is tested on the signed 64-bit value, before the cast: -1 would otherwise turn into
  // 4294967295 passes.
  if (differencing < 0 || differencing > static_cast<long long>(symdyn::max_differencing_passes)) {
    bad_value("differencing", "must lie in 0.." + std::to_string(symdyn::max_differencing_passes));
  }
  r.passes = static_cast<std::uint32_t>(differencing);
  r.normalized = normalized;
  return r;
}

partition_recipe partition_from_name(const std::string& text) {
  try {
    // A name carries six decimals, so reading back the name of a partition may give a different
    // one: a cut of 0.1234567 is printed as 0.123457, and the two partitions then compare unequal.
    // Pickling keeps the exact values.
    return partition_recipe::parse(text);
  } catch (const symdyn::recipe_parse_error& e) {
    bad_value("text", e.what());
  }
}

py::object partition_band(const partition_recipe& r) {
  // None stands for no band in both directions: make_partition takes what this returns, which the
  // pickling below relies on.
  if (!r.band) return py::none();
  return py::make_tuple(r.band->first, r.band->second);
}

// One series to symbolize: its values (in the caller's array, or in `work`
// once prepared), its status and its symbols.
struct apply_job {
  // Holds a reference to the array that values points into, so that the buffer stays alive while
  // the GIL is released. The jobs for the rows of one 2-D array share a single array.
  doubles source;
  // Points into source at first and into work once the series is prepared; it does not own the
  // memory.
  const double* values = nullptr;
  // Always the length behind values, so it changes together with it: four values and one
  // differencing pass leave three.
  std::size_t size = 0;
  // The name used in error messages, "series" for a single one or "series[1]" for the second of
  // several.
  std::string argument;
  // Stays empty for a plain recipe. A copy of the job would get a new buffer while values still
  // pointed into the old one, so jobs must not be copied after the preparation.
  std::vector<double> work;
  symdyn::series_status status = symdyn::series_status::ok;
  // Allocated only after the preparation, when the final length is known, and with the GIL held.
  py::array_t<std::int64_t> symbols;
};

// Alternates between two modes: converting the input, raising errors and allocating the results
// happen with the GIL, while checking, preparing and binning happen without it. Each series is one
// job, and the jobs keep the order of the input through all the steps.
py::object apply_partition(const partition_recipe& r, const py::object& series, bool return_status) {
  // Text and bytes are sequences and would otherwise reach the branch that walks over the items.
  if (py::isinstance<py::str>(series) || py::isinstance<py::bytes>(series)) {
    bad_type("series", "expected a 1-D array of reals, a 2-D array, or a sequence of 1-D arrays");
  }
  std::vector<apply_job> jobs;
  bool one = false;
  // Series of unequal length, as in [[1.0, 3.0], [5.0]], give no numeric array: NumPy either
  // refuses them, which leaves a null array, or makes an array of objects. Both end up as kind 'O'
  // and go to the sequence branch.
  py::array whole = py::array::ensure(series);
  const char kind = whole ? whole.dtype().kind() : 'O';
  // Floats, signed and unsigned integers and booleans. A nested list with rows of equal length
  // converts as well, so [[1, 2], [3, 4]] takes this branch as a 2-D array.
  if (whole && (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b')) {
    const doubles a = real_array(whole, "series");
    if (a.ndim() == 1) {
      // Remembers that one series was passed, so that the result is a bare array and not a list of
      // one. An empty list arrives here too, as a 1-D array of length 0: it counts as one empty
      // series, not as no series.
      one = true;
      jobs.push_back({a, a.data(), static_cast<std::size_t>(a.size()), "series", {}, {}, {}});
    } else if (a.ndim() == 2) {
      const auto rows = static_cast<std::size_t>(a.shape(0));
      const auto cols = static_cast<std::size_t>(a.shape(1));
      for (std::size_t i = 0; i < rows; ++i) {
        // Row i starts i * cols values into the shared buffer. No rows means no jobs, and the
        // result is then an empty list.
        jobs.push_back({a, a.data() + i * cols, cols, "series[" + std::to_string(i) + "]", {}, {}, {}});
      }
    } else {
      bad_value("series", "expected one series (1-D) or several (2-D, one per row), got " +
                              std::to_string(a.ndim()) + " dimensions");
    }
  } else if (py::isinstance<py::sequence>(series)) {
    std::size_t i = 0;
    for (const auto& item : series) {
      // The name is made before the conversion, so that an item that cannot be converted is
      // reported by its own index.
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
    // bad_job equal to jobs.size() means that nothing bad was found. The loop stops at the first
    // offending series, so the one reported is the earliest in the input.
    for (std::size_t j = 0; j < jobs.size() && bad_job == jobs.size(); ++j) {
      apply_job& job = jobs[j];
      for (std::size_t i = 0; i < job.size; ++i) {
        // Looks at the values as passed, before the band removal and the differencing, so that
        // bad_index is a position in the caller's own series.
        if (!std::isfinite(job.values[i])) {
          bad_job = j;
          bad_index = i;
          break;
        }
      }
      // The break above leaves only the inner loop; this one leaves the outer loop before the
      // offending series is prepared.
      if (bad_job != jobs.size()) break;
      // A plain recipe needs no preparation: values keeps pointing into the caller's array and no
      // copy is made. The status then depends on the length alone.
      if (r.plain()) {
        job.status = job.size == 0 ? symdyn::series_status::empty : symdyn::series_status::ok;
        continue;
      }
      // The result is stored in work first, and only then are values and size moved over to it,
      // because the address is that of the new buffer.
      job.work = r.prepared(job.values, job.size, job.status);
      job.values = job.work.data();
      job.size = job.work.size();
    }
  }
  if (bad_job != jobs.size()) {
    // Raised only here because a Python exception needs the GIL. Jobs after the bad one are still
    // unprepared, but nothing below runs for them.
    bad_value(jobs[bad_job].argument, "value at index " + std::to_string(bad_index) + " is not finite");
  }
  // The outputs are made, and their buffers taken, while the GIL is held.
  std::vector<std::int64_t*> outputs;
  for (auto& job : jobs) {
    // Sized by the prepared length, which the band removal and the differencing may have
    // shortened. A series with nothing left gets an array of length 0.
    job.symbols = py::array_t<std::int64_t>(static_cast<py::ssize_t>(job.size));
    outputs.push_back(job.symbols.mutable_data());
  }
  {
    py::gil_scoped_release release;
    // outputs runs parallel to jobs, and each job writes to a buffer of its own.
    for (std::size_t j = 0; j < jobs.size(); ++j) r.bin(jobs[j].values, jobs[j].size, outputs[j]);
  }

  if (one) {
    // The move is spelled out because an element of a vector is not moved on return by itself; it
    // hands over the reference instead of adding one.
    if (!return_status) return std::move(jobs[0].symbols);
    return py::make_tuple(jobs[0].symbols, symdyn::to_string(jobs[0].status));
  }
  py::list symbols, status;
  for (auto& job : jobs) {
    // Both lists are filled in the order of the input, so symbols[i] and status[i] belong to the
    // same series.
    symbols.append(job.symbols);
    status.append(symdyn::to_string(job.status));
  }
  if (!return_status) return std::move(symbols);
  return py::make_tuple(symbols, status);
}

py::tuple partition_state(const partition_recipe& r) {
  // The exact doubles are stored, not the rounded name, so an unpickled partition equals its
  // original. The order of the four fields is the one partition_from_state reads.
  return py::make_tuple(py::cast(r.cuts), partition_band(r), r.passes, r.normalized);
}

partition_recipe partition_from_state(const py::tuple& state) {
  if (state.size() != 4) bad_value("state", "expected (cuts, band, differencing, normalized)");
  // Goes through make_partition, so a pickled state has to meet the same conditions as the
  // arguments of the constructor.
  return make_partition(state[0], state[1], state[2].cast<long long>(), state[3].cast<bool>());
}

// The first example below, worked through: 1, 3, 2, 2 differenced once gives 2, -1, 0. Against the
// cut 0.0 that is 1, 0, 1, the last because a value equal to the cut takes the symbol above it.
const char* apply_doc = R"doc(Symbolize series with this partition, as the search does.

Each series is prepared as the search prepared its own: the values in the band
[lower, upper) removed, differenced ``differencing`` times, normalized
(centred and divided by the sample standard deviation) when ``normalized``;
then each value becomes the number of cuts it reaches (a value equal to a cut
takes the symbol above it).

Parameters
----------
series : array_like of float
    One series (1-D) or several (a 2-D array, one series per row, or a
    sequence of 1-D array-likes of any lengths).
return_status : bool, default False
    Also return what became of each series: "ok" (prepared as usual),
    "empty" (nothing left after the band removal and the differencing: no
    symbols) or "not normalizable" (normalized, but fewer than two values or
    all values equal: like the search, the series becomes all zeros, so every
    value gets the symbol of 0.0).

Returns
-------
numpy.ndarray of int64, or list of them
    One array for one series, a list for several; with return_status, the
    tuple (symbols, status), status a str or a list of str.

Raises
------
ValueError
    When a value is not finite (naming series).

Examples
--------
>>> p = symdyn.Partition([0.0], differencing=1)
>>> p.apply([1.0, 3.0, 2.0, 2.0])
array([1, 0, 1])
>>> p.apply([[1.0, 3.0], [5.0]], return_status=True)
([array([1]), array([], dtype=int64)], ['ok', 'empty'])
)doc";

}  // namespace

// Partition is registered before Candidate so that pybind11 can show its Python name in the
// signatures of Candidate that return one.
void register_partitions(py::module_& m) {
  py::class_<partition_recipe>(m, "Partition", R"doc(A partition with the preparation it goes with.

The band of values removed, the differencing passes, the normalization and
the cut values, as one candidate of the search names them. Partitions compare
and hash by their exact values and pickle exactly.

Examples
--------
>>> p = symdyn.Partition([-0.5, 0.5], band=(0.0, 0.1), differencing=1, normalized=True)
>>> p.name
'R[0.000000 0.100000]D1N1[-0.500000 0.500000]'
>>> p.alphabet_size
3
)doc")
      .def(py::init(&make_partition), py::arg("cuts"), py::kw_only(), py::arg("band") = py::none(),
           py::arg("differencing") = 0, py::arg("normalized") = false, R"doc(Build a partition from its fields.

Parameters
----------
cuts : array_like of float
    Ascending, finite cut values, at least one.
band : tuple of float or None, default None
    (lower, upper) for the removed values [lower, upper), lower not above upper.
differencing : int, default 0
    Number of differencing passes, at most 64.
normalized : bool, default False
    Whether each series is normalized.

Raises
------
ValueError
    When a field is out of range (naming it).
)doc")
      .def_static("from_name", &partition_from_name, py::arg("text"), R"doc(Read a candidate name as symdyn-quantize writes it.

Parameters
----------
text : str
    A name such as 'R[-0.057251 0.004149]D1N1[-0.634966 0.673421]'; its
    numbers are taken as printed (six decimals).

Returns
-------
Partition

Raises
------
ValueError
    Naming text and the offset where it stops being a name.

Examples
--------
>>> symdyn.Partition.from_name("D0N0[0.000000 0.106213]").cuts
[0.0, 0.106213]
)doc")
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
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing with a str gives False instead of an error. It is a shared object, hence
             // the borrowed reference.
             if (!py::isinstance<partition_recipe>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& b = other.cast<const partition_recipe&>();
             // Compares all four fields exactly. Two partitions that print the same name can still
             // differ in digits beyond the sixth decimal.
             return py::bool_(a.cuts == b.cuts && a.band == b.band && a.passes == b.passes &&
                              a.normalized == b.normalized);
           })
      // The hash of the very values __eq__ compares (Python floats hash -0.0
      // and 0.0 alike, as == takes them), not of the rounded name.
      .def("__hash__",
           [](const partition_recipe& r) {
             py::object band = py::none();
             if (r.band) band = py::make_tuple(r.band->first, r.band->second);
             // The cuts are turned from a list into a tuple because a list has no hash. A field
             // added to __eq__ may be left out here, but one hashed here must also be compared
             // there, or equal partitions could hash differently.
             return py::hash(py::make_tuple(py::tuple(py::cast(r.cuts)), band, r.passes, r.normalized));
           })
      .def("__repr__", [](const partition_recipe& r) { return "Partition('" + r.name() + "')"; })
      .def(py::pickle(&partition_state, &partition_from_state));

  // No constructor is bound: a Candidate comes from quantize or from unpickling.
  py::class_<candidate>(m, "Candidate", R"doc(One ranked partition of a quantization search.

Returned by quantize, best first; pickles with its exact partition.
)doc")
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
        // to_string prints six decimals, so a ratio of 0.616 shows as 0.616000.
        return "Candidate(name='" + c.name + "', ratio=" + std::to_string(c.ratio) + ")";
      })
      .def(py::pickle(
          [](const candidate& c) {
            // The order must match the indices read below. The recipe is cast to a Partition,
            // which pickles through its own state and so keeps its exact values.
            return py::make_tuple(c.name, c.cuts, c.sae, c.discr, c.ratio, c.matrix, py::cast(c.recipe));
          },
          [](const py::tuple& t) {
            // The count is tested before any index is used; adding a field means changing this
            // number, the tuple above and the list below together.
            if (t.size() != 7) bad_value("state", "expected the 7 fields of a pickled Candidate");
            return candidate{t[0].cast<std::string>(), t[1].cast<std::vector<double>>(), t[2].cast<double>(),
                             t[3].cast<double>(),      t[4].cast<double>(),              t[5].cast<py::object>(),
                             t[6].cast<symdyn::partition_recipe>()};
          }));

  m.def(
      "_check_search_settings",
      [](const py::object& alphabet, double percentage, std::optional<bool> pruned, std::optional<long long> detrended,
         std::optional<bool> normalized, double epsilon, std::optional<double> precision) {
        // Run only for its checks: the settings it returns are dropped. Best and race are not
        // among the arguments, so they are passed as not given and off.
        search_settings(alphabet, percentage, pruned, detrended, normalized, epsilon, precision, std::nullopt, false);
      },
      py::kw_only(), py::arg("alphabet") = py::make_tuple(2, 3), py::arg("percentage") = 1.0,
      py::arg("pruned") = py::none(), py::arg("detrended") = py::none(), py::arg("normalized") = py::none(),
      py::arg("epsilon") = -1.0, py::arg("precision") = py::none(),
      "Checks quantize's search settings as quantize does (ValueError or TypeError naming the setting).");
  // The defaults of the settings are repeated from _check_search_settings above; a change to one
  // has to be made in both, or the check would judge other values than the search uses.
  m.def("quantize", &quantize, py::arg("series"), py::arg("labels") = py::none(), py::kw_only(),
        py::arg("alphabet") = py::make_tuple(2, 3), py::arg("percentage") = 1.0, py::arg("pruned") = py::none(),
        py::arg("detrended") = py::none(), py::arg("normalized") = py::none(), py::arg("epsilon") = -1.0,
        py::arg("seed") = py::none(), py::arg("keep_matrices") = false, py::arg("precision") = py::none(),
        py::arg("best") = py::none(), py::arg("race") = false, py::arg("events") = py::none(),
        R"doc(Search the partitions that best separate labelled series.

Runs the whole symdyn-quantize search in-process: every combination of
preparations and every alphabet size from low to high, each candidate scored
by the ratio of the mean same-label distance to the mean different-label
distance. The settings and the data are checked with the tool's own check
and message.

Parameters
----------
series : array_like of float
    A 2-D array (one series per row) or a sequence of 1-D arrays.
labels : array_like of int or None, default None
    None: every series its own label (dataset kind 0); otherwise one integer
    label per series, the scoring sampled per label (kind 2).
alphabet : tuple of int, default (2, 3)
    (low, high) alphabet sizes tried, 2 <= low <= high <= 128.
percentage : float, default 1.0
    Share of the series sampled for scoring, in [0, 1].
pruned : bool or None, default None
    Remove the frequent value band; None tries both.
detrended : int or None, default None
    Differencing: 0 for none, any positive number for one pass; None tries both.
normalized : bool or None, default None
    Normalize each series; None tries both.
epsilon : float, default -1.0
    Grouping resolution (positive); -1 for no grouping.
seed : int or None, default None
    Makes the search reproducible (the tool's --seed).
keep_matrices : bool, default False
    Keep each candidate's distance matrix as a 2-D array.
precision : float or None, default None
    None: score every pair; a positive number: estimate every ratio to within
    +-precision at family-wise confidence 0.99 from pairs of series drawn at
    random (the tool's --precision); sae, discr and ratio are then estimates,
    and keep_matrices is refused.
best : int or None, default None
    The number of best places a race is run for (the tool's -M).
race : bool, default False
    Race the candidates for the best `best` places (the tool's --race): the
    candidates in those places carry their exact numbers, the others, ranked
    after them, the estimates they were dropped with.
events : callable or None, default None
    Called with a dict for each event of the search, as it happens: "event"
    is "combination" (keys "index", "combinations"), "round_started" or
    "round_ended" (a round of the ranking stage "stage": "race screening",
    "race" or "estimate"; keys "round", "open" and, at the end, "dropped",
    "decided", "capped", "best", "threshold") or "dropped" (one candidate
    ruled out: "name", "estimate", "low", "high", "scored" of "of" rows or
    pairs). An exception it raises ends the search.

Returns
-------
list of Candidate
    The valid candidates, smallest ratio first.

Raises
------
ValueError
    When an argument or the data is refused (naming the argument; the
    message is the tool's).

Examples
--------
>>> series, labels, names = symdyn.load_dataset("examples/labelled")
>>> ranked = symdyn.quantize(series, labels, alphabet=(2, 2), pruned=True, detrended=0, normalized=False, seed=1)
>>> ranked[0].name, round(ranked[0].ratio, 3)
('R[-0.057251 0.004149]D0N0[0.709200]', 0.616)
)doc");

  // Takes values as they are, without the band removal, differencing or normalization of
  // Partition.apply, and returns uint32 where apply returns int64.
  m.def("symbolize", &symbolize, py::arg("values"), py::arg("cuts"),
        R"doc(Symbols of real values under ascending cut points.

A value below the first cut is symbol 0; a value equal to a cut belongs to
the bin above it.

Parameters
----------
values : array_like of float, 1-D
cuts : array_like of float, 1-D
    Ascending cut points.

Returns
-------
numpy.ndarray of uint32
    As long as values.

Examples
--------
>>> symdyn.symbolize([-1.0, 0.0, 0.5, 2.0], [0.0, 1.0])
array([0, 1, 1, 2], dtype=uint32)
)doc");
}

}  // namespace symdyn_python
