// The library's standard output routed to Python's sys.stdout while the
// module is loaded, safely from any thread.
#pragma once

#include <pybind11/pybind11.h>

namespace symdyn_python {

// Points std::cout at a buffer that hands each completed line (and whatever
// is pending at a flush) to the sys.stdout of that moment, taking the GIL
// for the write only. Text is gathered under a lock of its own, never while
// waiting for the GIL, so threads that print with the GIL released neither
// race nor deadlock. std::cout gets its own buffer back when the interpreter
// exits.
void route_cout_to_sys_stdout();

// Flushes std::cout at the end of a call, so a caller sees the call's notices
// in sys.stdout when it returns (for py::call_guard).
struct flush_cout_after {
  flush_cout_after() = default;
  flush_cout_after(const flush_cout_after&) = delete;
  flush_cout_after& operator=(const flush_cout_after&) = delete;
  ~flush_cout_after();
};

}  // namespace symdyn_python
