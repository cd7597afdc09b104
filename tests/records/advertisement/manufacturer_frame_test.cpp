// The company dispatch, the vendor frame walker and the Swift Pair beacon.
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

constexpr uint64_t kNearbyInfo = bit(6);
constexpr uint64_t kDSInfo = bit(59);
constexpr uint64_t kSwiftPair = bit(55);

TEST(ManufacturerFrame, CompanyDispatchAndFrameBounds) {
  struct Case {
    const char* name;
    Bytes data;
    uint64_t discoveryFlags;
  };
  const Case cases[] = {
      {"one byte", bytes({0x4C}), 0},
      {"another company", bytes({0x4D, 0x00, 0x10, 0x02, 0x01, 0x00}), 0},
      {"vendor without items", bytes({0x4C, 0x00}), 0},
      {"item cut short stops the walk", bytes({0x4C, 0x00, 0x10, 0x05, 1, 2, 3}), 0},
      {"bits 5-7 of the length byte are not length", bytes({0x4C, 0x00, 0x18, 0xE1, 0x3F}), kDSInfo},
      {"type without a row is skipped", bytes({0x4C, 0x00, 0x0B, 0x02, 9, 9, 0x18, 0x01, 0x3F}), kDSInfo},
      {"empty payload still runs its parser", bytes({0x4C, 0x00, 0x10, 0x00}), kNearbyInfo},
      {"a lone trailing byte ends the walk", bytes({0x4C, 0x00, 0x18, 0x01, 0x3F, 0x10}), kDSInfo},
      {"later item past the end is ignored", bytes({0x4C, 0x00, 0x18, 0x01, 0x3F, 0x10, 0x05, 1}), kDSInfo},
      {"Microsoft without the beacon id", bytes({0x06, 0x00, 0x04, 0x01}), 0},
      {"Microsoft empty", bytes({0x06, 0x00}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    parseManufacturer(*d, c.data);
    EXPECT_EQ(d->discoveryFlags(), c.discoveryFlags);
    EXPECT_EQ(d->changeFlags() & ~c.discoveryFlags, 0u);
  }
}

TEST(ManufacturerFrame, RepeatedTypeKeepsTheLastItemsValues) {
  auto d = fresh();
  parseManufacturer(*d, bytes({0x4C, 0x00, 0x18, 0x01, 0x3F, 0x18, 0x01, 0x05}));
  EXPECT_EQ(d->dsInfoVehicleState(), 1);
  EXPECT_EQ(d->dsInfoVehicleConfidence(), 1);
}

TEST(ManufacturerFrame, PayloadEndIsTheItemsEndNotTheFramesEnd) {
  // A DS-info item of length 0 followed by another item: the parser must see no byte.
  auto d = fresh();
  parseManufacturer(*d, bytes({0x4C, 0x00, 0x18, 0x00, 0x0B, 0x01, 0x3F}));
  EXPECT_EQ(d->dsInfoVehicleState(), 0);
  EXPECT_EQ(d->discoveryFlags(), kDSInfo);
}

struct SwiftPairCase {
  const char* name;
  Bytes afterBeacon;
  uint8_t subScenario;
  std::optional<platform::Data> address;
  uint32_t deviceClass;
  std::optional<std::string> displayName;
};

TEST(SwiftPair, LayoutsBySubScenario) {
  const Bytes address = bytes({1, 2, 3, 4, 5, 6});
  const Bytes mouse = bytes({'M', 'o', 'u', 's', 'e'});
  const SwiftPairCase cases[] = {
      {"0: name from the rest", bytes({0x00, 0x80}) + mouse, 0, std::nullopt, 0, "Mouse"},
      {"0: name cut at zero", bytes({0x00, 0x80}) + mouse + bytes({0, 'x', 'y'}), 0, std::nullopt, 0, "Mouse"},
      {"0: no name bytes", bytes({0x00, 0x80}), 0, std::nullopt, 0, std::nullopt},
      {"1: address only", bytes({0x01, 0x80}) + address, 1, address, 0, std::nullopt},
      {"1: address, class, name", bytes({0x01, 0x80}) + address + bytes({0x80, 0x25, 0x00}) + mouse, 1, address,
       0x2580, "Mouse"},
      {"1: address one short", bytes({0x01, 0x80, 1, 2, 3, 4, 5}), 1, std::nullopt, 0, std::nullopt},
      {"2: class and name", bytes({0x02, 0x80, 0x04, 0x05, 0x00}) + mouse, 2, std::nullopt, 0x0504, "Mouse"},
      {"2: class one short", bytes({0x02, 0x80, 0x04, 0x05}), 2, std::nullopt, 0, std::nullopt},
      {"other scenario", bytes({0x07, 0x80}) + mouse, 7, std::nullopt, 0, std::nullopt},
      {"invalid UTF-8 is no name", bytes({0x00, 0x80, 'a', 0xC3}), 0, std::nullopt, 0, std::nullopt},
      {"empty", bytes({}), 0, std::nullopt, 0, std::nullopt},
  };
  for (const SwiftPairCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setMspDisplayName(std::string("stale"));
    parseManufacturer(*d, bytes({0x06, 0x00, 0x03}) + c.afterBeacon);
    EXPECT_EQ(d->mspSubScenario(), c.subScenario);
    EXPECT_EQ(d->mspAddressData(), c.address);
    EXPECT_EQ(d->mspDeviceClass(), c.deviceClass);
    EXPECT_EQ(d->mspDisplayName(), c.displayName);
    EXPECT_EQ(d->discoveryFlags(), kSwiftPair);
    EXPECT_EQ(d->changeFlags(), kSwiftPair);
    // The same beacon again changes nothing.
    d->changedTypesRemoveAll();
    parseManufacturer(*d, bytes({0x06, 0x00, 0x03}) + c.afterBeacon);
    EXPECT_EQ(d->changeFlags(), 0u);
  }
}

TEST(ManufacturerFrame, ParsersTouchOnlyTheTypesTheyOwn) {
  // Every parser on every length up to 31 of a few byte patterns: the discovery types set
  // lie in the set a new advertisement removes, and only types 1 to 43 are touched.
  for (uint8_t type = 0; type < 32; ++type)
    for (uint8_t fill : {0x00, 0xFF, 0x55, 0xA3})
      for (size_t n = 0; n <= 31; ++n) {
        auto d = fresh();
        d->setBtAddressData(platform::Data{1, 2, 3, 4, 5, 6});
        d->setInternalFlags(lxbits::kInternalBLEBuffered);
        parse(*d, type, repeat(fill, n));
        for (uint32_t t = 1; t <= 48; ++t) {
          if (!hasType(*d, t) && !changedType(*d, t)) continue;
          EXPECT_TRUE(LXDiscoveryTypesContainsType(&lxbits::kManufacturerDataTypeSet, t))
              << "type " << t << " from payload " << int(type) << " fill " << int(fill) << " n " << n;
        }
      }
}

}  // namespace
