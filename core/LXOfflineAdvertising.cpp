#include "core/LXOfflineAdvertising.h"

#include "platform/log/LogHandles.h"
#include "platform/thread/Guarded.h"

namespace {

platform::Guarded<LXOfflineAdvertisingHandler>& handlerSlot() {
  static platform::Guarded<LXOfflineAdvertisingHandler> slot;
  return slot;
}

}  // namespace

void LXSetOfflineAdvertisingHandler(LXOfflineAdvertisingHandler handler) { handlerSlot().write(std::move(handler)); }

void LXSetOfflineAdvertisingParams(const platform::Value& params) {
  // Called outside the slot's lock, so the handler may install another.
  if (LXOfflineAdvertisingHandler handler = handlerSlot().read()) {
    handler(params);
    return;
  }
  LXLogComponent().error("### setOfflineAdvertisingParams unsupported");
}
