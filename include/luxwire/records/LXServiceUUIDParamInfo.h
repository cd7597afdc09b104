#pragma once
// A service-UUID filter entry of a discovery session: the UUID's bytes, a blob and a mask.
// Equal when the three byte strings are each both absent or equal.
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/records/LXRecord.h>

class LX_EXPORT LXServiceUUIDParamInfo : public LXRecord<LXServiceUUIDParamInfo, kLXRecordContentEquality> {
 public:
  static constexpr std::string_view kClassName = "LXServiceUUIDParamInfo";

  // "ServiceUUID %@, blob %@, mask: %@".
  std::string description() const override;
  // XOR of the three byte strings' hashes.
  size_t hash() const override;

  // Stores the UUID's bytes; null clears them.
  void setServiceUUID(const platform::Ref<LXUUID>& uuid);

  static const tolvane::IpcFieldTable<LXServiceUUIDParamInfo>& ipcFields();

 protected:
  LXServiceUUIDParamInfo() = default;

  // The data form of the UUID (2, 4 or 16 bytes, as it was given).
  LX_RECORD_OBJECT_RO(std::optional<platform::Data>, serviceUUID)
  LX_RECORD_OBJECT(std::optional<platform::Data>, blobData, setBlobData)
  LX_RECORD_OBJECT(std::optional<platform::Data>, maskData, setMaskData)
};
