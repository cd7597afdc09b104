#pragma once
// LXDeviceRequest asks the daemon for link information about one connected device (or a few
// actions on it); LXDeviceResponse carries the answer. Integers travel when not zero.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXRecord.h>

// IPC keys of LXDeviceRequest.
inline constexpr const char* kLXDeviceRequestKeyFlags = "dvRF";
inline constexpr const char* kLXDeviceRequestKeyTimeout = "timO";

// IPC keys of LXDeviceResponse.
inline constexpr const char* kLXDeviceResponseKeyBand = "btBd";
inline constexpr const char* kLXDeviceResponseKeyHandle = "CnHd";
inline constexpr const char* kLXDeviceResponseKeyCore0TargetPower = "c0TP";
inline constexpr const char* kLXDeviceResponseKeyCore1TargetPower = "c1TP";
inline constexpr const char* kLXDeviceResponseKeyCurrentPCAP = "pcap";
inline constexpr const char* kLXDeviceResponseKeyIdentifier = "id";
inline constexpr const char* kLXDeviceResponseKeyRSSI = "rssi";
inline constexpr const char* kLXDeviceResponseKeySniffInterval = "snfI";
inline constexpr const char* kLXDeviceResponseKeyTxPower = "txPw";
inline constexpr const char* kLXDeviceResponseKeyTxPowerMax = "txPM";

inline constexpr const auto& kLXDeviceRequestFlagsNames = LXPackedFlagNames<kLXDeviceRequestFlagsRows>;

// Names of LXDeviceResponse::btBand: one value each, not combined.
struct LX_EXPORT LXBandName {
  uint8_t value;
  const char* name;
};
inline constexpr LXBandName kLXBandNames[] = {
    {1, "ISM2.4"},       {2, "HRB UNII-1"},   {4, "HRB UNII-3"},   {8, "HRB UNII-4"},
    {16, "HRB UNII-5A"}, {32, "HRB UNII-5B"}, {64, "HRB UNII-5C"}, {128, "HRB UNII-5D"},
};
// The band's name, "?" for any other value.
LX_EXPORT const char* LXBandToString(uint8_t band);

class LX_EXPORT LXDeviceRequest : public LXRecord<LXDeviceRequest> {
 public:
  static constexpr std::string_view kClassName = "LXDeviceRequest";

  // "LXDeviceRequest, RF <flags>" then ", TO %.3f" when a timeout is set.
  std::string description() const override;
  static const tolvane::IpcFieldTable<LXDeviceRequest>& ipcFields();

 protected:
  LXDeviceRequest() = default;

 private:
  LX_RECORD_SCALAR(uint32_t, requestFlags, setRequestFlags)
  LX_RECORD_SCALAR(double, timeoutSeconds, setTimeoutSeconds)
};

class LX_EXPORT LXDeviceResponse : public LXRecord<LXDeviceResponse> {
 public:
  static constexpr std::string_view kClassName = "LXDeviceResponse";
  // In the description level: leaves out the header.
  static constexpr uint32_t kDescriptionNoHeader = 0x8000000;

  // Level up to 20: a header line and one padded line per set field; above: one line.
  std::string descriptionWithLevel(uint32_t level) const;
  std::string description() const override { return descriptionWithLevel(50); }
  static const tolvane::IpcFieldTable<LXDeviceResponse>& ipcFields();

 protected:
  LXDeviceResponse() = default;

 private:
  LX_RECORD_SCALAR(uint8_t, btBand, setBtBand)
  LX_RECORD_SCALAR(uint16_t, connectionHandle, setConnectionHandle)
  LX_RECORD_SCALAR(int8_t, core0TargetPower, setCore0TargetPower)
  LX_RECORD_SCALAR(int8_t, core1TargetPower, setCore1TargetPower)
  LX_RECORD_SCALAR(int8_t, currentPCAP, setCurrentPCAP)
  LX_RECORD_OBJECT(std::optional<std::string>, identifier, setIdentifier)
  LX_RECORD_SCALAR(int8_t, rssi, setRssi)
  LX_RECORD_SCALAR(uint32_t, sniffInterval, setSniffInterval)
  LX_RECORD_SCALAR(int8_t, txPower, setTxPower)
  LX_RECORD_SCALAR(int8_t, txPowerMax, setTxPowerMax)
};
