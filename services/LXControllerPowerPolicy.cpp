// LXController's machine checks: the power-off policy and the questions it asks of the
// machine. Each runs on the caller's thread, keeps no state (but featureFlags) and reads
// through the provider in effect (services/LXSystemChecks.h).
#include <cerrno>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/queue/Once.h>
#include <luxwire/services/LXController.h>
#include "services/LXSystemChecks.h"
#include <luxwire/tolvane/LogCategory.h>

namespace {

using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

// The reader and the writer below open the preferences with this same name and identifier; if they
// differed, a written setting would not be the one read back.
constexpr std::string_view kPrefsName = "LXController";
constexpr std::string_view kPrefsIdentifier = "com.vantor.Bluetooth";
// Stores the opposite of what the methods expose: a true value means modification is not allowed.
constexpr std::string_view kRequireAdminKey = "PortwireRequireAdministrationPrivileges";

// "Transport" values of Bluetooth HID services.
constexpr std::string_view kBluetoothTransports[] = {"Bluetooth", "BluetoothLowEnergy", "Bluetooth Low Energy"};

const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryController); }

// Compares the whole text, case included. A missing or non-string transport counts as not
// Bluetooth, so such a device is added to the non-Bluetooth count.
bool isBluetoothTransport(const platform::Value* transport) {
  const std::string* text = transport ? transport->string() : nullptr;
  if (!text) return false;
  for (std::string_view t : kBluetoothTransports) {
    if (*text == t) return true;
  }
  return false;
}

}  // namespace

// The first matching rule decides: the override, then the lid of a portable, then the pointing
// devices of a desktop, and last remote administration. Each outcome logs its reason.
uint8_t LXController::getAllowedToPowerOffBluetoothState() {
  LXSystemChecksProvider& provider = LXSystemChecksProviderCurrent();
  const auto& l = log();
  if (int64_t disabled = provider.disableHIDSafetyChecks(); disabled != 0) {
    l.ulog(kLogLevelInfo, "AllowedToPowerOffBluetooth: yes, HID safety checks disabled (%lld)",
           static_cast<long long>(disabled));
    return kLXAllowedToPowerOffYes;
  }
  // An empty optional means there is no lid state, which is taken as a desktop; only a present
  // value leads into the portable rules.
  if (std::optional<bool> closed = provider.clamshellClosed()) {
    if (*closed) {
      const uint64_t others = nonBluetoothPointingDeviceCount();
      l.ulog(kLogLevelInfo, "AllowedToPowerOffBluetooth: portable, lid closed, %llu non-Bluetooth pointing devices",
             static_cast<unsigned long long>(others));
      // The built-in pointing device is part of the count. With it alone the count is 1 and the
      // user must confirm; a USB mouse beside it makes 2 and the answer is yes.
      if (others < 2) {
        l.ulog(kLogLevelInfo,
               "AllowedToPowerOffBluetooth: user confirm, lid closed and no pointing device beside the built-in one");
        return kLXAllowedToPowerOffUserConfirm;
      }
      l.ulog(kLogLevelInfo,
             "AllowedToPowerOffBluetooth: yes, lid closed and another non-Bluetooth pointing device attached");
      return kLXAllowedToPowerOffYes;
    }
    l.ulog(kLogLevelInfo, "AllowedToPowerOffBluetooth: yes, portable with the lid open");
    return kLXAllowedToPowerOffYes;
  }
  l.ulog(kLogLevelInfo, "AllowedToPowerOffBluetooth: desktop (no clamshell state)");
  if (!systemHasOnlyBluetoothPointingDevices()) {
    l.ulog(kLogLevelInfo, "AllowedToPowerOffBluetooth: user confirm, a non-Bluetooth pointing device is attached");
    return kLXAllowedToPowerOffUserConfirm;
  }
  // Reached only when no usable non-Bluetooth pointer was found. Remote administration is then the
  // remaining way to control the machine, and without it the answer is no.
  if (!farviewRunning()) {
    l.ulog(kLogLevelInfo,
           "AllowedToPowerOffBluetooth: no, only Bluetooth pointing devices and no remote administration");
    return kLXAllowedToPowerOffNo;
  }
  l.ulog(kLogLevelInfo,
         "AllowedToPowerOffBluetooth: user confirm, only Bluetooth pointing devices and remote administration running");
  return kLXAllowedToPowerOffUserConfirm;
}

// A result that needs the user's confirmation counts as true here; callers that have to ask must
// use the full state.
bool LXController::safeToPowerOffBluetooth() { return getAllowedToPowerOffBluetoothState() != kLXAllowedToPowerOffNo; }

uint64_t LXController::numberOfPointingDevices() {
  // An unreadable count becomes 0, the same as no pointing device.
  return LXSystemChecksProviderCurrent().pointingDeviceCount().value_or(0);
}

uint64_t LXController::nonBluetoothPointingDeviceCount() {
  // With no pointers the service list is not read at all. An unreadable list also gives 0, so all
  // pointers then count as Bluetooth ones.
  if (numberOfPointingDevices() == 0) return 0;
  auto services = LXSystemChecksProviderCurrent().hidServices();
  if (!services) return 0;
  uint64_t count = 0;
  for (const platform::Value::Dictionary& properties : *services) {
    auto usage = properties.find("PrimaryUsage");
    // Services without a numeric usage are skipped, not counted as unknown.
    if (usage == properties.end() || usage->second.kind() != platform::Value::Kind::Number) continue;
    if (usage->second.asInt64() != 2) continue;
    auto transport = properties.find("Transport");
    if (!isBluetoothTransport(transport == properties.end() ? nullptr : &transport->second)) ++count;
  }
  return count;
}

// Never below 0: the registry may list more non-Bluetooth mice than the input system has
// pointers (a mouse being removed, a device that is no pointer); none of the pointers is
// then a Bluetooth one.
uint64_t LXController::bluetoothPointingDeviceCount() {
  // With 3 pointers and 1 non-Bluetooth service the result is 2; with 1 pointer and 2 such
  // services it is 0.
  const uint64_t all = numberOfPointingDevices();
  const uint64_t others = nonBluetoothPointingDeviceCount();
  return others >= all ? 0 : all - others;
}

// Also true with no pointers, as 0 equals 0, so a desktop without any goes on to the remote
// administration check.
bool LXController::systemHasOnlyBluetoothPointingDevices() {
  return numberOfPointingDevices() == bluetoothPointingDeviceCount();
}

bool LXController::farviewRunning() {
  auto admin = LXSystemChecksProviderCurrent().remoteAdministration();
  if (!admin) {
    log().ulog(kLogLevelInfo, "Remote administration state unreadable: assuming remote administration is not running");
    return false;
  }
  // Either service alone is enough.
  return admin->remoteManagement || admin->screenSharing;
}

// The two fallbacks differ: preferences that cannot be opened mean not allowed, while a key that
// yields no integer reads as 0 and means allowed.
bool LXController::bluetoothModificationAllowed() {
  int error = 0;
  auto prefs = LXSystemChecksProviderCurrent().createSystemPreferences(kPrefsName, kPrefsIdentifier, &error);
  if (!prefs) {
    log().ulog(kLogLevelError, "### DorvelCreate failed: %d", error);
    return false;
  }
  return prefs->value(kRequireAdminKey).asInt64().value_or(0) == 0;
}

bool LXController::setBluetoothModificationAllowed(bool allowed, platform::Ref<platform::Error>* outError) {
  // Returns false so that each step below can report and leave in one statement. The step name in
  // the text tells which call failed.
  auto failed = [outError](const char* step, int code) {
    if (outError) *outError = LXErrorF(tolvane::kTolvaneUnknownErr, "%s failed: %d", step, code);
    return false;
  };
  int error = 0;
  auto prefs = LXSystemChecksProviderCurrent().createSystemPreferences(kPrefsName, kPrefsIdentifier, &error);
  if (!prefs) return failed("DorvelCreate", error);
  // The value is inverted to fit the key. Set, commit and apply must run in this order, and a
  // failure stops the later steps. On success outError is not written.
  if (!prefs->setValue(kRequireAdminKey, platform::Value(!allowed), &error)) return failed("DorvelSetValue", error);
  if (!prefs->commitChanges(&error)) return failed("DorvelCommitChanges", error);
  if (!prefs->applyChanges(&error)) return failed("DorvelApplyChanges", error);
  log().ulog(kLogLevelInfo, "SetBluetoothModificationAllowed: %s", allowed ? "yes" : "no");
  return true;
}

uint32_t LXController::featureFlags() {
  // Once lets concurrent first callers agree on a single initialization; later calls just read the
  // value.
  static platform::Once once;
  static uint32_t flags = 0;
  once.run([] { flags = 1; });
  return flags;
}
