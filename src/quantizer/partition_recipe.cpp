// The recipe applied to series: the search's preparation, then its bin rule.
#include "quantizer/partition_recipe.hpp"

#include "prep/frequent.hpp"
#include "prep/transform.hpp"

namespace symdyn {

const char* to_string(series_status status) {
  switch (status) {
    case series_status::ok: return "ok";
    case series_status::empty: return "empty";
    case series_status::not_normalizable: return "not normalizable";
  }
  return "ok";
}

namespace {

// Differencing and normalization, the steps after the band removal.
series_status finish(std::vector<double>& series, std::uint32_t passes, bool normalized) {
  detrend_inplace(series, passes);
  if (series.empty()) return series_status::empty;
  if (normalized && !normalize_inplace(series)) return series_status::not_normalizable;
  return series_status::ok;
}

}  // namespace

series_status partition_recipe::prepare(std::vector<double>& series) const {
  // The combination loop: band removal (every run kept: fraction 0), the
  // differencing passes, then the normalization of each series on its own.
  if (band) series = remove_freq_val(series, *band, 0.0);
  return finish(series, passes, normalized);
}

std::vector<double> partition_recipe::prepared(const double* values, std::size_t n, series_status& status) const {
  std::vector<double> work(values, values + n);
  status = prepare(work);
  return work;
}

applied_series partition_recipe::apply(const std::vector<double>& series) const {
  applied_series result;
  if (plain()) {
    if (series.empty()) result.status = series_status::empty;
    result.symbols.resize(series.size());
    bin(series.data(), series.size(), result.symbols.data());
    return result;
  }
  const std::vector<double> work = prepared(series.data(), series.size(), result.status);
  result.symbols.resize(work.size());
  bin(work.data(), work.size(), result.symbols.data());
  return result;
}

std::vector<std::vector<double>> prepared_series(const std::vector<std::vector<double>>& series,
                                                 const partition_recipe& r) {
  std::vector<std::vector<double>> work = series;
  for (auto& one : work) r.prepare(one);
  return work;
}

std::vector<applied_series> partition_recipe::apply(const std::vector<std::vector<double>>& data) const {
  std::vector<applied_series> out;
  out.reserve(data.size());
  for (const auto& series : data) out.push_back(apply(series));
  return out;
}

}  // namespace symdyn
