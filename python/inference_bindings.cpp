// infer, infer_cross and infer_multi: automata inferred from symbol streams.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "inference/gparam.hpp"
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
      else if (key == "structure_test") p.STRUCTURE_TEST_ = v.cast<bool>();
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

}  // namespace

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
    eps_min, eps_max, eps_step (positive reals, eps_min at most eps_max),
    min_dev_sync_search (positive real), loop_count_sync_search (1..1000),
    sync_prefix_length (0..16), test_length (1..100000000),
    evaluation_depth (0..8), extremely_short, use_gamma, noise_aware and
    structure_test (bools; structure_test False: the tolerance grid as the
    only structure search).
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA

Raises
------
ValueError
    When a symbol lies outside the alphabet, or params holds an unknown key
    or a value out of range (the message starts with params).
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
    eps_min, eps_max, eps_step (positive reals, eps_min at most eps_max),
    min_dev_sync_search (positive real), loop_count_sync_search (1..1000),
    sync_prefix_length (0..16), test_length (1..100000000),
    evaluation_depth (0..8), extremely_short, use_gamma, noise_aware and
    structure_test (bools; structure_test False: the tolerance grid as the
    only structure search).
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA
    Its emission table has one column per symbol of symbols2 (the cross
    probabilities); its successors follow the symbols of symbols1.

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
    eps_min, eps_max, eps_step (positive reals, eps_min at most eps_max),
    min_dev_sync_search (positive real), loop_count_sync_search (1..1000),
    sync_prefix_length (0..16), test_length (1..100000000),
    evaluation_depth (0..8), extremely_short, use_gamma, noise_aware and
    structure_test (bools; structure_test False: the tolerance grid as the
    only structure search).
seed : int or None, default None
    Seeds the inference; None for fresh random numbers.

Returns
-------
PFSA

Raises
------
ValueError
    When streams is empty, a symbol lies outside the alphabet, or params holds an unknown key
    or a value out of range (the message starts with params).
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
