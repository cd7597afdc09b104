#pragma once
// The daemon's "system override changed" event, shared by the discovery and spatial sessions:
// the scan-rate override and the override flags, each 0 when absent or not an integer.
#include <cstdint>
#include <optional>
#include <string_view>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/sessions/LXSessionProtocol.h>

struct LXSystemOverride {
  int32_t scanRate = 0;
  uint32_t flags = 0;
};

// Empty when the event is not a dictionary (the caller logs its "bad type" line).
inline std::optional<LXSystemOverride> LXDecodeSystemOverride(const platform::IpcValue& message) {
  if (!message.isDictionary()) return std::nullopt;
  auto entry = [&](std::string_view key) -> uint64_t {
    const platform::IpcValue* v = message.get(key);
    if (!v) return 0;
    if (auto u = v->integerAsUInt64()) return *u;
    if (auto s = v->integerAsInt64()) return static_cast<uint64_t>(*s);
    return 0;
  };
  return LXSystemOverride{static_cast<int32_t>(entry(kLXDiscoveryKeyScanRateOverride)),
                          static_cast<uint32_t>(entry(kLXDiscoveryKeySystemOverrideFlags))};
}
