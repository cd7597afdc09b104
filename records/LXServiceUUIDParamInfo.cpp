#include "records/LXServiceUUIDParamInfo.h"

#include "records/LXRecordCodec.h"

#include "core/LXError.h"
#include "platform/format/Format.h"

using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

Value dataValue(const std::optional<platform::Data>& data) { return data ? Value(*data) : Value(); }
size_t dataHash(const std::optional<platform::Data>& data) { return data ? Value(*data).hash() : 0; }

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

Ref<LXServiceUUIDParamInfo> LXServiceUUIDParamInfo::init() {
  struct Maker : LXServiceUUIDParamInfo {};
  return std::make_shared<Maker>();
}

Ref<LXServiceUUIDParamInfo> LXServiceUUIDParamInfo::initWithIPCObject(const IpcValue& value,
                                                                       Ref<platform::Error>* error) {
  return LXDecodeTableRecord<LXServiceUUIDParamInfo>(value, error);
}

void LXServiceUUIDParamInfo::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

void LXServiceUUIDParamInfo::setServiceUUID(const Ref<LXUUID>& uuid) {
  if (uuid) serviceUUID_ = uuid->data();
  else serviceUUID_.reset();
}

std::string LXServiceUUIDParamInfo::description() const {
  return platform::format("ServiceUUID %@, blob %@, mask: %@", dataValue(serviceUUID_), dataValue(blobData_),
                          dataValue(maskData_));
}

bool LXServiceUUIDParamInfo::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const LXServiceUUIDParamInfo*>(&other);
  return o && serviceUUID_ == o->serviceUUID_ && blobData_ == o->blobData_ && maskData_ == o->maskData_;
}

size_t LXServiceUUIDParamInfo::hash() const {
  return dataHash(serviceUUID_) ^ dataHash(blobData_) ^ dataHash(maskData_);
}
