#pragma once
// A vendor advertisement payload type with an RSSI threshold: one entry of a discovery
// session's per-type thresholds.
#include <cstdint>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "tolvane/IpcCodec.h"

class LXVantorPayloadTypeInfo : public platform::Object, public tolvane::TSIPCCodable {
 public:
  static platform::Ref<LXVantorPayloadTypeInfo> init();
  static platform::Ref<LXVantorPayloadTypeInfo> initWithIPCObject(const platform::IpcValue& value,
                                                                   platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "type %d rssiThreshold %d".
  std::string description() const override;
  std::string className() const override { return "LXVantorPayloadTypeInfo"; }
  // Both fields equal.
  bool isEqual(const platform::Object& other) const override;
  // rssiThreshold sign-extended to 64 bits, XOR vantorPayloadType.
  size_t hash() const override;

  uint8_t vantorPayloadType() const { return vantorPayloadType_; }
  void setVantorPayloadType(uint8_t v) { vantorPayloadType_ = v; }
  // dBm.
  int8_t rssiThreshold() const { return rssiThreshold_; }
  void setRssiThreshold(int8_t v) { rssiThreshold_ = v; }

  static const tolvane::IpcFieldTable<LXVantorPayloadTypeInfo>& ipcFields();

 protected:
  LXVantorPayloadTypeInfo() = default;

 private:
  uint8_t vantorPayloadType_ = 0;
  int8_t rssiThreshold_ = 0;
};
