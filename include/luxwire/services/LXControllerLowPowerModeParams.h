#pragma once
// LXControllerLowPowerModeParams: the parameters with which the daemon puts the controller
// into a low-power mode where it keeps scanning or advertising on its own ("LpmS"). A plain
// value record the library passes whole; the low-power-mode request checks three of its
// fields. Integers travel when not 0 ("ctri" signed, the others unsigned), data when present.
//
// The identifier derivation's salt and input key material, and the diagnostic MAC key's
// input, are key material: the description shows them masked, never their bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/tolvane/SecretKeys.h>

// IPC keys of LXControllerLowPowerModeParams, in the order they travel.
inline constexpr const char* kLXLowPowerModeKeyActionType = "suA";
inline constexpr const char* kLXLowPowerModeKeyDataBlob = "blb";
inline constexpr const char* kLXLowPowerModeKeyDataMask = "msk";
inline constexpr const char* kLXLowPowerModeKeyConfigFlags = "ctcf";
inline constexpr const char* kLXLowPowerModeKeyScanDelayStart = "ctds";
inline constexpr const char* kLXLowPowerModeKeyScanWindow = "ctsw";
inline constexpr const char* kLXLowPowerModeKeyScanInterval = "ctsi";
inline constexpr const char* kLXLowPowerModeKeyScanDuration = "ctsd";
inline constexpr const char* kLXLowPowerModeKeyNextScanDelay = "ctns";
inline constexpr const char* kLXLowPowerModeKeyNumberOfDelayIterations = "ctND";
inline constexpr const char* kLXLowPowerModeKeyPacketLength = "ctpl";
inline constexpr const char* kLXLowPowerModeKeyRSSIThreshold = "ctri";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDSalt = "dISt";  LX_SECRET_KEY(kLXLowPowerModeKeyDeviceIDSalt);
inline constexpr const char* kLXLowPowerModeKeyDeviceIDTimestampFrequency = "dITf";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDTimestampEffectiveBits = "dIEb";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDTimestampLsbsTruncated = "dILT";
inline constexpr const char* kLXLowPowerModeKeyMaxClockDriftSeconds = "mcds";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDInputKeyMaterial = "dIIk";
LX_SECRET_KEY(kLXLowPowerModeKeyDeviceIDInputKeyMaterial);
inline constexpr const char* kLXLowPowerModeKeyDeviceIDInfo = "dIII";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDLength = "dIdL";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDAdvScanCount = "dIAS";
inline constexpr const char* kLXLowPowerModeKeyGPIOAssertionTime = "ctga";
inline constexpr const char* kLXLowPowerModeKeyDiagnosticTxAdvInterval = "dtAI";
inline constexpr const char* kLXLowPowerModeKeyDiagnosticTxAdvDuration = "dtAD";
inline constexpr const char* kLXLowPowerModeKeyDiagnosticTxAdvBackoff = "dtAB";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDDiagInfo = "dIDI";
inline constexpr const char* kLXLowPowerModeKeyDeviceIDDiagLength = "dIDL";
inline constexpr const char* kLXLowPowerModeKeyMacKeyDiagInfo = "mkDI";  LX_SECRET_KEY(kLXLowPowerModeKeyMacKeyDiagInfo);
inline constexpr const char* kLXLowPowerModeKeyMacKeyDiagLength = "mkDL";

// What the controller does in low-power mode, by value (others print "?").
inline constexpr const char* kLXLowPowerModeActionTypeNames[] = {"Unspecified", "BTWake", "OutboxControllerAuth",
                                                                 "DiagTxAdv"};

class LX_EXPORT LXControllerLowPowerModeParams : public LXRecord<LXControllerLowPowerModeParams> {
 public:
  static constexpr std::string_view kClassName = "LXControllerLowPowerModeParams";

  // One line, "ActionType: ..., macKeyDiagLen: %d"; key material masked.
  std::string description() const override;
  static const tolvane::IpcFieldTable<LXControllerLowPowerModeParams>& ipcFields();

 protected:
  LXControllerLowPowerModeParams() = default;

 private:
  LX_RECORD_SCALAR(uint8_t, actionType, setActionType)
  LX_RECORD_SCALAR(int8_t, rssiThresholdValue, setRssiThresholdValue)
  LX_RECORD_SCALAR(uint8_t, packetLength, setPacketLength)
  LX_RECORD_SCALAR(uint8_t, deviceIDAdvScanCount, setDeviceIDAdvScanCount)
  LX_RECORD_SCALAR(uint8_t, deviceIDLength, setDeviceIDLength)
  LX_RECORD_SCALAR(uint8_t, deviceIDTimestampEffectiveBits, setDeviceIDTimestampEffectiveBits)
  LX_RECORD_SCALAR(uint8_t, deviceIDTimestampFrequency, setDeviceIDTimestampFrequency)
  LX_RECORD_SCALAR(uint8_t, deviceIDTimestampLsbsTruncated, setDeviceIDTimestampLsbsTruncated)
  LX_RECORD_SCALAR(uint8_t, deviceIDDiagLength, setDeviceIDDiagLength)
  LX_RECORD_SCALAR(uint8_t, diagnosticTxAdvBackoff, setDiagnosticTxAdvBackoff)
  LX_RECORD_SCALAR(uint8_t, diagnosticTxAdvDuration, setDiagnosticTxAdvDuration)
  LX_RECORD_SCALAR(uint8_t, macKeyDiagLength, setMacKeyDiagLength)
  LX_RECORD_SCALAR(uint16_t, configFlags, setConfigFlags)
  LX_RECORD_SCALAR(uint16_t, scanDelayStart, setScanDelayStart)
  LX_RECORD_SCALAR(uint16_t, scanWindow, setScanWindow)
  LX_RECORD_SCALAR(uint16_t, scanInterval, setScanInterval)
  LX_RECORD_SCALAR(uint16_t, scanDuration, setScanDuration)
  LX_RECORD_SCALAR(uint16_t, nextScanDelay, setNextScanDelay)
  LX_RECORD_SCALAR(uint16_t, numberOfDelayIterations, setNumberOfDelayIterations)
  LX_RECORD_SCALAR(uint16_t, gpioAssertionTime, setGpioAssertionTime)
  LX_RECORD_SCALAR(uint16_t, diagnosticTxAdvInterval, setDiagnosticTxAdvInterval)
  LX_RECORD_SCALAR(uint32_t, maxClockDriftSeconds, setMaxClockDriftSeconds)
  LX_RECORD_OBJECT(std::optional<platform::Data>, dataBlob, setDataBlob)
  LX_RECORD_OBJECT(std::optional<platform::Data>, dataMask, setDataMask)
  LX_RECORD_OBJECT(std::optional<platform::Data>, deviceIDInfo, setDeviceIDInfo)
  LX_RECORD_OBJECT(std::optional<platform::Data>, deviceIDInputKeyMaterial, setDeviceIDInputKeyMaterial)
  LX_RECORD_OBJECT(std::optional<platform::Data>, deviceIDSalt, setDeviceIDSalt)
  LX_RECORD_OBJECT(std::optional<platform::Data>, deviceIDDiagInfo, setDeviceIDDiagInfo)
  LX_RECORD_OBJECT(std::optional<platform::Data>, macKeyDiagInfo, setMacKeyDiagInfo)
};
