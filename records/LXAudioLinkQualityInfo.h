#pragma once
// One sample of the quality of an audio link to an accessory: link state, bit rate, band,
// codec, jitter buffer, noise floor, retransmissions and signal figures. Controller
// information records carry a list of them under "auLQ".
//
// A plain value record: read-write properties, the IPC form (written only where not zero or
// present), a plain dictionary form, a secure archive form (the dictionary form under "auLQ"),
// and equality by content with a matching hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "platform/object/Value.h"
#include "tolvane/IpcCodec.h"

class LXAudioLinkQualityInfo : public platform::Object, public tolvane::TSIPCCodable, public platform::Archivable {
 public:
  // The name the class is archived and registered under.
  static constexpr std::string_view kArchiveClassName = "LXAudioLinkQualityInfo";

  static platform::Ref<LXAudioLinkQualityInfo> init();
  // Reads the IPC form; null (and the error, when asked for) on a value that is not a
  // dictionary (-6756 "IPC non-dict"), or on a key of the wrong kind or out of range.
  static platform::Ref<LXAudioLinkQualityInfo> initWithIPCObject(const platform::IpcValue& value,
                                                                  platform::Ref<platform::Error>* error = nullptr);
  // Converts the plain dictionary to IPC and reads that; a dictionary without an IPC form
  // fails with -6700.
  static platform::Ref<LXAudioLinkQualityInfo> initWithDictionary(const platform::Value::Dictionary& dict,
                                                                   platform::Ref<platform::Error>* error = nullptr);

  void encodeWithIPCObject(platform::IpcValue& dict) const override;
  // The IPC form as a plain dictionary; none when it has no plain form.
  std::optional<platform::Value::Dictionary> dictionaryRepresentation() const;

  // Secure archive form: the dictionary form under "auLQ" (nothing when there is none).
  static bool supportsSecureCoding() { return true; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // Reads the dictionary under "auLQ" through initWithDictionary; none, without an error of its
  // own, when the key is absent or the dictionary does not make a record.
  static platform::Ref<LXAudioLinkQualityInfo> initWithCoder(platform::KeyedUnarchiver& coder);

  // Level 20 or below (low byte): one "Name: value" line per field; above: one line.
  // Both begin with the current local time.
  std::string descriptionWithLevel(int32_t level) const;
  std::string description() const override;  // level 50
  std::string className() const override { return "LXAudioLinkQualityInfo"; }
  // Every field equal, doubles compared exactly (a NaN never equals).
  bool isEqual(const platform::Object& other) const override;
  size_t hash() const override;

  uint8_t aosState() const { return aosState_; }
  void setAosState(uint8_t v) { aosState_ = v; }
  // Bits per second.
  uint32_t bitRate() const { return bitRate_; }
  void setBitRate(uint32_t v) { bitRate_ = v; }
  uint8_t btBand() const { return btBand_; }
  void setBtBand(uint8_t v) { btBand_ = v; }
  int8_t codecType() const { return codecType_; }
  void setCodecType(int8_t v) { codecType_ = v; }
  const std::optional<std::string>& deviceName() const { return deviceName_; }
  void setDeviceName(std::optional<std::string> v) { deviceName_ = std::move(v); }
  double jitterBufferSeconds() const { return jitterBufferSeconds_; }
  void setJitterBufferSeconds(double v) { jitterBufferSeconds_ = v; }
  int8_t noiseFloor90() const { return noiseFloor90_; }
  void setNoiseFloor90(int8_t v) { noiseFloor90_ = v; }
  // A fraction.
  double retransmitRate() const { return retransmitRate_; }
  void setRetransmitRate(double v) { retransmitRate_ = v; }
  int8_t rssiAverage() const { return rssiAverage_; }
  void setRssiAverage(int8_t v) { rssiAverage_ = v; }
  int8_t signalToNoiseRatio() const { return signalToNoiseRatio_; }
  void setSignalToNoiseRatio(int8_t v) { signalToNoiseRatio_ = v; }

  // The record's IPC fields, in the order they are read.
  static const tolvane::IpcFieldTable<LXAudioLinkQualityInfo>& ipcFields();

 protected:
  LXAudioLinkQualityInfo() = default;

 private:
  uint8_t aosState_ = 0;
  uint32_t bitRate_ = 0;
  uint8_t btBand_ = 0;
  int8_t codecType_ = 0;
  std::optional<std::string> deviceName_;
  double jitterBufferSeconds_ = 0;
  int8_t noiseFloor90_ = 0;
  double retransmitRate_ = 0;
  int8_t rssiAverage_ = 0;
  int8_t signalToNoiseRatio_ = 0;
};

// Name of an audio codec type: 0 "Unknown", 10 "SBC", 20 "AAC-LC", 30 "AAC-ELD", 40 "CVSD",
// 50 "MSBC"; "?" for any other value.
const char* LXAudioCodecTypeToString(int8_t codecType);

// Name of a Bluetooth band value (one value, not a combination): 1 "ISM2.4", 2 "HRB UNII-1",
// 4 "HRB UNII-3", 8 "HRB UNII-4", 16 "HRB UNII-5A", 32 "HRB UNII-5B", 64 "HRB UNII-5C",
// 128 "HRB UNII-5D"; "?" for any other value.
const char* LXBTBandToString(uint8_t band);
