// symdyn.PFSA: the automaton, its dynamics, scoring, chain text and drawing
// over numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "pfsa/stream_score.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"

#include "conversions.hpp"

namespace symdyn_python {

namespace {

// ---------------------------------------------------------------- PFSA

void check_model(const PFSA& m, const std::string& argument) {
  // This comes first because the next steps read the first emission row, which an empty table does
  // not have. A text or file that parses to nothing ends here.
  if (m.aut.empty() || m.pit.empty()) bad_value(argument, "holds no model");
  const std::size_t states = m.aut.size();
  // The first row sets the width that the other rows are compared with.
  std::size_t symbols = m.pit.begin()->second.size();
  if (symbols == 0) bad_value(argument, "the model has no symbols");
  for (const auto& row : m.pit) {
    if (row.second.size() != symbols) bad_value(argument, "emission rows differ in length");
  }
  // The number of states is compared, not the successors themselves; transition_of later shows a
  // successor outside the states as -1.
  if (m.pit.size() != states) bad_value(argument, "emission and transition tables differ in their states");
}

// A model from its tables; a cross model's transition table may have another
// number of columns (the first stream's symbols) than its emission table (the
// second stream's).
model_handle model_from_tables(const py::object& emission, const py::object& transition, bool cross) {
  const doubles e = real_array(emission, "emission");
  if (e.ndim() != 2) bad_value("emission", "expected a 2-D array (states x symbols)");
  py::array raw = py::array::ensure(transition);
  // The kind is read before the conversion to ints, after which floats could no longer be told
  // from integers. A failed conversion leaves raw null, so that is tested before its dtype is
  // read. Boolean arrays are refused too, their kind being 'b'.
  if (!raw || (raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
    bad_type("transition", "expected an integer array");
  }
  const ints t = ints::ensure(raw);
  if (t.ndim() != 2) bad_value("transition", "expected a 2-D array (states x symbols)");
  const auto states = static_cast<std::size_t>(e.shape(0));
  const auto symbols = static_cast<std::size_t>(e.shape(1));
  if (states == 0 || symbols == 0) bad_value("emission", "must have at least one state and one symbol");
  // The number of symbols that drive the transitions. It equals symbols for a plain model, while a
  // cross model may have a 2 x 3 emission table beside a 2 x 2 transition table.
  const auto driving = static_cast<std::size_t>(t.shape(1));
  if (static_cast<std::size_t>(t.shape(0)) != states || (!cross && driving != symbols)) {
    bad_value("transition", "must have the shape of emission");
  }
  // This can fail for a cross model alone: a plain one has driving equal to symbols, which is at
  // least one by now.
  if (driving == 0) bad_value("transition", "must have at least one symbol");
  PFSA::prob_table pit;
  PFSA::trans_table aut;
  for (std::size_t q = 0; q < states; ++q) {
    std::vector<double>& row = pit[static_cast<int>(q)];
    double sum = 0;
    for (std::size_t k = 0; k < symbols; ++k) {
      // The index is row by row: with 3 symbols, state 1 and symbol 2 are at 1 * 3 + 2 = 5. The
      // transition table below is read the same way with its own width.
      const double p = e.data()[q * symbols + k];
      // Written as a negated range so that NaN is refused as well, since comparisons with NaN are
      // false.
      if (!(p >= 0.0 && p <= 1.0)) bad_value("emission", "probabilities must lie in [0, 1]");
      row.push_back(p);
      sum += p;
    }
    for (std::size_t k = 0; k < driving; ++k) {
      const std::int64_t to = t.data()[q * driving + k];
      // Checked at 64 bits, before the value is narrowed to int. With two states the values -1, 0
      // and 1 pass.
      if (to < -1 || to >= static_cast<std::int64_t>(states)) {
        bad_value("transition", "successors must lie in 0.." + std::to_string(states - 1) + " or be -1 (forbidden)");
      }
      // A forbidden transition is stored as an explicit -1, so each row has an entry for each
      // driving symbol. For a cross model, transition_of finds the table's width from the highest
      // symbol stored.
      aut[static_cast<int>(q)][symbol(static_cast<std::uint32_t>(k))] = static_cast<int>(to);
    }
    // The tolerance allows for rounded input, and the row is kept as given, not rescaled. Three
    // entries of 0.3333333 sum to 0.9999999 and pass, while three of 0.333 sum to 0.999 and are
    // refused.
    if (std::fabs(sum - 1.0) > 1e-6) bad_value("emission", "row " + std::to_string(q) + " does not sum to 1");
  }
  // The constructor wants a generator. A constant seed keeps the construction repeatable and apart
  // from the seed a caller later gives to generate, which makes its own generator.
  symdyn::gsl_generator gen(1);
  return model_handle{PFSA(std::move(pit), std::move(aut), 0, 0UL, gen), cross};
}

// The Python constructor makes plain models. In these bindings a cross model comes from
// infer_cross or from unpickling one.
model_handle model_from_arrays(const py::object& emission, const py::object& transition) {
  return model_from_tables(emission, transition, false);
}

// Refuses an operation that needs a model of one stream on a cross model.
void refuse_cross(const model_handle& h, const char* operation) {
  // The callers do this before they convert arguments or take the lock, so a cross model gives
  // this TypeError even when the symbols or the floor are wrong too.
  if (h.cross) {
    throw py::type_error(std::string(operation) +
                         ": a cross model (infer_cross) predicts its second stream from its first and has no stream "
                         "of its own to generate or score");
  }
}

model_handle model_from_file(const std::string& path) {
  // The file is opened once just to test it, so that a path that cannot be read gives a ValueError
  // with the path in it.
  if (!std::ifstream(path)) bad_value("path", "cannot open " + path);
  model_handle h{PFSA(path)};
  // A file can open and still hold no usable tables, so the parsed model is checked before it
  // reaches Python; the accessors and the scoring rely on rows of equal length.
  check_model(h.model, "path");
  return h;
}

// Parses the text as if it were a file. As in model_from_file, check_model then decides whether a
// model was found, here with errors naming the argument text.
model_handle model_from_chain_text(const std::string& text) {
  std::istringstream in(text);
  symdyn::gsl_generator gen(1);
  model_handle h{SCC_UTIL__::read_mc(in, "PFSA", gen)};
  check_model(h.model, "text");
  return h;
}

py::array_t<double> emission_of(const model_handle& h) {
  const std::size_t states = h.model.pit.size();
  // Guards the read of the first row, which an empty table does not have; the result then has
  // shape (0, 0).
  const std::size_t symbols = states ? h.model.pit.begin()->second.size() : 0;
  py::array_t<double> out({static_cast<py::ssize_t>(states), static_cast<py::ssize_t>(symbols)});
  std::size_t q = 0;
  for (const auto& row : h.model.pit) {
    // A row shorter than the first is filled up with zeros, so no array entry is left unset. The
    // array is a copy, and writing to it from Python does not change the model.
    for (std::size_t k = 0; k < symbols; ++k) out.mutable_data()[q * symbols + k] = k < row.second.size() ? row.second[k] : 0;
    ++q;
  }
  return out;
}

py::array_t<std::int64_t> transition_of(const model_handle& h) {
  const std::size_t states = h.model.aut.size();
  // One column per symbol the successors read: the emission's symbols, or a
  // cross model's first stream's.
  std::size_t symbols = h.model.pit.empty() ? 0 : h.model.pit.begin()->second.size();
  // The emission width is the wrong one for a cross model, whose rows are over the second stream.
  // The width is the highest symbol found in the transition rows plus one: symbols 0, 1 and 2 give
  // three columns. The maximum is taken over the rows because a row may lack the last symbol.
  if (h.cross) {
    symbols = 0;
    for (const auto& row : h.model.aut)
      if (!row.second.empty()) symbols = std::max<std::size_t>(symbols, row.second.rbegin()->first.value + 1);
  }
  py::array_t<std::int64_t> out({static_cast<py::ssize_t>(states), static_cast<py::ssize_t>(symbols)});
  std::size_t q = 0;
  for (const auto& row : h.model.aut) {
    for (std::size_t k = 0; k < symbols; ++k) {
      const auto it = row.second.find(symbol(static_cast<std::uint32_t>(k)));
      const int to = it == row.second.end() ? -1 : it->second;
      // A missing entry, a negative successor and one beyond the last state all come out as -1.
      // Pickling uses this table, and model_from_tables accepts it because its values lie in
      // -1..states - 1.
      out.mutable_data()[q * symbols + k] = (to < 0 || static_cast<std::size_t>(to) >= states) ? -1 : to;
    }
    ++q;
  }
  return out;
}

py::array_t<double> stationary_of(model_handle& h) {
  refuse_cross(h, "stationary");
  std::vector<double> pi;
  {
    // The order of these two guards matters. Destroyed in reverse, the mutex is given up before
    // the GIL is awaited. With the order swapped, a thread here could hold the mutex while waiting
    // for the GIL, and chain_text, which waits for the mutex with the GIL held, would deadlock
    // with it.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(*h.lock);
    // Emptied so that gen_Stationary starts without the result of an earlier call. This writes to
    // the shared model, which is why the handle is not const and the lock is held.
    h.model.PI.clear();
    h.model.gen_Stationary();
    // Copied while the lock is held, so that a second call in another thread cannot change the
    // vector while the array is being made from it.
    pi = h.model.stationary;
  }
  // Built once the GIL is back. Without a base object pybind11 copies the values, so the array
  // does not depend on pi, which ends with this function.
  return py::array_t<double>(static_cast<py::ssize_t>(pi.size()), pi.data());
}

py::array_t<std::uint32_t> generate(model_handle& h, long long n, std::optional<std::uint64_t> seed) {
  refuse_cross(h, "generate");
  // Refused before the cast to unsigned long below, where -1 would become a huge count.
  if (n < 0) bad_value("n", "must not be negative");
  // The stream is one array of n symbols: beyond what a vector can hold it
  // could never be made (below that, memory decides: MemoryError).
  const auto most = static_cast<long long>(std::min<std::size_t>(std::vector<symbol>().max_size(),
                                                                 std::numeric_limits<py::ssize_t>::max() / sizeof(symbol)));
  if (n > most) bad_value("n", "must be at most " + std::to_string(most) + " (the longest stream an array holds), got " + std::to_string(n));
  // Declared outside the block so that the stream outlives the lock and can be turned into an
  // array with the GIL held. The empty string is a placeholder that gen_data's result replaces.
  Symbolic_string_ s(std::vector<symbol>{}, 1);
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(*h.lock);
    // The generator belongs to this call, so the draws for a given seed do not depend on calls
    // made before or on other threads.
    symdyn::gsl_generator gen(seed_or_fresh(seed));
    s = h.model.gen_data(static_cast<unsigned long>(n), gen);
  }
  return symbols_out(s.sequence);
}

// This is the width of the emission table, which for a cross model would be the second stream's
// alphabet. The scoring methods that use it have refused cross models by then.
std::size_t model_alphabet(const model_handle& h) {
  return h.model.pit.empty() ? 0 : h.model.pit.begin()->second.size();
}

void check_floor(double floor) {
  // The negated form also refuses NaN. Both ends are allowed: 0 leaves the probabilities as they
  // are, and 1 raises them all to 1.
  if (!(floor >= 0.0 && floor <= 1.0)) bad_value("floor", "must lie in [0, 1]");
}

double log_likelihood_of(model_handle& h, const py::object& symbols, double floor) {
  refuse_cross(h, "log_likelihood");
  // The symbols are converted and checked while the GIL is still held, since this reads Python
  // objects; the scoring below needs just the C++ vector.
  const std::vector<symbol> s = symbol_vector(symbols, "symbols", model_alphabet(h), true);
  check_floor(floor);
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(*h.lock);
  // The lock covers scorer_for, because what the first call computes is kept in the handle for
  // later ones. Here it is also held while the stream is scored; log_likelihoods_of lets it go
  // earlier.
  return scorer_for(h, floor).log_likelihood(s.data(), s.size());
}

py::array_t<double> log_likelihoods_of(model_handle& h, const py::object& streams, double floor) {
  refuse_cross(h, "log_likelihoods");
  std::vector<std::vector<symbol>> all;
  // A 2-D array is split into rows here. An array of another dimension goes to the other branch,
  // where its elements are taken one by one as streams.
  if (py::isinstance<py::array>(streams) && py::array::ensure(streams).ndim() == 2) {
    const py::array a = py::array::ensure(streams);
    for (py::ssize_t r = 0; r < a.shape(0); ++r) {
      // Each row is fetched by Python indexing and named by its number, so a bad symbol in the
      // second row is reported against streams[1].
      all.push_back(symbol_vector(streams[py::int_(r)], "streams[" + std::to_string(r) + "]", model_alphabet(h), true));
    }
  } else {
    // Strings are refused first because they count as sequences, and their characters would
    // otherwise be read as streams.
    if (py::isinstance<py::str>(streams) || !py::isinstance<py::sequence>(streams)) {
      bad_type("streams", "expected a 2-D integer array or a sequence of 1-D integer arrays");
    }
    std::size_t i = 0;
    for (const auto& item : streams) {
      all.push_back(symbol_vector(item, "streams[" + std::to_string(i) + "]", model_alphabet(h), true));
      ++i;
    }
  }
  check_floor(floor);
  // The array is allocated and its data pointer taken while the GIL is held. The scoring then
  // writes through the plain pointer and needs no Python call; the array stays alive in out until
  // it is returned.
  py::array_t<double> out(static_cast<py::ssize_t>(all.size()));
  double* values = out.mutable_data();
  {
    py::gil_scoped_release release;
    // A unique_lock, unlike the lock_guard used elsewhere, can be released before the end of the
    // block.
    std::unique_lock<std::mutex> lock(*h.lock);
    const symdyn::stream_scorer scorer = scorer_for(h, floor);
    // The scorer is a local object by now, so the long part runs without the lock, and other
    // threads can use the same model meanwhile.
    lock.unlock();
    scorer.log_likelihoods(all, values, true);
  }
  return out;
}

double entropy_rate_of(model_handle& h) {
  refuse_cross(h, "entropy_rate");
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(*h.lock);
  // A floor of 0 leaves the emission probabilities unchanged, so the rate is that of the model
  // itself. In the golden-mean example the second state, with row 1 and 0, adds nothing.
  return scorer_for(h, 0.0).entropy_rate_bits();
}

std::string chain_text(model_handle& h) {
  std::ostringstream out;
  // The mutex is taken here with the GIL held. This works because the methods that release the GIL
  // give up the mutex before they ask for the GIL again; a new method has to keep that order.
  std::lock_guard<std::mutex> lock(*h.lock);
  h.model.mc_print(out);
  return out.str();
}

std::string draw(const model_handle& h, const std::string& path, const std::string& format) {
  // The format becomes a line of the settings file and the end of the picture's name, so just
  // lower-case letters and digits are let through; a line break or a slash would spoil one or the
  // other. "dot" is refused because the picture would then have the same name as the <base>.dot
  // source.
  if (format.empty() || format == "dot" ||
      format.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
    bad_value("format", "expected a Graphviz output format such as \"svg\" or \"png\", got \"" + format + "\"");
  }
  if (path.empty()) bad_value("path", "must not be empty");
  namespace fs = std::filesystem;
  std::string base = path;
  const std::string suffix = "." + format;
  // Takes the suffix off so that it is not doubled: "golden.svg" and "golden" both give the base
  // "golden". Another suffix stays, so "golden.png" with format svg ends as "golden.png.svg". A
  // path that is nothing but the suffix is kept whole, as the base would be empty.
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  // The random number in the name keeps drawings that run at the same time from sharing one
  // settings file.
  const fs::path settings =
      fs::temp_directory_path() / ("symdyn-draw-" + std::to_string(random_seed()) + ".cfg");
  {
    // The inner block closes the stream, so the settings are written out before the drawing
    // functions are given the file's path.
    std::ofstream out(settings);
    out << "#GRAPH_TYPE\n" << format << "\n";
  }
  symdyn::layout_status status;
  {
    py::gil_scoped_release release;
    if (h.cross) {
      // A cross model's edges read the first stream's symbols and its rows
      // are probabilities over the second stream's: edges labelled by their
      // symbol alone, each state beside a box of its row (drawGraphX).
      PFSA drawn = h.model;
      // Called on the copy, so whatever the drawing changes does not reach the model in the
      // handle.
      status = drawn.drawGraphX(base, settings.string(), "");
    } else {
      status = h.model.drawGraph(base, settings.string(), "");
    }
  }
  std::error_code ignored;
  // Removed before the outcome is tested, so a failed drawing leaves no settings file behind
  // either. The error_code form does not throw, so a file that cannot be deleted does not hide the
  // result of the drawing.
  fs::remove(settings, ignored);
  // The meaning of code depends on the outcome: here it is a system error number for strerror,
  // while after a normal exit it is the exit status, which the next test wants to be 0.
  if (status.outcome == symdyn::layout_status::not_started) {
    throw std::runtime_error("draw: the Graphviz program dot could not be started: " + std::string(std::strerror(status.code)));
  }
  if (status.outcome != symdyn::layout_status::exited || status.code != 0) {
    throw std::runtime_error("draw: Graphviz dot failed on " + base + ".dot");
  }
  // The path returned can differ from the one given: "golden" with format svg returns
  // "golden.svg".
  return base + suffix;
}

}  // namespace

// The Python class wraps model_handle rather than PFSA, so each object carries its lock and its
// cross flag along with the model. The inference functions return the same type, and pybind11 can
// convert their results just when this class has been registered.
void register_models(py::module_& m) {
  py::class_<model_handle>(m, "PFSA", R"doc(A probabilistic finite-state automaton.

In each state the model emits a symbol with that state's emission probability
and moves to the symbol's successor state.

Parameters
----------
emission : array_like of float, shape (states, symbols)
    Emission probabilities, each in [0, 1]; every row sums to 1.
transition : array_like of int, shape (states, symbols)
    Successor state of each state and symbol, in 0..states - 1, or -1 for a
    forbidden transition.

Raises
------
ValueError
    When the shapes differ, a probability lies outside [0, 1], a row does
    not sum to 1 or a successor lies outside 0..states - 1 and is not -1.
TypeError
    When transition is not an integer array.

Examples
--------
The golden-mean process: after a 1 comes a 0.

>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> golden.num_states
2
>>> golden.transition
array([[ 0,  1],
       [ 0, -1]])
)doc")
      .def(py::init(&model_from_arrays), py::arg("emission"), py::arg("transition"),
           "Build from emission probabilities and successor states (see the class).")
      .def_static("from_file", &model_from_file, py::arg("path"), R"doc(Read a tagged model file.

Parameters
----------
path : str
    The file: "$" rows of emission probabilities, "@" rows of successors.

Returns
-------
PFSA

Raises
------
ValueError
    When the file cannot be opened or holds no model.
)doc")
      .def_static("from_chain_text", &model_from_chain_text, py::arg("text"), R"doc(Read a chain text.

Parameters
----------
text : str
    A chain text with PITILDE and CONNX sections, as chain_text() writes it.

Returns
-------
PFSA

Raises
------
ValueError
    When the text holds no model.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> symdyn.PFSA.from_chain_text(golden.chain_text()).transition
array([[ 0,  1],
       [ 0, -1]])
)doc")
      .def_property_readonly("emission", &emission_of,
                             "numpy.ndarray of float, shape (states, symbols): The emission probabilities.")
      .def_property_readonly("transition", &transition_of,
                             "numpy.ndarray of int64, shape (states, symbols): The successor states, -1 forbidden.")
      .def_property_readonly(
          "num_states", [](const model_handle& h) { return h.model.aut.size(); }, "int: The number of states.")
      .def("stationary", &stationary_of, R"doc(The stationary distribution over the states.

The normalised diagonal of I + P + ... + P^10000 (the library's
gen_Stationary). On a chain with one closed class it is the distribution
log_likelihood starts from; on a reducible one it weighs every closed class
alike, where log_likelihood and entropy_rate weigh each by the chance of
ending in it from a uniformly drawn state.

The sum is built by repeated doubling over the dense S x S matrix, so the cost
grows with the cube of the states (about 0.6 s at 300 states and 14 s at 1000
on one core of a shared machine). log_likelihood, entropy_rate and a monitor
use the long-run distribution from the uniform start instead, solved exactly
in about 30 ms at 1024 states.

Returns
-------
numpy.ndarray of float, shape (states,)

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> golden.stationary().round(4)   # 5/7 and 2/7
array([0.7143, 0.2857])
)doc")
      .def("log_likelihood", &log_likelihood_of, py::arg("symbols"), py::arg("floor") = 0.0,
           R"doc(Natural log of the probability that the model emits symbols.

Starts from the stationary distribution over the states and follows the
model's transitions, summing over every state the model may be in (a forward
pass normalised at each step, so long streams do not underflow). A forbidden
transition (-1) emits its symbol with its emission probability and keeps the
state, as generate() draws it. The stationary distribution is computed on
the first call and kept.

Parameters
----------
symbols : array_like of int
    The stream, symbols in 0..alphabet size - 1; an empty stream gives 0.0.
floor : float, default 0.0
    In [0, 1]: every symbol probability below floor counts as floor. A
    symbol the model cannot emit where it may be (probability 0) gives -inf
    unless floor > 0.

Returns
-------
float

Raises
------
ValueError
    When a symbol lies outside 0..alphabet size - 1 (the message names
    symbols) or floor outside [0, 1].

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> round(golden.log_likelihood([1, 0]), 4)   # log(5/7 * 0.4 * 1.0)
-1.2528
>>> golden.log_likelihood([1, 1])
-inf
>>> round(golden.log_likelihood([1, 1], floor=1e-3), 4)   # log((5/7 * 0.4 + 2/7 * 1e-3) * 1e-3)
-8.1595
)doc")
      .def("log_likelihoods", &log_likelihoods_of, py::arg("streams"), py::arg("floor") = 0.0,
           R"doc(log_likelihood of every stream.

The stationary distribution is computed once per model, and the streams are
scored in C++ without the GIL, shared out over the OpenMP threads when they
hold 2^18 symbols or more together.

Parameters
----------
streams : array_like of int, 2-D, or sequence of 1-D array_like of int
    One stream per row, or a sequence of streams (empty ones give 0.0).
floor : float, default 0.0
    As for log_likelihood.

Returns
-------
numpy.ndarray of float, shape (streams,)

Raises
------
ValueError
    As log_likelihood, naming the stream (streams[i]).
TypeError
    When streams is neither a 2-D array nor a sequence of arrays.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> golden.log_likelihoods([np.array([1, 0]), np.array([], dtype=int)]).round(4)   # log(2/7), 0
array([-1.2528,  0.    ])
)doc")
      .def("entropy_rate", &entropy_rate_of, R"doc(Exact entropy rate of the process the model generates.

The rate log_likelihood scores: the stationary distribution times the
entropy of each state's emission row. A forbidden transition's symbol is
emitted with its probability and keeps the state.

Returns
-------
float
    Bits per symbol.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> round(golden.entropy_rate(), 4)   # 5/7 * H(0.6, 0.4)
0.6935
)doc")
      .def("generate", &generate, py::arg("n"), py::arg("seed") = py::none(), R"doc(Generate a symbol stream.

Parameters
----------
n : int
    Symbols to generate, at least 0.
seed : int or None, default None
    Seeds the random start state and the draws; None for fresh random
    numbers.

Returns
-------
numpy.ndarray of uint32, shape (n,)

Raises
------
ValueError
    When n is negative or larger than any array can hold.
MemoryError
    When the n symbols do not fit in memory.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> golden.generate(12, seed=1)
array([1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0], dtype=uint32)
)doc")
      .def("chain_text", &chain_text, R"doc(The chain text of the model.

Returns
-------
str
    PITILDE, CONNX and, when present, XPIT sections; from_chain_text reads
    it back.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> print(golden.chain_text())   # doctest: +NORMALIZE_WHITESPACE
%PITILDE: size(2)
#PITILDE
0.6 0.4
1 0
%CONNX: size(2)
#CONNX
0 1
0 -1
)doc")
      .def(py::pickle(
          // The state is what defines the model, exactly: the emission
          // probabilities and the successors, and for a cross model
          // (infer_cross) the word "cross", its two tables being over its two
          // alphabets. A model that carries a second stream's table of the
          // model algebra (Xpit) has no such form here and is refused.
          [](const model_handle& h) {
            // Tested before the tables are built, because the two tables alone would lose the
            // second stream's table without a word.
            if (!h.model.Xpit.empty()) {
              throw py::type_error("cannot pickle a model with a second stream's table; keep its chain_text() instead");
            }
            // The tables travel as arrays of doubles and 64-bit integers, so no digits are lost as
            // they could be in a text. The third element is what tells a cross model from a plain
            // one when the state is read back.
            if (h.cross) return py::make_tuple(emission_of(h), transition_of(h), "cross");
            return py::make_tuple(emission_of(h), transition_of(h));
          },
          [](const py::tuple& t) {
            // The size is tested first so that the third element is not read from a pair. A tuple
            // of three with another word leaves cross false and is refused by the next test.
            const bool cross = t.size() == 3 && py::isinstance<py::str>(t[2]) && t[2].cast<std::string>() == "cross";
            if (t.size() != 2 && !cross) bad_value("state", "expected (emission, transition) of a pickled PFSA");
            // The state passes the same checks as the constructor's arguments, so a row that does
            // not sum to 1 is refused here too. A cross state keeps its differing widths because
            // cross is passed on.
            return model_from_tables(t[0], t[1], cross);
          }))
      .def("draw", &draw, py::arg("path"), py::arg("format") = "svg", R"doc(Draw the model with Graphviz dot.

Writes <base>.dot and <base>.<format>, where base is path without a trailing
.<format>.

Each edge is labelled "symbol(probability)". A cross model (infer_cross)
reads the first stream's symbols and predicts the second's: its edges carry
the first stream's symbol alone, and each state stands beside a box of its
probabilities over the second stream's symbols.

Parameters
----------
path : str
    Where the picture goes.
format : str, default "svg"
    A Graphviz output format such as "svg" or "png" (not "dot").

Returns
-------
str
    The image path.

Raises
------
ValueError
    When format is not a Graphviz output format or path is empty.
RuntimeError
    When dot cannot be started or fails.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> golden.draw("golden.svg")   # doctest: +SKIP
'golden.svg'
)doc");
}

}  // namespace symdyn_python
