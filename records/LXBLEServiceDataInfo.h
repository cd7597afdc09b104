#pragma once
// A 16-bit service UUID with its service data and whether the advertiser is connectable.
// A plain holder with no coded form.
#include <cstdint>
#include <optional>

#include "platform/object/Object.h"
#include "platform/object/Value.h"

class LXBLEServiceDataInfo : public platform::Object {
 public:
  static platform::Ref<LXBLEServiceDataInfo> init();
  std::string className() const override { return "LXBLEServiceDataInfo"; }

  uint16_t serviceUUID16() const { return serviceUUID16_; }
  void setServiceUUID16(uint16_t v) { serviceUUID16_ = v; }
  const std::optional<platform::Data>& serviceData() const { return serviceData_; }
  void setServiceData(std::optional<platform::Data> v) { serviceData_ = std::move(v); }
  // Used as a boolean.
  int8_t connectable() const { return connectable_; }
  void setConnectable(int8_t v) { connectable_ = v; }

 protected:
  LXBLEServiceDataInfo() = default;

 private:
  uint16_t serviceUUID16_ = 0;
  std::optional<platform::Data> serviceData_;
  int8_t connectable_ = 0;
};
