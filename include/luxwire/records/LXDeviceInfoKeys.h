#pragma once
// The device record's information dictionary ("dvIn"): the properties that have no field of
// their own and live in that dictionary under short keys.
//
// LX_DEVICE_INFO_PROPERTIES is the one list of them: kind, getter, setter, key, whether
// the setter removes the key on 0 (otherwise 0 is stored) and whether the value is key
// material (Secret: marked secret below, so it is never printed or logged in the clear, and
// left out of launch events).
// LXDevice declares and defines its accessors from it, and kLXDeviceInfoKeys below is built
// from it too. Entries given to XR have a setter that is not public (the record's parsers
// and readers set them).
//
// Kinds: U8, U16, U32 (unsigned), I8, I32 (signed), Double, String, Data, and Data3 (data
// that reads back only when exactly 3 bytes long).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/tolvane/SecretKeys.h>

enum class LXDeviceInfoKind : uint8_t { U8, U16, U32, I8, I32, Double, String, Data, Data3 };

// Whether a numeric setter keeps a 0 under its key or removes the key.
enum class LXDeviceInfoZero : uint8_t { Store, Remove };

// Whether a value is key material.
enum class LXDeviceInfoSecrecy : uint8_t { Plain, Secret };

// clang-format off
#define LX_DEVICE_INFO_PROPERTIES(X, XR)                                                                               \
  X(U8, aclLinkState, setAclLinkState, "aLS", Store, Plain)                                                            \
  X(U8, adaptiveVolumeConfig, setAdaptiveVolumeConfig, "aVC", Store, Plain)                                            \
  X(U32, appearanceValue, setAppearanceValue, "a", Store, Plain)                                                       \
  X(String, btVersion, setBtVersion, "btV", Store, Plain)                                                              \
  X(U8, clickHoldModeLeft, setClickHoldModeLeft, "clHL", Store, Plain)                                                 \
  X(U8, clickHoldModeRight, setClickHoldModeRight, "clHR", Store, Plain)                                               \
  X(U8, conversationDetectConfig, setConversationDetectConfig, "cDC", Store, Plain)                                    \
  X(U8, crownRotationDirection, setCrownRotationDirection, "crRD", Store, Plain)                                       \
  X(U8, endCallConfig, setEndCallConfig, "eCC", Store, Plain)                                                          \
  X(String, trovaraCaseIdentifier, setTrovaraCaseIdentifier, "fmCI", Store, Plain)                                     \
  X(String, trovaraGroupIdentifier, setTrovaraGroupIdentifier, "fmGI", Store, Plain)                                   \
  X(U8, frequencyBand, setFrequencyBand, "bndI", Store, Plain)                                                         \
  X(U32, gapaFlags, setGapaFlags, "gapa", Store, Plain)                                                                \
  X(Data, irkData, setIrkData, "m", Store, Secret)                                                                     \
  X(Data, linkKeyData, setLinkKeyData, "n", Store, Secret)                                                             \
  X(I32, listeningMode, setListeningMode, "lsnM", Store, Plain)                                                        \
  X(U32, listeningModeConfigs, setListeningModeConfigs, "lsMC", Store, Plain)                                          \
  X(Data, ltkData, setLtkData, "o", Store, Secret)                                                                     \
  X(String, modelUser, setModelUser, "modU", Store, Plain)                                                             \
  X(U8, muteControlConfig, setMuteControlConfig, "mCC", Store, Plain)                                                  \
  X(I32, spatialAudioMode, setSpatialAudioMode, "spAM", Store, Plain)                                                  \
  X(U8, accessoryStatusLidOpenCount, setAccessoryStatusLidOpenCount, "asLO", Store, Plain)                             \
  X(U32, accessoryStatusFlags, setAccessoryStatusFlags, "asFl", Store, Plain)                                          \
  X(Double, accessoryStatusOBCTime, setAccessoryStatusOBCTime, "asOT", Store, Plain)                                   \
  X(Data, castrelleSourceUWBConfigData, setCastrelleSourceUWBConfigData, "apUW", Store, Plain)                         \
  X(U16, castrelleTargetPort, setCastrelleTargetPort, "apTP", Store, Plain)                                            \
  X(Data, cradlenetAccessoryPayloadData, setCradlenetAccessoryPayloadData, "dKA", Store, Plain)                        \
  X(U8, dsActionFlags, setDsActionFlags, "dsAF", Store, Plain)                                                         \
  X(I8, dsActionMeasuredPower, setDsActionMeasuredPower, "dsAP", Store, Plain)                                         \
  X(U8, dsActionTieBreaker, setDsActionTieBreaker, "dsAT", Store, Plain)                                               \
  X(U8, dsInfoVehicleConfidence, setDsInfoVehicleConfidence, "b", Store, Plain)                                        \
  X(U8, dsInfoVehicleState, setDsInfoVehicleState, "c", Store, Plain)                                                  \
  X(Data, fidoPayloadData, setFidoPayloadData, "d", Store, Plain)                                                      \
  X(U32, gfpModelID, setGfpModelID, "e", Remove, Plain)                                                                \
  X(Data, gfpPayloadData, setGfpPayloadData, "f", Store, Plain)                                                        \
  X(U8, heyVocraConfidence, setHeyVocraConfidence, "g", Store, Plain)                                                  \
  X(U16, heyVocraDeviceClass, setHeyVocraDeviceClass, "h", Store, Plain)                                               \
  X(U16, heyVocraPerceptualHash, setHeyVocraPerceptualHash, "i", Store, Plain)                                         \
  X(U8, heyVocraProductType, setHeyVocraProductType, "j", Store, Plain)                                                \
  X(U8, heyVocraRandom, setHeyVocraRandom, "k", Store, Plain)                                                          \
  X(U8, heyVocraSNR, setHeyVocraSNR, "l", Store, Plain)                                                                \
  X(Data, mspAddressData, setMspAddressData, "p", Store, Plain)                                                        \
  X(U32, mspDeviceClass, setMspDeviceClass, "q", Remove, Plain)                                                        \
  X(String, mspDisplayName, setMspDisplayName, "r", Store, Plain)                                                      \
  X(U8, mspSubScenario, setMspSubScenario, "s", Remove, Plain)                                                         \
  X(U8, nearbyActionColorCode, setNearbyActionColorCode, "naCC", Store, Plain)                                         \
  XR(U8, nearbyActionDeviceClass, setNearbyActionDeviceClass, "z", Remove, Plain)                                      \
  X(Data, nearbyActionExtraData, setNearbyActionExtraData, "naED", Store, Plain)                                       \
  X(U32, nearbyActionV2Flags, setNearbyActionV2Flags, "t", Remove, Plain)                                              \
  X(Data3, nearbyActionV2TargetData, setNearbyActionV2TargetData, "u", Store, Plain)                                   \
  X(U8, nearbyActionV2Type, setNearbyActionV2Type, "v", Remove, Plain)                                                 \
  X(Double, nearbyInfoStatusProgress, setNearbyInfoStatusProgress, "w", Store, Plain)                                  \
  X(U8, nearbyInfoStatusTime, setNearbyInfoStatusTime, "x", Store, Plain)                                              \
  X(U8, nearbyInfoStatusType, setNearbyInfoStatusType, "y", Store, Plain)                                              \
  X(U8, primaryBudSide, setPrimaryBudSide, "pBSd", Store, Plain)                                                       \
  X(I32, proximityPairingPrimaryPlacement, setProximityPairingPrimaryPlacement, "ppPP", Store, Plain)                  \
  X(I32, proximityPairingSecondaryPlacement, setProximityPairingSecondaryPlacement, "ppSP", Store, Plain)              \
  X(U8, selectiveSpeechListeningConfig, setSelectiveSpeechListeningConfig, "ssLC", Store, Plain)                       \
  X(Data, wristelSetupData, setWristelSetupData, "wsDa", Store, Plain)
// clang-format on

// The C++ types of a kind: what the getter gives and the setter takes.
template <LXDeviceInfoKind K>
struct LXDeviceInfoTraits;
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::U8> {
  using Type = uint8_t;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::U16> {
  using Type = uint16_t;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::U32> {
  using Type = uint32_t;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::I8> {
  using Type = int8_t;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::I32> {
  using Type = int32_t;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::Double> {
  using Type = double;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::String> {
  using Type = std::optional<std::string>;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::Data> {
  using Type = std::optional<platform::Data>;
};
template <>
struct LXDeviceInfoTraits<LXDeviceInfoKind::Data3> {
  using Type = std::optional<platform::Data>;
};

// One row per property, in the list's order.
struct LX_EXPORT LXDeviceInfoKeyInfo {
  const char* property;
  const char* key;
  LXDeviceInfoKind kind;
  LXDeviceInfoZero zero;
  LXDeviceInfoSecrecy secrecy;
};

#define LX_DEVICE_INFO_KEY_ROW(kind, getter, setter, key, zero, secrecy) \
  {#getter, key, LXDeviceInfoKind::kind, LXDeviceInfoZero::zero, LXDeviceInfoSecrecy::secrecy},
inline constexpr LXDeviceInfoKeyInfo kLXDeviceInfoKeys[] = {
    LX_DEVICE_INFO_PROPERTIES(LX_DEVICE_INFO_KEY_ROW, LX_DEVICE_INFO_KEY_ROW)};
#undef LX_DEVICE_INFO_KEY_ROW

inline constexpr size_t kLXDeviceInfoKeyCount = std::size(kLXDeviceInfoKeys);
static_assert(kLXDeviceInfoKeyCount == 59);

namespace lx_device_info_detail {
constexpr bool sameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// No key twice (keys differing only in case are distinct).
constexpr bool keysUnique() {
  for (size_t i = 0; i < kLXDeviceInfoKeyCount; ++i)
    for (size_t j = i + 1; j < kLXDeviceInfoKeyCount; ++j)
      if (sameText(kLXDeviceInfoKeys[i].key, kLXDeviceInfoKeys[j].key)) return false;
  return true;
}
static_assert(keysUnique(), "a device-information key is listed twice");
}  // namespace lx_device_info_detail

// The secret marks of the rows marked Secret (tolvane/SecretKeys.h): every printer of values
// by key (the daemon links' logs, descriptions) and the complete launch-event form ask
// tolvane::isSecretKey.
#define LX_DEVICE_INFO_SECRET_MARK_Plain(getter, key)
#define LX_DEVICE_INFO_SECRET_MARK_Secret(getter, key) \
  inline const ::tolvane::SecretKeyMark kLXDeviceInfo_##getter##SecretMark{key};
#define LX_DEVICE_INFO_SECRET_MARK(kind, getter, setter, key, zero, secrecy) \
  LX_DEVICE_INFO_SECRET_MARK_##secrecy(getter, key)
LX_DEVICE_INFO_PROPERTIES(LX_DEVICE_INFO_SECRET_MARK, LX_DEVICE_INFO_SECRET_MARK)
#undef LX_DEVICE_INFO_SECRET_MARK
#undef LX_DEVICE_INFO_SECRET_MARK_Secret
#undef LX_DEVICE_INFO_SECRET_MARK_Plain
