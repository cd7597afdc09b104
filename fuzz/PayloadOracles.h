#pragma once
// The advertisement-payload fuzz targets' bodies and oracles, shared by the libFuzzer targets
// (fuzz/*_payload*_fuzz.cpp and the merge target) and by the g++ unit test that replays their
// corpora. Every body takes the raw input; the payload bytes go to the parsers as exact-size
// heap copies, so a read past them is caught by the sanitizers. A broken oracle aborts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadAccess.h"
#include "records/LXDevicePayloadBits.h"
#include "tolvane/ByteReader.h"

namespace lxfuzz {

using Bytes = std::vector<uint8_t>;

inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}

// Every discovery type set or marked lies in `allowed`.
inline void requireTypesWithin(const LXDevice& d, const LXDiscoveryTypesInternal& allowed) {
  for (size_t i = 0; i < allowed.size(); ++i) {
    require(((*d.discoveryTypesInternalPtr())[i] & ~allowed[i]) == 0, "a type outside the parser's set");
    require(((*d.changedTypesInternalPtr())[i] & ~allowed[i]) == 0, "a changed type outside the parser's set");
  }
}

inline LXDiscoveryTypesInternal typeSet(std::initializer_list<uint32_t> types) {
  LXDiscoveryTypesInternal set{};
  for (uint32_t t : types) LXDiscoveryTypesAddType(&set, t);
  return set;
}

// One parse on a record: its flags stay within `allowedFlags`, its types within `allowedTypes`,
// and the same bytes parsed again change nothing.
template <class Parse>
void checkParse(LXDevice& d, uint64_t allowedFlags, const LXDiscoveryTypesInternal& allowedTypes, Parse parse) {
  const uint64_t discoveryBefore = d.discoveryFlags();
  parse();
  require(((d.discoveryFlags() ^ discoveryBefore) & ~allowedFlags) == 0, "a discovery flag outside the parser's");
  require((d.changeFlags() & ~allowedFlags) == 0, "a change bit outside the parser's");
  requireTypesWithin(d, allowedTypes);
  d.changedTypesRemoveAll();
  parse();
  require(d.changeFlags() == 0, "a second identical parse changed something");
  require(*d.changedTypesInternalPtr() == LXDiscoveryTypesInternal{}, "a second identical parse changed a type");
}

struct Input {
  uint8_t control = 0;
  Bytes payload;
};
inline Input split(const uint8_t* data, size_t size) {
  Input in;
  if (size == 0) return in;
  in.control = data[0];
  in.payload.assign(data + 1, data + size);
  return in;
}

inline void vendor(LXDevice& d, uint8_t type, const Bytes& payload) {
  const Bytes exact(payload);
  LXDevicePayloadAccess::parseVendorPayload(d, type, exact);
}

// ---- Manufacturer data frame (and Swift Pair) ----
inline void manufacturerFrame(const uint8_t* data, size_t size) {
  const Bytes exact(data, data + size);
  auto d = LXDevice::init();
  d->setBtAddressData(platform::Data{1, 2, 3, 4, 5, 6});
  LXDevicePayloadAccess::parseManufacturer(*d, exact);
  requireTypesWithin(*d, lxbits::kManufacturerDataTypeSet);
  // Swift Pair is one payload: parsing it again changes nothing.
  if (size >= 3 && data[0] == 0x06 && data[1] == 0x00) {
    d->changedTypesRemoveAll();
    LXDevicePayloadAccess::parseManufacturer(*d, exact);
    require(d->changeFlags() == 0, "a second Swift Pair parse changed something");
    require((d->discoveryFlags() & ~lxbits::kMicrosoftSwiftPair) == 0, "Swift Pair set another flag");
  }
}

// ---- Proximity pairing ----
inline void proximityPairing(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  auto d = LXDevice::init();
  if (in.control & 1) d->setInternalFlags(lxbits::kInternalBLEBuffered);
  if (in.control & 2) d->setAccessoryStatusLidOpenCount(3);
  if (in.control & 4) d->setDeviceFlags(lxbits::kDeviceSecondary);
  checkParse(*d, lxbits::kProximityPairingFlags | lxbits::kAttributes,
             typeSet({lxbits::kTypeTrovaraAccessory, lxbits::kTypeProximityPairingBuffer}),
             [&] { vendor(*d, 7, in.payload); });
  require((d->deviceFlags() & ~(lxbits::kDeviceFlagsFromProximityPairing | lxbits::kDeviceSecondary)) == 0,
          "a device flag outside the payload's");
}

// ---- Nearby action ----
inline void nearbyAction(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  static constexpr uint8_t kTypes[] = {15, 21, 26};
  auto d = LXDevice::init();
  checkParse(*d, lxbits::kNearbyActionV1Flags | lxbits::kNearbyActionV2Flags, lxbits::kManufacturerDataTypeSet,
             [&] { vendor(*d, kTypes[in.control % 3], in.payload); });
  if (in.control & 0x80) {
    d->updateWithReceivedAuthTag(Bytes(in.payload.begin(), in.payload.begin() + std::min<size_t>(3, in.payload.size())),
                                 21);
    require((d->changeFlags() & lxbits::kNearbyActionV2Flags) == 0 || d->nearbyActionV2TargetData().has_value(),
            "a cleared invitation kept its change bits");
  }
}

// ---- Nearby info, both forms, and the decryption of the second ----
inline const Bytes& fuzzIRK() {
  static const Bytes irk = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  return irk;
}
struct FuzzIdentity final : LXCNIdentity {
  std::optional<platform::Data> irk;
  std::optional<std::string> accountID() const override { return std::nullopt; }
  std::optional<std::string> contactID() const override { return std::nullopt; }
  int32_t type() const override { return 0; }
  std::optional<std::string> identityServiceDeviceID() const override { return std::nullopt; }
  std::optional<std::string> model() const override { return std::nullopt; }
  std::optional<std::string> name() const override { return std::nullopt; }
  std::optional<platform::Data> deviceIRKData() const override { return irk; }
};

inline void nearbyInfo(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  auto d = LXDevice::init();
  if (in.control & 0x10) d->setInternalFlags(lxbits::kInternalBLEBuffered);
  const uint8_t type = (in.control & 1) ? 22 : 16;
  checkParse(*d, lxbits::kNearbyInfo, lxbits::kManufacturerDataTypeSet, [&] { vendor(*d, type, in.payload); });
  FuzzIdentity identity;
  if (in.control & 2) identity.irk = fuzzIRK();
  platform::Ref<platform::Error> error;
  const bool ok = d->decryptVantorPayloadWithIdentity((in.control & 4) ? nullptr : &identity, type,
                                                      (in.control & 8) ? &error : nullptr);
  require(ok || !(in.control & 8) || error, "a failed decryption without its error");
  requireTypesWithin(*d, lxbits::kManufacturerDataTypeSet);

  // What the world encrypts, the record decrypts.
  if (in.payload.size() >= 5) {
    const uint8_t flags = in.payload[0] & 7;
    const std::array<uint8_t, 2> invitation{in.payload[1], in.payload[2]};
    const Bytes tag(in.payload.begin() + 2, in.payload.begin() + 5);
    const auto secrets = LXDevice::encryptNearbyInfoV2Secrets(fuzzIRK(), tag, flags, invitation);
    require(secrets.has_value(), "encryption failed");
    Bytes v2 = {0x00, secrets->encryptedFlags};
    v2.insert(v2.end(), tag.begin(), tag.end());
    v2.insert(v2.end(), 3, 0);
    v2.insert(v2.end(), secrets->encryptedData->begin(), secrets->encryptedData->end());
    auto e = LXDevice::init();
    vendor(*e, 22, v2);
    identity.irk = fuzzIRK();
    const bool decrypted = e->decryptNearbyInfoV2PayloadWithIdentity(&identity, &error);
    require(decrypted == (flags != 0), "the sealed flags did not come back");
    if (decrypted) {
      require(e->nearbyInfoV2DecryptedFlags() == flags, "decrypted flags differ");
      require(e->nearbyInfoV2InvitationCounter() == ((flags & 1) ? invitation[0] : 0), "invitation counter differs");
    }
  }
}

// ---- Object discovery, spatial interaction, software update, DS info ----
inline void locatingPayload(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  static constexpr uint8_t kTypes[] = {18, 19, 27, 24};
  auto d = LXDevice::init();
  if (in.control & 0x10) d->setBtAddressData(platform::Data{0xC0, 1, 2, 3, 4, 5});
  checkParse(*d, lxbits::kSpatialInteraction | lxbits::kObjectDiscoveryNearOwner | lxbits::kObjectDiscoveryWild |
                     lxbits::kDSInfo,
             typeSet({lxbits::kTypeSoftwareUpdate}), [&] { vendor(*d, kTypes[in.control % 4], in.payload); });
  if (const auto& ids = d->spatialInteractionIdentifiers()) require(ids->size() <= 3, "more than 3 identifiers");
  if (const auto& key = d->objectDiscoveryPublicKeyData()) require(key->size() == 28, "a key not of 28 bytes");
}

// ---- Castrelle, Dwellnet, HeyVocra, Quipsend ----
inline void smallPayload(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  static constexpr uint8_t kTypes[] = {5, 6, 8, 9, 10, 17};
  auto d = LXDevice::init();
  if (in.control & 0x80) d->setDwellnetV1Flags(0xFE);
  checkParse(*d, lxbits::kCastrelleSource | lxbits::kCastrelleTarget | lxbits::kDwellnetV1 | lxbits::kDwellnetV2 |
                     lxbits::kHeyVocra,
             typeSet({lxbits::kTypeQuipsend}), [&] { vendor(*d, kTypes[in.control % 6], in.payload); });
}

// ---- Proximity service data, safety-alert segments and their join ----
inline void serviceData(const uint8_t* data, size_t size) {
  const Input in = split(data, size);
  if (!(in.control & 1)) {
    auto d = LXDevice::init();
    checkParse(*d, lxbits::kProximityService | lxbits::kDwellnetSetup, typeSet({lxbits::kTypeWristelSetup}),
               [&] { LXDevicePayloadAccess::parseProximityServiceData(*d, Bytes(in.payload)); });
    return;
  }
  // Three segments: lengths from the first bytes, each record with an address.
  tolvane::ByteReader reader(in.payload);
  std::map<int, platform::Ref<LXDevice>> segments;
  platform::Ref<LXDevice> last;
  for (int i = 1; i <= 3; ++i) {
    const size_t n = reader.u8().value_or(0) % 48;
    const auto bytes = reader.remaining() >= n ? reader.bytes(n) : reader.bytesToEnd();
    auto r = LXDevice::init();
    r->setBtAddressData(platform::Data{1, 2, 3, 4, 5, 6});
    if (bytes) LXDevicePayloadAccess::parseSafetyAlertsSegment(*r, Bytes(bytes->begin(), bytes->end()));
    requireTypesWithin(*r, typeSet({lxbits::kTypeSafetyAlerts}));
    if (r->safetyAlertsSegmentSegmentNumber() != 0) segments[r->safetyAlertsSegmentSegmentNumber()] = r;
    last = r;
  }
  platform::Ref<platform::Error> error;
  last->updateWithSafetyAlertsSegments(segments, &error);
  if (!error) {
    require(last->safetyAlertsSignature() && last->safetyAlertsSignature()->size() == 56, "joined signature size");
    require(last->safetyAlertsAlertData() && last->safetyAlertsAlertData()->size() <= 28, "joined data size");
  }
}

// ---- Merge and source removal ----
inline void deviceMerge(const uint8_t* data, size_t size) {
  tolvane::ByteReader reader(std::span(data, size));
  auto take = [&](size_t max) -> std::optional<Bytes> {
    const uint8_t n = reader.u8().value_or(0);
    if (n == 0xFF) return std::nullopt;
    const size_t len = std::min<size_t>(n % (max + 1), reader.remaining());
    const auto b = reader.bytes(len);
    return b ? std::optional<Bytes>(Bytes(b->begin(), b->end())) : std::nullopt;
  };
  auto fill = [&](LXDevice& d) {
    d.setInternalFlags(reader.u16le().value_or(0));
    d.setDiscoveryFlags(uint64_t{reader.u32le().value_or(0)} << (reader.u8().value_or(0) % 33));
    d.setDeviceFlags(reader.u32le().value_or(0));
    d.setBtAddressData(take(8));
    d.setBleAdvertisementData(take(31));
    if (auto m = take(64)) {
      Bytes vendorData{0x4C, 0x00};
      vendorData.insert(vendorData.end(), m->begin(), m->end());
      d.setBleVantorManufacturerData(std::move(vendorData));
    }
    d.setProximityServiceData(take(24));
    d.setSafetyAlertsSegmentServiceData(take(40));
    d.setBatteryInfoMain(reader.u16le().value_or(0));
    d.setBleRSSI(static_cast<int8_t>(reader.u8().value_or(0)));
    d.setGfpPayloadData(take(6));
    if (reader.u8().value_or(0) & 1) d.setName(std::string("Name"));
    if (reader.u8().value_or(0) & 1) d.setLeAdvName(std::string("Adv"));
    d.setVendorIDSource(reader.u8().value_or(0) % 3);
    d.setVendorID(reader.u16le().value_or(0));
    d.setProductID(reader.u16le().value_or(0));
    LXDiscoveryTypesInternal types{};
    for (auto& b : types) b = reader.u8().value_or(0);
    types[5] &= 0xE0;  // types 1 to 43
    *d.discoveryTypesInternalPtr() = types;
  };
  auto ours = LXDevice::init();
  fill(*ours);
  for (int round = 0; round < 3 && !reader.empty(); ++round) {
    auto in = LXDevice::init();
    fill(*in);
    const uint64_t r = ours->updateWithLXDevice(*in);
    require((ours->changeFlags() & r) == r, "the merge's result is not in changeFlags");
    require(((*ours->discoveryTypesInternalPtr())[5] & 0x1F) == 0, "a type past 43");
    require(((*ours->changedTypesInternalPtr())[5] & 0x1F) == 0, "a changed type past 43");
  }
  const uint32_t remove = reader.u16le().value_or(0);
  const uint64_t r = ours->removeInternalFlags(remove);
  require(((r & lxbits::kRemoved) != 0) == ((ours->internalFlags() & lxbits::kInternalSources) == 0),
          "Removed does not match the sources left");
  require((ours->internalFlags() & remove) == 0, "a removed source is still there");
}

}  // namespace lxfuzz
