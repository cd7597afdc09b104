#pragma once
// SimulatedHidBackend: platform/hid's backend over the transport, reaching the stand-in's
// simulated HID devices (daemon/world/HIDWorld, service kHIDService), in-process or in a
// child process. Each call is one blocking request; a failed exchange reads as no device, an
// EIO result, or a refused open. Matching is platform/hid's filter over the listed properties,
// and a manager whose matching finds nothing has no device set, as the platform's has none.
//
// SimulatedHidBackendScope installs one for its life, as LXDaemonServerScope installs a server.
#include <memory>

#include "platform/hid/HidBackend.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>

namespace lxdaemon {

class SimulatedHidBackend final : public platform::hid::HidBackend {
 public:
  // Connects to the named service, or to `endpoint` when given.
  explicit SimulatedHidBackend(platform::Ref<platform::IpcEndpoint> endpoint = nullptr);
  ~SimulatedHidBackend() override;

  std::vector<platform::Ref<platform::hid::HidDriverService>> driverServices() override;
  platform::Ref<platform::hid::HidManager> createManager() override;

  // The listed devices of a path ("driver" or "manager"): name and properties.
  std::vector<std::pair<std::string, platform::Value::Dictionary>> list(const char* path);
  // One request; the reply, or the transport's failure value.
  platform::IpcValue request(platform::IpcValue message);

 private:
  platform::Ref<platform::IpcConnection> connection_;
};

class SimulatedHidBackendScope {
 public:
  explicit SimulatedHidBackendScope(platform::Ref<platform::IpcEndpoint> endpoint = nullptr);
  ~SimulatedHidBackendScope();
  SimulatedHidBackendScope(const SimulatedHidBackendScope&) = delete;
  SimulatedHidBackendScope& operator=(const SimulatedHidBackendScope&) = delete;
  SimulatedHidBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<SimulatedHidBackend> backend_;
  std::unique_ptr<platform::hid::ScopedHidBackend> scope_;
};

}  // namespace lxdaemon
