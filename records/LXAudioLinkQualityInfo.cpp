#include "records/LXAudioLinkQualityInfo.h"

#include "records/LXRecordCodec.h"

#include <cmath>
#include <functional>
#include <utility>

#include "core/LXError.h"
#include "platform/archive/ArchiveRegistry.h"
#include "records/LXDeviceTime.h"
#include "tolvane/IpcValueConversion.h"
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

struct CodecName {
  int8_t type;
  const char* name;
};
constexpr CodecName kCodecNames[] = {
    {0, "Unknown"}, {10, "SBC"}, {20, "AAC-LC"}, {30, "AAC-ELD"}, {40, "CVSD"}, {50, "MSBC"},
};

struct BandName {
  uint8_t band;
  const char* name;
};
constexpr BandName kBandNames[] = {
    {1, "ISM2.4"},       {2, "HRB UNII-1"},   {4, "HRB UNII-3"},   {8, "HRB UNII-4"},
    {16, "HRB UNII-5A"}, {32, "HRB UNII-5B"}, {64, "HRB UNII-5C"}, {128, "HRB UNII-5D"},
};

const char* aosName(uint8_t state) {
  if (state <= 1) return "None";
  if (state == 2) return "AoS Uni";
  return "AoS Bi";
}

// Archive key of the dictionary form.
constexpr std::string_view kArchiveKey = "auLQ";

[[maybe_unused]] const bool kArchiveClassRegistered =
    platform::registerArchivableClass<LXAudioLinkQualityInfo>(std::string(LXAudioLinkQualityInfo::kArchiveClassName));

// Equal doubles hash alike: 0.0 and -0.0 compare equal.
size_t hashDouble(double d) { return d == 0 ? 0 : std::hash<double>()(d); }

void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

}  // namespace

const char* LXAudioCodecTypeToString(int8_t codecType) {
  for (const auto& row : kCodecNames)
    if (row.type == codecType) return row.name;
  return "?";
}

const char* LXBTBandToString(uint8_t band) {
  for (const auto& row : kBandNames)
    if (row.band == band) return row.name;
  return "?";
}

const tolvane::IpcFieldTable<LXAudioLinkQualityInfo>& LXAudioLinkQualityInfo::ipcFields() {
  using namespace tolvane;
  using R = LXAudioLinkQualityInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::aosState_>("aos"),
      ipcField<&R::bitRate_>("auBR"),
      ipcField<&R::btBand_>("btBd"),
      ipcField<&R::codecType_>("auCT"),
      ipcField<&R::deviceName_>("dvNm"),
      ipcField<&R::jitterBufferSeconds_>("jtBf"),
      ipcField<&R::noiseFloor90_>("noFl"),
      ipcField<&R::retransmitRate_>("rtmR"),
      ipcField<&R::rssiAverage_>("rsAv"),
      ipcField<&R::signalToNoiseRatio_>("snr"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

Ref<LXAudioLinkQualityInfo> LXAudioLinkQualityInfo::init() {
  struct Maker : LXAudioLinkQualityInfo {};
  return std::make_shared<Maker>();
}

Ref<LXAudioLinkQualityInfo> LXAudioLinkQualityInfo::initWithIPCObject(const IpcValue& value,
                                                                       Ref<platform::Error>* error) {
  return LXDecodeTableRecord<LXAudioLinkQualityInfo>(value, error);
}

Ref<LXAudioLinkQualityInfo> LXAudioLinkQualityInfo::initWithDictionary(const Value::Dictionary& dict,
                                                                        Ref<platform::Error>* error) {
  IpcValue ipc = tolvane::valueToIpc(Value(dict));
  if (!ipc.isDictionary()) {
    if (error) *error = LXErrorF(-6700, "LXAudioLinkQualityInfo convert IPC dict failed");
    return nullptr;
  }
  return initWithIPCObject(ipc, error);
}

void LXAudioLinkQualityInfo::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

std::optional<Value::Dictionary> LXAudioLinkQualityInfo::dictionaryRepresentation() const {
  IpcValue dict = IpcValue::makeDictionary();
  encodeWithIPCObject(dict);
  Value value = tolvane::ipcToValue(dict);
  if (const Value::Dictionary* d = value.dictionary()) return *d;
  return std::nullopt;
}

void LXAudioLinkQualityInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
  if (auto dict = dictionaryRepresentation()) coder.encode(kArchiveKey, Value(std::move(*dict)));
}

Ref<LXAudioLinkQualityInfo> LXAudioLinkQualityInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
  // The dictionary form holds numbers and the device name only.
  const Value dict = coder.decode(
      kArchiveKey, {platform::kArchiveClassDictionary, platform::kArchiveClassNumber, platform::kArchiveClassString});
  if (const Value::Dictionary* d = dict.dictionary()) return initWithDictionary(*d, nullptr);
  return nullptr;
}

std::string LXAudioLinkQualityInfo::descriptionWithLevel(int32_t level) const {
  const std::string now = LXLocalTimestampStringNow();
  std::string out;
  if ((level & 0xFF) <= 20) {
    tolvane::appendF(out, "TimeStamp:       %@\n", now);
    tolvane::appendF(out, "AoS:             %s\n", aosName(aosState_));
    tolvane::appendF(out, "Bitrate:         %u Kbps\n", bitRate_ / 1000);
    tolvane::appendF(out, "Codec:           %s\n", LXAudioCodecTypeToString(codecType_));
    tolvane::appendF(out, "Frequency:       %s\n", LXBTBandToString(btBand_));
    tolvane::appendF(out, "Jitter Buffer:   %.0f ms\n", jitterBufferSeconds_ * 1000);
    tolvane::appendF(out, "Noise Floor:     %d\n", noiseFloor90_);
    tolvane::appendF(out, "Retransmit Rate: %.0f%%\n", retransmitRate_ * 100);
    tolvane::appendF(out, "RSSI Avg:        %d\n", rssiAverage_);
    tolvane::appendF(out, "Signal-to-Noise: %d\n", signalToNoiseRatio_);
    return out;
  }
  tolvane::appendF(out, "Time: %@", now);
  tolvane::appendF(out, ", AoS %d", aosState_);
  tolvane::appendF(out, ", BtRt %u Kbps", bitRate_ / 1000);
  tolvane::appendF(out, ", Codc %s", LXAudioCodecTypeToString(codecType_));
  tolvane::appendF(out, ", Freq %s", LXBTBandToString(btBand_));
  tolvane::appendF(out, ", DvNm '%@'", deviceName_ ? *deviceName_ : std::string("?"));
  tolvane::appendF(out, ", JtBf %.0f ms", jitterBufferSeconds_ * 1000);
  tolvane::appendF(out, ", NsFl %d", noiseFloor90_);
  tolvane::appendF(out, ", RtmR %.0f%%", retransmitRate_ * 100);
  tolvane::appendF(out, ", RSSI %d", rssiAverage_);
  tolvane::appendF(out, ", SNR %d", signalToNoiseRatio_);
  return out;
}

std::string LXAudioLinkQualityInfo::description() const { return descriptionWithLevel(50); }

bool LXAudioLinkQualityInfo::isEqual(const platform::Object& other) const {
  const auto* o = dynamic_cast<const LXAudioLinkQualityInfo*>(&other);
  return o && aosState_ == o->aosState_ && bitRate_ == o->bitRate_ && btBand_ == o->btBand_ &&
         codecType_ == o->codecType_ && deviceName_ == o->deviceName_ &&
         jitterBufferSeconds_ == o->jitterBufferSeconds_ && noiseFloor90_ == o->noiseFloor90_ &&
         retransmitRate_ == o->retransmitRate_ && rssiAverage_ == o->rssiAverage_ &&
         signalToNoiseRatio_ == o->signalToNoiseRatio_;
}

size_t LXAudioLinkQualityInfo::hash() const {
  size_t h = 0;
  mix(h, aosState_);
  mix(h, bitRate_);
  mix(h, btBand_);
  mix(h, static_cast<uint8_t>(codecType_));
  mix(h, deviceName_ ? std::hash<std::string>()(*deviceName_) : 0);
  mix(h, hashDouble(jitterBufferSeconds_));
  mix(h, static_cast<uint8_t>(noiseFloor90_));
  mix(h, hashDouble(retransmitRate_));
  mix(h, static_cast<uint8_t>(rssiAverage_));
  mix(h, static_cast<uint8_t>(signalToNoiseRatio_));
  return h;
}
