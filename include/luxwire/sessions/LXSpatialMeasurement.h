#pragma once
// A ranging measurement of the spatial-interaction session: distance and angles with their
// errors, flags (0 D, 1 H, 2 V), the device identifier, a timestamp in ticks and an error.
// ptsScore never travels. Nothing in the library makes one but its own reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXSpatialMeasurement : public LXRecord<LXSpatialMeasurement> {
 public:
  static constexpr std::string_view kClassName = "LXSpatialMeasurement";

  // "ID %@, D %.3f m, H %.3f, V %.3f", then the flag names and the error when set.
  std::string description() const override;

  static const tolvane::IpcFieldTable<LXSpatialMeasurement>& ipcFields();

 protected:
  LXSpatialMeasurement() = default;

  struct Fields;

  LX_RECORD_SCALAR(double, distanceMeters, setDistanceMeters)
  LX_RECORD_SCALAR(double, distanceError, setDistanceError)
  LX_RECORD_OBJECT(platform::Ref<platform::Error>, error, setError)
  LX_RECORD_SCALAR(uint32_t, flags, setFlags)
  LX_RECORD_SCALAR(double, horizontalAngle, setHorizontalAngle)
  LX_RECORD_SCALAR(double, horizontalError, setHorizontalError)
  LX_RECORD_OBJECT(std::optional<std::string>, identifier, setIdentifier)
  LX_RECORD_SCALAR(double, verticalAngle, setVerticalAngle)
  LX_RECORD_SCALAR(double, verticalError, setVerticalError)
  LX_RECORD_SCALAR(uint64_t, timestampTicks, setTimestampTicks)
  LX_RECORD_SCALAR(double, ptsScore, setPtsScore)
};
