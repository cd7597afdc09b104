// Nearby-info payloads: vendor type 16 (first form) and type 22 (second form, whose flags
// and invitation are encrypted), the decryption of those secrets and their reset.
// Key material (derived keys, the IRK copy, cipher blocks) lives in wiping buffers and never
// reaches a log, an error text or a description.
#include <algorithm>

#include <luxwire/core/LXError.h>
#include "platform/crypto/Crypto.h"
#include <luxwire/records/LXDevice.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/ByteReader.h"

using lxpayload::assign;
using tolvane::ByteReader;

namespace {

// Where each info flag of the first form comes from: byte (0 b0, 1 b1, 2 the status byte)
// and bit.
struct InfoFlagSource {
  uint8_t infoBit;
  uint8_t byte;
  uint8_t bit;
};
constexpr InfoFlagSource kInfoFlagSources[] = {
    {0, 0, 6}, {1, 0, 5}, {2, 0, 4}, {3, 1, 7}, {4, 1, 6},  {5, 1, 5},
    {6, 1, 4}, {7, 1, 3}, {8, 1, 2}, {9, 1, 1}, {10, 2, 7}, {12, 2, 2},
};
constexpr uint32_t kInfoFlagAuthTag = 1u << 6;
constexpr uint32_t kInfoFlagStatus = 1u << 12;

uint32_t infoFlagsOf(const uint8_t (&bytes)[3]) {
  uint32_t flags = 0;
  for (const InfoFlagSource& s : kInfoFlagSources)
    if (bytes[s.byte] & (1u << s.bit)) flags |= 1u << s.infoBit;
  return flags;
}

constexpr size_t kNearbyInfoV2HeaderLength = 8;
constexpr uint8_t kV2FlagInvitation = 0x04;
constexpr size_t kDerivedKeyLength = 32;
constexpr size_t kIRKLength = 16;

}  // namespace

void LXDevice::_parseNearbyInfoPtr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  uint8_t bytes[3] = {};
  bytes[0] = reader.u8().value_or(0);
  bytes[1] = reader.u8().value_or(0);
  uint32_t flags = infoFlagsOf(bytes);
  Bytes tag;
  if (flags & kInfoFlagAuthTag) tag = lxpayload::copyOf(reader.bytes(3));
  bool detailsRead = false;
  bool changed = false;
  if ((bytes[1] & 0x01) && !reader.empty()) {
    bytes[2] = *reader.u8();
    flags = infoFlagsOf(bytes);
    if ((flags & kInfoFlagStatus) && reader.remaining() >= 3) {
      const ByteReader::Bytes d = *reader.bytes(3);
      const uint8_t type = d[0] & 0x1F;
      const double progress = std::min<unsigned>(d[1] & 0x7F, 100) / 100.0;
      const uint8_t time = d[2] & 0x0F;
      detailsRead = true;
      if (nearbyInfoStatusType() != type) setNearbyInfoStatusType(type), changed = true;
      if (nearbyInfoStatusProgress() != progress) setNearbyInfoStatusProgress(progress), changed = true;
      if (nearbyInfoStatusTime() != time) setNearbyInfoStatusTime(time), changed = true;
    }
  }
  if (!detailsRead) {
    // Not a change of its own: the details went with the status byte.
    static constexpr std::string_view kStatusKeys[] = {lxpayload::infoKey("nearbyInfoStatusProgress"),
                                                       lxpayload::infoKey("nearbyInfoStatusTime"),
                                                       lxpayload::infoKey("nearbyInfoStatusType")};
    for (std::string_view key : kStatusKeys) _setDeviceInfoKey(key, platform::Value());
  }
  changed |= assign(nearbyActivityLevel_, static_cast<uint8_t>(bytes[0] & 0x0F));
  changed |= assign(nearbyInfoFlags_, flags);
  if (flags & kInfoFlagAuthTag) changed |= assign(nearbyInfoAuthTag_, std::move(tag));
  discoveryFlags_ |= lxbits::kNearbyInfo;
  if (changed) changeFlags_ |= lxbits::kNearbyInfo;
}

void LXDevice::_parseNearbyInfoV2Ptr(const uint8_t* start, const uint8_t* end) {
  ByteReader reader(start, end);
  if (reader.remaining() < kNearbyInfoV2HeaderLength) return;
  const uint8_t flags = *reader.u8();
  const uint8_t encryptedFlags = *reader.u8();
  Bytes authTag = lxpayload::copyOf(reader.bytes(3));
  Bytes integrityTag = lxpayload::copyOf(reader.bytes(3));
  Bytes encrypted = reader.remaining() >= 2 ? lxpayload::copyOf(reader.bytes(2)) : std::nullopt;

  if (flags & kV2FlagInvitation) LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeNearbyInfoV2Invitation);
  if ((nearbyInfoV2Flags_ ^ flags) & kV2FlagInvitation)
    LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeNearbyInfoV2Invitation);
  bool changed = assign(nearbyInfoV2Flags_, flags);
  changed |= assign(nearbyInfoV2EncryptedFlags_, encryptedFlags);
  changed |= assign(nearbyInfoV2AuthTagData_, std::move(authTag));
  changed |= assign(nearbyInfoV2AuthIntegrityTagData_, std::move(integrityTag));
  LXDiscoveryTypesAddType(&discoveryTypesInternal_, lxbits::kTypeNearbyInfoV2);
  if (assign(nearbyInfoV2EncryptedData_, std::move(encrypted)) || changed)
    LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeNearbyInfoV2);
}

// ---- Decryption ----

bool LXDevice::decryptVantorPayloadWithIdentity(const LXCNIdentity* identity, uint8_t type,
                                                platform::Ref<platform::Error>* error) {
  if (type != 22) return true;
  return decryptNearbyInfoV2PayloadWithIdentity(identity, error);
}

bool LXDevice::decryptNearbyInfoV2PayloadPtr(std::span<const uint8_t> payload, std::span<const uint8_t> key,
                                             std::span<uint8_t> decrypted) {
  const size_t n = std::min<size_t>(payload.size(), 2);
  if (n == 0 || key.size() != platform::crypto::kAes256KeyLength || decrypted.size() < n) return false;
  platform::crypto::WipingBuffer<2> block;
  std::copy_n(payload.begin(), n, block.data());
  if (!platform::crypto::shortBlockDecrypt(key, block.span().first(n))) return false;
  std::copy_n(block.data(), n, decrypted.begin());
  return true;
}

namespace {

bool deriveKey(std::span<const uint8_t> irk, std::span<const uint8_t> salt, std::string_view label,
               platform::crypto::WipingBuffer<kDerivedKeyLength>& key) {
  const auto info = std::span(reinterpret_cast<const uint8_t*>(label.data()), label.size());
  return platform::crypto::hkdfSha512(irk, salt, info, key.data(), key.size());
}

}  // namespace

std::optional<LXDevice::NearbyInfoV2Secrets> LXDevice::encryptNearbyInfoV2Secrets(
    std::span<const uint8_t> irk, std::span<const uint8_t> authTag, uint8_t flags,
    std::optional<std::array<uint8_t, 2>> invitation) {
  if (irk.size() != kIRKLength || authTag.empty()) return std::nullopt;
  platform::crypto::WipingBuffer<kDerivedKeyLength> key;
  platform::crypto::WipingBuffer<2> block;
  NearbyInfoV2Secrets out;
  block.data()[0] = flags;
  if (!deriveKey(irk, authTag, lxbits::kNearbyInfoV2FlagsLabel, key) ||
      !platform::crypto::shortBlockEncrypt(key.view(), block.span().first(1)))
    return std::nullopt;
  out.encryptedFlags = block.data()[0];
  if (invitation) {
    std::copy(invitation->begin(), invitation->end(), block.data());
    if (!deriveKey(irk, authTag, lxbits::kNearbyInfoV2PayloadLabel, key) ||
        !platform::crypto::shortBlockEncrypt(key.view(), block.span()))
      return std::nullopt;
    out.encryptedData = platform::Data(block.data(), block.data() + 2);
  }
  return out;
}

bool LXDevice::decryptNearbyInfoV2PayloadWithIdentity(const LXCNIdentity* identity,
                                                      platform::Ref<platform::Error>* error) {
  platform::Ref<platform::Error> failure;
  [&] {
    if (!nearbyInfoV2EncryptedData_ && nearbyInfoV2EncryptedFlags_ == 0) return;
    if (!nearbyInfoV2AuthTagData_) {
      failure = LXErrorF(-6705, "Unable to decrypt AuthTag data is not available");
      return;
    }
    platform::crypto::WipingBuffer<kIRKLength> irk;
    {
      std::optional<platform::Data> irkData = identity ? identity->deviceIRKData() : std::nullopt;
      const bool usable = irkData && irkData->size() == kIRKLength;
      if (usable) std::copy(irkData->begin(), irkData->end(), irk.data());
      if (irkData) platform::crypto::secureWipe(irkData->data(), irkData->size());
      if (!usable) {
        failure = LXErrorF(-6705, "Unable to decrypt IRK data is not available");
        return;
      }
    }
    const lxpayload::View salt = lxpayload::viewOf(nearbyInfoV2AuthTagData_);
    platform::crypto::WipingBuffer<kDerivedKeyLength> key;
    platform::crypto::WipingBuffer<2> plain;
    const uint8_t encryptedFlags[1] = {nearbyInfoV2EncryptedFlags_};
    if (!deriveKey(irk.view(), salt, lxbits::kNearbyInfoV2FlagsLabel, key) ||
        !decryptNearbyInfoV2PayloadPtr(encryptedFlags, key.view(), plain.span())) {
      failure = LXErrorF(-6777, "Unable to decrypt NearbyInfoV2 sensitive flags");
      return;
    }
    const uint8_t d = plain.data()[0] & 7;
    plain.wipe();
    if (d == 0) {
      failure = LXErrorF(-6777, "Unable to verify NearbyInfoV2 sensitive flags mask");
      return;
    }
    const bool flagsChanged = assign(nearbyInfoV2DecryptedFlags_, d);
    if (flagsChanged) LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeNearbyInfoV2);
    auto mark = [&](uint32_t type) {
      LXDiscoveryTypesAddType(&discoveryTypesInternal_, type);
      if (flagsChanged) LXDiscoveryTypesAddType(&changedTypesInternal_, type);
    };
    if (d & 0x01) {
      mark(lxbits::kTypeNearbyInfoV2Invitation);
      nearbyInfoV2Flags_ |= kV2FlagInvitation;
    }
    if (d & 0x02) mark((internalFlags_ & lxbits::kInternalBLEBuffered) ? lxbits::kTypeADPDBuffer : lxbits::kTypeADPD);
    if (d & 0x04) mark(lxbits::kTypeMiLo);

    if (nearbyInfoV2EncryptedData_ && nearbyInfoV2EncryptedData_->size() == 2) {
      if (!deriveKey(irk.view(), salt, lxbits::kNearbyInfoV2PayloadLabel, key) ||
          !decryptNearbyInfoV2PayloadPtr(*nearbyInfoV2EncryptedData_, key.view(), plain.span())) {
        failure = LXErrorF(-6777, "Unable to decrypt NearbyInfoV2 sensitive data");
        return;
      }
      const uint8_t counter = (d & 0x01) ? plain.data()[0] : 0;
      const uint8_t route = (d & 0x01) ? plain.data()[1] : 0;
      bool invitationChanged = assign(nearbyInfoV2InvitationCounter_, counter);
      invitationChanged |= assign(nearbyInfoV2InvitationRouteType_, route);
      if (invitationChanged) LXDiscoveryTypesAddType(&changedTypesInternal_, lxbits::kTypeNearbyInfoV2Invitation);
    }
  }();
  // Secrets are decrypted once: a success (or a failure nobody asked about) drops them.
  if (failure && error) {
    *error = failure;
    return false;
  }
  nearbyInfoV2EncryptedData_.reset();
  nearbyInfoV2EncryptedFlags_ = 0;
  return !failure;
}

void LXDevice::resetNearbyInfoV2SensitiveProperties() {
  nearbyInfoV2DecryptedFlags_ = 0;
  nearbyInfoV2InvitationRouteType_ = 0;
  for (uint32_t type : {lxbits::kTypeADPDBuffer, lxbits::kTypeADPD, lxbits::kTypeMiLo,
                        lxbits::kTypeNearbyInfoV2Invitation}) {
    lxpayload::removeType(&discoveryTypesInternal_, type);
    lxpayload::removeType(&changedTypesInternal_, type);
  }
}
