#pragma once
// The controller's operations of the daemon's server object. The daemon's server implements
// this beside LXDaemonServer; the controller finds it by a cast of gLXDaemonServer, so the
// session layer names no type of this one.
#include <functional>

#include "core/LXOfflineAdvertising.h"
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>

class LXController;

class LXControllerServer {
 public:
  using Completion = std::function<void(const platform::Ref<platform::Error>& error)>;

  virtual ~LXControllerServer() = default;

  // At activation and again for each assertion, with the controller itself; no error means
  // accepted. The completion may run on any thread.
  virtual void activateLXController(const platform::Ref<LXController>& controller, Completion completion) = 0;
  // Once, at invalidation of a direct controller.
  virtual void invalidateLXController(const platform::Ref<LXController>& controller,
                                      std::function<void()> completion) = 0;
  // The daemon's stack controller, or null.
  virtual LXStackController* stackController() { return nullptr; }
};
