#pragma once
// The connection latency a central asks for a peripheral (message 170), and its names.
#include <cstdint>

#include <luxwire/Export.h>

using LXCentralManagerConnectionLatency = int64_t;
inline constexpr LXCentralManagerConnectionLatency LXCentralManagerConnectionLatencyInvalid = -99;
inline constexpr LXCentralManagerConnectionLatency LXCentralManagerConnectionLatencyLow = 0;
inline constexpr LXCentralManagerConnectionLatency LXCentralManagerConnectionLatencyMedium = 1;
inline constexpr LXCentralManagerConnectionLatency LXCentralManagerConnectionLatencyHigh = 2;

// "Invalid" for -99, the names of -12 to 2, "?" for any other value.
LX_EXPORT const char* LXCentralManagerConnectionLatencyToString(LXCentralManagerConnectionLatency latency);
