#include <luxwire/le/LXConnectionLatency.h>

const char* LXCentralManagerConnectionLatencyToString(LXCentralManagerConnectionLatency latency) {
  // Names of -12 to 2, in order.
  static constexpr const char* kNames[] = {
      "MidiV2", "MagnetSubrating", "VeryHigh", "Mid-Fixed", "Low-Fixed", "VeryLow", "PowerOptimize", "Dwellnet",
      "Seamlink", "MagnetUpgraded", "Magnet", "Midi", "Low", "Medium", "High",
  };
  if (latency == LXCentralManagerConnectionLatencyInvalid) return "Invalid";
  if (latency < -12 || latency > 2) return "?";
  return kNames[latency + 12];
}
