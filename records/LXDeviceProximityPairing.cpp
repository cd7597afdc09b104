// Proximity-pairing payloads (vendor type 7): the header, the subtype routes and the shared
// field readers. Device flags are collected in a working copy and taken back through one mask.
#include <algorithm>

#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"
#include "tolvane/Utf8.h"

using lxpayload::assign;
using tolvane::ByteReader;

// The subtypes, their parsers and their discovery flag (0: the subtype works on a type).
struct LXDeviceProximityPairingRoutes {
  using Parser = void (LXDevice::*)(const uint8_t*, const uint8_t*);
  struct Route {
    uint8_t subtype;
    Parser parser;
    uint64_t flag;
  };
  static constexpr Route kRoutes[] = {
      {0, &LXDevice::_parseProximityPairingJqSetupPtr, lxbits::kJqSetup},
      {1, &LXDevice::_parseProximityPairingJqStatusPtr, lxbits::kJqStatus},
      {4, &LXDevice::_parseProximityPairingEarletsMismatchedPtr, lxbits::kJqStatus},
      {5, &LXDevice::_parseProximityPairingObjectSetupPtr, lxbits::kObjectSetup},
      {6, &LXDevice::_parseProximityPairingAccessoryStatusPtr, lxbits::kAccessoryStatus},
      {7, &LXDevice::_parseProximityPairingV2Ptr, lxbits::kJqSetup},
      {8, &LXDevice::_parseProximityPairingTrovaraAccessoryStatusPtr, 0},
      {9, &LXDevice::_parseProximityPairingObjectSetupPtrV2, lxbits::kObjectSetup},
  };
  // Status1, the three batteries, Status3 and the colour: the fields subtypes 4 and 7 share.
  static bool readStatusBatteriesColor(LXDevice& d, tolvane::ByteReader& reader, uint64_t* working) {
    bool changed = d._parseProximityPairingStatus1(reader, working);
    changed |= d._parseProximityPairingBattery1(reader);
    changed |= d._parseProximityPairingBattery2(reader);
    changed |= d._parseProximityPairingBattery3(reader);
    changed |= d._parseProximityPairingStatus3(reader, working);
    changed |= d._parseProximityPairingColor1(reader);
    return changed;
  }
  static const Route* find(uint8_t subtype) {
    for (const Route& route : kRoutes)
      if (route.subtype == subtype) return &route;
    return nullptr;
  }
};

namespace {

constexpr int32_t kPlacementInEar = 1;
constexpr int32_t kPlacementInCase = 3;

// A placement code (two bits) as a placement.
constexpr int32_t placementOf(unsigned code) {
  switch (code & 3) {
    case 1:
      return kPlacementInEar;
    case 2:
      return kPlacementInCase;
    default:
      return 0;
  }
}

void setFlag(uint64_t& flags, uint64_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// A battery byte as a battery field: bit 7 charging, else on battery; level capped at 100.
constexpr uint16_t batteryOf(uint8_t b) {
  const uint16_t state = (b & 0x80) ? 0x100 : 0x200;
  return static_cast<uint16_t>(state | std::min<unsigned>(b & 0x7F, 100));
}

bool readBattery(ByteReader& reader, uint16_t& field) {
  const std::optional<uint8_t> b = reader.u8();
  if (!b || *b == 0xFF) return false;
  return assign(field, batteryOf(*b));
}

ByteReader readerOf(const uint8_t* start, const uint8_t* end) { return ByteReader(start, end); }

}  // namespace

void LXDevice::_parseProximityPairingPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t subtype = reader.u8().value_or(0xFF);
  const std::optional<uint16_t> productID = reader.u16le();
  bool headerChanged = assign(proximityPairingSubType_, subtype);
  headerChanged |= assign(proximityPairingProductID_, uint32_t{productID.value_or(0)});

  const uint64_t flagsBefore = discoveryFlags_;
  if (productID) {
    if (const auto* route = LXDeviceProximityPairingRoutes::find(subtype)) {
      const ByteReader::Bytes rest = reader.rest();
      (this->*route->parser)(rest.data(), rest.data() + rest.size());
    }
  }
  const uint64_t present = discoveryFlags_ & lxbits::kProximityPairingFlags;
  changeFlags_ |= (discoveryFlags_ ^ flagsBefore);
  if (headerChanged) changeFlags_ |= present;

  if (present != 0 && (internalFlags_ & lxbits::kInternalBLEBuffered)) {
    LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeProximityPairingBuffer);
    if (changeFlags_ & lxbits::kProximityPairingFlags)
      LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeProximityPairingBuffer);
  }
}

// ---- Field readers ----

bool LXDevice::_parseProximityPairingStatus1(ByteReader& reader, uint64_t* deviceFlags) {
  const std::optional<uint8_t> b = reader.u8();
  if (!b) return false;
  const uint64_t before = *deviceFlags;
  unsigned primaryCode;
  int32_t secondary = 0;
  if (std::ranges::find(lxbits::kStatus1HighPlacementProducts, proximityPairingProductID_) !=
      std::end(lxbits::kStatus1HighPlacementProducts)) {
    primaryCode = (*b >> 5) & 3;
  } else {
    primaryCode = (*b >> 1) & 3;
    const unsigned secondaryCode = (*b >> 3) & 3;
    secondary = placementOf(secondaryCode);
    setFlag(*deviceFlags, lxbits::kDeviceUTPConnected, *b & 0x01);
    setFlag(*deviceFlags, lxbits::kDeviceSecondaryAirplaneMode, secondaryCode == 3);
    setFlag(*deviceFlags, lxbits::kDeviceSecondary, *b & 0x40);
  }
  setFlag(*deviceFlags, lxbits::kDeviceOutOfBoxMode, *b & 0x80);
  setFlag(*deviceFlags, lxbits::kDevicePrimaryAirplaneMode, primaryCode == 3);
  bool changed = false;
  if (proximityPairingPrimaryPlacement() != placementOf(primaryCode)) {
    setProximityPairingPrimaryPlacement(placementOf(primaryCode));
    changed = true;
  }
  if (proximityPairingSecondaryPlacement() != secondary) {
    setProximityPairingSecondaryPlacement(secondary);
    changed = true;
  }
  return changed || ((before ^ *deviceFlags) & ~lxbits::kDeviceSecondary) != 0;
}

bool LXDevice::_parseProximityPairingStatus3(ByteReader& reader, uint64_t* deviceFlags) {
  const std::optional<uint8_t> b = reader.u8();
  if (!b) return false;
  const bool secondaryBud = (*deviceFlags & lxbits::kDeviceSecondary) != 0;
  const int32_t primary = proximityPairingPrimaryPlacement();
  const int32_t secondary = proximityPairingSecondaryPlacement();
  // Only the earbud that sits in the case reports the lid.
  const bool take = accessoryStatusLidOpenCount() == 0 ||
                    (primary == kPlacementInCase && !secondaryBud && secondary != kPlacementInCase) ||
                    (secondaryBud && secondary == kPlacementInCase);
  if (!take) return false;
  const uint64_t before = *deviceFlags;
  setFlag(*deviceFlags, lxbits::kDeviceLidClosed, *b & 0x08);
  bool changed = before != *deviceFlags;
  const uint8_t count = *b & 7;
  if (accessoryStatusLidOpenCount() != count) {
    setAccessoryStatusLidOpenCount(count);
    changed = true;
  }
  return changed;
}

bool LXDevice::_parseProximityPairingBattery1(ByteReader& reader) { return readBattery(reader, batteryInfoCase_); }
bool LXDevice::_parseProximityPairingBattery2(ByteReader& reader) { return readBattery(reader, batteryInfoLeft_); }
bool LXDevice::_parseProximityPairingBattery3(ByteReader& reader) { return readBattery(reader, batteryInfoRight_); }

bool LXDevice::_parseProximityPairingColor1(ByteReader& reader) {
  const std::optional<uint8_t> b = reader.u8();
  return b && assign(colorInfo_, uint16_t{*b});
}

bool LXDevice::_parseProximityPairingMisc1(ByteReader& reader, uint64_t* deviceFlags) {
  const std::optional<uint8_t> b = reader.u8();
  if (!b) return false;
  const uint64_t before = *deviceFlags;
  setFlag(*deviceFlags, lxbits::kDeviceMyEarletsCase, *b & 0x01);
  return before != *deviceFlags;
}

bool LXDevice::_parseProximityPairingPID2(ByteReader& reader) {
  const std::optional<uint16_t> pid = reader.peekU16le();
  return pid && assign(proximityPairingOtherBudProductID_, uint32_t{*pid});
}

// ---- Subtypes with status readers ----

namespace {

// The closing step of subtypes 0, 1, 4 and 7.
struct StatusClose {
  uint64_t& deviceFlags;
  uint64_t& discoveryFlags;
  uint64_t& changeFlags;
  void operator()(uint64_t working, bool readerChanged, uint64_t flag) const {
    const uint64_t merged = (deviceFlags & ~lxbits::kDeviceFlagsFromProximityPairing) |
                            (working & lxbits::kDeviceFlagsFromProximityPairing);
    const bool flagsChanged = merged != deviceFlags;
    deviceFlags = merged;
    if (flagsChanged || readerChanged) changeFlags |= lxbits::kAttributes | flag;
    discoveryFlags |= flag;
  }
};

}  // namespace

void LXDevice::_parseProximityPairingJqSetupPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  uint64_t working = deviceFlags_;
  bool changed = false;
  if (reader.skip(6)) {
    changed |= _parseProximityPairingStatus1(reader, &working);
    if (reader.skip(3)) {
      changed |= _parseProximityPairingStatus3(reader, &working);
      changed |= _parseProximityPairingColor1(reader);
    }
  }
  StatusClose{deviceFlags_, discoveryFlags_, changeFlags_}(working, changed, lxbits::kJqSetup);
}

void LXDevice::_parseProximityPairingJqStatusPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  uint64_t working = deviceFlags_;
  bool changed = _parseProximityPairingStatus1(reader, &working);
  if (reader.skip(2)) {
    changed |= _parseProximityPairingStatus3(reader, &working);
    changed |= _parseProximityPairingColor1(reader);
  }
  StatusClose{deviceFlags_, discoveryFlags_, changeFlags_}(working, changed, lxbits::kJqStatus);
}

void LXDevice::_parseProximityPairingEarletsMismatchedPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  uint64_t working = deviceFlags_;
  bool changed = LXDeviceProximityPairingRoutes::readStatusBatteriesColor(*this, reader, &working);
  changed |= _parseProximityPairingMisc1(reader, &working);
  if (reader.skip(12)) changed |= _parseProximityPairingPID2(reader);
  StatusClose{deviceFlags_, discoveryFlags_, changeFlags_}(working, changed, lxbits::kJqStatus);
}

void LXDevice::_parseProximityPairingV2Ptr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  uint64_t working = deviceFlags_;
  const bool changed = LXDeviceProximityPairingRoutes::readStatusBatteriesColor(*this, reader, &working);
  StatusClose{deviceFlags_, discoveryFlags_, changeFlags_}(working, changed, lxbits::kJqSetup);
}

// ---- Accessory status, object setup, tracker ----

void LXDevice::_parseProximityPairingAccessoryStatusPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  bool changed = false;
  const uint8_t b0 = reader.u8().value_or(0);
  if (accessoryStatusLidOpenCount() != (b0 & 7)) {
    setAccessoryStatusLidOpenCount(b0 & 7);
    changed = true;
  }
  if (accessoryStatusFlags() != ((b0 >> 3) & 7u)) {
    setAccessoryStatusFlags((b0 >> 3) & 7u);
    changed = true;
  }
  // A missing battery byte reads as "on battery, level 0"; 255 as nothing known.
  for (uint16_t* field : {&batteryInfoCase_, &batteryInfoLeft_, &batteryInfoRight_}) {
    const std::optional<uint8_t> b = reader.u8();
    const uint16_t value = !b ? uint16_t{0x200} : *b == 0xFF ? uint16_t{0} : batteryOf(*b);
    changed |= assign(*field, value);
  }
  // The version needs all three batteries; the time needs the version.
  const uint32_t v = reader.u24le().value_or(0);
  changed |= assign(firmwareVersion_, Text(platform::format("%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF)));
  const uint8_t t = reader.u8().value_or(0);
  const double obcTime = t * 600.0;
  if (accessoryStatusOBCTime() != obcTime) {
    setAccessoryStatusOBCTime(obcTime);
    changed = true;
  }
  discoveryFlags_ |= lxbits::kAccessoryStatus;
  if (changed) changeFlags_ |= lxbits::kAttributes | lxbits::kAccessoryStatus;
}

namespace {

// A text of at most `max` bytes, cut at its first zero byte; nothing when not UTF-8.
std::optional<std::string> cutText(ByteReader::Bytes bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) return tolvane::decodeUTF8(bytes.first(i));
  return tolvane::decodeUTF8(bytes);
}

}  // namespace

void LXDevice::_parseProximityPairingObjectSetupPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  bool changed = false;
  const uint8_t b0 = reader.u8().value_or(0);
  const std::optional<uint8_t> b1 = reader.u8();
  const uint8_t b2 = reader.u8().value_or(0);
  Text fontCode, message;
  if (b0 & 0x10) {
    if (reader.remaining() >= 7) fontCode = tolvane::decodeUTF8(*reader.bytes(7));
    if (!reader.empty()) message = cutText(*reader.bytes(std::min<size_t>(reader.remaining(), 12)));
  }
  changed |= assign(objectSetupFlags_, uint32_t{b0});
  changed |= assign(objectSetupBatteryState_, static_cast<uint8_t>(b1 ? (*b1 >> 2) & 3 : 0));
  changed |= assign(objectSetupBatteryPerformance_, static_cast<uint8_t>(b1 ? *b1 & 3 : 0));
  changed |= assign(objectSetupColorCode_, b2);
  changed |= assign(objectSetupFontCode_, std::move(fontCode));
  changed |= assign(objectSetupMessage_, std::move(message));
  discoveryFlags_ |= lxbits::kObjectSetup;
  if (changed) changeFlags_ |= lxbits::kObjectSetup;
}

void LXDevice::_parseProximityPairingObjectSetupPtrV2(const uint8_t* start, const uint8_t* end) {
  _parseProximityPairingObjectSetupPtr(start, end);
}

void LXDevice::_parseProximityPairingTrovaraAccessoryStatusPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader = readerOf(start, end);
  const uint8_t status = reader.u8().value_or(0) & 3;
  const std::optional<uint8_t> battery = reader.u8();
  const uint16_t batteryValue =
      battery ? static_cast<uint16_t>(0x200 | lxbits::kTrackerBatteryLevels[(*battery >> 6) & 3]) : uint16_t{0};
  bool changed = assign(peerStatusFlag_, status);
  changed |= assign(batteryInfoMain_, batteryValue);
  transmitPowerOne_ = reader.u8().value_or(0);
  transmitPowerTwo_ = reader.u8().value_or(0);
  transmitPowerThree_ = reader.u8().value_or(0);
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeTrovaraAccessory);
  if (changed) LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeTrovaraAccessory);
}
