#pragma once
// Small value helpers the simulated worlds share: literal UUIDs and bytes for their device
// tables, and UUID bytes compared across widths.
#include <cstdint>
#include <initializer_list>
#include <optional>

#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>

namespace lxdaemon::world {

// A platform UUID from a literal text known to be valid.
inline platform::Uuid uuid(const char* text) { return *platform::Uuid::parse(text); }

inline platform::Data bytes(std::initializer_list<uint8_t> list) { return platform::Data(list); }

// The 128-bit form of UUID bytes (2, 4 or 16 of them), for comparing across widths.
inline std::optional<LXUUID::Bytes> fullUUID(const platform::Data& data) {
  if (data.size() != 2 && data.size() != 4 && data.size() != 16) return std::nullopt;
  return LXUUID::UUIDWithData(data)->bytes();
}

// Whether two UUIDs given as bytes are the same UUID, whatever their widths.
inline bool sameUUID(const platform::Data& a, const platform::Data& b) {
  auto full = fullUUID(a);
  return full && full == fullUUID(b);
}

}  // namespace lxdaemon::world
