#pragma once
// Reading a HID report descriptor (outside bytes from the device) for its primary usage: the
// usage page and usage in effect at its first application collection. Every item is bounded by
// the input; a malformed descriptor gives none, never a read past its end.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::hid {

struct HidPrimaryUsage {
  uint32_t usagePage = 0;
  uint32_t usage = 0;
  bool operator==(const HidPrimaryUsage&) const = default;
};

std::optional<HidPrimaryUsage> primaryUsageOfReportDescriptor(const uint8_t* bytes, size_t size);

}  // namespace platform::hid
