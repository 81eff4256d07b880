// Library notices into the logger "symdyn" and, for a fallback, the warning
// category InferenceFallbackWarning.
#include "notices.hpp"

#include <string>

#include "util/notice.hpp"

namespace py = pybind11;

namespace symdyn_python {

namespace {

// Never destroyed: a notice may come while the interpreter shuts down.
PyObject* fallback_warning = nullptr;

void to_python(symdyn::notice_kind kind, const std::string& text) {
  if (!Py_IsInitialized()) return;
  const py::gil_scoped_acquire gil;
  py::module_::import("logging").attr("getLogger")("symdyn").attr("info")("%s", text);
  // Under a warnings filter of "error" the warning becomes the exception the
  // call raises, as a user who asked for that expects.
  if (kind == symdyn::notice_kind::fallback && fallback_warning != nullptr &&
      PyErr_WarnEx(fallback_warning, text.c_str(), 1) != 0)
    throw py::error_already_set();
}

}  // namespace

void route_notices_to_logging(py::module_& m) {
  fallback_warning = PyErr_NewExceptionWithDoc(
      "symdyn.InferenceFallbackWarning",
      "An inference fell back to a weaker estimate: a state of a candidate model that no counting pass reached "
      "got uniform probabilities over its transitions. The message is the candidate's dump.",
      PyExc_UserWarning, nullptr);
  if (fallback_warning == nullptr) throw py::error_already_set();
  m.attr("InferenceFallbackWarning") = py::handle(fallback_warning);
  symdyn::set_notice_handler(to_python);
  py::module_::import("atexit").attr("register")(py::cpp_function([] { symdyn::set_notice_handler(nullptr); }));
}

}  // namespace symdyn_python
