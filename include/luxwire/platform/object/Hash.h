#pragma once
// The one hash combiner of the library: content hashes of records, values and containers
// fold their parts with it, so equal contents hash alike wherever they are hashed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Folds `value` into `seed` (the golden-ratio mix: order-dependent, cheap, well spread).
inline void hashCombine(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The content hash of a byte range.
inline size_t hashBytes(const void* bytes, size_t length) {
  return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(bytes), length));
}

// A double's hash consistent with ==: 0.0 and -0.0 hash alike.
inline size_t hashDouble(double value) { return value == 0 ? 0 : std::hash<double>()(value); }

}  // namespace platform
