#pragma once
// Small helpers the device record's payload parsers share (internal to records/).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXDeviceInfoKeys.h>
#include <luxwire/records/LXDiscoveryTypes.h>

namespace lxpayload {

using Bytes = std::optional<platform::Data>;
using View = std::span<const uint8_t>;

// Replaces `field` with `value` when they differ; true when it did.
template <class T, class U>
bool assign(T& field, U&& value) {
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

// A copy of the viewed bytes, or nothing.
inline Bytes copyOf(const std::optional<View>& view) {
  if (!view) return std::nullopt;
  return platform::Data(view->begin(), view->end());
}

// The view of a data value (empty for nothing).
inline View viewOf(const Bytes& data) { return data ? View(data->data(), data->size()) : View(); }

// Sets `type`; true when it was not set before.
inline bool addType(LXDiscoveryTypesInternal* set, uint32_t type) {
  if (LXDiscoveryTypesContainsType(set, type)) return false;
  LXDiscoveryTypesAddType(set, type);
  return true;
}

inline void removeType(LXDiscoveryTypesInternal* set, uint32_t type) {
  if (!LXDiscoveryTypeHasBit(type)) return;
  (*set)[(type - 1) / 8] &= static_cast<uint8_t>(~(0x80u >> ((type - 1) % 8)));
}

// The information-dictionary key of a property (LXDeviceInfoKeys.h); fails the build for a
// property the list does not have.
constexpr std::string_view infoKey(std::string_view property) {
  for (const LXDeviceInfoKeyInfo& row : kLXDeviceInfoKeys)
    if (property == row.property) return row.key;
  throw "no information property of that name";
}

}  // namespace lxpayload
