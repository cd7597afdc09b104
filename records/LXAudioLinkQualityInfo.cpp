#include <luxwire/records/LXAudioLinkQualityInfo.h>

#include "platform/archive/ArchiveRegistry.h"
#include "records/LXDeviceTime.h"
#include "tolvane/Printers.h"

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

[[maybe_unused]] const bool kArchiveClassRegistered =
    platform::registerArchivableClass<LXAudioLinkQualityInfo>(std::string(LXAudioLinkQualityInfo::kClassName));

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
