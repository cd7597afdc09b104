// Nearby-action payloads: vendor types 15 (nearby action), 21 (second form) and 26 (without
// wake). The action-type tables are data; the numbered steps are code.
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"

using lxpayload::assign;
using tolvane::ByteReader;

namespace {

// What an action type of the first form marks: a discovery flag or a discovery type.
struct ActionMark {
  uint8_t actionType;
  uint64_t flag;
  uint32_t type;
};
constexpr ActionMark kActionMarks[] = {
    {1, lxbits::kVantorTVSetup, 0},
    {2, lxbits::kSIMTransfer, 0},
    {5, lxbits::kWristelSetup, 0},
    {8, lxbits::kWiFiPassword, 0},
    {9, lxbits::kCellanOSSetup, 0},
    {10, lxbits::kProxRepair, 0},
    {11, lxbits::kRoomdotSetup, 0},
    {12, lxbits::kVantorPay, 0},
    {13, lxbits::kWHASetup, 0},
    {25, lxbits::kTVLatencySetup, 0},
    {27, lxbits::kShareAudio, 0},
    {28, lxbits::kAppSignIn, 0},
    {34, lxbits::kCompanionAuthentication, 0},
    {37, lxbits::kOSRecovery, 0},
    {39, lxbits::kCaptiveNetworkJoin, 0},
    {54, lxbits::kDSAction, 0},
    {44, 0, lxbits::kTypeFieldDiagnostics},
    {45, 0, lxbits::kTypeSIMTransfer2},
    {46, 0, lxbits::kTypeDeskelSetup},
    {47, 0, lxbits::kTypeVantorIDSignIn},
    {48, 0, lxbits::kTypeDeskelMigrate},
    {55, 0, lxbits::kTypeAUAction},
    {56, 0, lxbits::kTypeAcceptedInvitation},
    {83, 0, lxbits::kTypeOSUpdate},
    {95, 0, lxbits::kTypeVantorIDSignInFamily},
};

// Action types whose extras are one byte carrying the device class in its high nibble.
constexpr uint8_t kDeviceClassActionTypes[] = {2, 37, 44, 45, 47, 85, 95};
constexpr uint8_t kActionWristelSetup = 5;
constexpr uint8_t kActionDSAction = 54;
constexpr uint8_t kActionExtendedFlags = 56;

constexpr uint32_t kFlagHasAuthTag = 0x80;
constexpr uint32_t kFlagHasTargetAuthTag = 0x200;

// The second form's action types and their flag.
struct V2Mark {
  uint8_t actionType;
  uint64_t flag;
};
constexpr V2Mark kV2Marks[] = {
    {38, lxbits::kEnsemble},        {40, lxbits::kZevida},          {41, lxbits::kRemotePairing},
    {50, lxbits::kRemoteDisplayLink}, {51, lxbits::kCompanionLink},
};

template <class T, size_t N>
constexpr bool contains(const T (&list)[N], uint8_t value) {
  for (const T& v : list)
    if (v == value) return true;
  return false;
}

// The discovery type that the name table's nearby-action column gives an action type; 0 for none.
uint32_t typeFromNameTable(uint8_t actionType) {
  for (const LXDiscoveryTypeNameValue& row : LXDiscoveryTypeNameValues) {
    if (!row.name) break;
    if (row.nearbyActionType != 0 && static_cast<uint8_t>(row.nearbyActionType) == actionType)
      return row.type >= 1 && row.type <= kLXDiscoveryTypeMaxNamed ? row.type : 0;
  }
  return 0;
}

}  // namespace

void LXDevice::_parseNearbyActionPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  uint64_t mark = lxbits::kNearbyAction;
  const bool empty = reader.empty();
  const uint8_t b0 = reader.u8().value_or(0);
  const uint8_t actionType = reader.u8().value_or(0);
  uint32_t flags = b0;

  Bytes authTag, targetAuthTag, extraData, setupData;
  uint8_t deviceClass = 0, dsFlags = 0, dsTieBreaker = 0;
  int8_t dsPower = 0;
  if (flags & kFlagHasAuthTag) authTag = lxpayload::copyOf(reader.bytes(3));
  if (contains(kDeviceClassActionTypes, actionType)) {
    if (const auto e = reader.u8()) deviceClass = *e >> 4;
  } else if (actionType == kActionWristelSetup) {
    setupData = lxpayload::copyOf(reader.bytesToEnd());
  } else if (actionType == kActionDSAction) {
    if (const auto ds = reader.bytes(3)) {
      dsFlags = (*ds)[0];
      dsPower = static_cast<int8_t>((*ds)[1]);
      dsTieBreaker = (*ds)[2];
    }
  } else if (actionType == kActionExtendedFlags) {
    if (const auto x = reader.u8()) flags = (uint32_t{*x} << 8) | b0;
  }
  // A target tag cut short ends reading: no extra data is taken from its bytes.
  if (flags & kFlagHasTargetAuthTag) targetAuthTag = lxpayload::copyOf(reader.bytes(3));
  if (!reader.empty()) extraData = lxpayload::copyOf(reader.bytesToEnd());

  if (!empty && actionType != 0) {
    const ActionMark* found = nullptr;
    for (const ActionMark& m : kActionMarks)
      if (m.actionType == actionType) found = &m;
    if (found && found->flag) {
      mark |= found->flag;
    } else if (found) {
      LXDiscoveryTypesAddType(&discoveryTypesInternal_, found->type);
    } else if (const uint32_t type = typeFromNameTable(actionType)) {
      LXDiscoveryTypesAddType(&discoveryTypesInternal_, type);
    }
  }

  bool changed = false;
  if (nearbyActionColorCode() != 0) {
    setNearbyActionColorCode(0);
    changed = true;
  }
  if (nearbyActionExtraData() != extraData) {
    setNearbyActionExtraData(extraData);
    changed = true;
  }
  changed |= assign(nearbyActionFlags_, flags);
  changed |= assign(nearbyActionType_, actionType);
  if (flags & kFlagHasAuthTag) changed |= assign(nearbyActionAuthTag_, std::move(authTag));
  if (flags & kFlagHasTargetAuthTag) changed |= assign(nearbyActionTargetAuthTag_, std::move(targetAuthTag));
  if (nearbyActionDeviceClass() != deviceClass) {
    setNearbyActionDeviceClass(deviceClass);
    changed = true;
  }
  if (dsActionFlags() != dsFlags) {
    setDsActionFlags(dsFlags);
    changed = true;
  }
  if (dsActionMeasuredPower() != dsPower) {
    setDsActionMeasuredPower(dsPower);
    changed = true;
  }
  if (dsActionTieBreaker() != dsTieBreaker) {
    setDsActionTieBreaker(dsTieBreaker);
    changed = true;
  }
  if (wristelSetupData() != setupData) {
    setWristelSetupData(setupData);
    changed = true;
  }
  discoveryFlags_ |= mark;
  if (changed) changeFlags_ |= mark;
}

void LXDevice::_parseNearbyActionV2Ptr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t b0 = reader.u8().value_or(0);
  const std::optional<uint8_t> b1 = reader.u8();
  Bytes target;
  if (b1 && (b0 & 0x01)) target = lxpayload::copyOf(reader.bytes(3));
  const uint8_t actionType = b1.value_or(0);
  uint64_t mark = 0;
  for (const V2Mark& m : kV2Marks)
    if (m.actionType == actionType) mark = m.flag;

  bool changed = false;
  if (nearbyActionV2Flags() != b0) {
    setNearbyActionV2Flags(b0);
    changed = true;
  }
  if (nearbyActionV2Type() != actionType) {
    setNearbyActionV2Type(actionType);
    changed = true;
  }
  if ((b0 & 0x01) && nearbyActionV2TargetData() != target) {
    setNearbyActionV2TargetData(target);
    changed = true;
  }
  discoveryFlags_ |= mark;
  if (changed) changeFlags_ |= mark;
}

void LXDevice::_parseNearbyActionNoWakePtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t type = reader.u8().value_or(0);
  uint8_t status = 0;
  Bytes authTag, config;
  if (type & 0x01) {
    LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypePrecisionFinding);
    status = reader.u8().value_or(0);
    authTag = lxpayload::copyOf(reader.bytes(3));
    // The config byte comes only after a whole tag.
    if (status & 0x01) config = lxpayload::copyOf(reader.bytes(1));
  }
  nearbyActionNoWakeType_ = type;
  nearbyActionNWPrecisionFindingStatus_ = status;
  nearbyActionNoWakeAuthTagData_ = std::move(authTag);
  if (status & 0x01) nearbyActionNoWakeConfigData_ = std::move(config);
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeNearbyActionNoWake);
}
