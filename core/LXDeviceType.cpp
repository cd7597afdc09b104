#include <luxwire/core/LXDeviceType.h>

#include "core/LXLocalizable.h"

namespace {

constexpr uint8_t lowByte(uint32_t type) { return static_cast<uint8_t>(type & 0xFF); }

}  // namespace

const char* LXDeviceTypeToString(uint32_t type) {
  const uint8_t t = lowByte(type);
  return t <= kLXDeviceTypeMax ? kLXDeviceTypeRows[t].name : "?";
}

std::string_view LXDeviceTypeLocalizationKey(uint32_t type) {
  const uint8_t t = lowByte(type);
  return t <= kLXDeviceTypeMax ? std::string_view(kLXDeviceTypeRows[t].localizationKey) : kLXDeviceTypeGenericKey;
}

std::string LXDeviceTypeToObLocalizedString(uint32_t type) {
  return LXLocalizedString(LXDeviceTypeLocalizationKey(type));
}
