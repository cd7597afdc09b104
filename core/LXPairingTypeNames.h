#pragma once
// Names of the pairing types (kLXMsgArgPairingType) as descriptions print them.
#include <cstdint>

// Indexed by type; 3 has no name, and values outside 0 to 6 print "?" too.
inline constexpr const char* kLXPairingTypeNames[] = {"JustWorks", "Display", "Entry", nullptr,
                                                      "Comparison", "OOB", "SSP"};

constexpr const char* LXPairingTypeToString(int64_t type) {
  if (type < 0 || type >= static_cast<int64_t>(sizeof(kLXPairingTypeNames) / sizeof(kLXPairingTypeNames[0])))
    return "?";
  const char* name = kLXPairingTypeNames[type];
  return name ? name : "?";
}
