// The extension module symdyn._core: numpy in, numpy out, over the library.
// Every argument is checked before a library path that could end the process
// is reached; long calls run without the GIL. Each area of the module has a
// file of its own (partitions, strings, models, inference, monitor, data), sharing
// conversions.hpp.
#include <pybind11/pybind11.h>

#include "conversions.hpp"
#include "notices.hpp"
#include "sys_stdout.hpp"

PYBIND11_MODULE(_core, m) {
  m.doc() = "symdyn: symbolic dynamics over numpy arrays (compiled core).";
  m.attr("__version__") = SYMDYN_VERSION;
  symdyn_python::route_cout_to_sys_stdout();
  symdyn_python::route_notices_to_logging(m);
  symdyn_python::register_partitions(m);
  symdyn_python::register_strings(m);
  symdyn_python::register_models(m);
  symdyn_python::register_inference(m);
  symdyn_python::register_monitor(m);
  symdyn_python::register_data(m);
}
