/*
 * Ties the three optional byte strings of the filter to their IPC keys and builds the text and
 * hash from the same members.
 */
#include <luxwire/records/LXServiceUUIDParamInfo.h>

#include <luxwire/platform/format/Format.h>

using platform::Ref;
using platform::Value;

namespace {

// Absent data becomes an empty Value, so each %@ still gets an argument.
Value dataValue(const std::optional<platform::Data>& data) { return data ? Value(*data) : Value(); }

}  // namespace

const tolvane::IpcFieldTable<LXServiceUUIDParamInfo>& LXServiceUUIDParamInfo::ipcFields() {
  using namespace tolvane;
  using R = LXServiceUUIDParamInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::serviceUUID_>("sUID"),
      ipcField<&R::blobData_>("uBlb"),
      ipcField<&R::maskData_>("uMsk"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

void LXServiceUUIDParamInfo::setServiceUUID(const Ref<LXUUID>& uuid) {
  if (uuid) serviceUUID_ = uuid->data();
  else serviceUUID_.reset();
}

std::string LXServiceUUIDParamInfo::description() const {
  return platform::format("ServiceUUID %@, blob %@, mask: %@", dataValue(serviceUUID_), dataValue(blobData_),
                          dataValue(maskData_));
}

size_t LXServiceUUIDParamInfo::hash() const {
  using tolvane::field_detail::valueHash;
  // Equal strings cancel under XOR: a blob and mask with the same bytes leave just the UUID's
  // hash, so a hash match does not prove equality.
  return valueHash(serviceUUID_) ^ valueHash(blobData_) ^ valueHash(maskData_);
}
