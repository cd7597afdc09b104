#include "sessions/LXSpatialInteractionFilter.h"

#include "platform/format/Format.h"
#include "records/LXFlagNames.h"
#include "records/LXRecordCodec.h"
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

const tolvane::IpcFieldTable<LXSpatialInteractionFilter>& LXSpatialInteractionFilter::ipcFields() {
  using namespace tolvane;
  using R = LXSpatialInteractionFilter;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::requiredSpatialFlags_>("siFl"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

Ref<LXSpatialInteractionFilter> LXSpatialInteractionFilter::init() {
  struct Maker : LXSpatialInteractionFilter {};
  return std::make_shared<Maker>();
}

Ref<LXSpatialInteractionFilter> LXSpatialInteractionFilter::initWithIPCObject(const IpcValue& value,
                                                                               Ref<platform::Error>* error) {
  return LXDecodeTableRecord<LXSpatialInteractionFilter>(value, error);
}

void LXSpatialInteractionFilter::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

std::string LXSpatialInteractionFilter::description() const {
  return platform::format("RequiredSF %@",
                          tolvane::printFlags32(requiredSpatialFlags_, kLXSpatialInteractionFlagsNames.data()));
}

bool LXSpatialInteractionFilter::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const LXSpatialInteractionFilter*>(&other);
  return o && o->requiredSpatialFlags_ == requiredSpatialFlags_;
}

Ref<LXSpatialInteractionFilter> LXSpatialInteractionFilter::copyFilter() const {
  auto filter = init();
  filter->requiredSpatialFlags_ = requiredSpatialFlags_;
  return filter;
}

Ref<platform::Object> LXSpatialInteractionFilter::copy() const { return copyFilter(); }
