#include "sessions/LXDiscoverySummary.h"

#include "platform/format/Format.h"
#include "records/LXRecordCodec.h"
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

const tolvane::IpcFieldTable<LXDiscoverySummary>& LXDiscoverySummary::ipcFields() {
  using namespace tolvane;
  using R = LXDiscoverySummary;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::scanTime_>("scTm"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

Ref<LXDiscoverySummary> LXDiscoverySummary::init() {
  struct Maker : LXDiscoverySummary {};
  return std::make_shared<Maker>();
}

Ref<LXDiscoverySummary> LXDiscoverySummary::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  return LXDecodeTableRecord<LXDiscoverySummary>(value, error);
}

void LXDiscoverySummary::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

std::string LXDiscoverySummary::descriptionWithLevel(int32_t level) const {
  std::string text = (level & kDescriptionNoClassName) ? std::string() : className() + " ";
  tolvane::appendF(text, "scanTime: %@", tolvane::printDuration(scanTime_));
  return text;
}
