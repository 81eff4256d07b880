// Shared pieces of the fuzz targets: the input as text and as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace symdyn::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::istringstream stream(const std::uint8_t* data, std::size_t size) {
  return std::istringstream(text(data, size));
}

}  // namespace symdyn::fuzz
