#pragma once
// The spatial-interaction flags a device must carry to be reported (the flag byte a device
// record carries under "siFl"). Carried by the discovery and the spatial-interaction
// sessions under "siFi"; each stores its own copy.
#include <cstdint>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "tolvane/IpcCodec.h"

class LXSpatialInteractionFilter : public platform::Object, public tolvane::TSIPCCodable {
 public:
  static platform::Ref<LXSpatialInteractionFilter> init();
  // Null on failure: -6756 "IPC non-dict", or the decoder's error for a bad "siFl".
  static platform::Ref<LXSpatialInteractionFilter> initWithIPCObject(const platform::IpcValue& value,
                                                                      platform::Ref<platform::Error>* error = nullptr);
  // "siFl" when not zero.
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "RequiredSF <flag names>".
  std::string description() const override;
  std::string className() const override { return "LXSpatialInteractionFilter"; }
  // Another filter with the same required flags.
  bool isEqual(const platform::Object& other) const override;
  size_t hash() const override { return requiredSpatialFlags_; }
  // A new filter with the same flags.
  platform::Ref<platform::Object> copy() const override;
  platform::Ref<LXSpatialInteractionFilter> copyFilter() const;

  // Bits: 0 ID1, 1 ID2, 2 HADM, 3 UWB, 4 WiFi, 5 Presence, 6 UWBCfgData, 7 CfgFlags.
  uint8_t requiredSpatialFlags() const { return requiredSpatialFlags_; }
  void setRequiredSpatialFlags(uint8_t flags) { requiredSpatialFlags_ = flags; }
  // One byte each, holding requiredSpatialFlags.
  platform::Data blob() const { return {requiredSpatialFlags_}; }
  platform::Data mask() const { return {requiredSpatialFlags_}; }

  static const tolvane::IpcFieldTable<LXSpatialInteractionFilter>& ipcFields();

 protected:
  LXSpatialInteractionFilter() = default;

 private:
  uint8_t requiredSpatialFlags_ = 0;
};
