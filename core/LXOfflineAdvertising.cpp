#include "core/LXOfflineAdvertising.h"

#include <luxwire/tolvane/LogCategory.h>

std::atomic<LXStackControllerSource> gLXStackControllerSource{nullptr};

void LXOfflineAdvertisingSetParams(const platform::Value& params) {
  LXStackControllerSource source = gLXStackControllerSource.load();
  if (LXStackController* controller = source ? source() : nullptr) {
    controller->setOfflineAdvertisingParams(params);
    return;
  }
  tolvane::logCategory(tolvane::kLogCategoryController)
      .ulog(tolvane::kLogLevelError, "### setOfflineAdvertisingParams unsupported");
}
