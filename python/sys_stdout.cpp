// std::cout into Python's sys.stdout: a line buffer under its own lock, written
// to Python with the GIL taken for the write alone.
#include "sys_stdout.hpp"

#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace py = pybind11;

namespace symdyn_python {

namespace {

class sys_stdout_buffer : public std::streambuf {
 public:
  // Hands the pending text to sys.stdout.
  void flush_to_python() {
    std::string text;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      text.swap(pending_);
    }
    if (text.empty() || !Py_IsInitialized()) return;
    const py::gil_scoped_acquire gil;
    try {
      const py::object out = py::module_::import("sys").attr("stdout");
      if (!out.is_none()) out.attr("write")(text);
    } catch (py::error_already_set&) {
      // A notice that cannot be shown is dropped, not turned into a failure
      // of the computation that printed it.
    }
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      const char c = traits_type::to_char_type(ch);
      append(&c, 1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    append(s, n);
    return n;
  }

  int sync() override {
    flush_to_python();
    return 0;
  }

 private:
  void append(const char* s, std::streamsize n) {
    const std::size_t size = static_cast<std::size_t>(n);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_.append(s, size);
    }
    if (std::memchr(s, '\n', size) != nullptr) flush_to_python();
  }

  std::mutex mutex_;
  std::string pending_;
};

// Never destroyed: library code may still print while the process ends.
sys_stdout_buffer* const buffer = new sys_stdout_buffer;
std::streambuf* original = nullptr;

}  // namespace

void route_cout_to_sys_stdout() {
  if (original != nullptr) return;
  original = std::cout.rdbuf(buffer);
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    buffer->flush_to_python();
    std::cout.rdbuf(original);
  }));
}

flush_cout_after::~flush_cout_after() { std::cout.flush(); }

}  // namespace symdyn_python
