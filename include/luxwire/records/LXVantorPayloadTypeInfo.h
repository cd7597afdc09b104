#pragma once
// A vendor advertisement payload type with an RSSI threshold: one entry of a discovery
// session's per-type thresholds. Equal when both fields are.
#include <cstdint>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXVantorPayloadTypeInfo : public LXRecord<LXVantorPayloadTypeInfo, kLXRecordContentEquality> {
 public:
  static constexpr std::string_view kClassName = "LXVantorPayloadTypeInfo";

  // "type %d rssiThreshold %d".
  std::string description() const override;
  // rssiThreshold sign-extended to 64 bits, XOR vantorPayloadType.
  size_t hash() const override;

  static const tolvane::IpcFieldTable<LXVantorPayloadTypeInfo>& ipcFields();

 protected:
  LXVantorPayloadTypeInfo() = default;

  LX_RECORD_SCALAR(uint8_t, vantorPayloadType, setVantorPayloadType)
  // dBm.
  LX_RECORD_SCALAR(int8_t, rssiThreshold, setRssiThreshold)
};
