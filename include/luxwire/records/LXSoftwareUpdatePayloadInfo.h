#pragma once
// A software-update advertisement filter that a discovery session hands to the daemon: an
// action type with a data blob and a mask.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/records/LXRecord.h>

// The IPC reader: "suA" out of range fails the record; a "blb" or "msk" of another kind than
// data is ignored.
class LX_EXPORT LXSoftwareUpdatePayloadInfo : public LXRecord<LXSoftwareUpdatePayloadInfo> {
 public:
  static constexpr std::string_view kClassName = "LXSoftwareUpdatePayloadInfo";

  // "ActionType: <name>, DataBlob: <data>, DataMask: <data>".
  std::string description() const override;

  static const tolvane::IpcFieldTable<LXSoftwareUpdatePayloadInfo>& ipcFields();

 protected:
  LXSoftwareUpdatePayloadInfo() = default;

  // 0 Unspecified, 1 BTWake, 2 OutboxControllerAuth, 3 DiagTxAdv.
  LX_RECORD_SCALAR(uint8_t, softwareUpdateActionType, setSoftwareUpdateActionType)
  LX_RECORD_OBJECT(std::optional<platform::Data>, softwareUpdateDataBlob, setSoftwareUpdateDataBlob)
  LX_RECORD_OBJECT(std::optional<platform::Data>, softwareUpdateDataMask, setSoftwareUpdateDataMask)
};

// "Unspecified", "BTWake", "OutboxControllerAuth", "DiagTxAdv"; "?" for any other value.
LX_EXPORT const char* LXSoftwareUpdateActionTypeToString(uint8_t actionType);
