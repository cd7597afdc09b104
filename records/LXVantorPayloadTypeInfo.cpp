#include "records/LXVantorPayloadTypeInfo.h"

#include "records/LXRecordCodec.h"

#include "core/LXError.h"
#include "platform/format/Format.h"

using platform::IpcValue;
using platform::Ref;

const tolvane::IpcFieldTable<LXVantorPayloadTypeInfo>& LXVantorPayloadTypeInfo::ipcFields() {
  using namespace tolvane;
  using R = LXVantorPayloadTypeInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::vantorPayloadType_>("apTY"),
      ipcField<&R::rssiThreshold_>("blRS"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

Ref<LXVantorPayloadTypeInfo> LXVantorPayloadTypeInfo::init() {
  struct Maker : LXVantorPayloadTypeInfo {};
  return std::make_shared<Maker>();
}

Ref<LXVantorPayloadTypeInfo> LXVantorPayloadTypeInfo::initWithIPCObject(const IpcValue& value,
                                                                         Ref<platform::Error>* error) {
  return LXDecodeTableRecord<LXVantorPayloadTypeInfo>(value, error);
}

void LXVantorPayloadTypeInfo::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

std::string LXVantorPayloadTypeInfo::description() const {
  return platform::format("type %d rssiThreshold %d", vantorPayloadType_, rssiThreshold_);
}

bool LXVantorPayloadTypeInfo::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const LXVantorPayloadTypeInfo*>(&other);
  return o && vantorPayloadType_ == o->vantorPayloadType_ && rssiThreshold_ == o->rssiThreshold_;
}

size_t LXVantorPayloadTypeInfo::hash() const {
  return static_cast<size_t>(static_cast<int64_t>(rssiThreshold_)) ^ vantorPayloadType_;
}
