#pragma once
// A 16-bit service UUID with its service data and whether the advertiser is connectable.
// A plain holder with no coded form.
#include <cstdint>
#include <optional>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXBLEServiceDataInfo : public platform::Object {
 public:
  static platform::Ref<LXBLEServiceDataInfo> init();
  std::string className() const override { return "LXBLEServiceDataInfo"; }

 protected:
  LXBLEServiceDataInfo() = default;

  LX_RECORD_SCALAR(uint16_t, serviceUUID16, setServiceUUID16)
  LX_RECORD_OBJECT(std::optional<platform::Data>, serviceData, setServiceData)
  // Used as a boolean.
  LX_RECORD_SCALAR(int8_t, connectable, setConnectable)
};
