#pragma once
// The spatial-interaction flags a device must carry to be reported (the flag byte a device
// record carries under "siFl"). Carried by the discovery and the spatial-interaction
// sessions under "siFi"; each stores its own copy. Equal when the required flags are.
#include <cstdint>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXSpatialInteractionFilter : public LXRecord<LXSpatialInteractionFilter, kLXRecordContentEquality> {
 public:
  static constexpr std::string_view kClassName = "LXSpatialInteractionFilter";

  // "RequiredSF <flag names>".
  std::string description() const override;
  // A new filter with the same flags.
  platform::Ref<platform::Object> copy() const override;
  platform::Ref<LXSpatialInteractionFilter> copyFilter() const;

  // One byte each, holding requiredSpatialFlags.
  platform::Data blob() const { return {requiredSpatialFlags_}; }
  platform::Data mask() const { return {requiredSpatialFlags_}; }

  static const tolvane::IpcFieldTable<LXSpatialInteractionFilter>& ipcFields();

 protected:
  LXSpatialInteractionFilter() = default;

  // Bits: 0 ID1, 1 ID2, 2 HADM, 3 UWB, 4 WiFi, 5 Presence, 6 UWBCfgData, 7 CfgFlags.
  LX_RECORD_SCALAR(uint8_t, requiredSpatialFlags, setRequiredSpatialFlags)
};
