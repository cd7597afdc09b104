// Nearby-info payloads (types 16 and 22) and the decryption of the second form's secrets.
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include <luxwire/platform/log/Log.h>
#include "records/LXDevicePayloadBits.h"
#include "records/LXDevicePayloadSupport.h"
#include "tolvane/Printers.h"

using namespace lxtest;

namespace {

constexpr uint64_t kNearbyInfo = bit(6);

TEST(NearbyInfo, FirstFormFlagsTagAndStatus) {
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t activity;
    uint32_t flags;
    std::optional<platform::Data> tag;
    bool details;
  };
  const Bytes tag = bytes({0x11, 0x22, 0x33});
  const Bytes stale = bytes({0xEE, 0xEE, 0xEE});
  const Case cases[] = {
      {"b0 only", bytes({0x4A}), 10, 0x01, stale, false},
      {"empty", bytes({}), 0, 0, stale, false},
      {"tag, status byte and details", bytes({0x00, 0x11}) + tag + bytes({0x04, 0x03, 0x32, 0x05}), 0, 0x1040, tag,
       true},
      {"tag announced, missing: reading stops", bytes({0x00, 0x11, 0x11, 0x22}), 0, 0x40, std::nullopt, false},
      {"status byte without details", bytes({0x70, 0xFF}) + tag + bytes({0x80}), 0, 0x7FF, tag, false},
      {"every b1 bit", bytes({0x00, 0xFE}) + tag, 0, 0x3F8, tag, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setNearbyInfoAuthTag(stale);
    d->setNearbyInfoStatusTime(9);
    parse(*d, 16, c.payload);
    EXPECT_EQ(d->nearbyActivityLevel(), c.activity);
    EXPECT_EQ(d->nearbyInfoFlags(), c.flags);
    EXPECT_EQ(d->nearbyInfoAuthTag(), c.tag);
    EXPECT_EQ(d->discoveryFlags(), kNearbyInfo);
    if (c.details) {
      EXPECT_EQ(d->nearbyInfoStatusType(), 3);
      EXPECT_DOUBLE_EQ(d->nearbyInfoStatusProgress(), 0.5);
      EXPECT_EQ(d->nearbyInfoStatusTime(), 5);
    } else {
      ASSERT_TRUE(d->deviceInfo());
      EXPECT_FALSE(d->deviceInfo()->contains(lxpayload::infoKey("nearbyInfoStatusTime")));
    }
    EXPECT_EQ(reparseChanges(*d, 16, c.payload), 0u);
  }
}

const Bytes kAuthTag = bytes({0x21, 0x22, 0x23});
const Bytes kIntegrity = bytes({0x31, 0x32, 0x33});
const Bytes kIRK = bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

Bytes v2Payload(uint8_t flags, uint8_t encryptedFlags, std::optional<Bytes> encrypted = std::nullopt) {
  Bytes p = bytes({flags, encryptedFlags}) + kAuthTag + kIntegrity;
  if (encrypted) p = p + *encrypted;
  return p;
}

TEST(NearbyInfoV2, HeaderBoundsAndTypes) {
  auto d = fresh();
  parse(*d, 22, bytes({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(*d->discoveryTypesInternalPtr(), LXDiscoveryTypesInternal{});
  EXPECT_EQ(d->nearbyInfoV2Flags(), 0);

  parse(*d, 22, v2Payload(0x04, 0x99, bytes({0xAB, 0xCD})));
  EXPECT_TRUE(hasType(*d, lxbits::kTypeNearbyInfoV2Invitation));
  EXPECT_TRUE(changedType(*d, lxbits::kTypeNearbyInfoV2Invitation));
  EXPECT_TRUE(hasType(*d, lxbits::kTypeNearbyInfoV2));
  EXPECT_EQ(d->nearbyInfoV2EncryptedData(), bytes({0xAB, 0xCD}));
  EXPECT_EQ(d->nearbyInfoV2AuthIntegrityTagData(), kIntegrity);
  EXPECT_EQ(d->discoveryFlags(), 0u);

  d->changedTypesRemoveAll();
  parse(*d, 22, v2Payload(0x04, 0x99, bytes({0xAB, 0xCD})));
  EXPECT_TRUE(noChangedTypes(*d));
  // Eight bytes: the stored encrypted data goes, and type 4 is marked changed.
  parse(*d, 22, v2Payload(0x04, 0x99));
  EXPECT_EQ(d->nearbyInfoV2EncryptedData(), std::nullopt);
  EXPECT_TRUE(changedType(*d, lxbits::kTypeNearbyInfoV2));
  EXPECT_FALSE(changedType(*d, lxbits::kTypeNearbyInfoV2Invitation));
}

// A record carrying the world's encryption of `flags` (and an invitation) for kIRK.
platform::Ref<LXDevice> sealed(uint8_t flags, std::optional<std::array<uint8_t, 2>> invitation,
                               uint32_t internalFlags = 0) {
  const auto secrets = LXDevice::encryptNearbyInfoV2Secrets(kIRK, kAuthTag, flags, invitation);
  EXPECT_TRUE(secrets);
  auto d = fresh();
  d->setInternalFlags(internalFlags);
  parse(*d, 22, v2Payload(0x00, secrets->encryptedFlags, secrets->encryptedData));
  d->changedTypesRemoveAll();
  return d;
}

TestIdentity identityWith(std::optional<Bytes> irk) {
  TestIdentity id;
  id.irk = std::move(irk);
  return id;
}

TEST(NearbyInfoV2Decryption, DecryptedFlagsBecomeTypes) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint32_t internalFlags;
    std::vector<uint32_t> types;
  };
  const Case cases[] = {
      {"invitation", 0x01, 0, {lxbits::kTypeNearbyInfoV2Invitation}},
      {"ADPD", 0x02, 0, {lxbits::kTypeADPD}},
      {"ADPD buffered", 0x02, lxbits::kInternalBLEBuffered, {lxbits::kTypeADPDBuffer}},
      {"MiLo", 0x04, 0, {lxbits::kTypeMiLo}},
      {"all", 0x07, 0, {lxbits::kTypeNearbyInfoV2Invitation, lxbits::kTypeADPD, lxbits::kTypeMiLo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = sealed(c.flags, std::nullopt, c.internalFlags);
    const TestIdentity id = identityWith(kIRK);
    platform::Ref<platform::Error> error;
    EXPECT_TRUE(d->decryptVantorPayloadWithIdentity(&id, 22, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(d->nearbyInfoV2DecryptedFlags(), c.flags);
    for (uint32_t t : c.types) {
      EXPECT_TRUE(hasType(*d, t)) << t;
      EXPECT_TRUE(changedType(*d, t)) << t;
    }
    EXPECT_TRUE(changedType(*d, lxbits::kTypeNearbyInfoV2));
    EXPECT_EQ((d->nearbyInfoV2Flags() & 0x04) != 0, (c.flags & 1) != 0);
    // Decrypted once: the secrets are gone.
    EXPECT_EQ(d->nearbyInfoV2EncryptedFlags(), 0);
    EXPECT_EQ(d->nearbyInfoV2EncryptedData(), std::nullopt);
    d->resetNearbyInfoV2SensitiveProperties();
    EXPECT_EQ(d->nearbyInfoV2DecryptedFlags(), 0);
    for (uint32_t t : c.types) EXPECT_FALSE(hasType(*d, t) || changedType(*d, t)) << t;
    EXPECT_TRUE(hasType(*d, lxbits::kTypeNearbyInfoV2));
  }
}

TEST(NearbyInfoV2Decryption, InvitationNeedsTheInvitationFlag) {
  auto d = sealed(0x01, std::array<uint8_t, 2>{7, 3});
  const TestIdentity id = identityWith(kIRK);
  ASSERT_TRUE(d->decryptNearbyInfoV2PayloadWithIdentity(&id));
  EXPECT_EQ(d->nearbyInfoV2InvitationCounter(), 7);
  EXPECT_EQ(d->nearbyInfoV2InvitationRouteType(), 3);
  d->resetNearbyInfoV2SensitiveProperties();
  EXPECT_EQ(d->nearbyInfoV2InvitationCounter(), 7) << "the counter is kept";
  EXPECT_EQ(d->nearbyInfoV2InvitationRouteType(), 0);

  auto e = sealed(0x02, std::array<uint8_t, 2>{7, 3});
  ASSERT_TRUE(e->decryptNearbyInfoV2PayloadWithIdentity(&id));
  EXPECT_EQ(e->nearbyInfoV2InvitationCounter(), 0);
  EXPECT_EQ(e->nearbyInfoV2InvitationRouteType(), 0);
}

TEST(NearbyInfoV2Decryption, ErrorsAndTheClosingStep) {
  struct Case {
    const char* name;
    std::function<platform::Ref<LXDevice>()> record;
    std::optional<Bytes> irk;
    int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {"no IRK", [] { return sealed(0x01, std::nullopt); }, std::nullopt, -6705,
       "Unable to decrypt IRK data is not available"},
      {"IRK of 15 bytes", [] { return sealed(0x01, std::nullopt); }, Bytes(15, 1), -6705,
       "Unable to decrypt IRK data is not available"},
      {"no auth tag",
       [] {
         auto d = fresh();
         d->setNearbyInfoV2EncryptedFlags(0x55);
         return d;
       },
       kIRK, -6705, "Unable to decrypt AuthTag data is not available"},
      {"flags decrypt to 0x08", [] { return sealed(0x08, std::nullopt); }, kIRK, -6777,
       "Unable to verify NearbyInfoV2 sensitive flags mask"},
      {"another sender's key", [] { return sealed(0x01, std::nullopt); }, Bytes(16, 0x5A), -6777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestIdentity id = identityWith(c.irk);
    // With an error out-parameter: the error, and the secrets stay for a later try.
    auto d = c.record();
    const auto before = d->nearbyInfoV2EncryptedFlags();
    platform::Ref<platform::Error> error;
    const bool ok = d->decryptNearbyInfoV2PayloadWithIdentity(&id, &error);
    if (!c.text) {
      // A wrong key may still decrypt to a non-zero mask: then it is taken, as the caller
      // vouched for the identity; when it gives 0 the verify error comes.
      if (ok) continue;
    }
    ASSERT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    if (c.text) {
      EXPECT_NE(tolvane::printError(error).find(c.text), std::string::npos);
    }
    EXPECT_EQ(d->nearbyInfoV2EncryptedFlags(), before);
    // Without one: the same failure clears them.
    auto e = c.record();
    EXPECT_FALSE(e->decryptNearbyInfoV2PayloadWithIdentity(&id));
    EXPECT_EQ(e->nearbyInfoV2EncryptedFlags(), 0);
    EXPECT_EQ(e->nearbyInfoV2EncryptedData(), std::nullopt);
  }
}

TEST(NearbyInfoV2Decryption, NothingToDecryptTouchesNothing) {
  auto d = fresh();
  const TestIdentity id = identityWith(std::nullopt);
  platform::Ref<platform::Error> error;
  EXPECT_TRUE(d->decryptNearbyInfoV2PayloadWithIdentity(&id, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(*d->discoveryTypesInternalPtr(), LXDiscoveryTypesInternal{});
  EXPECT_TRUE(d->decryptVantorPayloadWithIdentity(nullptr, 16, &error)) << "other types do nothing";
}

TEST(NearbyInfoV2Decryption, ShortBlockFunctionBounds) {
  const Bytes key(32, 7);
  uint8_t out[2] = {};
  EXPECT_FALSE(LXDevice::decryptNearbyInfoV2PayloadPtr({}, key, out));
  EXPECT_FALSE(LXDevice::decryptNearbyInfoV2PayloadPtr(bytes({1}), Bytes(16, 7), out));
  EXPECT_TRUE(LXDevice::decryptNearbyInfoV2PayloadPtr(bytes({1, 2, 3}), key, out)) << "cut to two bytes";
}

TEST(NearbyInfoV2Decryption, NoKeyMaterialReachesLogsOrDescriptions) {
  platform::log::CaptureSink capture;
  auto d = sealed(0x07, std::array<uint8_t, 2>{1, 2});
  const TestIdentity id = identityWith(kIRK);
  const TestIdentity wrong = identityWith(Bytes(16, 0x5A));
  platform::Ref<platform::Error> error;
  d->decryptNearbyInfoV2PayloadWithIdentity(&wrong, &error);
  d->decryptNearbyInfoV2PayloadWithIdentity(&id, &error);
  const std::string irkHex = tolvane::printHex(kIRK, 100);
  const std::string description = d->descriptionWithLevel(0);
  EXPECT_EQ(description.find(irkHex), std::string::npos);
  for (const std::string& line : capture.messages()) EXPECT_EQ(line.find(irkHex), std::string::npos) << line;
  if (error) {
    EXPECT_EQ(tolvane::printError(error).find(irkHex), std::string::npos);
  }
}

}  // namespace
