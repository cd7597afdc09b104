/*
 * Answers the machine checks from preferences, the lid state, HID devices and listening TCP ports.
 * Callers reach a provider through one process-wide pointer, which a scope object can redirect for
 * its lifetime.
 */
#include "services/LXSystemChecks.h"

#include <atomic>

#include "platform/hid/HidDeviceReader.h"
#include "platform/machine/MachineState.h"
#include "platform/prefs/Preferences.h"

namespace {

constexpr uint16_t kRemoteManagementPort = 3389;
constexpr uint16_t kScreenSharingFirstPort = 5900;
constexpr uint16_t kScreenSharingLastPort = 5909;

class MachineProvider final : public LXSystemChecksProvider {
 public:
  int64_t disableHIDSafetyChecks() override {
    return platform::prefs::integerValue(platform::prefs::kBluetoothDomain, "DisableHIDSafetyChecks").value_or(0);
  }
  std::optional<bool> clamshellClosed() override { return platform::machine::lidClosed(); }
  std::optional<uint64_t> pointingDeviceCount() override { return platform::hid::pointingDeviceCount(); }
  std::optional<std::vector<platform::Value::Dictionary>> hidServices() override {
    return platform::hid::hidServiceProperties();
  }
  std::optional<RemoteAdministration> remoteAdministration() override {
    auto ports = platform::machine::listeningTcpPorts();
    // An unreadable port list stays unknown and is not reported as two services that are off.
    if (!ports) return std::nullopt;
    RemoteAdministration r;
    r.remoteManagement = ports->count(kRemoteManagementPort) != 0;
    // The ports are ordered, so the first one at or above 5900 settles the whole range: {22, 5901}
    // finds 5901 and gives true, {22, 6000} finds 6000 and gives false.
    auto it = ports->lower_bound(kScreenSharingFirstPort);
    r.screenSharing = it != ports->end() && *it <= kScreenSharingLastPort;
    return r;
  }
  std::unique_ptr<platform::prefs::SystemPreferences> createSystemPreferences(std::string_view name,
                                                                             std::string_view identifier,
                                                                             int* error) override {
    return platform::prefs::SystemPreferences::create(name, identifier, error);
  }
};

// Not owned; null selects the default provider.
std::atomic<LXSystemChecksProvider*> gInstalled{nullptr};

}  // namespace

LXSystemChecksProvider& LXSystemChecksProviderDefault() {
  static MachineProvider provider;
  return provider;
}

LXSystemChecksProvider& LXSystemChecksProviderCurrent() {
  LXSystemChecksProvider* p = gInstalled.load();
  return p ? *p : LXSystemChecksProviderDefault();
}

// The provider must outlive the scope. Scopes have to end in reverse order, since each puts back
// the pointer it replaced.
LXSystemChecksProviderScope::LXSystemChecksProviderScope(LXSystemChecksProvider& provider)
    : previous_(gInstalled.exchange(&provider)) {}

LXSystemChecksProviderScope::~LXSystemChecksProviderScope() { gInstalled.store(previous_); }
