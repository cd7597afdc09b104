#pragma once
// A software-update advertisement filter that a discovery session hands to the daemon: an
// action type with a data blob and a mask.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "platform/object/Value.h"
#include "tolvane/IpcCodec.h"

class LXSoftwareUpdatePayloadInfo : public platform::Object, public tolvane::TSIPCCodable {
 public:
  static platform::Ref<LXSoftwareUpdatePayloadInfo> init();
  // Reads the IPC form. "suA" out of range fails the record; a "blb" or "msk" of another
  // kind than data is ignored.
  static platform::Ref<LXSoftwareUpdatePayloadInfo> initWithIPCObject(const platform::IpcValue& value,
                                                                       platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "ActionType: <name>, DataBlob: <data>, DataMask: <data>".
  std::string description() const override;
  std::string className() const override { return "LXSoftwareUpdatePayloadInfo"; }

  // 0 Unspecified, 1 BTWake, 2 OutboxControllerAuth, 3 DiagTxAdv.
  uint8_t softwareUpdateActionType() const { return softwareUpdateActionType_; }
  void setSoftwareUpdateActionType(uint8_t v) { softwareUpdateActionType_ = v; }
  const std::optional<platform::Data>& softwareUpdateDataBlob() const { return softwareUpdateDataBlob_; }
  void setSoftwareUpdateDataBlob(std::optional<platform::Data> v) { softwareUpdateDataBlob_ = std::move(v); }
  const std::optional<platform::Data>& softwareUpdateDataMask() const { return softwareUpdateDataMask_; }
  void setSoftwareUpdateDataMask(std::optional<platform::Data> v) { softwareUpdateDataMask_ = std::move(v); }

  static const tolvane::IpcFieldTable<LXSoftwareUpdatePayloadInfo>& ipcFields();

 protected:
  LXSoftwareUpdatePayloadInfo() = default;

 private:
  uint8_t softwareUpdateActionType_ = 0;
  std::optional<platform::Data> softwareUpdateDataBlob_;
  std::optional<platform::Data> softwareUpdateDataMask_;
};

// "Unspecified", "BTWake", "OutboxControllerAuth", "DiagTxAdv"; "?" for any other value.
const char* LXSoftwareUpdateActionTypeToString(uint8_t actionType);
