// Object discovery (18), spatial interaction (19), software update (27), DS info (24), and
// the spatial timestamp store.
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

const Bytes kAddress = bytes({0xC1, 0x02, 0x03, 0x04, 0x05, 0x06});

TEST(ObjectDiscovery, ShortAndLongForms) {
  auto d = fresh();
  d->setBtAddressData(kAddress);
  parse(*d, 18, bytes({0xD0, 0x02}) + repeat(0, 20));  // 21 bytes after s: short form
  EXPECT_EQ(d->objectDiscoveryMode(), 1);
  EXPECT_EQ(d->objectDiscoveryNearOwnerID(), bytes({0x81, 0x02, 0x03, 0x04, 0x05, 0x06}));
  EXPECT_EQ(d->objectDiscoveryBatteryState(), 3);
  EXPECT_EQ(d->objectDiscoveryProductID(), lxbits::kObjectDiscoveryProducts[1]);
  EXPECT_EQ(d->discoveryFlags(), bit(41));
  EXPECT_EQ(d->changeFlags(), 0u) << "object discovery records no change bits";

  const Bytes key = repeat(0xAB, 22);
  parse(*d, 18, bytes({0x30}) + key + bytes({0x01}));  // 23 bytes after s: long form with k
  EXPECT_EQ(d->objectDiscoveryMode(), 2);
  ASSERT_TRUE(d->objectDiscoveryPublicKeyData());
  EXPECT_EQ(d->objectDiscoveryPublicKeyData()->size(), 28u);
  EXPECT_EQ((*d->objectDiscoveryPublicKeyData())[0], 0x41);
  EXPECT_EQ(d->objectDiscoveryProductID(), 0u) << "index 3 is no product";
  EXPECT_EQ(d->discoveryFlags(), bit(41) | bit(42));

  parse(*d, 18, bytes({0x00}) + key);  // exactly 22: long form, no k
  EXPECT_EQ((*d->objectDiscoveryPublicKeyData())[0], 0xC1);
}

TEST(ObjectDiscovery, NeedsASixByteAddress) {
  for (const Bytes& address : {bytes({1, 2, 3, 4, 5}), Bytes{}}) {
    auto d = fresh();
    if (!address.empty()) d->setBtAddressData(address);
    parse(*d, 18, bytes({0xD0, 0x02}));
    EXPECT_EQ(d->objectDiscoveryMode(), 0);
    EXPECT_EQ(d->discoveryFlags(), 0u);
  }
}

TEST(SpatialInteraction, IdentifiersUwbAndConfig) {
  struct Case {
    const char* name;
    Bytes payload;
    size_t identifiers;
    std::optional<platform::Data> uwb, presence;
    uint8_t config;
  };
  const Bytes uwb = bytes({1, 2, 3, 4, 5});
  const Case cases[] = {
      {"one identifier announced two", bytes({0x0A, 9, 9, 9, 8, 7}), 1, std::nullopt, std::nullopt, 0},
      {"config byte and presence, no UWB when bit 7 without bit 6", bytes({0x88, 0x01, 0x42}), 0, std::nullopt,
       bytes({0x42}), 1},
      {"UWB with bit 6 and config", bytes({0xC9, 7, 7, 7}) + uwb + bytes({0x01, 0x43}), 1, uwb, bytes({0x43}), 1},
      {"UWB announced, cut short: no config", bytes({0xC8, 1, 2, 3, 4}), 0, std::nullopt, std::nullopt,
       0},
      {"identifier short: no config", bytes({0x81, 9, 9}), 0, std::nullopt, std::nullopt, 0},
      {"empty", bytes({}), 0, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    parse(*d, 19, c.payload);
    ASSERT_TRUE(d->spatialInteractionIdentifiers());
    EXPECT_EQ(d->spatialInteractionIdentifiers()->size(), c.identifiers);
    EXPECT_EQ(d->spatialInteractionUWBConfigData(), c.uwb);
    EXPECT_EQ(d->spatialInteractionPresenceConfigData(), c.presence);
    EXPECT_EQ(d->spatialInteractionConfigFlags(), c.config);
    EXPECT_EQ(d->discoveryFlags(), bit(18));
    EXPECT_EQ(d->changeFlags(), bit(18)) << "the identifier list went from none to a list";
    EXPECT_EQ(reparseChanges(*d, 19, c.payload), 0u);
  }
}

TEST(SoftwareUpdate, ActionTypeAndTenBytes) {
  const Bytes data = repeat(0x5C, 10);
  for (const Bytes& bad : {bytes({3}) + data, bytes({1}) + repeat(0x5C, 9), Bytes{}}) {
    auto d = fresh();
    parse(*d, 27, bad);
    EXPECT_FALSE(hasType(*d, lxbits::kTypeSoftwareUpdate));
  }
  auto d = fresh();
  parse(*d, 27, bytes({2}) + data + bytes({0xFF}));
  EXPECT_EQ(d->softwareUpdateActionType(), 2);
  EXPECT_EQ(d->softwareUpdateData(), data);
  EXPECT_TRUE(hasType(*d, lxbits::kTypeSoftwareUpdate));
  EXPECT_TRUE(changedType(*d, lxbits::kTypeSoftwareUpdate));
  reparseChanges(*d, 27, bytes({2}) + data);
  EXPECT_TRUE(noChangedTypes(*d));
}

TEST(DSInfo, StateAndConfidence) {
  auto d = fresh();
  parse(*d, 24, bytes({0x3F}));
  EXPECT_EQ(d->dsInfoVehicleState(), 3);
  EXPECT_EQ(d->dsInfoVehicleConfidence(), 15);
  EXPECT_EQ(d->changeFlags(), bit(59));
  EXPECT_EQ(reparseChanges(*d, 24, bytes({0x3F})), 0u);
  parse(*d, 24, bytes({}));
  EXPECT_EQ(d->dsInfoVehicleState(), 0);
  EXPECT_EQ(d->discoveryFlags(), bit(59));
}

TEST(SpatialTimestamps, GetKeepsEveryClientStoreEvictsTheOldest) {
  auto d = fresh();
  for (uint32_t id = 1; id <= 7; ++id) ASSERT_NE(d->getSpatialInteractionDeviceTimestampArrayForClientID(id), nullptr);
  EXPECT_EQ(d->spatialInteractionDeviceTimestampArrayDictionary()->size(), 7u);
  EXPECT_EQ(d->getSpatialInteractionDeviceTimestampArrayForClientID(std::nullopt), nullptr);

  d->setSpatialInteractionDeviceTimestampArrayForClientID(LXDevice::TimestampArray{platform::Value(1.0)}, 3);
  const auto& order = *d->spatialInteractionDeviceTimestampArrayClientIDs();
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(d->spatialInteractionDeviceTimestampArrayDictionary()->contains(1));
  EXPECT_EQ(d->spatialInteractionDeviceTimestampArrayDictionary()->at(3).size(), 1u);
}

TEST(SpatialTimestamps, EvictingTheClientBeingStoredKeepsListAndDictionaryTogether) {
  auto d = fresh();
  for (uint32_t id = 1; id <= 6; ++id)
    d->setSpatialInteractionDeviceTimestampArrayForClientID(LXDevice::TimestampArray{}, id);
  // Client 1 is the oldest and is stored again: it goes first, then comes back as new.
  d->setSpatialInteractionDeviceTimestampArrayForClientID(LXDevice::TimestampArray{}, 1);
  const auto& order = *d->spatialInteractionDeviceTimestampArrayClientIDs();
  const auto& arrays = *d->spatialInteractionDeviceTimestampArrayDictionary();
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 4, 5, 6, 1}));
  ASSERT_EQ(arrays.size(), order.size());
  for (uint32_t id : order) EXPECT_TRUE(arrays.contains(id)) << id;
  d->setSpatialInteractionDeviceTimestampArrayForClientID(std::nullopt, 9);
  EXPECT_EQ(arrays.size(), 6u);
}

}  // namespace
