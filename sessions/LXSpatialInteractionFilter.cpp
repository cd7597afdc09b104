/*
 * Gives the filter its wire table, text form and copies. The table is a compile-time constant with
 * one entry, so ipcFields can hand out a reference that stays valid for the whole process.
 */
#include <luxwire/sessions/LXSpatialInteractionFilter.h>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXFlagNames.h>
#include "tolvane/Printers.h"

const tolvane::IpcFieldTable<LXSpatialInteractionFilter>& LXSpatialInteractionFilter::ipcFields() {
  using namespace tolvane;
  using R = LXSpatialInteractionFilter;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::requiredSpatialFlags_>("siFl"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXSpatialInteractionFilter::description() const {
  return platform::format("RequiredSF %@",
                          tolvane::printFlags32(requiredSpatialFlags_, kLXSpatialInteractionFlagsNames.data()));
}

platform::Ref<LXSpatialInteractionFilter> LXSpatialInteractionFilter::copyFilter() const {
  // Copied field by field: a field added to the class must be added here too, or copies lose it.
  auto filter = init();
  filter->setRequiredSpatialFlags(requiredSpatialFlags_);
  return filter;
}

platform::Ref<platform::Object> LXSpatialInteractionFilter::copy() const { return copyFilter(); }
