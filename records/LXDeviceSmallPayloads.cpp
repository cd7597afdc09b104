// Small vendor payloads: Castrelle source (type 10) and target (9), Dwellnet first (6) and
// second form (17), HeyVocra (8) and Quipsend (5).
#include <cstring>

#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"

using lxpayload::assign;
using tolvane::ByteReader;

namespace {
constexpr size_t kQuipsendLength = 18;
}  // namespace

void LXDevice::_parseCastrelleSourcePtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t f = reader.u8().value_or(0);
  bool changed = assign(castrelleSourceFlags_, f);
  if (f & 0x08) {
    const Bytes uwb = lxpayload::copyOf(reader.bytes(1));  // a missing byte ends reading
    if (castrelleSourceUWBConfigData() != uwb) {
      setCastrelleSourceUWBConfigData(uwb);
      changed = true;
    }
  }
  if (f & 0x10) {
    Bytes tag = reader.remaining() >= 3 ? lxpayload::copyOf(reader.bytes(3)) : std::nullopt;
    changed |= assign(castrelleSourceAuthTagData_, std::move(tag));
  }
  discoveryFlags_ |= lxbits::kCastrelleSource;
  if (changed) changeFlags_ |= lxbits::kCastrelleSource;
}

void LXDevice::_parseCastrelleTargetPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t f = reader.u8().value_or(0);
  const uint8_t seed = reader.u8().value_or(0);
  // The address is kept as the u32 whose bytes in memory are the payload's bytes in order.
  uint32_t address = 0;
  const auto addressBytes = reader.bytes(4);
  if (addressBytes) std::memcpy(&address, addressBytes->data(), 4);
  const uint16_t port = (addressBytes && (f & 0x10)) ? reader.u16be().value_or(0) : 0;
  bool changed = assign(castrelleTargetFlags_, f);
  changed |= assign(castrelleTargetConfigSeed_, seed);
  changed |= assign(castrelleTargetIPv4_, address);
  if (castrelleTargetPort() != port) {
    setCastrelleTargetPort(port);
    changed = true;
  }
  discoveryFlags_ |= lxbits::kCastrelleTarget;
  if (changed) changeFlags_ |= lxbits::kCastrelleTarget;
}

void LXDevice::_parseDwellnetV1Ptr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint8_t first = reader.u8().value_or(0);
  bool changed = assign(dwellnetV1Flags_, static_cast<uint8_t>((dwellnetV1Flags_ & 0xFE) | (first & 0x01)));
  changed |= assign(dwellnetV1DeviceIDData_, lxpayload::copyOf(reader.bytes(6)));
  changed |= assign(dwellnetV1Category_, reader.u16le().value_or(0));
  changed |= assign(dwellnetV1StateNumber_, reader.u16le().value_or(0));
  changed |= assign(dwellnetV1ConfigurationNumber_, reader.u8().value_or(0));
  changed |= assign(dwellnetV1CompatibleVersion_, reader.u8().value_or(0));
  changed |= assign(dwellnetV1SetupHash_, reader.u32le().value_or(0));
  discoveryFlags_ |= lxbits::kDwellnetV1;
  if (changed) changeFlags_ |= lxbits::kDwellnetV1;
}

void LXDevice::_parseDwellnetV2Ptr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  bool changed = assign(dwellnetV2AccessoryIDData_, lxpayload::copyOf(reader.bytes(6)));
  changed |= assign(dwellnetV2StateNumber_, reader.u16le().value_or(0));
  changed |= assign(dwellnetV2InstanceID_, reader.u16le().value_or(0));
  changed |= assign(dwellnetV2Value_, reader.u64le().value_or(0));
  changed |= assign(dwellnetV2AuthTagData_, lxpayload::copyOf(reader.bytes(4)));
  discoveryFlags_ |= lxbits::kDwellnetV2;
  if (changed) changeFlags_ |= lxbits::kDwellnetV2;
}

void LXDevice::_parseHeyVocraPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  const uint16_t hash = reader.u16be().value_or(0);
  const uint8_t snr = reader.u8().value_or(0);
  const uint8_t confidence = reader.u8().value_or(0);
  const uint16_t deviceClass = reader.u16be().value_or(0);
  const uint8_t random = reader.u8().value_or(0);
  const uint8_t productType = reader.u8().value_or(0);
  bool changed = false;
  auto update = [&](auto current, auto value, auto setter) {
    if (current == value) return;
    (this->*setter)(value);
    changed = true;
  };
  update(heyVocraPerceptualHash(), hash, &LXDevice::setHeyVocraPerceptualHash);
  update(heyVocraSNR(), snr, &LXDevice::setHeyVocraSNR);
  update(heyVocraConfidence(), confidence, &LXDevice::setHeyVocraConfidence);
  update(heyVocraDeviceClass(), deviceClass, &LXDevice::setHeyVocraDeviceClass);
  update(heyVocraRandom(), random, &LXDevice::setHeyVocraRandom);
  update(heyVocraProductType(), productType, &LXDevice::setHeyVocraProductType);
  discoveryFlags_ |= lxbits::kHeyVocra;
  if (changed) changeFlags_ |= lxbits::kHeyVocra;
}

void LXDevice::_parseQuipsendPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  uint8_t flags = 0, model = 0, version = 0, config = 0;
  uint16_t hashes[4] = {};
  Bytes tag;
  if (reader.remaining() >= kQuipsendLength) {
    flags = *reader.u8();
    const auto tagBytes = reader.bytes(3);
    if (flags & 0x40) tag = lxpayload::copyOf(tagBytes);
    const uint8_t modelByte = *reader.u8();
    if (flags & 0x80) model = modelByte;
    reader.skip(3);
    version = *reader.u8();
    for (uint16_t& h : hashes) h = *reader.u16be();
    config = *reader.u8();
  }
  quipsendFlags_ = flags;
  quipsendTempAuthTagData_ = std::move(tag);
  quipsendModel_ = model;
  quipsendVersion_ = version;
  quipsendHash1_ = hashes[0];
  quipsendHash2_ = hashes[1];
  quipsendHash3_ = hashes[2];
  quipsendHash4_ = hashes[3];
  quipsendConfigData_ = config;
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeQuipsend);
}
