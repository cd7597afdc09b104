#pragma once
// Names a listener so that connections can be made to it from inside the process
// (IpcConnection::makeWithEndpoint), without a socket path. It refers to the
// listener weakly: once the listener is gone, connecting reports invalid.
#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>

namespace platform {

class IpcListener;

class LX_EXPORT IpcEndpoint {
 public:
  // The listener, or null once it is gone.
  Ref<IpcListener> listener() const { return listener_.lock(); }

 private:
  friend class IpcListener;
  friend class IpcConnection;
  explicit IpcEndpoint(Weak<IpcListener> listener) : listener_(std::move(listener)) {}
  Weak<IpcListener> listener_;
};

}  // namespace platform
