#pragma once
// What the controller's machine checks (power-off policy, pointing devices, remote
// administration, the modification permission) read, behind one provider interface.
//
// The default provider reads this machine: the "DisableHIDSafetyChecks" preference, the lid
// state, the pointing input devices and HID devices of sysfs, the listening TCP ports
// (3389 is remote management, 5900 to 5909 screen sharing) and the system-configuration
// store. Tests install a double for a scope with LXSystemChecksProviderScope. Providers are
// called from any thread at once and keep no state of the checks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <luxwire/platform/object/Value.h>
#include "platform/prefs/SystemPreferences.h"

class LXSystemChecksProvider {
 public:
  struct RemoteAdministration {
    bool remoteManagement = false;
    bool screenSharing = false;
  };

  virtual ~LXSystemChecksProvider() = default;

  // "DisableHIDSafetyChecks" of the Bluetooth domain; 0 when absent.
  virtual int64_t disableHIDSafetyChecks() = 0;
  // The clamshell state: none on a machine without a lid; true when closed.
  virtual std::optional<bool> clamshellClosed() = 0;
  // The pointing devices of the input system; none when they cannot be counted.
  virtual std::optional<uint64_t> pointingDeviceCount() = 0;
  // The properties of every HID device service; none when they cannot be listed.
  virtual std::optional<std::vector<platform::Value::Dictionary>> hidServices() = 0;
  // Whether remote management and screen sharing run; none when that cannot be found out.
  virtual std::optional<RemoteAdministration> remoteAdministration() = 0;
  // A session with the system-configuration store; none with the errno in *error.
  virtual std::unique_ptr<platform::prefs::SystemPreferences> createSystemPreferences(std::string_view name,
                                                                                     std::string_view identifier,
                                                                                     int* error) = 0;
};

// The provider in effect (the default one unless a scope installed another).
LXSystemChecksProvider& LXSystemChecksProviderCurrent();

// The machine's own provider, for doubles that replace only some of its answers.
LXSystemChecksProvider& LXSystemChecksProviderDefault();

// Installs `provider` for its lifetime; scopes nest.
class LXSystemChecksProviderScope {
 public:
  explicit LXSystemChecksProviderScope(LXSystemChecksProvider& provider);
  ~LXSystemChecksProviderScope();
  LXSystemChecksProviderScope(const LXSystemChecksProviderScope&) = delete;
  LXSystemChecksProviderScope& operator=(const LXSystemChecksProviderScope&) = delete;

 private:
  LXSystemChecksProvider* previous_;
};
