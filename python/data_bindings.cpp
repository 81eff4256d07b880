// symdyn._core._read_dataset: a dataset directory read by the tool's own
// reader, so the package's load_dataset takes and refuses exactly what
// symdyn-quantize does, with the same messages.
#include <string>
#include <utility>
#include <vector>

#include "conversions.hpp"
#include "prep/dataset.hpp"

namespace symdyn_python {

namespace {

// (series as float arrays, labels as an int32 array, problems, notices).
py::tuple read_dataset(const std::string& directory, std::uint32_t kind) {
  if (kind > 2) bad_value("kind", "expected 0, 1 or 2, got " + std::to_string(kind));
  std::vector<data_problem> problems, notices;
  std::pair<std::vector<std::vector<double>>, std::vector<std::int32_t>> data;
  {
    py::gil_scoped_release release;
    data = get_data(directory, kind, &problems, &notices);
  }
  py::list series;
  for (const std::vector<double>& s : data.first) {
    py::array_t<double> a(static_cast<py::ssize_t>(s.size()));
    std::copy(s.begin(), s.end(), a.mutable_data());
    series.append(std::move(a));
  }
  py::array_t<std::int32_t> labels(static_cast<py::ssize_t>(data.second.size()));
  std::copy(data.second.begin(), data.second.end(), labels.mutable_data());
  py::list problem_texts, notice_texts;
  for (const data_problem& p : problems) problem_texts.append(to_string(p));
  for (const data_problem& p : notices) notice_texts.append(to_string(p));
  return py::make_tuple(series, labels, problem_texts, notice_texts);
}

}  // namespace

void register_data(py::module_& m) {
  m.def("_read_dataset", &read_dataset, py::arg("directory"), py::arg("kind"),
        "The series, labels, problems and notices of a dataset directory, read as symdyn-quantize reads it.");
}

}  // namespace symdyn_python
