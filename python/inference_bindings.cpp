// infer, infer_cross and infer_multi: automata inferred from symbol streams.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inference/gparam.hpp"
#include "inference/seen_symbols.hpp"
#include "inference/trevane.hpp"
#include "inference/trevane_multistream.hpp"
#include "inference/trevane_x.hpp"
#include "pfsa/pfsa.hpp"
#include "symbolic/symbolic_string.hpp"
#include "sys_stdout.hpp"

#include "conversions.hpp"

namespace symdyn_python {

namespace {

// ---------------------------------------------------------------- inference

// The name a params dict gives each setting of the parameter file.
std::string python_setting_name(const std::string& key) {
  // Built on the first call and kept for later ones. The keys are the spellings
  // gParam::out_of_range passes in, so a message about EPS_MIN_ reaches the caller as eps_min, the
  // key used in the dict.
  static const std::map<std::string, std::string> names = {
      {"EPS_MIN_", "eps_min"},
      {"EPS_MAX_", "eps_max"},
      {"EPS_STEP_", "eps_step"},
      {"MIN_DEV_SYNC_SEARCH_", "min_dev_sync_search"},
      {"LOOP_COUNT_SYNC_SEARCH_", "loop_count_sync_search"},
      {"SYN_PREF_LENGTH_", "sync_prefix_length"},
      {"ANN_TEST_LEN_", "test_length"},
      {"EVALUATION_DEPTH", "evaluation_depth"},
  };
  // A setting without an entry keeps the library's own spelling, so a message still names it.
  const auto it = names.find(key);
  return it == names.end() ? key : it->second;
}

// The parameter set of a params dict, checked for an inference over
// `alphabet_size` symbols by the library's own range check
// (gParam::out_of_range), settings named as the dict names them.
gParam params_from(const py::object& params, std::uint32_t alphabet_size) {
  gParam p;
  // Defaults of the quick form for what the caller does not set; the
  // evaluation depth no deeper than the alphabet allows.
  p.EVALUATION_DEPTH = std::min(symdyn::quick_evaluation_depth, gParam::deepest_evaluation(alphabet_size));
  p.COL_PRINT = false;
  // None leaves here with the defaults and skips the range check at the end; an empty dict goes on
  // and has the same defaults checked.
  if (params.is_none()) return p;
  if (!py::isinstance<py::dict>(params)) bad_type("params", "expected a dict");
  for (const auto& item : params.cast<py::dict>()) {
    // A key that is not a string is turned into its text, so 1 becomes "1" and is refused below as
    // an unknown key.
    const std::string key = py::str(item.first);
    const py::handle v = item.second;
    // The cast takes Python integers as well, so 1 is stored as 1.0. A value that is no number
    // throws cast_error, which the handler below turns into a message naming the key.
    auto real = [&](double& target) { target = v.cast<double>(); };
    auto count = [&](unsigned& target) {
      // The type is tested before the cast so that a float such as 3.0 is refused instead of being
      // converted. A bool passes, since Python's bool is a subclass of int, and True counts as 1.
      if (!py::isinstance<py::int_>(v)) bad_type("params", key + " must be an integer");
      const long long x = v.cast<long long>();
      // The range is checked while the value is still signed and wide: narrowed first, -1 would
      // wrap to the largest unsigned value and look like a valid count. An integer too large for
      // long long fails in the cast above and is reported as a wrong type.
      if (x < 0 || x > static_cast<long long>(std::numeric_limits<unsigned>::max()))
        bad_value("params", key + " must be an integer in 0.." + std::to_string(std::numeric_limits<unsigned>::max()) +
                                ", got " + std::to_string(x));
      target = static_cast<unsigned>(x);
    };
    try {
      // The chain ends in a refusal, so a misspelt key such as "eps_mn" is an error and does not
      // run silently with the default.
      if (key == "eps_min") real(p.EPS_MIN_);
      else if (key == "eps_max") real(p.EPS_MAX_);
      else if (key == "eps_step") real(p.EPS_STEP_);
      else if (key == "min_dev_sync_search") {
        real(p.MIN_DEV_SYNC_SEARCH_);
        // The flag records that the threshold came from the caller, which the value alone could
        // not show when it equals the default.
        p.sync_threshold_given = true;
      }
      else if (key == "loop_count_sync_search") count(p.LOOP_COUNT_SYNC_SEARCH_);
      else if (key == "sync_prefix_length") count(p.SYN_PREF_LENGTH_);
      else if (key == "test_length") count(p.ANN_TEST_LEN_);
      else if (key == "evaluation_depth") count(p.EVALUATION_DEPTH);
      else if (key == "extremely_short") p.EXTREMELY_SHORT_ = v.cast<bool>();
      else if (key == "use_gamma") p.USE_GAMMA = v.cast<bool>();
      else if (key == "noise_aware") p.NOISE_AWARE_ = v.cast<bool>();
      else if (key == "structure_test") p.STRUCTURE_TEST_ = v.cast<bool>();
      else bad_value("params", "unknown key \"" + key + "\"");
    } catch (const py::cast_error&) {
      // pybind11 would turn an uncaught cast_error into a RuntimeError without the key's name;
      // here it is reported against params with the key.
      bad_type("params", key + " has the wrong type");
    }
  }
  // Checked after the whole dict is read, so limits that join several settings, such as eps_min,
  // eps_max and eps_step, do not depend on the order of the keys. The depth limit depends on the
  // symbols: with k**depth at most 2**24, two symbols allow depth 24 and four allow 12.
  const std::string problem = p.out_of_range(alphabet_size, python_setting_name);
  if (!problem.empty()) bad_value("params", problem);
  return p;
}

// Refuses streams that show a single symbol value: the one state such a
// stream has emits that symbol for certain, which the selection never keeps,
// so no model could be found.
void refuse_one_symbol(const symdyn::seen_symbols& seen, const std::string& argument) {
  // The count is of distinct values, not of the declared alphabet: a stream 5, 5, 5 over ten
  // symbols is refused, with 5 named in the message.
  if (seen.size() == 1) {
    bad_value(argument, "every symbol is " + std::to_string(seen.symbols[0]) +
                            ": a stream of one symbol value has no model to infer (at least two are needed)");
  }
}

// The model `t` found over the codes of `seen`, widened to the declared
// alphabet; RuntimeError when it found none.
model_handle inferred(const Trevane& t, const symdyn::seen_symbols& seen, std::uint32_t alphabet_size,
                      const std::string& what) {
  // Tested before widening, because without a candidate or with an empty transition table there is
  // no model to widen. The runtime_error becomes Python's RuntimeError, with the calling
  // function's name in front.
  if (t.no_candidate || t.model.aut.empty()) throw std::runtime_error(what + ": no model was found");
  // The same symbols and size are passed twice because one stream both drives the states and is
  // emitted; infer_cross passes two different pairs.
  return model_handle{symdyn::widen_model(t.model, seen, alphabet_size, seen, alphabet_size)};
}

// Recodes the stream to the symbols it shows, infers over the codes and widens the result again. A
// stream 7, 900, 7 declared over 1000 symbols is inferred over an alphabet of 2, and the model
// returned is over 1000.
model_handle infer(const py::object& symbols, long long alphabet_size, const py::object& params,
                   std::optional<std::uint64_t> seed) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  const std::vector<symbol> s = symbol_vector(symbols, "symbols", a, false);
  // The inference runs over the symbols the stream shows, so that its memory
  // follows them rather than the declared alphabet.
  const symdyn::seen_symbols seen = symdyn::symbols_of({&s});
  refuse_one_symbol(seen, "symbols");
  std::vector<symbol> codes = seen.codes(s);
  // None and an empty dict take different constructors: None runs the quick form without p, while
  // an empty dict passes on the defaults that params_from fills in.
  const bool quick = params.is_none();
  // The settings are checked against the symbols seen, so a declared alphabet of 1000 does not
  // narrow the evaluation depth when the data shows two.
  const gParam p = params_from(params, seen.size());
  // The Python arguments are converted by now, and the code below works on C++ values alone. It
  // must stay so, because no Python object may be touched until this guard ends. An exception from
  // the inference unwinds through the guard, which takes the GIL back before pybind11 translates
  // it.
  py::gil_scoped_release release;
  // The constructor does the inference, as the result is read straight after it. It therefore has
  // to run inside this callable for the seed to govern it.
  return with_seed(seed, [&] {
    if (quick) {
      Trevane t(codes, seen.size());
      return inferred(t, seen, a, "infer");
    }
    Trevane t(Symbolic_string_(codes, seen.size()), p);
    return inferred(t, seen, a, "infer");
  });
}

// The first stream drives the states and the second is predicted, so the order of the arguments
// has to be kept through the recoding, the constructor and the widening.
model_handle infer_cross(const py::object& symbols1, const py::object& symbols2, long long alphabet_size1,
                         long long alphabet_size2, const py::object& params, std::optional<std::uint64_t> seed) {
  const std::uint32_t a1 = alphabet_argument(alphabet_size1, "alphabet_size1");
  const std::uint32_t a2 = alphabet_argument(alphabet_size2, "alphabet_size2");
  const std::vector<symbol> s1 = symbol_vector(symbols1, "symbols1", a1, false);
  const std::vector<symbol> s2 = symbol_vector(symbols2, "symbols2", a2, false);
  // The streams are paired position by position, so a longer one would have symbols without a
  // partner.
  if (s1.size() != s2.size()) bad_value("symbols2", "must be as long as symbols1");
  // Each stream has its own coding, because the two alphabets are independent. A value 5 shown by
  // both need not get the same code in both, so codes must not be compared across the streams.
  const symdyn::seen_symbols seen1 = symdyn::symbols_of({&s1});
  const symdyn::seen_symbols seen2 = symdyn::symbols_of({&s2});
  // One set of settings serves both streams, so it is checked against the larger symbol count.
  // With 2 and 4 symbols seen, the evaluation depth may be at most 12; checked against the 2
  // alone, 24 would pass.
  const gParam p = params_from(params, std::max(seen1.size(), seen2.size()));
  const std::vector<symbol> codes1 = seen1.codes(s1);
  const std::vector<symbol> codes2 = seen2.codes(s2);
  py::gil_scoped_release release;
  return with_seed(seed, [&] {
    Trevane_x t(Symbolic_string_(codes1, seen1.size()), Symbolic_string_(codes2, seen2.size()), p);
    // The test of inferred() is repeated here because that helper widens with a single alphabet
    // and does not mark the model as a cross model.
    if (t.no_candidate || t.model.aut.empty()) throw std::runtime_error("infer_cross: no model was found");
    // The first pair belongs to the transitions and the second to the emission rows. The flag true
    // makes stationary, generate and the scoring methods refuse the model, and makes transition_of
    // take its width from the transition table.
    return model_handle{symdyn::widen_model(t.model, seen1, a1, seen2, a2), true};
  });
}

// Pools the streams under one coding and infers a single model from them. The streams stay
// separate strings, so no transition is read across the end of one into the start of the next.
model_handle infer_multi(const py::object& streams, long long alphabet_size, const py::object& params,
                         std::optional<std::uint64_t> seed) {
  const std::uint32_t a = alphabet_argument(alphabet_size);
  // A str is a sequence too, so it is tested first; otherwise its characters would be taken as
  // streams. A 2-D array passes as a sequence and gives its rows.
  if (py::isinstance<py::str>(streams) || !py::isinstance<py::sequence>(streams)) {
    bad_type("streams", "expected a sequence of 1-D integer arrays");
  }
  std::vector<std::vector<symbol>> given;
  std::size_t i = 0;
  for (const auto& item : streams) {
    // The index goes into the argument name, so an error in the third stream is reported against
    // streams[2].
    given.push_back(symbol_vector(item, "streams[" + std::to_string(i) + "]", a, false));
    ++i;
  }
  if (given.empty()) bad_value("streams", "must hold at least one stream");
  std::vector<const std::vector<symbol>*> all;
  // The pointers are taken in a second loop, once given has stopped growing: a push_back that
  // reallocates would leave earlier ones dangling.
  for (const auto& s : given) all.push_back(&s);
  const symdyn::seen_symbols seen = symdyn::symbols_of(all);
  // The test is on the union: streams 0, 0 and 1, 1 are each constant but show two symbols
  // together, so they pass.
  refuse_one_symbol(seen, "streams");
  std::vector<Symbolic_string_> strings;
  // The strings share one coding and the size of the union, even where a stream shows fewer
  // symbols, so that a code means the same symbol in each of them.
  for (const auto& s : given) strings.emplace_back(seen.codes(s), seen.size());
  const gParam p = params_from(params, seen.size());
  py::gil_scoped_release release;
  return with_seed(seed, [&] {
    Trevane_multistream t(strings, p);
    return inferred(t, seen, a, "infer_multi");
  });
}

}  // namespace

// The guard passed to the three inference functions is destroyed after the bound function returns.
// By then their GIL release has ended, so the flush can write to sys.stdout.
void register_inference(py::module_& m) {
  // The library's notices go to the logger "symdyn" (notices.hpp); whatever
  // else the library prints reaches sys.stdout when the call returns.
  using to_sys_stdout = py::call_guard<symdyn_python::flush_cout_after>;
  m.def("infer", &infer, py::arg("symbols"), py::arg("alphabet_size"), py::arg("params") = py::none(),
        py::arg("seed") = py::none(), to_sys_stdout(),
        R"doc(Infer a PFSA from one symbol stream.

Parameters
----------
symbols : array_like of int, 1-D
    The stream, symbols in 0..alphabet_size-1.
alphabet_size : int
    Number of symbols of the alphabet, 1..65536.
params : dict or None, default None
    None uses the quick built-in settings; otherwise a dict with any of
    eps_min, eps_max, min_dev_sync_search (finite, at least 0), eps_step
    (finite, positive; at most 100000 tolerances from eps_min to eps_max),
    loop_count_sync_search, sync_prefix_length (0..65536), test_length
    (0..16777216), evaluation_depth (0..32, with k**evaluation_depth at most
    2**24 for the k distinct symbols of the data), extremely_short,
    use_gamma, noise_aware and structure_test (bools; structure_test False:
    the tolerance grid as the only structure search). The library checks
    these ranges for every entry point alike.
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA

Raises
------
ValueError
    When a symbol lies outside the alphabet, every symbol is the same (a
    stream of one symbol value has no model to infer), or params holds an
    unknown key or a value out of range (the message starts with params).
TypeError
    When params is not a dict or one of its values has the wrong type.
RuntimeError
    When no model is found for the stream.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> model = symdyn.infer(golden.generate(10000, seed=1), 2, seed=1)
>>> model.num_states
2
)doc");
  // The names are matched to the C++ parameters by position alone. The two sizes have the same
  // type, so swapping their names here would compile and silently exchange the alphabets.
  m.def("infer_cross", &infer_cross, py::arg("symbols1"), py::arg("symbols2"), py::arg("alphabet_size1"),
        py::arg("alphabet_size2"), py::arg("params") = py::none(), py::arg("seed") = py::none(), to_sys_stdout(),
        R"doc(Infer a cross model of two streams.

The model's states follow symbols1; its cross probabilities predict symbols2
one step ahead.

Parameters
----------
symbols1 : array_like of int, 1-D
    The stream the states follow, symbols in 0..alphabet_size1-1.
symbols2 : array_like of int, 1-D
    The stream predicted, as long as symbols1, symbols in
    0..alphabet_size2-1.
alphabet_size1, alphabet_size2 : int
    The two alphabet sizes, each 1..65536.
params : dict or None, default None
    None uses the quick built-in settings; otherwise a dict with any of
    eps_min, eps_max, min_dev_sync_search (finite, at least 0), eps_step
    (finite, positive; at most 100000 tolerances from eps_min to eps_max),
    loop_count_sync_search, sync_prefix_length (0..65536), test_length
    (0..16777216), evaluation_depth (0..32, with k**evaluation_depth at most
    2**24 for the k distinct symbols of the data), extremely_short,
    use_gamma, noise_aware and structure_test (bools; structure_test False:
    the tolerance grid as the only structure search). The library checks
    these ranges for every entry point alike.
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA
    A cross model: its emission table has alphabet_size2 columns (the
    probabilities of the next symbol of symbols2), its transition table
    alphabet_size1 columns (the successors on the symbols of symbols1). It
    pickles as a cross model; generate, log_likelihood(s), entropy_rate and
    stationary, which need a model of one stream, raise TypeError on it.

Raises
------
ValueError
    When the streams differ in length, a symbol lies outside the alphabet, or params holds an unknown key
    or a value out of range (the message starts with params).
TypeError
    When params is not a dict or one of its values has the wrong type.
RuntimeError
    When no model is found.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> x = golden.generate(10000, seed=1)
>>> y = np.roll(x, -1)   # y predicts x one step ahead
>>> symdyn.infer_cross(x, y, 2, 2, seed=1).num_states
2
)doc");
  // The settings check alone, for callers that infer several times with one
  // params dict (the classifier's classes) and must tell a settings error,
  // raised here once, from a failure of one inference.
  m.def(
      "_check_inference_params",
      [](const py::object& params, std::uint32_t alphabet_size) { params_from(params, alphabet_size); },
      py::arg("params"), py::arg("alphabet_size"));
  m.def("infer_multi", &infer_multi, py::arg("streams"), py::arg("alphabet_size"), py::arg("params") = py::none(),
        py::arg("seed") = py::none(), to_sys_stdout(),
        R"doc(Infer one PFSA from several independent streams of the same source.

The inference reports a notice ("multi-stream Trevane..") to the logging
logger "symdyn" at INFO.

Parameters
----------
streams : sequence of array_like of int
    At least one stream, symbols in 0..alphabet_size-1.
alphabet_size : int
    Number of symbols of the alphabet, 1..65536.
params : dict or None, default None
    None uses the quick built-in settings; otherwise a dict with any of
    eps_min, eps_max, min_dev_sync_search (finite, at least 0), eps_step
    (finite, positive; at most 100000 tolerances from eps_min to eps_max),
    loop_count_sync_search, sync_prefix_length (0..65536), test_length
    (0..16777216), evaluation_depth (0..32, with k**evaluation_depth at most
    2**24 for the k distinct symbols of the data), extremely_short,
    use_gamma, noise_aware and structure_test (bools; structure_test False:
    the tolerance grid as the only structure search). The library checks
    these ranges for every entry point alike.
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA

Raises
------
ValueError
    When streams is empty, a symbol lies outside the alphabet, every symbol
    of every stream is the same, or params holds an unknown key or a value
    out of range (the message starts with params).
TypeError
    When streams is not a sequence, params is not a dict or one of its
    values has the wrong type.
RuntimeError
    When no model is found.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> streams = [golden.generate(3000, seed=k) for k in range(3)]
>>> symdyn.infer_multi(streams, 2, seed=1).num_states
2
)doc");
}

}  // namespace symdyn_python
