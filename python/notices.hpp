// The library's notices routed to Python's logging and warnings.
#pragma once

#include <pybind11/pybind11.h>

namespace symdyn_python {

// Adds the warning category InferenceFallbackWarning (a UserWarning) to `m`
// and sends every library notice to the logging logger "symdyn" (at INFO);
// a fallback notice is also issued as an InferenceFallbackWarning. A notice
// from a thread without the GIL takes it for the call alone.
void route_notices_to_logging(pybind11::module_& m);

}  // namespace symdyn_python
