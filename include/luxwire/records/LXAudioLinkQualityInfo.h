#pragma once
// One sample of the quality of an audio link to an accessory: link state, bit rate, band,
// codec, jitter buffer, noise floor, retransmissions and signal figures. Controller
// information records carry a list of them under "auLQ".
//
// A plain value record: read-write properties, the IPC form (written only where not zero or
// present), a plain dictionary form (none when it has no plain form; a dictionary without an
// IPC form fails with -6700), a secure archive form (the dictionary form under "auLQ"), and
// equality by content with a matching hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/archive/ArchiveConstants.h>
#include <luxwire/records/LXRecord.h>

class LXAudioLinkQualityInfo
    : public LXRecord<LXAudioLinkQualityInfo, kLXRecordContentEquality | kLXRecordArchiveForm> {
 public:
  // The name the class is archived and registered under.
  static constexpr std::string_view kClassName = "LXAudioLinkQualityInfo";
  // Archive key of the dictionary form, and what that dictionary may hold.
  static constexpr std::string_view kArchiveKey = "auLQ";
  static constexpr std::string_view kArchiveAllowedClasses[] = {
      platform::kArchiveClassDictionary, platform::kArchiveClassNumber, platform::kArchiveClassString};

  // Level 20 or below (low byte): one "Name: value" line per field; above: one line.
  // Both begin with the current local time.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override;  // level 50

  // The record's IPC fields, in the order they are read; equality compares them all (doubles
  // exactly, so a NaN never equals).
  static const tolvane::IpcFieldTable<LXAudioLinkQualityInfo>& ipcFields();

 protected:
  LXAudioLinkQualityInfo() = default;

  LX_RECORD_SCALAR(uint8_t, aosState, setAosState)
  // Bits per second.
  LX_RECORD_SCALAR(uint32_t, bitRate, setBitRate)
  LX_RECORD_SCALAR(uint8_t, btBand, setBtBand)
  LX_RECORD_SCALAR(int8_t, codecType, setCodecType)
  LX_RECORD_OBJECT(std::optional<std::string>, deviceName, setDeviceName)
  LX_RECORD_SCALAR(double, jitterBufferSeconds, setJitterBufferSeconds)
  LX_RECORD_SCALAR(int8_t, noiseFloor90, setNoiseFloor90)
  // A fraction.
  LX_RECORD_SCALAR(double, retransmitRate, setRetransmitRate)
  LX_RECORD_SCALAR(int8_t, rssiAverage, setRssiAverage)
  LX_RECORD_SCALAR(int8_t, signalToNoiseRatio, setSignalToNoiseRatio)
};

// Name of an audio codec type: 0 "Unknown", 10 "SBC", 20 "AAC-LC", 30 "AAC-ELD", 40 "CVSD",
// 50 "MSBC"; "?" for any other value.
LX_EXPORT const char* LXAudioCodecTypeToString(int8_t codecType);

// Name of a Bluetooth band value (one value, not a combination): 1 "ISM2.4", 2 "HRB UNII-1",
// 4 "HRB UNII-3", 8 "HRB UNII-4", 16 "HRB UNII-5A", 32 "HRB UNII-5B", 64 "HRB UNII-5C",
// 128 "HRB UNII-5D"; "?" for any other value.
LX_EXPORT const char* LXBTBandToString(uint8_t band);
