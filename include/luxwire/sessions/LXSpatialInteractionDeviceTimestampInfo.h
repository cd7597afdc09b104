#pragma once
// When and why the spatial-interaction session saw a device: a time in seconds since 1970,
// the reasons (0 FoundUnMatch, 1 MatchSystem, 2 MatchPeer, 3 Lost) and how many duplicates
// followed. In-process only: no IPC form.
#include <cstdint>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>

class LX_EXPORT LXSpatialInteractionDeviceTimestampInfo : public platform::Object {
 public:
  static platform::Ref<LXSpatialInteractionDeviceTimestampInfo> init();

  // descriptionWithLevel(50).
  std::string description() const override { return descriptionWithLevel(50); }
  // "siTT <time>" (seconds above level 5, else the local date "yyyy-MM-dd HH:mm:ss.SSS"),
  // " siTR <reasons>", " siTD <count>", each when not zero; empty when all three are.
  std::string descriptionWithLevel(int level) const;
  std::string className() const override { return "LXSpatialInteractionDeviceTimestampInfo"; }

  double timestamp() const { return timestamp_; }
  void setTimestamp(double seconds) { timestamp_ = seconds; }
  uint8_t reason() const { return reason_; }
  void setReason(uint8_t reason) { reason_ = reason; }
  uint8_t duplicateCount() const { return duplicateCount_; }
  void setDuplicateCount(uint8_t count) { duplicateCount_ = count; }

 protected:
  LXSpatialInteractionDeviceTimestampInfo() = default;

 private:
  double timestamp_ = 0;
  uint8_t reason_ = 0;
  uint8_t duplicateCount_ = 0;
};
