#include "platform/hid/HidReportDescriptor.h"

namespace platform::hid {

namespace {

// Short-item prefixes (tag and type, size bits masked off).
constexpr uint8_t kItemUsagePage = 0x04;   // global
constexpr uint8_t kItemUsage = 0x08;       // local
constexpr uint8_t kItemCollection = 0xA0;  // main
constexpr uint8_t kItemEndCollection = 0xC0;
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint32_t kCollectionApplication = 0x01;

}  // namespace

std::optional<HidPrimaryUsage> primaryUsageOfReportDescriptor(const uint8_t* bytes, size_t size) {
  uint32_t usagePage = 0;
  bool haveUsage = false;      // a local usage since the last main item
  uint32_t usage = 0;          // the first one
  bool usageExtended = false;  // a 4-byte usage carries its own page in the top half
  size_t i = 0;
  while (i < size) {
    const uint8_t prefix = bytes[i++];
    if (prefix == kLongItemPrefix) {
      if (size - i < 2) return std::nullopt;
      const size_t dataSize = bytes[i];
      i += 2;
      if (size - i < dataSize) return std::nullopt;
      i += dataSize;
      continue;
    }
    const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (size - i < dataSize) return std::nullopt;
    uint32_t data = 0;
    for (size_t b = 0; b < dataSize; ++b) data |= uint32_t{bytes[i + b]} << (8 * b);
    i += dataSize;
    switch (prefix & 0xFC) {
      case kItemUsagePage: usagePage = data; break;
      case kItemUsage:
        if (!haveUsage) {
          haveUsage = true;
          usage = data;
          usageExtended = dataSize == 4;
        }
        break;
      case kItemCollection:
        if (data == kCollectionApplication) {
          if (!haveUsage) return std::nullopt;
          if (usageExtended) return HidPrimaryUsage{usage >> 16, usage & 0xFFFF};
          return HidPrimaryUsage{usagePage, usage};
        }
        haveUsage = false;
        break;
      default:
        // Every other main item ends the local state.
        if ((prefix & 0x0C) == 0 || (prefix & 0xFC) == kItemEndCollection) haveUsage = false;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace platform::hid
