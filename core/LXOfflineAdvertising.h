#pragma once
// The offline-advertising hand-off: inside the daemon, the daemon's stack controller takes
// opaque offline-advertising parameters unchanged. The peripheral manager and the
// controller's class operation both come here; the controller layer installs the source of
// the stack controller (the daemon's server object), so this layer needs no session type.
#include <atomic>

#include <luxwire/platform/object/Value.h>

class LXStackController {
 public:
  virtual ~LXStackController() = default;
  virtual void setOfflineAdvertisingParams(const platform::Value& params) = 0;
};

// Gives the daemon's stack controller, or null (outside the daemon, or when it has none).
using LXStackControllerSource = LXStackController* (*)();
extern std::atomic<LXStackControllerSource> gLXStackControllerSource;

// Hands the parameters unchanged to the stack controller; without one, logs
// "### setOfflineAdvertisingParams unsupported" and does nothing.
void LXOfflineAdvertisingSetParams(const platform::Value& params);
