#pragma once
// Bit names of the library's flag words, and printers for the three public ones.
//
// Each table is written once as rows (bit number, name) in print order. The flag printer
// reads the packed form derived from the rows: per row one byte with the bit number, the
// name, a zero byte; an entry with an empty name ends the table. Bits without a row have no
// name. Record descriptions print their flag fields with these same tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include <luxwire/Export.h>

// Flag words of the device record and the sessions.
using LXDeviceFlags = uint64_t;
using LXDiscoveryFlags = uint64_t;
using LXServiceFlags = uint32_t;
using LXInternalFlags = uint32_t;

struct LX_EXPORT LXFlagName {
  uint8_t bit;
  const char* name;
};

// The packed form of a table, as the flag printers read it.
template <size_t N>
struct LXFlagNameTable {
  char bytes[N];
  constexpr const char* data() const { return bytes; }
  static constexpr size_t size() { return N; }
};

namespace lx_flag_names_detail {

constexpr size_t length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Bytes of the packed form, with the closing empty entry (bit byte 0, empty name).
template <size_t N>
constexpr size_t packedSize(const LXFlagName (&rows)[N]) {
  size_t size = 2;
  for (const LXFlagName& row : rows) size += 1 + length(row.name) + 1;
  return size;
}

template <size_t Size, size_t N>
constexpr LXFlagNameTable<Size> pack(const LXFlagName (&rows)[N]) {
  LXFlagNameTable<Size> out{};
  size_t at = 0;
  for (const LXFlagName& row : rows) {
    out.bytes[at++] = static_cast<char>(row.bit);
    for (const char* c = row.name; *c; ++c) out.bytes[at++] = *c;
    out.bytes[at++] = '\0';
  }
  out.bytes[at++] = '\0';
  out.bytes[at++] = '\0';
  return out;
}

// Every row names one bit below `width`, with a non-empty name, and no bit twice.
template <size_t N>
constexpr bool valid(const LXFlagName (&rows)[N], unsigned width) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].bit >= width || length(rows[i].name) == 0) return false;
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].bit == rows[j].bit) return false;
    }
  }
  return true;
}

}  // namespace lx_flag_names_detail

// The packed form of a row table, for the flag printers.
template <const auto& Rows>
inline constexpr auto LXPackedFlagNames =
    lx_flag_names_detail::pack<lx_flag_names_detail::packedSize(Rows)>(Rows);

// Device flags (64-bit).
inline constexpr LXFlagName kLXDeviceFlagsRows[] = {
    {0, "Kapsel"},
    {1, "SuavelPaired"},
    {2, "ShareAudio"},
    {3, "SoftwareVolume"},
    {4, "Tipi"},
    {5, "PSE"},
    {6, "AudioOwner"},
    {7, "SameAccount"},
    {8, "Family"},
    {9, "SharedHome"},
    {10, "Friend"},
    {11, "SystemPaired"},
    {12, "Hidden"},
    {13, "BLEPaired"},
    {14, "ClassicPaired"},
    {15, "CloudPaired"},
    {16, "HIDGoodBehavior"},
    {17, "HIDBadBehavior"},
    {18, "UserConnected"},
    {19, "DevFused"},
    {20, "ConnectedOverUSB"},
    {21, "Central"},
    {22, "UserRouted"},
    {23, "SpatialAudio"},
    {24, "AdvancedVantorAudio"},
    {25, "GuestPaired"},
    {26, "ANC"},
    {27, "Transparency"},
    {28, "SpatialAudioAllowed"},
    {29, "GuestPairedNotInContacts"},
    {30, "SpatialAudioActive"},
    {31, "AutoAnswerCalls"},
    {32, "OutOfBoxMode"},
    {33, "Secondary"},
    {34, "Left"},
    {35, "UTPConnected"},
    {36, "LidClosed"},
    {37, "PrimaryAirplaneMode"},
    {38, "SecondaryAirplaneMode"},
    {39, "TrovaraManaged"},
    {40, "SmartRouting"},
    {41, "VantorLEA"},
    {42, "Connectable"},
    {43, "MyEarletsCase"},
};
static_assert(std::size(kLXDeviceFlagsRows) == 44);
static_assert(lx_flag_names_detail::valid(kLXDeviceFlagsRows, 64));

// Discovery flags (64-bit): every bit has a name.
inline constexpr LXFlagName kLXDiscoveryFlagsRows[] = {
    {0, "VantorPay"},
    {1, "VantorTVSetup"},
    {2, "AppSignIn"},
    {3, "CompanionLink"},
    {4, "RoomdotSetup"},
    {5, "CellanOSSetup"},
    {6, "NearbyInfo"},
    {7, "AccessoryStatus"},
    {8, "RemoteDisplayLink"},
    {9, "ProxRepair"},
    {10, "ShareAudio"},
    {11, "TVLatencySetup"},
    {12, "WHASetup"},
    {13, "WiFiPassword"},
    {14, "JqSetup"},
    {15, "JqStatus"},
    {16, "ObjectSetup"},
    {17, "RemotePairing"},
    {18, "SpatialInteraction"},
    {19, "NearbyAction"},
    {20, "PassiveRSSI"},
    {21, "Connections"},
    {22, "DwellnetV1"},
    {23, "Pairing"},
    {24, "DwellnetV2"},
    {25, "ScreenOff"},
    {26, "New"},
    {27, "Removed"},
    {28, "CompanionAuthentication"},
    {29, "BLEPresent"},
    {30, "BLEAdvertisementData"},
    {31, "ProximityService"},
    {32, "DwellnetSetup"},
    {33, "RSSI"},
    {34, "Ensemble"},
    {35, "DiscoveryFlags"},
    {36, "Identify"},
    {37, "ActiveScan"},
    {38, "CastrelleSource"},
    {39, "CastrelleTarget"},
    {40, "RangeScan"},
    {41, "ObjectDiscoveryNearOwner"},
    {42, "ObjectDiscoveryWild"},
    {43, "Attributes"},
    {44, "Leech"},
    {45, "ProxControl"},
    {46, "WHB"},
    {47, "OSRecovery"},
    {48, "WhbRSSILevelChange"},
    {49, "BLEHID"},
    {50, "ClassicScan"},
    {51, "FIDO"},
    {52, "CaptiveNetworkJoin"},
    {53, "WristelSetup"},
    {54, "GoogleFastPair"},
    {55, "MicrosoftSwiftPair"},
    {56, "ObjectDiscoveryNearOwnerBuffer"},
    {57, "ObjectDiscoveryWildBuffer"},
    {58, "HeyVocra"},
    {59, "DSInfo"},
    {60, "DSAction"},
    {61, "Zevida"},
    {62, "SIMTransfer"},
    {63, "RetainDups"},
};
static_assert(std::size(kLXDiscoveryFlagsRows) == 64);
static_assert(lx_flag_names_detail::valid(kLXDiscoveryFlagsRows, 64));

// Service flags (32-bit).
inline constexpr LXFlagName kLXServiceFlagsRows[] = {
    {0, "HFP"},
    {1, "PhoneBook"},
    {2, "GPS"},
    {3, "AVRCP"},
    {4, "A2DP"},
    {5, "HID"},
    {6, "Sensor"},
    {7, "WirelessQport"},
    {8, "NetSharing"},
    {9, "MAP"},
    {10, "Passthrough"},
    {11, "Gaming"},
    {12, "NetworkConsumer"},
    {13, "Braille"},
    {14, "PassiveMultiStream"},
    {15, "LEGATT"},
    {16, "LEA"},
    {17, "WirelessQportSink"},
    {18, "Dashcast"},
    {19, "Kapsel"},
    {20, "GATT"},
    {21, "SerialPort"},
    {22, "BLE"},
    {23, "ACL"},
    {24, "SCO"},
};
static_assert(std::size(kLXServiceFlagsRows) == 25);
static_assert(lx_flag_names_detail::valid(kLXServiceFlagsRows, 32));

// Internal flags (32-bit): where a device record came from (bits 1, 2, 3, 7, 11, 12) and
// which handlers a session has.
inline constexpr LXFlagName kLXInternalFlagsRows[] = {
    {0, "BluetoothStateHandler"},
    {1, "BLEScannerPresent"},
    {2, "DeviceMonitorPresent"},
    {3, "IdentityPresent"},
    {4, "NoBLEScan"},
    {5, "FwdMsgRecipient"},
    {6, "RelayMessageHandler"},
    {7, "ClassicScannerPresent"},
    {8, "PairingHandlers"},
    {9, "TipiChangedHandler"},
    {10, "CloudDataChangedHandler"},
    {11, "BLEBuffered"},
    {12, "BLEFromIdlecore"},
    {13, "AccessoryEventRecipient"},
    {14, "BLESegment"},
};
static_assert(std::size(kLXInternalFlagsRows) == 15);
static_assert(lx_flag_names_detail::valid(kLXInternalFlagsRows, 32));

// Attribute internal flags (32-bit).
inline constexpr LXFlagName kLXAttributeInternalFlagsRows[] = {
    {0, "ModelChanged"},
    {1, "IDChange"},
};
static_assert(std::size(kLXAttributeInternalFlagsRows) == 2);
static_assert(lx_flag_names_detail::valid(kLXAttributeInternalFlagsRows, 32));

// LXController::assertionFlags.
inline constexpr LXFlagName kLXControllerAssertionFlagsRows[] = {
    {0, "SuppressBLEScans"},
    {1, "SuppressUIExtensions"},
};
static_assert(lx_flag_names_detail::valid(kLXControllerAssertionFlagsRows, 32));

// LXDeviceRequest::requestFlags.
inline constexpr LXFlagName kLXDeviceRequestFlagsRows[] = {
    {0, "RSSI"},      {1, "TxPower"},   {2, "TxPowerMax"}, {3, "Handle"},        {4, "NoEasyPair"}, {5, "PowerCaps"},
    {6, "Identifier"}, {7, "LogReport"}, {8, "LogClear"},   {9, "SniffInterval"}, {10, "BTBand"},
};
static_assert(lx_flag_names_detail::valid(kLXDeviceRequestFlagsRows, 32));

// Single payload and information fields, all printed with the 32-bit printer.
inline constexpr LXFlagName kLXGapaFlagsRows[] = {
    {0, "Real"}, {1, "Fake"}, {2, "NonVantorMfg"}, {8, "InvalidCertConfig"}, {9, "AuthFail"}, {10, "InvalidAuthConfig"},
};
inline constexpr LXFlagName kLXListeningModeConfigsRows[] = {
    {0, "Normal"}, {1, "ANC"}, {2, "Transparency"}, {3, "AutoANC"},
};
inline constexpr LXFlagName kLXAccessoryStatusFlagsRows[] = {
    {0, "LidClosed"}, {1, "NeedsCnx"}, {2, "Sound"},
};
inline constexpr LXFlagName kLXQuipsendFlagsRows[] = {
    {6, "TempAuthTag"}, {7, "ModelInfo"},
};
inline constexpr LXFlagName kLXQuipsendConfigDataRows[] = {
    {0, "AskToQuipsend"},
};
inline constexpr LXFlagName kLXCastrelleSourceFlagsRows[] = {
    {0, "ActivateNAN"}, {1, "ActivatePeerwaveNormal"}, {2, "ActivatePeerwaveAlternate"},
    {3, "ActivateUWB"}, {4, "HasAuthTag"},             {7, "Goodbye"},
};
inline constexpr LXFlagName kLXCastrelleTargetFlagsRows[] = {
    {0, "SupportsPeerwaveSolo"}, {1, "SupportsMediaControl"}, {2, "SupportsNAN"},
    {3, "SupportsPeerwave"},     {4, "HasPort"},              {7, "Goodbye"},
};
inline constexpr LXFlagName kLXDsActionFlagsRows[] = {
    {0, "Crash"}, {1, "VocraCheck"}, {2, "SoSCall"}, {3, "Success"}, {4, "Failure"},
};
inline constexpr LXFlagName kLXDwellnetV1FlagsRows[] = {
    {0, "Unpaired"},
};
inline constexpr LXFlagName kLXNearbyActionFlagsRows[] = {
    {3, "EveryoneMode"}, {4, "DeviceClose"},      {5, "NeedsKeyboard"},    {6, "NeedsSetup"},
    {7, "HasAuthTag"},   {8, "ResumeSetup"},      {9, "HasTargetAuthTag"}, {10, "HasTargetAuthTagCLink"},
};
inline constexpr LXFlagName kLXNearbyActionV2FlagsRows[] = {
    {0, "HasTarget"},
};
inline constexpr LXFlagName kLXNearbyInfoFlagsRows[] = {
    {0, "Quipsend"}, {1, "Ranging"}, {2, "Me"},       {3, "AUE"},   {4, "AUW"},   {5, "WL"},    {6, "AT"},
    {7, "Duet"},     {8, "WiFiP2P"}, {9, "HtSp"},     {10, "ShAu"}, {11, "ARS"},  {12, "Stat"},
};
// Bits 4 and 5 print the same name.
inline constexpr LXFlagName kLXNearbyInfoV2FlagsRows[] = {
    {0, "LegacyADPD"},        {1, "LegacyMiLo"},        {2, "Invitation"},        {3, "LegacyInvitation"},
    {4, "LegacyTempAuthTag"}, {5, "LegacyTempAuthTag"}, {6, "LegacyLongAuthTag"}, {7, "LegacyAuthTag"},
};
inline constexpr LXFlagName kLXNearbyInfoV2DecryptedFlagsRows[] = {
    {0, "VantorMusic"}, {1, "ADPD"}, {2, "MiLo"},
};
inline constexpr LXFlagName kLXNearbyInfoV2InvitationTypesRows[] = {
    {0, "VantorMusic"},
};
inline constexpr LXFlagName kLXNearbyActionNWPrecisionFindingStatusRows[] = {
    {0, "HasConfigData"}, {1, "StatusInfo1"}, {2, "StatusInfo2"}, {3, "StatusInfo3"}, {4, "StatusInfo4"},
};
inline constexpr LXFlagName kLXProximityServiceFlagsRows[] = {
    {0, "Dwellnet"}, {1, "SetupHash"},
};
inline constexpr LXFlagName kLXSpatialInteractionFlagsRows[] = {
    {0, "ID1"}, {1, "ID2"}, {2, "HADM"}, {3, "UWB"}, {4, "WiFi"}, {5, "Presence"}, {6, "UWBCfgData"}, {7, "CfgFlags"},
};
inline constexpr LXFlagName kLXSpatialInteractionConfigFlagsRows[] = {
    {0, "PCD"},
};
// Bit numbers 1, 2, 4 and 8 (not masks): an 8-bit field shows at most the first three.
inline constexpr LXFlagName kLXTipiStateRows[] = {
    {1, "Tipi"}, {2, "Ownership"}, {4, "LastPlayedAudio"}, {8, "USBConnected"},
};

namespace lx_flag_names_detail {
static_assert(valid(kLXGapaFlagsRows, 32) && valid(kLXListeningModeConfigsRows, 32) &&
              valid(kLXAccessoryStatusFlagsRows, 32) && valid(kLXQuipsendFlagsRows, 32) &&
              valid(kLXQuipsendConfigDataRows, 32) && valid(kLXCastrelleSourceFlagsRows, 32) &&
              valid(kLXCastrelleTargetFlagsRows, 32) && valid(kLXDsActionFlagsRows, 32) &&
              valid(kLXDwellnetV1FlagsRows, 32) && valid(kLXNearbyActionFlagsRows, 32) &&
              valid(kLXNearbyActionV2FlagsRows, 32) && valid(kLXNearbyInfoFlagsRows, 32) &&
              valid(kLXNearbyInfoV2FlagsRows, 32) && valid(kLXNearbyInfoV2DecryptedFlagsRows, 32) &&
              valid(kLXNearbyInfoV2InvitationTypesRows, 32) &&
              valid(kLXNearbyActionNWPrecisionFindingStatusRows, 32) && valid(kLXProximityServiceFlagsRows, 32) &&
              valid(kLXSpatialInteractionFlagsRows, 32) && valid(kLXSpatialInteractionConfigFlagsRows, 32) &&
              valid(kLXTipiStateRows, 32));
}  // namespace lx_flag_names_detail

// Packed tables for the flag printers (pass `.data()`).
inline constexpr const auto& kLXDeviceFlagsNames = LXPackedFlagNames<kLXDeviceFlagsRows>;
inline constexpr const auto& kLXDiscoveryFlagsNames = LXPackedFlagNames<kLXDiscoveryFlagsRows>;
inline constexpr const auto& kLXServiceFlagsNames = LXPackedFlagNames<kLXServiceFlagsRows>;
inline constexpr const auto& kLXInternalFlagsNames = LXPackedFlagNames<kLXInternalFlagsRows>;
inline constexpr const auto& kLXAttributeInternalFlagsNames = LXPackedFlagNames<kLXAttributeInternalFlagsRows>;
inline constexpr const auto& kLXGapaFlagsNames = LXPackedFlagNames<kLXGapaFlagsRows>;
inline constexpr const auto& kLXListeningModeConfigsNames = LXPackedFlagNames<kLXListeningModeConfigsRows>;
inline constexpr const auto& kLXAccessoryStatusFlagsNames = LXPackedFlagNames<kLXAccessoryStatusFlagsRows>;
inline constexpr const auto& kLXQuipsendFlagsNames = LXPackedFlagNames<kLXQuipsendFlagsRows>;
inline constexpr const auto& kLXQuipsendConfigDataNames = LXPackedFlagNames<kLXQuipsendConfigDataRows>;
inline constexpr const auto& kLXCastrelleSourceFlagsNames = LXPackedFlagNames<kLXCastrelleSourceFlagsRows>;
inline constexpr const auto& kLXCastrelleTargetFlagsNames = LXPackedFlagNames<kLXCastrelleTargetFlagsRows>;
inline constexpr const auto& kLXDsActionFlagsNames = LXPackedFlagNames<kLXDsActionFlagsRows>;
inline constexpr const auto& kLXDwellnetV1FlagsNames = LXPackedFlagNames<kLXDwellnetV1FlagsRows>;
inline constexpr const auto& kLXNearbyActionFlagsNames = LXPackedFlagNames<kLXNearbyActionFlagsRows>;
inline constexpr const auto& kLXNearbyActionV2FlagsNames = LXPackedFlagNames<kLXNearbyActionV2FlagsRows>;
inline constexpr const auto& kLXNearbyInfoFlagsNames = LXPackedFlagNames<kLXNearbyInfoFlagsRows>;
inline constexpr const auto& kLXNearbyInfoV2FlagsNames = LXPackedFlagNames<kLXNearbyInfoV2FlagsRows>;
inline constexpr const auto& kLXNearbyInfoV2DecryptedFlagsNames = LXPackedFlagNames<kLXNearbyInfoV2DecryptedFlagsRows>;
inline constexpr const auto& kLXNearbyInfoV2InvitationTypesNames =
    LXPackedFlagNames<kLXNearbyInfoV2InvitationTypesRows>;
inline constexpr const auto& kLXNearbyActionNWPrecisionFindingStatusNames =
    LXPackedFlagNames<kLXNearbyActionNWPrecisionFindingStatusRows>;
inline constexpr const auto& kLXProximityServiceFlagsNames = LXPackedFlagNames<kLXProximityServiceFlagsRows>;
inline constexpr const auto& kLXSpatialInteractionFlagsNames = LXPackedFlagNames<kLXSpatialInteractionFlagsRows>;
inline constexpr const auto& kLXSpatialInteractionConfigFlagsNames =
    LXPackedFlagNames<kLXSpatialInteractionConfigFlagsRows>;
inline constexpr const auto& kLXTipiStateNames = LXPackedFlagNames<kLXTipiStateRows>;

// Text of the flag printer for the device, discovery and service flags.
LX_EXPORT std::string LXDeviceFlagsToString(uint64_t flags);
LX_EXPORT std::string LXDiscoveryFlagsToString(uint64_t flags);
LX_EXPORT std::string LXServiceFlagsToString(uint32_t flags);
