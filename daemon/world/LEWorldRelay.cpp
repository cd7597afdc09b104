// The LE world's relay routes: message 152 resolves a stable identifier to a route, message 153
// to a device known on this host. Tests script both tables.
#include "daemon/world/LEWorld.h"

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "le/LXAttProtocol.h"

using platform::Value;

namespace lxdaemon {

// An empty route removes the entry, so the next lookup of that identifier is answered as not
// found; a second route for the same identifier replaces the first. The lock is needed because
// handleWhbFrame reads the table under the same mutex.
void LEWorld::setWhbRoute(const std::string& stableIdentifier, std::optional<WhbRoute> route) {
  platform::MutexLock lock(mutex_);
  if (route)
    whbRoutes_.insert_or_assign(stableIdentifier, std::move(*route));
  else
    whbRoutes_.erase(stableIdentifier);
}

void LEWorld::setWhbLocalDevice(const std::string& stableIdentifier, std::optional<platform::Uuid> device) {
  platform::MutexLock lock(mutex_);
  if (device)
    whbLocalDevices_.insert_or_assign(stableIdentifier, *device);
  else
    whbLocalDevices_.erase(stableIdentifier);
}

bool LEWorld::handleWhbFrame(StandInDaemon& daemon, const ReceivedFrame& frame, uint16_t msgId,
                             const Value::Dictionary& args) {
  // Null when there is no string to read; both lookups below then go straight to end(), as they do
  // for an unknown identifier.
  const std::string* stable = LXArg(args, kLXMsgArgWhbStableIdentifier).string();
  Value::Dictionary reply;
  {
    platform::MutexLock lock(mutex_);
    // An unknown device leaves this reply empty, without a result code, unlike the route lookup
    // below.
    if (msgId == kLXMsgIdWhbRetrievePeripheral) {
      auto it = stable ? whbLocalDevices_.find(*stable) : whbLocalDevices_.end();
      if (it != whbLocalDevices_.end()) reply.emplace(kLXMsgArgDeviceUUID, Value(it->second));
    } else {
      auto it = stable ? whbRoutes_.find(*stable) : whbRoutes_.end();
      // A lookup that finds nothing uses a route failing with kLXResultWhbDeviceNotFound. A result
      // of 0 is left out of the reply.
      const WhbRoute route = it != whbRoutes_.end() ? it->second : WhbRoute::failing(kLXResultWhbDeviceNotFound);
      if (route.remoteController) reply.emplace(kLXMsgArgWhbRemoteControllerId, Value(*route.remoteController));
      if (route.remoteDevice) reply.emplace(kLXMsgArgWhbRemoteDeviceUUID, Value(*route.remoteDevice));
      if (route.result != 0) reply.emplace(kLXMsgArgResult, Value(route.result));
    }
  }
  replyLater(daemon, frame, reply);
  return true;
}

}  // namespace lxdaemon
