#include <luxwire/sessions/LXDiscoverySummary.h>

#include "tolvane/Printers.h"

const tolvane::IpcFieldTable<LXDiscoverySummary>& LXDiscoverySummary::ipcFields() {
  using namespace tolvane;
  using R = LXDiscoverySummary;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::scanTime_>("scTm"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXDiscoverySummary::descriptionWithLevel(int32_t level) const {
  std::string text = (level & kDescriptionNoClassName) ? std::string() : className() + " ";
  tolvane::appendF(text, "scanTime: %@", tolvane::printDuration(scanTime_));
  return text;
}
