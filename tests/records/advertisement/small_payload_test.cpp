// Castrelle (9, 10), Dwellnet (6, 17), HeyVocra (8) and Quipsend (5) payloads.
#include <gtest/gtest.h>

#include <cstring>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

TEST(CastrelleSource, FieldsReplacedOnlyWithTheirFlag) {
  const Bytes staleTag = bytes({9, 9, 9});
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<platform::Data> uwb, tag;
  };
  const Case cases[] = {
      {"UWB, tag too short", bytes({0x18, 0x07}), bytes({0x07}), std::nullopt},
      {"UWB and tag", bytes({0x18, 0x07, 1, 2, 3}), bytes({0x07}), bytes({1, 2, 3})},
      {"UWB missing ends reading", bytes({0x18}), std::nullopt, std::nullopt},
      {"no flags keeps both", bytes({0x00, 1, 2, 3}), bytes({0x66}), staleTag},
      {"tag only", bytes({0x10, 1, 2, 3}), bytes({0x66}), bytes({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setCastrelleSourceUWBConfigData(bytes({0x66}));
    d->setCastrelleSourceAuthTagData(staleTag);
    parse(*d, 10, c.payload);
    EXPECT_EQ(d->castrelleSourceFlags(), c.payload[0]);
    EXPECT_EQ(d->castrelleSourceUWBConfigData(), c.uwb);
    EXPECT_EQ(d->castrelleSourceAuthTagData(), c.tag);
    EXPECT_EQ(d->discoveryFlags(), bit(38));
    EXPECT_EQ(reparseChanges(*d, 10, c.payload), 0u);
  }
}

TEST(CastrelleTarget, AddressBytesInOrderAndPortWithItsFlag) {
  auto d = fresh();
  parse(*d, 9, bytes({0x10, 0x05, 192, 168, 1, 20, 0x1F, 0x90}));
  uint8_t inMemory[4];
  const uint32_t address = d->castrelleTargetIPv4();
  std::memcpy(inMemory, &address, 4);
  EXPECT_EQ(Bytes(inMemory, inMemory + 4), bytes({192, 168, 1, 20}));
  EXPECT_EQ(d->castrelleTargetConfigSeed(), 5);
  EXPECT_EQ(d->castrelleTargetPort(), 8080);
  EXPECT_EQ(d->changeFlags(), bit(39));
  parse(*d, 9, bytes({0x10, 0x05, 192, 168, 1, 20}));  // port flag, no port bytes
  EXPECT_EQ(d->castrelleTargetPort(), 0);
  parse(*d, 9, bytes({0x00, 0x05, 192, 168, 1, 20, 0x1F, 0x90}));  // port bytes, no flag
  EXPECT_EQ(d->castrelleTargetPort(), 0);
  parse(*d, 9, bytes({0x10, 0x05, 192, 168}));  // address short: no port either
  EXPECT_EQ(d->castrelleTargetIPv4(), 0u);
  EXPECT_EQ(d->castrelleTargetPort(), 0);
}

TEST(Dwellnet, FirstFormKeepsStoredFlagBitsAndReadsInOrder) {
  auto d = fresh();
  d->setDwellnetV1Flags(0x06);
  const Bytes full = bytes({0x01, 1, 2, 3, 4, 5, 6, 0x34, 0x12, 0x78, 0x56, 9, 10, 0xDD, 0xCC, 0xBB, 0xAA});
  parse(*d, 6, full);
  EXPECT_EQ(d->dwellnetV1Flags(), 0x07);
  EXPECT_EQ(d->dwellnetV1DeviceIDData(), bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d->dwellnetV1Category(), 0x1234);
  EXPECT_EQ(d->dwellnetV1StateNumber(), 0x5678);
  EXPECT_EQ(d->dwellnetV1ConfigurationNumber(), 9);
  EXPECT_EQ(d->dwellnetV1CompatibleVersion(), 10);
  EXPECT_EQ(d->dwellnetV1SetupHash(), 0xAABBCCDDu);
  EXPECT_EQ(d->changeFlags(), bit(22));
  EXPECT_EQ(reparseChanges(*d, 6, full), 0u);
  // Each field one byte short clears it and every later field.
  parse(*d, 6, Bytes(full.begin(), full.end() - 1));
  EXPECT_EQ(d->dwellnetV1SetupHash(), 0u);
  EXPECT_EQ(d->dwellnetV1CompatibleVersion(), 10);
  parse(*d, 6, Bytes(full.begin(), full.begin() + 6));
  EXPECT_EQ(d->dwellnetV1DeviceIDData(), std::nullopt);
  EXPECT_EQ(d->dwellnetV1Category(), 0);
}

TEST(Dwellnet, SecondFormNeedsEveryEarlierField) {
  auto d = fresh();
  const Bytes full = bytes({1, 2, 3, 4, 5, 6, 0x02, 0x00, 0x03, 0x00}) + bytes({1, 0, 0, 0, 0, 0, 0, 0x80}) +
                     bytes({0xA, 0xB, 0xC, 0xD});
  parse(*d, 17, full);
  EXPECT_EQ(d->dwellnetV2StateNumber(), 2);
  EXPECT_EQ(d->dwellnetV2InstanceID(), 3);
  EXPECT_EQ(d->dwellnetV2Value(), 0x8000000000000001ull);
  EXPECT_EQ(d->dwellnetV2AuthTagData(), bytes({0xA, 0xB, 0xC, 0xD}));
  parse(*d, 17, Bytes(full.begin(), full.begin() + 6));
  EXPECT_EQ(d->dwellnetV2AccessoryIDData(), bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d->dwellnetV2StateNumber(), 0);
  EXPECT_EQ(d->dwellnetV2Value(), 0u);
  EXPECT_EQ(d->dwellnetV2AuthTagData(), std::nullopt);
  EXPECT_EQ(d->discoveryFlags(), bit(24));
}

TEST(HeyVocra, BigEndianFieldsInOrder) {
  auto d = fresh();
  parse(*d, 8, bytes({0x12, 0x34, 5, 6, 0x07, 0x08, 9, 10}));
  EXPECT_EQ(d->heyVocraPerceptualHash(), 0x1234);
  EXPECT_EQ(d->heyVocraSNR(), 5);
  EXPECT_EQ(d->heyVocraConfidence(), 6);
  EXPECT_EQ(d->heyVocraDeviceClass(), 0x0708);
  EXPECT_EQ(d->heyVocraRandom(), 9);
  EXPECT_EQ(d->heyVocraProductType(), 10);
  EXPECT_EQ(d->changeFlags(), bit(58));
  parse(*d, 8, bytes({0x12, 0x34}));
  EXPECT_EQ(d->heyVocraPerceptualHash(), 0x1234);
  EXPECT_EQ(d->heyVocraSNR(), 0);
  EXPECT_EQ(d->heyVocraProductType(), 0);
}

TEST(Quipsend, EighteenBytesOrNothing) {
  const Bytes full = bytes({0xC0, 1, 2, 3, 0x44, 0, 0, 0, 7, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x01});
  auto d = fresh();
  parse(*d, 5, full + bytes({0xFF}));
  EXPECT_EQ(d->quipsendFlags(), 0xC0);
  EXPECT_EQ(d->quipsendTempAuthTagData(), bytes({1, 2, 3}));
  EXPECT_EQ(d->quipsendModel(), 0x44);
  EXPECT_EQ(d->quipsendVersion(), 7);
  EXPECT_EQ(d->quipsendHash1(), 0x1111);
  EXPECT_EQ(d->quipsendHash4(), 0x4444);
  EXPECT_EQ(d->quipsendConfigData(), 1);
  EXPECT_TRUE(hasType(*d, lxbits::kTypeQuipsend));
  EXPECT_EQ(d->discoveryFlags(), 0u);
  // Flags without bits 6 and 7: no tag and no model.
  Bytes plain = full;
  plain[0] = 0x00;
  parse(*d, 5, plain);
  EXPECT_EQ(d->quipsendTempAuthTagData(), std::nullopt);
  EXPECT_EQ(d->quipsendModel(), 0);
  EXPECT_EQ(d->quipsendHash1(), 0x1111);
  // Seventeen bytes: everything 0, the type still set.
  auto e = fresh();
  parse(*e, 5, Bytes(full.begin(), full.end() - 1));
  EXPECT_EQ(e->quipsendFlags(), 0);
  EXPECT_EQ(e->quipsendVersion(), 0);
  EXPECT_TRUE(hasType(*e, lxbits::kTypeQuipsend));
}

}  // namespace
