// Manufacturer data of an LE advertisement: the company dispatch, the vendor frame of typed
// payloads with its dispatch table, and the Swift Pair beacon. The payload families have one
// source each (LXDeviceProximityPairing.cpp, LXDeviceNearbyAction.cpp, ...).
#include <iterator>

#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadAccess.h"
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"
#include "tolvane/Utf8.h"

using lxpayload::assign;
using tolvane::ByteReader;

// The vendor payload types and their parsers.
struct LXDevicePayloadRoutes {
  using Parser = void (LXDevice::*)(const uint8_t*, const uint8_t*);
  struct PayloadRoute {
    uint8_t type;
    Parser parser;
  };
  static constexpr PayloadRoute kRoutes[] = {
      {5, &LXDevice::_parseQuipsendPtr},
      {6, &LXDevice::_parseDwellnetV1Ptr},
      {7, &LXDevice::_parseProximityPairingPtr},
      {8, &LXDevice::_parseHeyVocraPtr},
      {9, &LXDevice::_parseCastrelleTargetPtr},
      {10, &LXDevice::_parseCastrelleSourcePtr},
      {15, &LXDevice::_parseNearbyActionPtr},
      {16, &LXDevice::_parseNearbyInfoPtr},
      {17, &LXDevice::_parseDwellnetV2Ptr},
      {18, &LXDevice::_parseObjectDiscoveryPtr},
      {19, &LXDevice::_parseSpatialInteractionPtr},
      {21, &LXDevice::_parseNearbyActionV2Ptr},
      {22, &LXDevice::_parseNearbyInfoV2Ptr},
      {24, &LXDevice::_parseDSInfoPtr},
      {26, &LXDevice::_parseNearbyActionNoWakePtr},
      {27, &LXDevice::_parseSoftwareUpdatePtr},
  };
  static Parser find(uint8_t type) {
    for (const PayloadRoute& route : kRoutes)
      if (route.type == type) return route.parser;
    return nullptr;
  }
};

void LXDevice::_parseManufacturerPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const std::optional<uint16_t> company = reader.u16le();
  if (!company) return;
  const ByteReader::Bytes rest = reader.rest();
  if (*company == lxbits::kCompanyVantor) {
    _parseVantorManufacturerPtr(rest.data(), rest.data() + rest.size());
  } else if (*company == lxbits::kCompanyMicrosoft) {
    _parseMicrosoftManufacturerPtr(rest.data(), rest.data() + rest.size());
  }
}

void LXDevice::_parseVantorManufacturerPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  while (reader.remaining() >= 2) {
    const uint8_t type = *reader.u8();
    const uint8_t length = *reader.u8() & 0x1F;
    const std::optional<ByteReader::Bytes> payload = reader.bytes(length);
    if (!payload) return;  // the item runs past the end: it and all later bytes are ignored
    if (const LXDevicePayloadRoutes::Parser parser = LXDevicePayloadRoutes::find(type))
      (this->*parser)(payload->data(), payload->data() + payload->size());
  }
}

void LXDevice::_parseMicrosoftManufacturerPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  if (reader.u8() != lxbits::kMicrosoftSwiftPairBeacon) return;
  const ByteReader::Bytes rest = reader.rest();
  _parseMicrosoftSwiftPairPtr(rest.data(), rest.data() + rest.size());
}

void LXDevice::_parseMicrosoftSwiftPairPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  bool changed = false;
  const uint8_t subScenario = reader.u8().value_or(0);
  if (subScenario != mspSubScenario()) {
    setMspSubScenario(subScenario);
    changed = true;
  }
  if (!reader.empty()) reader.skip(1);  // reserved

  Bytes address;
  uint32_t deviceClass = 0;
  std::optional<ByteReader::Bytes> nameBytes;
  switch (subScenario) {
    case 0:
      if (!reader.empty()) nameBytes = reader.bytesToEnd();
      break;
    case 1:
      if (const auto a = reader.remaining() >= 6 ? reader.bytes(6) : std::nullopt) {
        address = lxpayload::copyOf(a);
        if (const auto c = reader.remaining() >= 3 ? reader.u24le() : std::nullopt) {
          deviceClass = *c;
          if (!reader.empty()) nameBytes = reader.bytesToEnd();
        }
      }
      break;
    case 2:
      if (const auto c = reader.remaining() >= 3 ? reader.u24le() : std::nullopt) {
        deviceClass = *c;
        if (!reader.empty()) nameBytes = reader.bytesToEnd();
      }
      break;
    default:
      break;
  }
  if (address != mspAddressData()) {
    setMspAddressData(address);
    changed = true;
  }
  if (deviceClass != mspDeviceClass()) {
    setMspDeviceClass(deviceClass);
    changed = true;
  }
  // The name ends at its first zero byte.
  Text name;
  if (nameBytes) {
    ByteReader::Bytes bytes = *nameBytes;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == 0) {
        bytes = bytes.first(i);
        break;
      }
    if (!bytes.empty()) name = tolvane::decodeUTF8(bytes);
  }
  if (name != mspDisplayName()) {
    setMspDisplayName(name);
    changed = true;
  }
  discoveryFlags_ |= lxbits::kMicrosoftSwiftPair;
  if (changed) changeFlags_ |= lxbits::kMicrosoftSwiftPair;
}

bool LXDevicePayloadAccess::parseVendorPayload(LXDevice& d, uint8_t type, View payload) {
  const LXDevicePayloadRoutes::Parser parser = LXDevicePayloadRoutes::find(type);
  if (!parser) return false;
  (d.*parser)(payload.data(), payload.data() + payload.size());
  return true;
}
