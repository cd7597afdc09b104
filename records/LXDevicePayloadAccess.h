#pragma once
// LXDevicePayloadAccess: the one door that tests, fuzz targets and benchmarks use to reach the
// device record's private payload parsers and working state. Not for library code.
#include <cstdint>
#include <optional>
#include <span>

#include <luxwire/records/LXDevice.h>

struct LXDevicePayloadAccess {
  using View = std::span<const uint8_t>;

  static void parseManufacturer(LXDevice& d, View bytes) {
    d._parseManufacturerPtr(bytes.data(), bytes.data() + bytes.size());
  }
  // One vendor payload of `type`, handed straight to its parser (no frame, any length);
  // false for a type without a parser.
  static bool parseVendorPayload(LXDevice& d, uint8_t type, View payload);
  static void parseProximityServiceData(LXDevice& d, const std::optional<platform::Data>& data) {
    d._parseProximityServiceData(data);
  }
  static void parseSafetyAlertsSegment(LXDevice& d, const std::optional<platform::Data>& data) {
    d._parseSafetyAlertsSegmentServiceData(data);
  }
  static void clearUnparsedProperties(LXDevice& d) { d._clearUnparsedProperties(); }
  static bool manufacturerDataUnparsed(const LXDevice& d) { return d.manufacturerDataUnparsed_; }

  // Fields that only the record's parsers write.
  static void setSafetyAlerts(LXDevice& d, std::optional<platform::Data> alertData,
                              std::optional<platform::Data> alertID, std::optional<platform::Data> signature,
                              uint8_t version) {
    d.safetyAlertsAlertData_ = std::move(alertData);
    d.safetyAlertsAlertID_ = std::move(alertID);
    d.safetyAlertsSignature_ = std::move(signature);
    d.safetyAlertsVersion_ = version;
  }
  static void setNearbyActionDeviceClass(LXDevice& d, uint8_t value) { d.setNearbyActionDeviceClass(value); }
};
