// SymbolicString, entropy_rate, string_set, cross_distances and embed: symbol
// streams, their statistics and distances over numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pfsa/pfsa.hpp"
#include "quantizer/scoring.hpp"
#include "symbolic/entropy_rate.hpp"
#include "symbolic/string_set.hpp"
#include "symbolic/symbolic_string.hpp"
#include "util/rng.hpp"

#include "conversions.hpp"

namespace symdyn_python {

namespace {

// ---------------------------------------------------------------- strings

struct string_handle {
  // The norm bindings read their result back from s.norm, and contexts_entropy clears or fills
  // s.sync, so a handle carries state between Python calls and those methods take it by non-const
  // reference.
  Symbolic_string_ s;
};

// The alphabet size is checked first because symbol_vector needs it as the bound for each symbol.
// This call passes true where the stream readers below pass false: a handle may hold no symbols at
// all, which is why need_symbols exists.
string_handle make_string(const py::object& symbols, long long alphabet_size) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  return string_handle{Symbolic_string_(symbol_vector(symbols, "symbols", a, true), a)};
}

// Guards the statistics that need at least one symbol. The error names "self" as the argument,
// since the fault lies in the object the method was called on, and what supplies the method name
// for the message.
void need_symbols(const string_handle& h, const char* what) {
  if (h.s.sequence.empty()) bad_value("self", std::string(what) + " needs a non-empty string");
}

// The norm depths and the draws per distance the bindings take. The
// nearest-neighbour estimator declares its repeats and depth with these
// (symdyn._core._distance_limits).
constexpr long long max_depth = 16;
// register_strings publishes both limits to Python as _distance_limits, so a new value here
// reaches that dictionary by itself. The docstrings below spell out 0..16 and 1..100000 as plain
// text and have to be edited by hand.
constexpr long long max_repeats = 100000;

// The argument arrives as a signed long long so that a negative number from Python can be seen and
// refused. Cast first, -1 would become a huge unsigned depth. The cast is reached only for 0..16,
// which relies on bad_value not returning.
unsigned depth_argument(long long depth) {
  if (depth < 0 || depth > max_depth) bad_value("depth", "must lie in 0.." + std::to_string(max_depth));
  return static_cast<unsigned>(depth);
}

// Zero is refused along with negative numbers, because a distance is averaged over the repeats and
// would have no terms. The upper limit fits easily in 32 bits, so the cast keeps the value.
std::uint32_t repeats_argument(long long repeats) {
  if (repeats < 1 || repeats > max_repeats) bad_value("repeats", "must lie in 1.." + std::to_string(max_repeats));
  return static_cast<std::uint32_t>(repeats);
}

// Turns a Python sequence into C++ strings that share nothing with the caller's objects, so
// string_set can work on them with the GIL released. Plain arrays and SymbolicString objects may
// be mixed in one sequence; errors give the position of the item, counted from 0.
std::vector<Symbolic_string_> string_list(const py::object& strings, long long alphabet_size) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  // A Python str is itself a sequence, so it has to be excluded by name; otherwise its characters
  // would be taken for items one by one.
  if (py::isinstance<py::str>(strings) || !py::isinstance<py::sequence>(strings)) {
    bad_type("strings", "expected a sequence of 1-D integer arrays or SymbolicString objects");
  }
  std::vector<Symbolic_string_> out;
  std::size_t i = 0;
  for (const auto& item : strings) {
    if (py::isinstance<string_handle>(item)) {
      const auto& h = item.cast<const string_handle&>();
      // The symbols of a handle were checked against its own alphabet when it was built and are
      // not checked again here. The sizes must be equal, not just large enough: a binary string is
      // refused in a set over three symbols.
      if (h.s.alphabet_size != a) bad_value("strings", "item " + std::to_string(i) + " has another alphabet size");
      // This copies the string, so work done on the set leaves the caller's SymbolicString and its
      // stored norm and word as they were.
      out.push_back(h.s);
    } else {
      out.emplace_back(symbol_vector(item, "strings[" + std::to_string(i) + "]", a, false), a);
    }
    // Placed after both branches because a SymbolicString may be empty. The item is already in out
    // at this point, but the exception discards the whole list.
    if (out.back().sequence.empty()) bad_value("strings", "item " + std::to_string(i) + " is empty");
    ++i;
  }
  if (out.size() < 2) bad_value("strings", "needs at least two strings");
  return out;
}

// Works in three stages: Python input is converted and checked with the GIL held, the set is built
// without it, and the results are copied into numpy arrays once it is held again. Returns the
// tuple (distances, coordinates), both with rows in the order of the input strings.
py::tuple string_set(const py::object& strings, long long alphabet_size, long long repeats,
                     std::optional<long long> depth, std::optional<std::uint64_t> seed) {
  std::vector<Symbolic_string_> S = string_list(strings, alphabet_size);
  const std::uint32_t R = repeats_argument(repeats);
  // An empty optional and a depth of 0 mean different things: None picks the constructor without a
  // depth, while 0 is passed on as a real depth. A plain integer with 0 as its default could not
  // tell them apart.
  std::optional<unsigned> L;
  if (depth) L = depth_argument(*depth);
  std::unique_ptr<Set_symbolic_string_> set;
  {
    // Until this block ends no Python object may be touched; the callback uses only S, R and L,
    // which are C++ values. The guard takes the GIL back on leaving the block, also when the
    // constructor throws. The set is declared outside so that it survives the block.
    py::gil_scoped_release release;
    // The set is built inside the callback because its construction runs the random comparisons
    // that the seed is meant to govern. Building it before or after the call would put those draws
    // outside the seeded section.
    set = with_seed(seed, [&] {
      return L ? std::make_unique<Set_symbolic_string_>(S, R, *L)
               : std::make_unique<Set_symbolic_string_>(S, R);
    });
  }
  // Coordinates point-major: one row per string, one column per dimension.
  const auto coords = set->embedding_coordinates(set->dims);
  py::array_t<double> points({static_cast<py::ssize_t>(S.size()), static_cast<py::ssize_t>(set->dims)});
  for (std::size_t i = 0; i < S.size(); ++i) {
    for (std::size_t d = 0; d < set->dims; ++d) {
      // Here the outer key is the string and the inner key the dimension, the reverse of the
      // layout in embed. A missing row or cell counts as 0, and find is used because coords is
      // const and operator[] would have to insert.
      const auto row = coords.find(static_cast<unsigned>(i));
      double v = 0;
      if (row != coords.end()) {
        const auto cell = row->second.find(static_cast<unsigned>(d));
        if (cell != row->second.end()) v = cell->second;
      }
      // Row-major position: with two dimensions, string 1 in dimension 0 goes to 1 * 2 + 0 = 2,
      // the first cell of the second row.
      points.mutable_data()[i * set->dims + d] = v;
    }
  }
  // A separate copy is handed to square_block, so the set's own distances stay as they are.
  distance_matrix distances = set->distances;
  const std::vector<double> cells = symdyn::square_block(distances, S.size());
  // Without a base object pybind11 copies the buffer into the new array, so cells may go out of
  // scope when the function returns.
  py::array_t<double> matrix({static_cast<py::ssize_t>(S.size()), static_cast<py::ssize_t>(S.size())}, cells.data());
  return py::make_tuple(matrix, points);
}

// Symbol streams from a 2-D integer array (one stream per row) or a sequence
// of 1-D integer arrays, each non-empty and below the alphabet.
std::vector<word> stream_list(const py::object& streams, const std::string& argument, std::uint32_t alphabet_size) {
  std::vector<word> out;
  // Arrays are handled before the general sequence test, since a numpy array would pass that test
  // too. A 1-D array is refused here rather than read as one stream. An array with no rows gives
  // an empty list, which is not an error at this point.
  if (py::isinstance<py::array>(streams)) {
    const py::array a = py::array::ensure(streams);
    if (a.ndim() != 2) bad_value(argument, "expected a 2-D array (one stream per row) or a sequence of 1-D arrays");
    for (py::ssize_t r = 0; r < a.shape(0); ++r) {
      // Indexing the Python object yields one row, which then goes through the same checks as a
      // separate 1-D array. The name built here, such as queries[2], lets an error message point
      // to the stream at fault.
      out.push_back(symbol_vector(streams[py::int_(r)], argument + "[" + std::to_string(r) + "]", alphabet_size,
                                  false));
    }
    return out;
  }
  if (py::isinstance<py::str>(streams) || !py::isinstance<py::sequence>(streams)) {
    bad_type(argument, "expected a 2-D integer array or a sequence of 1-D integer arrays");
  }
  // The counter only serves the names in error messages; the order of out follows the iteration.
  std::size_t i = 0;
  for (const auto& item : streams) {
    out.push_back(symbol_vector(item, argument + "[" + std::to_string(i) + "]", alphabet_size, false));
    ++i;
  }
  return out;
}

// Both stream lists and the limits are checked before the GIL is released. Unlike string_set, this
// passes the optional seed straight to cross_distances instead of wrapping the call in with_seed.
py::array_t<double> cross_distances_of(const py::object& queries, const py::object& references,
                                       long long alphabet_size, long long repeats, long long depth,
                                       std::optional<std::uint64_t> seed) {
  // The range is tested here on its own because the lower bound is 2, whereas the other functions
  // accept an alphabet of one symbol. The upper bound makes the cast below lossless.
  if (alphabet_size < 2 || alphabet_size > 65536) {
    bad_value("alphabet_size", "must lie in 2..65536, got " + std::to_string(alphabet_size));
  }
  const auto a = static_cast<std::uint32_t>(alphabet_size);
  const std::vector<word> q = stream_list(queries, "queries", a);
  const std::vector<word> r = stream_list(references, "references", a);
  const std::uint32_t R = repeats_argument(repeats);
  const unsigned L = depth_argument(depth);
  std::vector<double> cells;
  {
    py::gil_scoped_release release;
    // q, r and cells are C++ vectors, so this can run without the GIL. The copy below expects one
    // value per pair, with the references of the first query first.
    cells = cross_distances(q, r, a, L, R, seed);
  }
  py::array_t<double> out({static_cast<py::ssize_t>(q.size()), static_cast<py::ssize_t>(r.size())});
  // With no queries or no references there is nothing to copy, and data() of an empty vector may
  // be null, which memcpy must not be given. For 2 queries and 3 references, 6 doubles are copied
  // into a 2 by 3 array.
  if (!cells.empty()) std::memcpy(out.mutable_data(), cells.data(), cells.size() * sizeof(double));
  return out;
}

// Copies the matrix into the nested container that Sippl_embed reads, runs the embedding without
// the GIL, and spreads the resulting coordinates over a dense array with one row per point.
py::array_t<double> embed(const py::object& matrix) {
  const doubles m = real_array(matrix, "matrix");
  // The order of the tests matters: shape(1) is read only once the array is known to have two
  // dimensions.
  if (m.ndim() != 2 || m.shape(0) != m.shape(1)) bad_value("matrix", "expected a square 2-D array");
  const auto n = static_cast<std::size_t>(m.shape(0));
  if (n == 0) bad_value("matrix", "must not be empty");
  distance_matrix M;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double v = m.data()[i * n + j];
      // A NaN or infinity is caught while copying, before the embedding does any arithmetic with
      // it. Symmetry and a zero diagonal are not checked.
      if (!std::isfinite(v)) bad_value("matrix", "holds a value that is not finite");
      M[static_cast<unsigned>(i)][static_cast<unsigned>(j)] = v;
    }
  }
  std::unique_ptr<Sippl_embed> e;
  {
    py::gil_scoped_release release;
    // The embedding is given the address of M, not a copy. M is declared before e and is therefore
    // destroyed after it, so the pointer stays valid for as long as e exists; keep that order.
    e = std::make_unique<Sippl_embed>(&M);
  }
  // The number of columns is not chosen by the caller but follows from the embedding, one for each
  // pivot distance. Three points on a line, as in the docstring example, need a single column.
  const std::size_t dims = e->pivot_distances.size();
  py::array_t<double> points({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(dims)});
  // An array_t created from a shape alone has uninitialized memory, and the loop below writes only
  // the coordinates that are present. The zeros stand for the rest.
  std::fill(points.mutable_data(), points.mutable_data() + n * dims, 0.0);
  const auto coords = e->embedding_coordinates(static_cast<unsigned>(dims));  // dimension-major
  for (const auto& [d, row] : coords) {
    for (const auto& [i, v] : row) {
      // The outer key is the dimension, so the indices are swapped into row-major order: for n = 3
      // and dims = 1, the value for point 2 in dimension 0 goes to 2 * 1 + 0 = 2. The test keeps a
      // key beyond the array from writing outside it.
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
  // Holds a copy of each stream, so the estimate below needs no Python object.
  std::vector<std::vector<symbol>> owned;
  // Adds one stream to owned, either from a SymbolicString, whose alphabet must match exactly, or
  // from anything symbol_vector can read. The name is used in errors, so a bad stream in a list is
  // reported by its position.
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
  // Decides between one stream and several. A 2-D array gives a stream per row. A list counts as
  // several only if its first item is itself a SymbolicString, an array or a non-str sequence: [0,
  // 1, 0] is one stream, [[0, 1], [1, 0]] is two. The length is tested before item 0 is read, so
  // an empty list falls through to the single case.
  if (is_array && streams.cast<py::array>().ndim() == 2) {
    const py::ssize_t rows = streams.cast<py::array>().shape(0);
    for (py::ssize_t r = 0; r < rows; ++r) one(streams[py::int_(r)], "streams[" + std::to_string(r) + "]");
  } else if (!is_array && !py::isinstance<string_handle>(streams) && py::isinstance<py::sequence>(streams) &&
             !py::isinstance<py::str>(streams) && py::len(streams) > 0 &&
             (py::isinstance<string_handle>(streams[py::int_(0)]) || py::isinstance<py::array>(streams[py::int_(0)]) ||
              (py::isinstance<py::sequence>(streams[py::int_(0)]) && !py::isinstance<py::str>(streams[py::int_(0)])))) {
    std::size_t i = 0;
    // Only the first item decided that this is a list of streams; later items are checked one at a
    // time as they are converted.
    for (const auto& item : streams) one(item, "streams[" + std::to_string(i++) + "]");
  } else {
    // Takes what is left, including a 1-D array, a list of integers and a lone SymbolicString.
    // Unsuitable input also arrives here and is left to symbol_vector to judge.
    one(streams, "streams");
  }
  std::vector<const std::vector<symbol>*> view;
  // The pointers are collected only after the last push_back, because a growing owned may move its
  // elements and leave earlier pointers dangling.
  for (const auto& s : owned) view.push_back(&s);
  // Everything needed is now in owned and view. The guard is declared last, so it is destroyed
  // first and the GIL is held again before the function returns to pybind11.
  py::gil_scoped_release release;
  return symdyn::context_tree_entropy_rate(view, a).bits;
}

}  // namespace

// Adds the SymbolicString class and the free functions to the module. Range checks sit in the
// functions and lambdas rather than in the argument declarations, so a new binding has to call
// them itself.
void register_strings(py::module_& m) {
  // The dictionary reads {"repeats": (1, 100000), "depth": (0, 16)}, with both ends allowed. The
  // lower ends are written here and must agree with repeats_argument and depth_argument.
  m.attr("_distance_limits") = py::dict(py::arg("repeats") = py::make_tuple(1, max_repeats),
                                        py::arg("depth") = py::make_tuple(0, max_depth));
  py::class_<string_handle>(m, "SymbolicString", R"doc(A symbol sequence over 0..alphabet_size-1 with its statistics.

Parameters
----------
symbols : array_like of int, 1-D
    The symbols, each in 0..alphabet_size-1.
alphabet_size : int
    Number of symbols of the alphabet, 1..65536.

Raises
------
ValueError
    When a symbol lies outside 0..alphabet_size-1.

Examples
--------
>>> s = symdyn.SymbolicString([0, 1, 0, 0, 1, 0], 2)
>>> len(s), s.alphabet_size
(6, 2)
>>> s.symbols
array([0, 1, 0, 0, 1, 0], dtype=uint32)
)doc")
      .def(py::init(&make_string), py::arg("symbols"), py::arg("alphabet_size"),
           "Build from symbols in 0..alphabet_size-1 (see the class).")
      .def_property_readonly("symbols", [](const string_handle& h) { return symbols_out(h.s.sequence); },
                             "numpy.ndarray of uint32: The symbols.")
      .def_property_readonly(
          "alphabet_size", [](const string_handle& h) { return h.s.alphabet_size; }, "int: The alphabet size.")
      .def("__len__", [](const string_handle& h) { return h.s.sequence.size(); })
      .def(
          "norm",
          [](string_handle& h, std::optional<long long> depth) {
            // Tests whether a depth was given, not whether it is nonzero, so norm(0) takes the
            // context route and norm() the frequency route.
            if (depth) {
              h.s.get_norm(depth_argument(*depth));
            } else {
              h.s.get_norm();
            }
            // The result is picked up from the field that get_norm leaves it in, and the next norm
            // call on this object overwrites it. The GIL stays held throughout, so another Python
            // thread cannot replace the value between the two steps.
            return h.s.norm;
          },
          py::arg("depth") = py::none(),
          R"doc(Deviation from the uniform process.

Parameters
----------
depth : int or None, default None
    None: the deviation of the symbol frequencies; 0..16: of the next-symbol
    distributions over all contexts up to length depth.

Returns
-------
float

Raises
------
ValueError
    When depth lies outside 0..16.

Examples
--------
>>> s = symdyn.SymbolicString([0, 1] * 50, 2)
>>> round(s.norm(), 4)   # the symbols are equally frequent
0.0
>>> round(s.norm(2), 4)
0.1875
)doc")
      .def(
          "reflected_norm",
          [](string_handle& h, long long depth) {
            // Shares s.norm with the norm method, so the value has to be read right after this
            // call.
            h.s.get_reflected_norm(depth_argument(depth));
            return h.s.norm;
          },
          py::arg("depth"), R"doc(The context norm after merging each context with its reflected word.

Parameters
----------
depth : int
    Longest context, 0..16.

Returns
-------
float

Raises
------
ValueError
    When depth lies outside 0..16.
)doc")
      .def(
          "sync_word",
          [](string_handle& h, double eps, long long tries) {
            // Written as a negated comparison so that NaN fails as well, since NaN >= 0 is false;
            // isfinite then rejects infinity.
            if (!(eps >= 0) || !std::isfinite(eps)) bad_value("eps", "must be finite and not negative");
            // The upper limit fits in a 32-bit unsigned, so the cast two lines on cannot change
            // the number.
            if (tries < 1 || tries > 100000000) bad_value("tries", "must lie in 1..100000000");
            need_symbols(h, "sync_word");
            return symbols_out(h.s.getSync(eps, static_cast<unsigned>(tries)));
          },
          py::arg("eps") = 0.01, py::arg("tries") = 10000,
          R"doc(The first synchronizing word (getSync).

Prefixing the word with any symbol changes the next-symbol distribution by at
most eps.

Parameters
----------
eps : float, default 0.01
    Largest change allowed, finite and not negative.
tries : int, default 10000
    Words tried, 1..100000000.

Returns
-------
numpy.ndarray of uint32

Raises
------
ValueError
    When eps or tries is out of range or the string is empty.

Examples
--------
In the golden-mean process a 0 always leads to the same state:

>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> symdyn.SymbolicString(golden.generate(10000, seed=1), 2).sync_word()
array([0], dtype=uint32)
)doc")
      .def(
          "entropy_rate",
          [](const string_handle& h) {
            need_symbols(h, "entropy_rate");
            // The reference is taken while the GIL is held, and afterwards only the C++ string is
            // read through it. It is const, so the estimate cannot alter the handle.
            const Symbolic_string_& s = h.s;
            py::gil_scoped_release release;
            return s.entropy_rate();
          },
          R"doc(Entropy rate in bits per symbol, a consistent estimate.

The conditional entropy of the next symbol given a context tree chosen from
the data (penalized likelihood, Miller-Madow corrected). The same as
symdyn.entropy_rate(self).

Returns
-------
float

Raises
------
ValueError
    When the string is empty.

Examples
--------
>>> s = symdyn.SymbolicString([0, 1] * 500, 2)   # a period of two: no uncertainty
>>> round(s.entropy_rate(), 4)
0.0
)doc")
      .def(
          "contexts_entropy",
          [](string_handle& h, std::optional<long long> depth, double eps, int min_count) {
            need_symbols(h, "contexts_entropy");
            if (!depth) {
              // Drops a word left by an earlier call, so that this variant does not start from it.
              // On this path eps and min_count are neither checked nor used.
              h.s.sync.clear();
              return h.s.entropy();
            }
            if (!(eps >= 0) || !std::isfinite(eps)) bad_value("eps", "must be finite and not negative");
            // The variant with a depth needs a synchronizing word. One already stored in the
            // handle is kept, and a search with the default settings of getSync runs only when
            // there is none.
            if (h.s.sync.empty()) h.s.getSync();
            return h.s.entropy(depth_argument(*depth), eps, min_count);
          },
          py::arg("depth") = py::none(), py::arg("eps") = 0.0, py::arg("min_count") = 0,
          R"doc(Count-weighted next-symbol entropy in bits of the contexts after the synchronizing word.

Biased for processes whose state those contexts do not fix; entropy_rate()
is the consistent estimate.

Parameters
----------
depth : int or None, default None
    None: ten contexts (the library's entropy()); 0..16: depth + 2 contexts
    merged within eps (entropy(depth, eps, min_count)).
eps : float, default 0.0
    Merging tolerance with a depth, finite and not negative.
min_count : int, default 0
    With a depth, only contexts seen more than min_count times count.

Returns
-------
float

Raises
------
ValueError
    When the string is empty, or depth or eps is out of range.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> s = symdyn.SymbolicString(golden.generate(10000, seed=1), 2)
>>> round(s.contexts_entropy(), 4), round(s.entropy_rate(), 4)   # the exact rate is 0.6935
(0.7058, 0.6938)
)doc");
  m.def("entropy_rate", &streams_entropy_rate, py::arg("streams"), py::arg("alphabet_size"),
        R"doc(Entropy rate in bits per symbol of the source of one or several streams.

A consistent estimate: the conditional entropy of the next symbol given a
context tree chosen from the data by penalized likelihood ((A-1)/4 ln N per
context), with the Miller-Madow correction. See the manual's guide
"String sets, embeddings and entropy rates".

Parameters
----------
streams : array_like of int or SymbolicString, or a sequence of them
    One stream (a 1-D integer array, a list of integers, a SymbolicString)
    or several (a list of them, or a 2-D array with one stream per row),
    taken as independent samples of one source.
alphabet_size : int
    Symbols lie in 0..alphabet_size-1; 1..65536.

Returns
-------
float

Raises
------
ValueError
    When a symbol lies outside the alphabet or a SymbolicString has another
    alphabet size (the message names the stream).

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> round(golden.entropy_rate(), 2)
0.69
>>> round(symdyn.entropy_rate(golden.generate(100000, seed=1), 2), 2)
0.69
)doc");
  m.def("string_set", &string_set, py::arg("strings"), py::arg("alphabet_size"), py::arg("repeats") = 1,
        py::arg("depth") = py::none(), py::arg("seed") = py::none(),
        R"doc(Compare strings pair by pair and embed them.

Parameters
----------
strings : sequence of array_like of int or SymbolicString
    At least two non-empty strings over one alphabet.
alphabet_size : int
    Symbols lie in 0..alphabet_size-1; 1..65536.
repeats : int, default 1
    Repetitions of each comparison, 1..100000.
depth : int or None, default None
    None compares by the symbol-frequency norm; 0..16 by the reflected
    context norm of that depth (see SymbolicString.reflected_norm).
seed : int or None, default None
    Seeds the comparisons; None for fresh random numbers.

Returns
-------
distances : numpy.ndarray of float, shape (n, n)
coordinates : numpy.ndarray of float, shape (n, dims)
    The embedding, one row per string.

Raises
------
ValueError
    When fewer than two strings are given, one is empty or has another
    alphabet size, or repeats or depth is out of range.
TypeError
    When strings is not a sequence.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> strings = [golden.generate(500, seed=k) for k in range(3)]
>>> distances, coordinates = symdyn.string_set(strings, 2, seed=1)
>>> distances.shape, coordinates.shape[0]
((3, 3), 3)
)doc");
  // The options after the alphabet size are keyword only, so repeats and depth cannot be swapped
  // by position. Depth is a plain integer here, so None is not accepted as it is in string_set.
  // The docstring ties the defaults 20 and 8 to the search, so they should change together.
  m.def("cross_distances", &cross_distances_of, py::arg("queries"), py::arg("references"), py::arg("alphabet_size"),
        py::kw_only(), py::arg("repeats") = 20, py::arg("depth") = 8, py::arg("seed") = py::none(),
        R"doc(Stochastic distances from query symbol streams to reference streams.

The distance the search scores partitions with: entry (q, r) is the mean of
d(q, r) and d(r, q), d(x, y) the mean over repeats random inverse streams of
x of the depth-depth norm of their agreement with y.

Parameters
----------
queries, references : array_like of int, 2-D, or sequence of 1-D array_like of int
    One stream per row, or a sequence of streams; streams may differ in
    length, and none may be empty.
alphabet_size : int
    Symbols lie in 0..alphabet_size-1; 2..65536.
repeats : int, default 20
    Random inverse streams averaged per distance, 1..100000 (keyword only;
    the search uses 20).
depth : int, default 8
    Depth of the norm, 0..16 (keyword only; the search uses 8).
seed : int or None, default None
    With a seed, a query's row depends only on that query, the references
    and the seed; None for fresh random numbers (keyword only).

Returns
-------
numpy.ndarray of float, shape (queries, references)

Raises
------
ValueError
    When a symbol lies outside the alphabet, a stream is empty, or
    alphabet_size, repeats or depth is out of range.
TypeError
    When queries or references is neither a 2-D array nor a sequence.

Examples
--------
>>> rng = np.random.default_rng(0)
>>> a, b, c, d, e = (rng.integers(0, 3, 300) for _ in range(5))
>>> symdyn.cross_distances([a, b], [c, d, e], 3, seed=1).shape
(2, 3)
)doc");
  m.def("embed", &embed, py::arg("matrix"),
        R"doc(Embed a square distance matrix.

Parameters
----------
matrix : array_like of float, shape (n, n)
    Finite distances, n at least 1.

Returns
-------
numpy.ndarray of float, shape (n, dims)
    The coordinates, one row per point.

Raises
------
ValueError
    When matrix is not square, is empty or holds a value that is not finite.

Examples
--------
>>> line = [[0.0, 1.0, 3.0], [1.0, 0.0, 2.0], [3.0, 2.0, 0.0]]   # points 0, 1 and 3 on a line
>>> symdyn.embed(line)
array([[0.],
       [1.],
       [3.]])
)doc");
}

}  // namespace symdyn_python
