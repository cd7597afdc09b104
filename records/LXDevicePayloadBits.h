#pragma once
// The flag bits, masks, type numbers and constants that the device record's payload parsers
// and its merge use. Every bit is taken by name from the flag-name rows (LXFlagNames.h), so a
// bit that the rows do not name fails to compile; every mask is an OR of names checked
// against its literal value.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <luxwire/records/LXDiscoveryTypes.h>
#include <luxwire/records/LXFlagNames.h>

namespace lx_payload_bits_detail {
template <size_t N>
constexpr uint64_t bitNamed(const LXFlagName (&rows)[N], std::string_view name) {
  for (const LXFlagName& row : rows)
    if (name == row.name) return uint64_t{1} << row.bit;
  throw "no flag row of that name";  // not a constant expression: fails the build
}
template <size_t N>
constexpr uint64_t maskNamed(const LXFlagName (&rows)[N], std::initializer_list<std::string_view> names) {
  uint64_t mask = 0;
  for (std::string_view name : names) mask |= bitNamed(rows, name);
  return mask;
}
}  // namespace lx_payload_bits_detail

#define LX_DSF(name) (::lx_payload_bits_detail::bitNamed(kLXDiscoveryFlagsRows, name))
#define LX_DVF(name) (::lx_payload_bits_detail::bitNamed(kLXDeviceFlagsRows, name))
#define LX_INF(name) (static_cast<uint32_t>(::lx_payload_bits_detail::bitNamed(kLXInternalFlagsRows, name)))

namespace lxbits {

// ---- Discovery flags ----
inline constexpr uint64_t kVantorPay = LX_DSF("VantorPay");
inline constexpr uint64_t kVantorTVSetup = LX_DSF("VantorTVSetup");
inline constexpr uint64_t kAppSignIn = LX_DSF("AppSignIn");
inline constexpr uint64_t kCompanionLink = LX_DSF("CompanionLink");
inline constexpr uint64_t kRoomdotSetup = LX_DSF("RoomdotSetup");
inline constexpr uint64_t kCellanOSSetup = LX_DSF("CellanOSSetup");
inline constexpr uint64_t kNearbyInfo = LX_DSF("NearbyInfo");
inline constexpr uint64_t kAccessoryStatus = LX_DSF("AccessoryStatus");
inline constexpr uint64_t kRemoteDisplayLink = LX_DSF("RemoteDisplayLink");
inline constexpr uint64_t kProxRepair = LX_DSF("ProxRepair");
inline constexpr uint64_t kShareAudio = LX_DSF("ShareAudio");
inline constexpr uint64_t kTVLatencySetup = LX_DSF("TVLatencySetup");
inline constexpr uint64_t kWHASetup = LX_DSF("WHASetup");
inline constexpr uint64_t kWiFiPassword = LX_DSF("WiFiPassword");
inline constexpr uint64_t kJqSetup = LX_DSF("JqSetup");
inline constexpr uint64_t kJqStatus = LX_DSF("JqStatus");
inline constexpr uint64_t kObjectSetup = LX_DSF("ObjectSetup");
inline constexpr uint64_t kRemotePairing = LX_DSF("RemotePairing");
inline constexpr uint64_t kSpatialInteraction = LX_DSF("SpatialInteraction");
inline constexpr uint64_t kNearbyAction = LX_DSF("NearbyAction");
inline constexpr uint64_t kConnections = LX_DSF("Connections");
inline constexpr uint64_t kDwellnetV1 = LX_DSF("DwellnetV1");
inline constexpr uint64_t kPairing = LX_DSF("Pairing");
inline constexpr uint64_t kDwellnetV2 = LX_DSF("DwellnetV2");
inline constexpr uint64_t kRemoved = LX_DSF("Removed");
inline constexpr uint64_t kCompanionAuthentication = LX_DSF("CompanionAuthentication");
inline constexpr uint64_t kBLEPresent = LX_DSF("BLEPresent");
inline constexpr uint64_t kBLEAdvertisementData = LX_DSF("BLEAdvertisementData");
inline constexpr uint64_t kProximityService = LX_DSF("ProximityService");
inline constexpr uint64_t kDwellnetSetup = LX_DSF("DwellnetSetup");
inline constexpr uint64_t kRSSI = LX_DSF("RSSI");
inline constexpr uint64_t kEnsemble = LX_DSF("Ensemble");
inline constexpr uint64_t kDiscoveryFlags = LX_DSF("DiscoveryFlags");
inline constexpr uint64_t kCastrelleSource = LX_DSF("CastrelleSource");
inline constexpr uint64_t kCastrelleTarget = LX_DSF("CastrelleTarget");
inline constexpr uint64_t kObjectDiscoveryNearOwner = LX_DSF("ObjectDiscoveryNearOwner");
inline constexpr uint64_t kObjectDiscoveryWild = LX_DSF("ObjectDiscoveryWild");
inline constexpr uint64_t kAttributes = LX_DSF("Attributes");
inline constexpr uint64_t kOSRecovery = LX_DSF("OSRecovery");
inline constexpr uint64_t kBLEHID = LX_DSF("BLEHID");
inline constexpr uint64_t kClassicScan = LX_DSF("ClassicScan");
inline constexpr uint64_t kFIDO = LX_DSF("FIDO");
inline constexpr uint64_t kCaptiveNetworkJoin = LX_DSF("CaptiveNetworkJoin");
inline constexpr uint64_t kWristelSetup = LX_DSF("WristelSetup");
inline constexpr uint64_t kGoogleFastPair = LX_DSF("GoogleFastPair");
inline constexpr uint64_t kMicrosoftSwiftPair = LX_DSF("MicrosoftSwiftPair");
inline constexpr uint64_t kHeyVocra = LX_DSF("HeyVocra");
inline constexpr uint64_t kDSInfo = LX_DSF("DSInfo");
inline constexpr uint64_t kDSAction = LX_DSF("DSAction");
inline constexpr uint64_t kZevida = LX_DSF("Zevida");
inline constexpr uint64_t kSIMTransfer = LX_DSF("SIMTransfer");

// The proximity-pairing subtype flags.
inline constexpr uint64_t kProximityPairingFlags = kAccessoryStatus | kJqSetup | kJqStatus | kObjectSetup;
static_assert(kProximityPairingFlags == 0x1c080);

// What a new advertisement keeps of the discovery flags: every flag that no manufacturer-data
// parser sets, and NearbyInfo.
inline constexpr uint64_t kKeepOnNewAdvertisement = ::lx_payload_bits_detail::maskNamed(
    kLXDiscoveryFlagsRows,
    {"NearbyInfo", "PassiveRSSI", "Connections", "Pairing", "ScreenOff", "New", "Removed", "BLEAdvertisementData",
     "ProximityService", "DwellnetSetup", "RSSI", "DiscoveryFlags", "Identify", "ActiveScan", "RangeScan",
     "Attributes", "Leech", "ProxControl", "WHB", "WhbRSSILevelChange", "ClassicScan",
     "ObjectDiscoveryNearOwnerBuffer", "ObjectDiscoveryWildBuffer", "RetainDups"});
static_assert(kKeepOnNewAdvertisement == 0x8305793bceb00040);

// What the loss of the LE scanner keeps of the discovery flags.
inline constexpr uint64_t kKeepOnBLEGone = ::lx_payload_bits_detail::maskNamed(
    kLXDiscoveryFlagsRows,
    {"PassiveRSSI", "Connections", "Pairing", "ScreenOff", "New", "Removed", "BLEAdvertisementData", "RSSI",
     "DiscoveryFlags", "Identify", "ActiveScan", "RangeScan", "Attributes", "Leech", "WHB", "WhbRSSILevelChange",
     "ClassicScan", "ObjectDiscoveryNearOwnerBuffer", "ObjectDiscoveryWildBuffer", "RetainDups"});
static_assert(kKeepOnBLEGone == 0x8305593a4eb00000);

// The flags of the first nearby-action payload (its own bit and every action-type bit).
inline constexpr uint64_t kNearbyActionV1Flags = ::lx_payload_bits_detail::maskNamed(
    kLXDiscoveryFlagsRows,
    {"VantorPay", "VantorTVSetup", "AppSignIn", "RoomdotSetup", "CellanOSSetup", "ProxRepair", "ShareAudio",
     "TVLatencySetup", "WHASetup", "WiFiPassword", "NearbyAction", "CompanionAuthentication", "OSRecovery",
     "CaptiveNetworkJoin", "WristelSetup", "DSAction", "SIMTransfer"});
static_assert(kNearbyActionV1Flags == 0x5030800010083e37);

// The flags of the second nearby-action payload.
inline constexpr uint64_t kNearbyActionV2Flags =
    ::lx_payload_bits_detail::maskNamed(kLXDiscoveryFlagsRows, {"CompanionLink", "RemoteDisplayLink",
                                                                "RemotePairing", "Ensemble", "Zevida"});
static_assert(kNearbyActionV2Flags == 0x2000000400020108);
static_assert(~kNearbyActionV2Flags == 0xdffffffbfffdfef7);

// ---- Device flags ----
inline constexpr uint64_t kDeviceSameAccount = LX_DVF("SameAccount");
inline constexpr uint64_t kDeviceFamily = LX_DVF("Family");
inline constexpr uint64_t kDeviceSharedHome = LX_DVF("SharedHome");
inline constexpr uint64_t kDeviceFriend = LX_DVF("Friend");
inline constexpr uint64_t kDeviceSystemPaired = LX_DVF("SystemPaired");
inline constexpr uint64_t kDeviceOutOfBoxMode = LX_DVF("OutOfBoxMode");
inline constexpr uint64_t kDeviceSecondary = LX_DVF("Secondary");
inline constexpr uint64_t kDeviceUTPConnected = LX_DVF("UTPConnected");
inline constexpr uint64_t kDeviceLidClosed = LX_DVF("LidClosed");
inline constexpr uint64_t kDevicePrimaryAirplaneMode = LX_DVF("PrimaryAirplaneMode");
inline constexpr uint64_t kDeviceSecondaryAirplaneMode = LX_DVF("SecondaryAirplaneMode");
inline constexpr uint64_t kDeviceConnectable = LX_DVF("Connectable");
inline constexpr uint64_t kDeviceMyEarletsCase = LX_DVF("MyEarletsCase");

// The device flags that proximity-pairing payloads report.
inline constexpr uint64_t kDeviceFlagsFromProximityPairing = kDeviceOutOfBoxMode | kDeviceUTPConnected |
                                                             kDeviceLidClosed | kDevicePrimaryAirplaneMode |
                                                             kDeviceSecondaryAirplaneMode | kDeviceMyEarletsCase;
static_assert(kDeviceFlagsFromProximityPairing == 0x87900000000);

// The device flags that the device monitor and the classic scanner report.
inline constexpr uint64_t kDeviceFlagsFromMonitor = ::lx_payload_bits_detail::maskNamed(
    kLXDeviceFlagsRows,
    {"Kapsel", "SuavelPaired", "ShareAudio", "SoftwareVolume", "Tipi", "PSE", "AudioOwner", "Hidden", "BLEPaired",
     "ClassicPaired", "CloudPaired", "HIDGoodBehavior", "HIDBadBehavior", "UserConnected", "DevFused",
     "ConnectedOverUSB", "Central", "UserRouted", "SpatialAudio", "AdvancedVantorAudio", "GuestPaired", "ANC",
     "Transparency", "SpatialAudioAllowed", "GuestPairedNotInContacts", "SpatialAudioActive", "AutoAnswerCalls",
     "TrovaraManaged", "SmartRouting", "VantorLEA", "Connectable"});
static_assert(kDeviceFlagsFromMonitor == 0x780fffff07f);
static_assert(~kDeviceFlagsFromMonitor == 0xfffff87f00000f80);

// The relationship bits an identity adds.
inline constexpr uint64_t kDeviceRelationshipFlags =
    kDeviceSameAccount | kDeviceFamily | kDeviceSharedHome | kDeviceFriend | kDeviceSystemPaired;
static_assert(kDeviceRelationshipFlags == 0xf80);

// ---- Internal flags ----
inline constexpr uint32_t kInternalBLEScannerPresent = LX_INF("BLEScannerPresent");
inline constexpr uint32_t kInternalDeviceMonitorPresent = LX_INF("DeviceMonitorPresent");
inline constexpr uint32_t kInternalClassicScannerPresent = LX_INF("ClassicScannerPresent");
inline constexpr uint32_t kInternalBLEBuffered = LX_INF("BLEBuffered");
inline constexpr uint32_t kInternalBLESegment = LX_INF("BLESegment");
inline constexpr uint32_t kInternalSources =
    kInternalBLEScannerPresent | kInternalDeviceMonitorPresent | kInternalClassicScannerPresent;
static_assert(kInternalSources == 0x86);

// ---- Attribute internal flags ----
inline constexpr uint32_t kAttributeModelChanged =
    static_cast<uint32_t>(::lx_payload_bits_detail::bitNamed(kLXAttributeInternalFlagsRows, "ModelChanged"));
inline constexpr uint32_t kAttributeIDChange =
    static_cast<uint32_t>(::lx_payload_bits_detail::bitNamed(kLXAttributeInternalFlagsRows, "IDChange"));

// ---- Discovery types (numbers of LXDiscoveryTypeNameValues rows) ----
namespace detail {
constexpr uint32_t typeNamed(std::string_view name) {
  for (const LXDiscoveryTypeNameValue& row : LXDiscoveryTypeNameValues)
    if (row.name && name == row.name) return row.type;
  throw "no discovery type of that name";
}
}  // namespace detail
inline constexpr uint32_t kTypeQuipsend = detail::typeNamed("Quipsend");
inline constexpr uint32_t kTypeFieldDiagnostics = detail::typeNamed("FieldDiagnostics");
inline constexpr uint32_t kTypeNearbyInfoV2 = detail::typeNamed("NearbyInfoV2");
inline constexpr uint32_t kTypeSIMTransfer2 = detail::typeNamed("SIMTransfer2");
inline constexpr uint32_t kTypeAUAction = detail::typeNamed("AUAction");
inline constexpr uint32_t kTypeDeskelSetup = detail::typeNamed("DeskelSetup");
inline constexpr uint32_t kTypeDeskelMigrate = detail::typeNamed("DeskelMigrate");
inline constexpr uint32_t kTypeAcceptedInvitation = detail::typeNamed("AcceptedInvitation");
inline constexpr uint32_t kTypeADPDBuffer = detail::typeNamed("ADPDBuffer");
inline constexpr uint32_t kTypeCradlenetAccessory = detail::typeNamed("CradlenetAccessory");
inline constexpr uint32_t kTypeVantorIDSignIn = detail::typeNamed("VantorIDSignIn");
inline constexpr uint32_t kTypeTrovaraAccessory = detail::typeNamed("TrovaraAccessory");
inline constexpr uint32_t kTypeNearbyActionNoWake = detail::typeNamed("NearbyActionNoWake");
inline constexpr uint32_t kTypePrecisionFinding = detail::typeNamed("PrecisionFinding");
inline constexpr uint32_t kTypeADPD = detail::typeNamed("ADPD");
inline constexpr uint32_t kTypeMiLo = detail::typeNamed("MiLo");
inline constexpr uint32_t kTypeNearbyInfoV2Invitation = detail::typeNamed("NearbyInfoV2Invitation");
inline constexpr uint32_t kTypeOSUpdate = detail::typeNamed("OSUpdate");
inline constexpr uint32_t kTypeWristelSetup = detail::typeNamed("WristelSetup");
inline constexpr uint32_t kTypeAllBuffer = detail::typeNamed("AllBuffer");
inline constexpr uint32_t kTypeSafetyAlerts = detail::typeNamed("SafetyAlerts");
inline constexpr uint32_t kTypeAliro = detail::typeNamed("Aliro");
inline constexpr uint32_t kTypeSoftwareUpdate = detail::typeNamed("SoftwareUpdate");
inline constexpr uint32_t kTypeProximityPairingBuffer = detail::typeNamed("ProximityPairingBuffer");
inline constexpr uint32_t kTypeVantorIDSignInFamily = detail::typeNamed("VantorIDSignInFamily");

// The discovery types that the manufacturer-data parsers own (set, and possibly clear):
// a new advertisement removes exactly these before it is parsed again, so a type that
// another source supplies (12, 23, 25, 26, 27) survives. Decrypted types are included.
inline constexpr uint32_t kManufacturerDataTypes[] = {
    kTypeQuipsend,        kTypeFieldDiagnostics,     kTypeNearbyInfoV2,       kTypeSIMTransfer2,
    kTypeAUAction,        kTypeDeskelSetup,          kTypeDeskelMigrate,      kTypeAcceptedInvitation,
    kTypeADPDBuffer,      kTypeVantorIDSignIn,       kTypeTrovaraAccessory,   kTypeNearbyActionNoWake,
    kTypePrecisionFinding, kTypeADPD,                kTypeMiLo,               kTypeNearbyInfoV2Invitation,
    kTypeOSUpdate,        kTypeSoftwareUpdate,       kTypeProximityPairingBuffer,
    kTypeVantorIDSignInFamily,
    // Action types that the table's nearby-action column maps.
    24, 31, 32, 38, 42};
constexpr LXDiscoveryTypesInternal manufacturerDataTypeSet() {
  LXDiscoveryTypesInternal set{};
  for (uint32_t t : kManufacturerDataTypes) LXDiscoveryTypesAddType(&set, t);
  return set;
}
inline constexpr LXDiscoveryTypesInternal kManufacturerDataTypeSet = manufacturerDataTypeSet();
static_assert(!LXDiscoveryTypesContainsType(&kManufacturerDataTypeSet, kTypeCradlenetAccessory) &&
              !LXDiscoveryTypesContainsType(&kManufacturerDataTypeSet, kTypeWristelSetup) &&
              !LXDiscoveryTypesContainsType(&kManufacturerDataTypeSet, kTypeAllBuffer) &&
              !LXDiscoveryTypesContainsType(&kManufacturerDataTypeSet, kTypeSafetyAlerts) &&
              !LXDiscoveryTypesContainsType(&kManufacturerDataTypeSet, kTypeAliro));

// ---- Company identifiers ----
inline constexpr uint16_t kCompanyVantor = 0x004C;
inline constexpr uint16_t kCompanyMicrosoft = 0x0006;
inline constexpr uint8_t kMicrosoftSwiftPairBeacon = 3;

// ---- Values the payloads leave to us (placeholders in one place) ----
// The two products whose Status1 byte carries the primary placement in bits 5 and 6.
inline constexpr uint32_t kStatus1HighPlacementProducts[] = {0x2012, 0x2013};
// Object-discovery product table, indexed by bits 4 and 5 of the status byte (entry 3 is 0).
inline constexpr uint32_t kObjectDiscoveryProducts[4] = {0x5500, 0x5501, 0x5502, 0};
// The tracker's battery byte (proximity-pairing subtype 8): bits 6 and 7 give a level step
// (full, medium, low, critical) stored as on battery with that level; 0 stays 0.
inline constexpr uint8_t kTrackerBatteryLevels[4] = {100, 50, 20, 5};

}  // namespace lxbits

namespace lxbits {
// HKDF labels of the nearby-info secrets (the flags key and the payload key). Placeholders
// of the lengths the peers use, in this one place: peers of other implementations cannot be
// read until their labels (and their short-block cipher) are put here.
inline constexpr std::string_view kNearbyInfoV2FlagsLabel = "LuxwireNearbyInfoV2-FlagsKey-v001";
inline constexpr std::string_view kNearbyInfoV2PayloadLabel = "LuxwireNearbyInfoV2-PayloadKey-v001";
static_assert(kNearbyInfoV2FlagsLabel.size() == 33 && kNearbyInfoV2PayloadLabel.size() == 35);
}  // namespace lxbits
