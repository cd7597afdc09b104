#include <luxwire/records/LXAccessoryLogging.h>

#include "platform/localize/Localize.h"

namespace {

const LXAccessoryLoggingRow* rowFor(uint64_t productID) {
  if (productID < kLXAccessoryLoggingRangeBase) return nullptr;
  const uint64_t index = productID - kLXAccessoryLoggingRangeBase;
  return index < kLXAccessoryLoggingRangeCount ? &kLXAccessoryLoggingRows[index] : nullptr;
}

const LXAccessoryLoggingComponent& componentFor(uint64_t productID) {
  const LXAccessoryLoggingRow* row = rowFor(productID);
  return row ? row->component : kLXAccessoryLoggingDefaultComponent;
}

const LXAccessoryLoggingComponent& componentForReason(int32_t reason) {
  return reason == kLXAccessoryLoggingDiagnosticsReason ? kLXAccessoryLoggingReasonComponent
                                                        : kLXAccessoryLoggingDefaultComponent;
}

}  // namespace

std::string LXAccessoryLogging::getProductNameFromProductID(uint64_t productID) {
  const LXAccessoryLoggingRow* row = rowFor(productID);
  if (!row || !row->name) return "Unknown";
  if (row->localizationKey)
    return platform::localize::localizedString(platform::localize::kPocketwireBundle, row->localizationKey, row->name);
  return row->name;
}

uint64_t LXAccessoryLogging::getComponentIDFromProductID(uint64_t productID) {
  return componentFor(productID).componentID;
}

std::string LXAccessoryLogging::getComponentNameFromProductID(uint64_t productID) {
  return componentFor(productID).componentName;
}

std::string LXAccessoryLogging::getComponentVersionFromProductID(uint64_t productID) {
  return componentFor(productID).componentVersion;
}

uint64_t LXAccessoryLogging::getComponentIDFromTallyoReason(int32_t reason) {
  return componentForReason(reason).componentID;
}

std::string LXAccessoryLogging::getComponentNameFromTallyoReason(int32_t reason) {
  return componentForReason(reason).componentName;
}

std::string LXAccessoryLogging::getComponentVersionFromTallyoReason(int32_t reason) {
  return componentForReason(reason).componentVersion;
}
