#pragma once
// The numeric fields of LXClassicPeer as data: one descriptor per field (observer key, update
// key, width, how an update reads it, how its setter sends it), in the order a peer update
// reads them. The update walks these tables; the 25 accessory settings are one table, which
// the settings' setters (message 48) read too.
#include <array>
#include <cstddef>
#include <cstdint>

#include <luxwire/Export.h>
#include <luxwire/classic/LXClassicProtocol.h>

// How an update compares the value it read with the field.
enum class LXClassicFieldCompare : uint8_t {
  AtWidth,  // the value kept at the field's width against the field
  Whole,    // the value as read against the field (a change of the dropped bits counts)
  Never,    // stored whenever present, without comparison
};

// How a setting's setter sends its value in message 48.
enum class LXClassicSettingSend : uint8_t {
  None,           // not a setting
  Bool,           // 0 or 1
  Unsigned8,      // 0 to 255
  Signed8,        // the 8 bits as a signed value, -128 to 127
  Unsigned32,     // the field's value as an unsigned 32-bit number
  EQGroup,        // the four equaliser keys at once, the others at their current values
  ClickHoldPair,  // (left << 8) | right under kLXMsgArgClickHoldMode
  DoubleTapPair,  // (left << 8) | right under kLXMsgArgDoubleTapActionEx
};

struct LX_EXPORT LXClassicPeerField {
  const char* name;  // the property, as observers name it
  const char* key;   // the update key (and the key of message 48 for a setting)
  uint8_t width;     // bits of the field: 1 for a bool, else 8, 16, 32 or 64
  uint8_t shift;     // where the field starts in the update's value
  uint8_t readBits;  // bits read from there; 1 reads a bool (any non-zero value is YES)
  LXClassicFieldCompare compare = LXClassicFieldCompare::AtWidth;
  LXClassicSettingSend send = LXClassicSettingSend::None;
};

// The accessory settings, in the table's (and the update's) order.
enum class LXClassicPeerSetting : uint8_t {
  ListeningMode, ListeningModeConfigs, LRDetectionEnabled, EQConfigEnabled, EQConfigTreble, EQConfigMid,
  EQConfigBass, AutoAnswerCalls, CrownRotationDirection, SingleClickMode, DoubleClickMode, ClickHoldModeLeft,
  ClickHoldModeRight, DoubleClickInterval, ClickHoldInterval, OneBudANCMode, SwitchControlMode, DoubleTapAction,
  DoubleTapActionLeft, DoubleTapActionRight, MicMode, InEarDetectionEnabled, SmartRoutingSupported,
  SmartRoutingEnabled, RemoteTimeSyncEnabled, Count
};

// The other numeric fields.
enum class LXClassicPeerPlainField : uint8_t {
  DeviceType, ProductID, VendorID, VendorIDSource, Version, IsDevFused, ColorID, BatteryPercentSingle,
  BatteryPercentLeft, BatteryPercentRight, BatteryPercentCase, BatteryPercentCombined, DoubleTapCapability,
  PrimaryInEarStatus, SecondaryInEarStatus, VantorFeatureBitMask, ExtendedVantorFeatureBitMask, IsIncoming,
  InternalState, ConnectionHandle, ModeSupported, IsConnectedOverUSB, PanEnabled, BrowsingEnabled,
  ObjectPushEnabled, Count
};

namespace lx_classic_detail {

using C = LXClassicFieldCompare;
using S = LXClassicSettingSend;

inline constexpr std::array<LXClassicPeerField, static_cast<size_t>(LXClassicPeerSetting::Count)> kSettingFields{{
    {"listeningMode", kLXMsgArgListeningMode, 8, 0, 8, C::AtWidth, S::Signed8},
    {"listeningModeConfigs", kLXMsgArgListeningConfigs, 32, 0, 32, C::AtWidth, S::Unsigned32},
    {"LRDetectionEnabled", kLXMsgArgLRDetectionModeEnabled, 1, 0, 1, C::AtWidth, S::Bool},
    {"EQConfigEnabled", kLXMsgArgEQModeEnabled, 1, 0, 1, C::AtWidth, S::EQGroup},
    {"EQConfigTreble", kLXMsgArgEQTreble, 8, 0, 8, C::AtWidth, S::EQGroup},
    {"EQConfigMid", kLXMsgArgEQMid, 8, 0, 8, C::AtWidth, S::EQGroup},
    {"EQConfigBass", kLXMsgArgEQBass, 8, 0, 8, C::AtWidth, S::EQGroup},
    {"autoAnswerCalls", kLXMsgArgAutoAnswerCalls, 1, 0, 1, C::AtWidth, S::Bool},
    {"crownRotationDirection", kLXMsgArgCrownRotationDirection, 8, 0, 8, C::AtWidth, S::Unsigned8},
    {"singleClickMode", kLXMsgArgSingleClickMode, 8, 0, 8, C::AtWidth, S::Unsigned8},
    {"doubleClickMode", kLXMsgArgDoubleClickMode, 8, 0, 8, C::AtWidth, S::Unsigned8},
    {"clickHoldModeLeft", kLXMsgArgClickHoldMode, 8, 8, 8, C::AtWidth, S::ClickHoldPair},
    {"clickHoldModeRight", kLXMsgArgClickHoldMode, 8, 0, 8, C::AtWidth, S::ClickHoldPair},
    {"doubleClickInterval", kLXMsgArgDoubleClickInterval, 32, 0, 32, C::AtWidth, S::Unsigned32},
    {"clickHoldInterval", kLXMsgArgClickHoldInterval, 32, 0, 32, C::AtWidth, S::Unsigned32},
    {"oneBudANCMode", kLXMsgArgOneBudANCMode, 8, 0, 8, C::AtWidth, S::Signed8},
    {"switchControlMode", kLXMsgArgSwitchControlMode, 8, 0, 8, C::AtWidth, S::Unsigned8},
    {"doubleTapAction", kLXMsgArgDoubleTapAction, 16, 0, 32, C::Whole, S::Unsigned32},
    {"doubleTapActionLeft", kLXMsgArgDoubleTapActionEx, 16, 8, 16, C::AtWidth, S::DoubleTapPair},
    {"doubleTapActionRight", kLXMsgArgDoubleTapActionEx, 16, 0, 8, C::AtWidth, S::DoubleTapPair},
    {"micMode", kLXMsgArgMicMode, 8, 0, 8, C::AtWidth, S::Unsigned8},
    {"inEarDetectionEnabled", kLXMsgArgInEarDetectionEnabled, 1, 0, 1, C::AtWidth, S::Bool},
    {"smartRoutingSupported", kLXMsgArgSmartRoutingSupported, 1, 0, 1, C::AtWidth, S::Bool},
    {"smartRoutingEnabled", kLXMsgArgSmartRoutingEnabled, 8, 0, 8, C::AtWidth, S::Signed8},
    {"remoteTimeSyncEnabled", kLXMsgArgRemoteTimeSyncEnabled, 1, 0, 1, C::AtWidth, S::Bool},
}};

inline constexpr std::array<LXClassicPeerField, static_cast<size_t>(LXClassicPeerPlainField::Count)> kPlainFields{{
    {"deviceType", kLXMsgArgDeviceType, 8, 0, 32},
    {"productID", kLXMsgArgPID, 16, 0, 32},
    {"vendorID", kLXMsgArgVID, 16, 0, 32},
    {"vendorIDSource", kLXMsgArgVIDSource, 16, 0, 32},
    {"version", kLXMsgArgVersion, 16, 0, 32},
    {"isDevFused", kLXMsgArgIsDevFused, 1, 0, 1},
    {"colorID", kLXMsgArgColorID, 8, 0, 8},
    {"batteryPercentSingle", kLXMsgArgBatteryPercent, 8, 0, 8},
    {"batteryPercentLeft", kLXMsgArgBatteryPercentLeft, 8, 0, 8},
    {"batteryPercentRight", kLXMsgArgBatteryPercentRight, 8, 0, 8},
    {"batteryPercentCase", kLXMsgArgBatteryPercentCase, 8, 0, 8},
    {"batteryPercentCombined", kLXMsgArgBatteryPercentCombined, 8, 0, 8},
    {"doubleTapCapability", kLXMsgArgDoubleTapCapability, 8, 0, 8},
    {"primaryInEarStatus", kLXMsgArgPrimaryInEarStatus, 8, 0, 8},
    {"secondaryInEarStatus", kLXMsgArgSecondaryInEarStatus, 8, 0, 8},
    {"vantorFeatureBitMask", kLXMsgArgVantorFeatureBitMask, 32, 0, 64},
    {"vantorExtendedFeatureBitMask", kLXMsgArgExtendedVantorFeatureBitMask, 64, 0, 64},
    {"isIncoming", kLXMsgArgIsIncoming, 1, 0, 1},
    {"internalState", kLXMsgArgInternalState, 64, 0, 64},
    {"connectionHandle", kLXMsgArgConnectionHandle, 16, 0, 16},
    {"modeSupported", kLXMsgArgModesSupported, 8, 0, 8},
    {"isConnectedOverUSB", kLXMsgArgIsConnectedOverUSB, 1, 0, 1},
    {"panEnabled", kLXMsgArgRemotePANStatus, 1, 0, 1, C::Never},
    {"browsingEnabled", kLXMsgArgFileBrowsingStatus, 1, 0, 1, C::Never},
    {"objectPushEnabled", kLXMsgArgObjectPushStatus, 1, 0, 1, C::Never},
}};

// Each table must list its enum in order: a row out of place reads the wrong slot.
consteval bool namesMatchOrder() {
  return kSettingFields[static_cast<size_t>(LXClassicPeerSetting::DoubleTapActionRight)].readBits == 8 &&
         kSettingFields[static_cast<size_t>(LXClassicPeerSetting::RemoteTimeSyncEnabled)].key ==
             kLXMsgArgRemoteTimeSyncEnabled &&
         kPlainFields[static_cast<size_t>(LXClassicPeerPlainField::InternalState)].key == kLXMsgArgInternalState &&
         kPlainFields[static_cast<size_t>(LXClassicPeerPlainField::ObjectPushEnabled)].key == kLXMsgArgObjectPushStatus;
}
static_assert(namesMatchOrder());

constexpr uint64_t maskOf(uint8_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

}  // namespace lx_classic_detail
