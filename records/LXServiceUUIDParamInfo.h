#pragma once
// A service-UUID filter entry of a discovery session: the UUID's bytes, a blob and a mask.
#include <optional>
#include <string>

#include "core/LXUUID.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "platform/object/Value.h"
#include "tolvane/IpcCodec.h"

class LXServiceUUIDParamInfo : public platform::Object, public tolvane::TSIPCCodable {
 public:
  static platform::Ref<LXServiceUUIDParamInfo> init();
  static platform::Ref<LXServiceUUIDParamInfo> initWithIPCObject(const platform::IpcValue& value,
                                                                  platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "ServiceUUID %@, blob %@, mask: %@".
  std::string description() const override;
  std::string className() const override { return "LXServiceUUIDParamInfo"; }
  // The three byte strings each both absent or equal.
  bool isEqual(const platform::Object& other) const override;
  // XOR of the three byte strings' hashes.
  size_t hash() const override;

  // The data form of the UUID (2, 4 or 16 bytes, as it was given).
  const std::optional<platform::Data>& serviceUUID() const { return serviceUUID_; }
  // Stores the UUID's bytes; null clears them.
  void setServiceUUID(const platform::Ref<LXUUID>& uuid);
  const std::optional<platform::Data>& blobData() const { return blobData_; }
  void setBlobData(std::optional<platform::Data> v) { blobData_ = std::move(v); }
  const std::optional<platform::Data>& maskData() const { return maskData_; }
  void setMaskData(std::optional<platform::Data> v) { maskData_ = std::move(v); }

  static const tolvane::IpcFieldTable<LXServiceUUIDParamInfo>& ipcFields();

 protected:
  LXServiceUUIDParamInfo() = default;

 private:
  std::optional<platform::Data> serviceUUID_;
  std::optional<platform::Data> blobData_;
  std::optional<platform::Data> maskData_;
};
