// Differencing and normalization of series and datasets, in place and as copies.
#pragma once

#include <cstdint>
#include <vector>

// One differencing pass: x(i) = x(i+1) - x(i), then the series loses its last
// value. An empty series stays empty.
void detrend_inplace(std::vector<double>& series);

// `passes` differencing passes; 0 leaves the series unchanged.
void detrend_inplace(std::vector<double>& series, std::uint32_t passes);

// `passes` differencing passes on every series.
void detrend_inplace(std::vector<std::vector<double>>& data, std::uint32_t passes);

std::vector<double> detrend(const std::vector<double>& series, std::uint32_t passes);
std::vector<std::vector<double>> detrend(const std::vector<std::vector<double>>& data, std::uint32_t passes);

// Centres the series on its mean and divides it by its sample standard
// deviation (divisor n - 1). A series that cannot be scaled (one value, all
// values equal, or a deviation that is not a positive finite number) is only
// centred, so it becomes all zeros instead of non-finite values. Returns
// whether the series was scaled (false for an empty series and for one that
// became all zeros).
bool normalize_inplace(std::vector<double>& series);

// Normalizes every series with its own mean and deviation.
void normalize_inplace(std::vector<std::vector<double>>& data);

std::vector<double> normalize(std::vector<double> series);
std::vector<std::vector<double>> normalize(const std::vector<std::vector<double>>& data);
