#pragma once
// Discovery types and their six-byte set.
//
// A discovery type names one kind of nearby-device discovery (1 to 48 fit in a set; the
// name table names types up to 43). A set is six bytes: type t lives in byte (t - 1) / 8
// under the mask 0x80 >> ((t - 1) % 8); type 0 means no type and has no bit. Device records
// carry their discovery types and changed types as sets, and a discovery session the types
// it wants. Sets are passed by pointer to the caller's six bytes; the functions take no lock.
//
// The name table below is the single source of the names, the row flags and the
// nearby-action types; the fixed sets by row flag are derived from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Ref.h>

using LXDiscoveryTypesInternal = std::array<uint8_t, 6>;

// Highest type number that takes part in the names and the fixed sets.
inline constexpr uint32_t kLXDiscoveryTypeMaxNamed = 43;

// Row flags of the name table; each defines one fixed set (see the functions below).
inline constexpr uint32_t kLXDiscoveryTypeFlagBLEScan = 0x1;
inline constexpr uint32_t kLXDiscoveryTypeFlagNearbyActionV1 = 0x2;
inline constexpr uint32_t kLXDiscoveryTypeFlagNearbyActionV2 = 0x4;
inline constexpr uint32_t kLXDiscoveryTypeFlagNeedsAdvertisingAddress = 0x8;
inline constexpr uint32_t kLXDiscoveryTypeFlagNeedsIdentify = 0x10;
inline constexpr uint32_t kLXDiscoveryTypeFlagNearbyInfoV2 = 0x20;
inline constexpr uint32_t kLXDiscoveryTypeFlagBuffer = 0x40;
inline constexpr uint32_t kLXDiscoveryTypeFlagNearbyActionNoWake = 0x80;
inline constexpr uint32_t kLXDiscoveryTypeFlagNeedsObjectLocator = 0x100;
inline constexpr uint32_t kLXDiscoveryTypeFlagProximityService = 0x200;
inline constexpr uint32_t kLXDiscoveryTypeFlagSoftwareUpdate = 0x400;

// One row of the name table. The layout (pointer, two 32-bit fields, one 64-bit field;
// 24 bytes) is part of the exported table.
struct LX_EXPORT LXDiscoveryTypeNameValue {
  const char* name;
  uint32_t type;
  uint32_t flags;
  // Nearby-action type (compared by its low byte) whose advertisements mark a device with
  // this discovery type; 0 for none.
  uint64_t nearbyActionType;
};
static_assert(sizeof(LXDiscoveryTypeNameValue) == 24);
static_assert(offsetof(LXDiscoveryTypeNameValue, type) == 8);
static_assert(offsetof(LXDiscoveryTypeNameValue, flags) == 12);
static_assert(offsetof(LXDiscoveryTypeNameValue, nearbyActionType) == 16);

// The discovery types in table order, ended by a row whose name is null.
inline constexpr LXDiscoveryTypeNameValue LXDiscoveryTypeNameValues[] = {
    {"Quipsend", 1, 0x1, 0},
    {"FieldDiagnostics", 2, 0x3, 0},
    {"Pingmark", 3, 0x1, 0},
    {"NearbyInfoV2", 4, 0x31, 0},
    {"AUAction", 6, 0x3, 0},
    {"Papyrate", 7, 0x1, 0},
    {"DeskelSetup", 8, 0x3, 0},
    {"DeskelMigrate", 9, 0x3, 0},
    {"SIMTransfer2", 5, 0x3, 0},
    {"AcceptedInvitation", 10, 0x3, 0},
    {"ADPDBuffer", 11, 0x51, 0},
    {"CradlenetAccessory", 12, 0x1, 0},
    {"VantorIDSignIn", 13, 0x3, 0},
    {"TrovaraAccessory", 14, 0x1, 0},
    {"NearbyActionNoWake", 15, 0x81, 0},
    {"PrecisionFinding", 16, 0x181, 0},
    {"ADPD", 18, 0x31, 0},
    {"MiLo", 19, 0x31, 0},
    {"NearbyInfoV2Invitation", 21, 0x31, 0},
    {"OSUpdate", 22, 0x3, 0},
    {"WristelSetup", 23, 0x201, 0},
    {"OSRecoveryExtended", 24, 0x3, 85},
    {"AllBuffer", 25, 0x51, 0},
    {"SafetyAlerts", 26, 0x1, 0},
    {"Aliro", 27, 0x1, 0},
    {"SoftwareUpdate", 28, 0x401, 0},
    {"ProximityPairingBuffer", 29, 0x41, 0},
    {"AddUser", 31, 0x3, 87},
    {"PhotoSetup", 32, 0x3, 88},
    {"NoConsolidateScan", 33, 0x0, 0},
    {"HomeRepair", 38, 0x3, 91},
    {"InviteHome", 42, 0x3, 93},
    {"VantorIDSignInFamily", 43, 0x3, 95},
    {nullptr, 0, 0, 0},
};
static_assert(std::size(LXDiscoveryTypeNameValues) == 33 + 1, "33 named rows and the end row");

// Single types. A type outside 1 to 48 has no bit: adding it changes nothing, and no set
// contains it.
constexpr bool LXDiscoveryTypeHasBit(uint32_t type) { return type >= 1 && type <= 48; }
constexpr void LXDiscoveryTypesAddType(LXDiscoveryTypesInternal* set, uint32_t type) {
  if (LXDiscoveryTypeHasBit(type)) (*set)[(type - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((type - 1) % 8));
}
constexpr bool LXDiscoveryTypesContainsType(const LXDiscoveryTypesInternal* set, uint32_t type) {
  return LXDiscoveryTypeHasBit(type) && ((*set)[(type - 1) / 8] & (0x80u >> ((type - 1) % 8))) != 0;
}

// set := set | other, bytewise.
LX_EXPORT void LXDiscoveryTypesAddTypes(LXDiscoveryTypesInternal* set, const LXDiscoveryTypesInternal* other);
// set := set & ~other.
LX_EXPORT void LXDiscoveryTypesRemoveTypes(LXDiscoveryTypesInternal* set, const LXDiscoveryTypesInternal* other);
// Clears the types of `remove` in `set` and adds to `changed` each type that was set and
// is now cleared.
LX_EXPORT void LXDiscoveryTypesRemoveTypesAndReportChanges(LXDiscoveryTypesInternal* set,
                                                 const LXDiscoveryTypesInternal* remove,
                                                 LXDiscoveryTypesInternal* changed);
// changed := changed | (a ^ b): every type that differs between the two sets.
LX_EXPORT void LXDiscoveryTypesAddChangedTypes(LXDiscoveryTypesInternal* changed, const LXDiscoveryTypesInternal* a,
                                     const LXDiscoveryTypesInternal* b);
// True when the two sets share at least one type (named or not).
LX_EXPORT bool LXDiscoveryTypesContainTypes(const LXDiscoveryTypesInternal* a, const LXDiscoveryTypesInternal* b);

// The type of the first row with exactly this name (case-sensitive). "GenericServiceUUIDs"
// is an alias of 27. Any other name, and no name, gives 0.
LX_EXPORT uint32_t LXDiscoveryTypeFromCString(const char* name);

// "<", the names of the set's named types in table order separated by ", ", ">".
LX_EXPORT std::string LXDiscoveryTypesToString(const LXDiscoveryTypesInternal* set);
// The same with each type's number in place of its name.
LX_EXPORT std::string LXDiscoveryTypesEnumToString(const LXDiscoveryTypesInternal* set);
// Appends "<label> <Name1, Name2>" to `text`; nothing when the set has no named type.
LX_EXPORT void LXDiscoveryTypesAppendString(std::string& text, const char* label, const LXDiscoveryTypesInternal* set);

// Fixed sets: every named type whose row carries the flag. Each is built once and never
// changes; every call returns the same pointer, safe to read from any thread.
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesBLEScan();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionV1();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionV2();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsAdvertisingAddress();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsIdentify();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyInfoV2();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesBuffer();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNearbyActionNoWake();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesNeedsObjectLocator();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesProximityService();
LX_EXPORT const LXDiscoveryTypesInternal* LXDiscoveryTypesSoftwareUpdate();

// IPC form of a set: the six bytes, or a single zero byte for the empty set.
LX_EXPORT void LXIPCEncodeDiscoveryTypes(platform::IpcValue& dict, std::string_view key, const LXDiscoveryTypesInternal* set);
// Reads the IPC form under `key` into `set`: byte data has its first min(length, 6) bytes
// copied over the set's first bytes (the rest of the set stays as it was, so callers clear
// the set first); an absent key or another kind leaves the set untouched. Always succeeds;
// `error` is never set.
LX_EXPORT bool LXIPCDecodeDiscoveryTypes(const platform::IpcValue& dict, std::string_view key, LXDiscoveryTypesInternal* set,
                               platform::Ref<platform::Error>* error = nullptr);
