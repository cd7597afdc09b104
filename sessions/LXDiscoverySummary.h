#pragma once
// The result of a discovery's finish: how long the scan ran.
#include <cstdint>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "tolvane/IpcCodec.h"

class LXDiscoverySummary : public platform::Object, public tolvane::TSIPCCodable {
 public:
  // Descriptions at this level flag leave out the class name.
  static constexpr int32_t kDescriptionNoClassName = 0x8000000;

  static platform::Ref<LXDiscoverySummary> init();
  // Null on failure: -6756 "IPC non-dict", or the decoder's error for a bad "scTm".
  static platform::Ref<LXDiscoverySummary> initWithIPCObject(const platform::IpcValue& value,
                                                              platform::Ref<platform::Error>* error = nullptr);
  // "scTm" when not 0.0.
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // Level 50.
  std::string description() const override { return descriptionWithLevel(50); }
  // "LXDiscoverySummary scanTime: <duration>" (without the class name under the flag above).
  std::string descriptionWithLevel(int32_t level) const;
  std::string className() const override { return "LXDiscoverySummary"; }

  // Seconds.
  double scanTime() const { return scanTime_; }
  void setScanTime(double seconds) { scanTime_ = seconds; }

  static const tolvane::IpcFieldTable<LXDiscoverySummary>& ipcFields();

 protected:
  LXDiscoverySummary() = default;

 private:
  double scanTime_ = 0;
};
