// Locating and ranging payloads: object discovery (vendor type 18), spatial interaction (19),
// software update (27) and DS info (24); and the per-client spatial timestamp store.
#include <algorithm>

#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"

using lxpayload::assign;
using tolvane::ByteReader;

namespace {

constexpr size_t kAddressLength = 6;
constexpr size_t kObjectDiscoveryLongForm = 22;
constexpr size_t kSpatialIdentifierLength = 3;
constexpr size_t kSpatialUWBConfigLength = 5;
constexpr size_t kSoftwareUpdateDataLength = 10;
constexpr size_t kSpatialClientsKept = 6;

// The first byte with its top two bits replaced by the low two bits of `bits`.
void replaceTopBits(platform::Data& data, uint8_t bits) {
  data[0] = static_cast<uint8_t>((data[0] & 0x3F) | ((bits & 3) << 6));
}

}  // namespace

void LXDevice::_parseObjectDiscoveryPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  if (reader.empty() || !btAddressData_ || btAddressData_->size() != kAddressLength) return;
  const uint8_t s = *reader.u8();
  if (reader.remaining() < kObjectDiscoveryLongForm) {
    platform::Data id = *btAddressData_;
    if (const auto b1 = reader.u8()) replaceTopBits(id, *b1);
    objectDiscoveryNearOwnerID_ = std::move(id);
    objectDiscoveryMode_ = 1;
    discoveryFlags_ |= lxbits::kObjectDiscoveryNearOwner;
  } else {
    platform::Data key = *btAddressData_;
    const ByteReader::Bytes keyBytes = *reader.bytes(kObjectDiscoveryLongForm);
    key.insert(key.end(), keyBytes.begin(), keyBytes.end());
    if (const auto k = reader.u8()) replaceTopBits(key, *k);
    objectDiscoveryPublicKeyData_ = std::move(key);
    objectDiscoveryMode_ = 2;
    discoveryFlags_ |= lxbits::kObjectDiscoveryWild;
  }
  objectDiscoveryBatteryState_ = s >> 6;
  objectDiscoveryProductID_ = lxbits::kObjectDiscoveryProducts[(s >> 4) & 3];
}

void LXDevice::_parseSpatialInteractionPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t f = reader.u8().value_or(0);
  std::vector<platform::Data> identifiers;
  // A short identifier ends reading: no UWB config or config byte comes from its bytes.
  while (identifiers.size() < (f & 3u))
    if (const auto id = reader.bytes(kSpatialIdentifierLength)) {
      identifiers.emplace_back(id->begin(), id->end());
    } else {
      break;
    }
  Bytes uwb, presence;
  const bool uwbAnnounced = (f & 0x08) && ((f & 0x40) || !(f & 0x80));
  if (uwbAnnounced) uwb = lxpayload::copyOf(reader.bytes(kSpatialUWBConfigLength));
  uint8_t c = 0;
  if ((f & 0x80) && !reader.empty()) {
    c = *reader.u8();
    if ((c & 0x01) && !reader.empty()) presence = lxpayload::copyOf(reader.bytes(1));
  }
  bool changed = assign(spatialInteractionFlags_, f);
  changed |= assign(spatialInteractionIdentifiers_, std::optional(std::move(identifiers)));
  changed |= assign(spatialInteractionUWBConfigData_, std::move(uwb));
  changed |= assign(spatialInteractionPresenceConfigData_, std::move(presence));
  spatialInteractionConfigFlags_ = c;
  discoveryFlags_ |= lxbits::kSpatialInteraction;
  if (changed) changeFlags_ |= lxbits::kSpatialInteraction;
}

void LXDevice::_parseSoftwareUpdatePtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const std::optional<uint8_t> action = reader.u8();
  if (!action || (*action != 1 && *action != 2) || reader.remaining() < kSoftwareUpdateDataLength) return;
  bool changed = assign(softwareUpdateActionType_, *action);
  changed |= assign(softwareUpdateData_, lxpayload::copyOf(reader.bytes(kSoftwareUpdateDataLength)));
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeSoftwareUpdate);
  if (changed) LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeSoftwareUpdate);
}

void LXDevice::_parseDSInfoPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t b0 = reader.u8().value_or(0);
  bool changed = false;
  if (dsInfoVehicleState() != (b0 & 3)) {
    setDsInfoVehicleState(b0 & 3);
    changed = true;
  }
  if (dsInfoVehicleConfidence() != ((b0 >> 2) & 15)) {
    setDsInfoVehicleConfidence((b0 >> 2) & 15);
    changed = true;
  }
  discoveryFlags_ |= lxbits::kDSInfo;
  if (changed) changeFlags_ |= lxbits::kDSInfo;
}

void LXDevice::setSpatialInteractionDeviceTimestampArrayForClientID(std::optional<TimestampArray> array,
                                                                    std::optional<uint32_t> clientID) {
  if (!spatialInteractionDeviceTimestampArrayDictionary_ || !spatialInteractionDeviceTimestampArrayClientIDs_) {
    spatialInteractionDeviceTimestampArrayDictionary_.emplace();
    spatialInteractionDeviceTimestampArrayClientIDs_.emplace();
  }
  if (!array || !clientID) return;
  auto& arrays = *spatialInteractionDeviceTimestampArrayDictionary_;
  auto& order = *spatialInteractionDeviceTimestampArrayClientIDs_;
  if (order.size() >= kSpatialClientsKept) {
    arrays.erase(order.front());
    order.erase(order.begin());
  }
  // Decided after the eviction, so that the order list and the dictionary hold the same clients.
  const bool known = arrays.contains(*clientID);
  arrays.insert_or_assign(*clientID, std::move(*array));
  if (!known) order.push_back(*clientID);
}
