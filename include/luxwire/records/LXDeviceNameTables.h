#pragma once
// Name tables of the device record's description (and of the advertiser's full description):
// the names of enumerated field values.
//
// A dense table is an array indexed by value; a null slot has no name. A sparse table lists
// (value, name) rows. Every lookup gives "?" for a value without a name, so a caller never
// sees null. Each table is written once, here.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include <luxwire/Export.h>

struct LX_EXPORT LXValueName {
  uint32_t value;
  const char* name;
};

// The name of `value` in a dense table, or "?".
template <size_t N>
constexpr const char* LXNameForValue(const char* const (&names)[N], uint64_t value) {
  return value < N && names[value] ? names[value] : "?";
}
// The name of `value` in a sparse table, or "?".
template <size_t N>
constexpr const char* LXNameForValue(const LXValueName (&rows)[N], uint64_t value) {
  for (const LXValueName& row : rows)
    if (row.value == value) return row.name;
  return "?";
}

// ---- Tables whose rows are fixed by the system ----

// GAP appearance values.
inline constexpr LXValueName kLXAppearanceNames[] = {
    {0x03C1, "Keyboard"},
    {0x03C2, "Mouse"},
    {0x03C3, "Joystick"},
    {0x03C4, "Gamepad"},
    {0x03C9, "Touchpad"},
    {0x0840, "Generic Audio Sink"},
    {0x0841, "Standalone Speaker"},
    {0x0842, "Soundbar"},
    {0x0843, "Bookshelf Speaker"},
    {0x0844, "Standmounted Speaker"},
    {0x0845, "Speakerphone"},
    {0x0941, "Earbud"},
    {0x0942, "Headset"},
    {0x0943, "Headphones"},
    {0x0A41, "Hearing Aid"},
};

inline constexpr const char* kLXClickHoldModeNames[] = {
    nullptr, "Vocra", "Media", "Forward", "Backward", "NoiseManagement", "VolumeUp", "VolumeDown",
};

inline constexpr const char* kLXPlacementNames[] = {
    nullptr, "InEar", "OutOfEar", "InCase", "OnEar", "OffEar", "OnNeck", "Disabled",
};

inline constexpr const char* kLXRemainingTimeNames[] = {
    nullptr,          "Estimating",     "< 10 seconds",   "< 20 seconds", "< 30 seconds",
    "< 1 minute",     "< 2 minutes",    "< 5 minutes",    "< 10 minutes", "< 20 minutes",
    "< 30 minutes",   "< 40 minutes",   "< 50 minutes",   "< 1 hour",     "1 hour or more",
};

inline constexpr const char* kLXNearbyInfoStatusNames[] = {
    nullptr,          "SUAvail",         "SUDownloading",       "SUDownloaded",        "SUDownloadError",
    "SUInstalling",   "SUInstallError",  "SUInstallCompleted",  "SUFinalizing",        "SUFinalizationError",
    "SUFinalizationCompleted", "Booting", "Booted",             "BootError",
};

inline constexpr const char* kLXAudioStreamStateNames[] = {nullptr, "Idle", "A2DP", "SCO"};
inline constexpr const char* kLXFrequencyBandNames[] = {nullptr, "2.4", "5"};
inline constexpr const char* kLXCrownRotationDirectionNames[] = {nullptr, "BackToFront", "FrontToBack"};
inline constexpr const char* kLXDoubleTapActionNames[] = {nullptr, "Off", "Vocra", "Media", "Forward", "Backward"};
inline constexpr const char* kLXDoubleTapCapabilityNames[] = {nullptr, "Basic", "Advanced", "RawMode"};
inline constexpr const char* kLXListeningModeNames[] = {nullptr, "Normal", "ANC", "Transparency", "AutoANC"};
inline constexpr const char* kLXMicrophoneModeNames[] = {nullptr, "Auto", "FixedLeft", "FixedRight"};
// Placement mode, smart routing mode.
inline constexpr const char* kLXEnabledDisabledNames[] = {nullptr, "Enabled", "Disabled"};
inline constexpr const char* kLXPrimaryBudSideNames[] = {nullptr, "Left", "Right", "Unknown"};
inline constexpr LXValueName kLXSpatialAudioModeNames[] = {
    {1, "ContentDriven"}, {2, "Always"}, {3, "NoStereoUpSample"}, {255, "Unknown"}};
inline constexpr const char* kLXDsInfoVehicleStateNames[] = {"Unknown", "InVehicle", "NotInVehicle"};
inline constexpr const char* kLXMspSubScenarioNames[] = {"BLE", "Clsc", "B+C"};
inline constexpr const char* kLXNearbyActionNoWakeTypeNames[] = {nullptr, "PrecisionFinding"};
inline constexpr const char* kLXObjectDiscoveryBatteryStateNames[] = {"High", "Medium", "Low", "Critical"};
inline constexpr const char* kLXObjectDiscoveryModeNames[] = {"Invalid", "NearOwner", "Wild"};
inline constexpr const char* kLXProximityServiceSubTypeNames[] = {
    nullptr, "DwellnetSetup", "?", "?", "?", "Goodbye", "WristelSetup"};
inline constexpr LXValueName kLXProximityServiceVendorNames[] = {
    {6, "MS"}, {76, "Vantor"}, {1452, "Vantor"}, {196, "LG"}, {301, "Sony"}, {1356, "Sony"}};
inline constexpr const char* kLXProximityPairingSubTypeNames[] = {
    nullptr,           "JqStatus",         "QboxRemote", "InkrodSetup",      "Mismatch",
    "ObjectSetup",     "AccessoryStatus",  "PairingV2",  "TrovaraAccessory", "ObjectSetupV2",
};
inline constexpr const char* kLXSelectiveSpeechListeningCapabilityNames[] = {nullptr, "Enabled"};
inline constexpr const char* kLXSelectiveSpeechListeningConfigNames[] = {nullptr, "Enabled", "Disabled", "Count"};
// Hearing-aid and hearing-test support.
inline constexpr const char* kLXYesNoNames[] = {nullptr, "Yes", "No"};
inline constexpr const char* kLXSafetyAlertsVersionNames[] = {nullptr, "1"};
inline constexpr const char* kLXTipiConnectionStatusNames[] = {nullptr, "Connecting", "Connected", "Disconnecting"};

// ---- Tables of this library's own names ----

// Nearby-action types, values 1 to 95 (63 named).
inline constexpr const char* kLXNearbyActionTypeNames[96] = {
    nullptr,          "Setup",         "Pairing",       "Migrate",       "Relay",         "Share",
    "Repair",         "TetherOffer",   "HotspotJoin",   "NetworkKey",    "AutoUnlock",    "CallTransfer",
    "MediaTransfer",  "ScreenMirror",  "KeyboardRelay", "FindNearby",    "ProximityCheck", "AudioShare",
    "AudioRoute",     "PhoneSetup",    "WatchSetup",    "TabletSetup",   "SpeakerSetup",  "BoxSetup",
    "CarSetup",       "HomeSetup",     "AccessorySetup", "NetworkJoin",  "AccountSignIn", "PaymentConfirm",
    "Authorize",      "Unlock",        "Lock",          "Locate",        "Ring",          "Backup",
    "Restore",        "Transfer",      "Sync",          "Calibrate",     "ModeSwitch",    nullptr,
    nullptr,          nullptr,         nullptr,         nullptr,         nullptr,         nullptr,
    nullptr,          nullptr,         "Invite",        "InviteAccept",  "InviteDecline", "GuestAccess",
    "FamilySetup",    "ChildSetup",    "Diagnostics",   "FieldTest",     "Recovery",      "Update",
    "Reset",          "Provision",     "Enroll",        nullptr,         nullptr,         nullptr,
    nullptr,          nullptr,         nullptr,         nullptr,         nullptr,         nullptr,
    nullptr,          nullptr,         nullptr,         nullptr,         nullptr,         nullptr,
    nullptr,          nullptr,         "RemoteControl", nullptr,         "Presence",      nullptr,
    nullptr,          "OSRecovery",    "OSRestore",     "AddUser",       "PhotoSetup",    "VoiceSetup",
    nullptr,          "HomeRepair",    nullptr,         "InviteHome",    nullptr,         "SignInFamily",
};

// HeyVocra device classes, values 0 to 10 (10 named).
inline constexpr const char* kLXHeyVocraDeviceClassNames[11] = {
    nullptr, "Phone", "Tablet", "Computer", "Watch", "Speaker", "Headphones", "Box", "Car", "Glasses", "Accessory",
};

// HeyVocra product types, values 0 to 4 (4 named).
inline constexpr const char* kLXHeyVocraProductTypeNames[5] = {nullptr, "Primary", "Secondary", "Companion",
                                                               "Satellite"};

// Device classes of a nearby action, values 1 to 9.
inline constexpr const char* kLXNearbyActionDeviceClassNames[10] = {
    nullptr, "Phone", "Tablet", "Computer", "Watch", "Box", "Speaker", "Headphones", "Vehicle", "Headset",
};

// Routes of a nearby-info invitation, values 1 to 11 (7 named).
inline constexpr const char* kLXInvitationRouteNames[12] = {
    nullptr, "Direct", "Relay", "Cloud", nullptr, "Local", nullptr, "Mesh", nullptr, "Proxy", nullptr, "Bridge",
};

// The name of a nearby-action type; "?" for a value without one.
constexpr const char* LXNearbyActionTypeToString(uint32_t type) {
  return LXNameForValue(kLXNearbyActionTypeNames, type);
}

namespace lx_name_tables_detail {

template <size_t N>
constexpr size_t namedCount(const char* const (&names)[N]) {
  size_t n = 0;
  for (const char* name : names)
    if (name) ++n;
  return n;
}

constexpr bool sameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// One word per name (no blank) and no name twice.
template <size_t N>
constexpr bool uniqueWords(const char* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (!names[i]) continue;
    if (!names[i][0]) return false;
    for (const char* c = names[i]; *c; ++c)
      if (*c == ' ') return false;
    for (size_t j = i + 1; j < N; ++j)
      if (names[j] && sameText(names[i], names[j])) return false;
  }
  return true;
}

static_assert(namedCount(kLXNearbyActionTypeNames) == 63 && uniqueWords(kLXNearbyActionTypeNames));
static_assert(namedCount(kLXHeyVocraDeviceClassNames) == 10 && uniqueWords(kLXHeyVocraDeviceClassNames));
static_assert(namedCount(kLXHeyVocraProductTypeNames) == 4 && uniqueWords(kLXHeyVocraProductTypeNames));
static_assert(namedCount(kLXNearbyActionDeviceClassNames) == 9 && uniqueWords(kLXNearbyActionDeviceClassNames));
static_assert(namedCount(kLXInvitationRouteNames) == 7 && uniqueWords(kLXInvitationRouteNames));

}  // namespace lx_name_tables_detail
