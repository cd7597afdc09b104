// Proximity-pairing payloads (vendor type 7): header, subtypes and field readers.
#include <gtest/gtest.h>

#include "PayloadFixture.h"
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

constexpr uint8_t kType = 7;
constexpr uint64_t kAccessoryStatus = bit(7), kJqSetup = bit(14), kJqStatus = bit(15), kObjectSetup = bit(16);
constexpr uint64_t kAttributes = bit(43);
constexpr uint64_t kOutOfBox = bit(32), kUTP = bit(35), kLidClosed = bit(36), kPrimaryAirplane = bit(37),
                   kSecondaryAirplane = bit(38), kMyCase = bit(43);
const Bytes kPid = bytes({0x0F, 0x20});  // product 0x200F

TEST(ProximityPairing, HeaderAndSubtypesWithoutParser) {
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t subtype;
    uint32_t productID;
  };
  const Case cases[] = {
      {"empty", bytes({}), 255, 0},
      {"product id cut short", bytes({7, 0x0F}), 7, 0},
      {"subtype 2", bytes({2, 0x0F, 0x20, 1, 2, 3}), 2, 0x200F},
      {"subtype 3", bytes({3, 0x0F, 0x20}), 3, 0x200F},
      {"unknown subtype", bytes({0x20, 0x0F, 0x20, 1}), 0x20, 0x200F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setBatteryInfoCase(0x150);
    parse(*d, kType, c.payload);
    EXPECT_EQ(d->proximityPairingSubType(), c.subtype);
    EXPECT_EQ(d->proximityPairingProductID(), c.productID);
    EXPECT_EQ(d->discoveryFlags(), 0u);
    EXPECT_EQ(d->batteryInfoCase(), 0x150);
  }
}

// Subtype 7 (PairingV2): Status1, the three batteries, Status3, colour.
TEST(ProximityPairing, PairingV2FieldsFromEachByte) {
  struct Case {
    const char* name;
    Bytes data;  // after the product id
    int32_t primary, secondary;
    uint16_t batteryCase, batteryLeft, batteryRight;
    uint64_t deviceFlags;
    uint8_t lidCount;
    uint16_t color;
  };
  const Case cases[] = {
      {"both buds in ear, charging case", bytes({0x0B, 0xE4, 0x7F, 0x32, 0x0D, 0x05}), 1, 1, 0x164, 0x264, 0x232,
       kUTP | kLidClosed, 5, 5},
      {"out of box, primary in airplane mode", bytes({0x86}), 0, 0, 0x111, 0x111, 0x111, kOutOfBox | kPrimaryAirplane,
       0, 0},
      {"secondary in case and airplane mode", bytes({0x1C, 0xFF, 0xFF, 0xFF}), 3, 0, 0x111, 0x111, 0x111,
       kSecondaryAirplane, 0, 0},
      {"primary in case", bytes({0x04, 0x64}), 3, 0, 0x264, 0x111, 0x111, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setBatteryInfoCase(0x111);
    d->setBatteryInfoLeft(0x111);
    d->setBatteryInfoRight(0x111);
    parse(*d, kType, bytes({7}) + kPid + c.data);
    EXPECT_EQ(d->proximityPairingPrimaryPlacement(), c.primary);
    EXPECT_EQ(d->proximityPairingSecondaryPlacement(), c.secondary);
    EXPECT_EQ(d->batteryInfoCase(), c.batteryCase);
    EXPECT_EQ(d->batteryInfoLeft(), c.batteryLeft);
    EXPECT_EQ(d->batteryInfoRight(), c.batteryRight);
    EXPECT_EQ(d->deviceFlags(), c.deviceFlags);
    EXPECT_EQ(d->accessoryStatusLidOpenCount(), c.lidCount);
    EXPECT_EQ(d->colorInfo(), c.color);
    EXPECT_EQ(d->discoveryFlags(), kJqSetup);
    EXPECT_EQ(d->changeFlags(), kAttributes | kJqSetup);
    EXPECT_EQ(reparseChanges(*d, kType, bytes({7}) + kPid + c.data), 0u);
  }
}

TEST(ProximityPairing, DeviceFlagsOutsideThePayloadsMaskAreKept) {
  auto d = fresh();
  d->setDeviceFlags(bit(7) | bit(42) | kOutOfBox);
  parse(*d, kType, bytes({7}) + kPid + bytes({0x01}));  // UTP on, out-of-box off
  EXPECT_EQ(d->deviceFlags(), bit(7) | bit(42) | kUTP);
}

TEST(ProximityPairing, TwoProductsReadThePrimaryPlacementFromBits5And6) {
  for (uint32_t product : lxbits::kStatus1HighPlacementProducts) {
    auto d = fresh();
    const Bytes pid = bytes({static_cast<int>(product & 0xFF), static_cast<int>(product >> 8)});
    parse(*d, kType, bytes({7}) + pid + bytes({0x40 | 0x0B}));
    EXPECT_EQ(d->proximityPairingPrimaryPlacement(), 3);
    EXPECT_EQ(d->proximityPairingSecondaryPlacement(), 0);
    EXPECT_EQ(d->deviceFlags() & kUTP, 0u) << "no UTP bit for these products";
  }
}

TEST(ProximityPairing, LidIsTakenOnlyFromTheBudInTheCase) {
  // Lid count already known, both buds in ear: the Status3 byte is consumed and ignored.
  auto d = fresh();
  d->setAccessoryStatusLidOpenCount(2);
  parse(*d, kType, bytes({7}) + kPid + bytes({0x0A, 0xFF, 0xFF, 0xFF, 0x0F, 0x09}));
  EXPECT_EQ(d->accessoryStatusLidOpenCount(), 2);
  EXPECT_EQ(d->deviceFlags() & kLidClosed, 0u);
  EXPECT_EQ(d->colorInfo(), 9);
  // Primary in case, this bud the primary: taken.
  parse(*d, kType, bytes({7}) + kPid + bytes({0x04, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(d->accessoryStatusLidOpenCount(), 7);
  EXPECT_NE(d->deviceFlags() & kLidClosed, 0u);
  // Secondary bud reporting from the case: taken.
  parse(*d, kType, bytes({7}) + kPid + bytes({0x50, 0xFF, 0xFF, 0xFF, 0x01}));
  EXPECT_EQ(d->accessoryStatusLidOpenCount(), 1);
}

TEST(ProximityPairing, MismatchReadsTheOtherBudAfterTwelveBytesAndStopsOnShortSkips) {
  const Bytes head = bytes({4}) + kPid + bytes({0x0B, 0x64, 0x64, 0x64, 0x00, 0x02, 0x01});
  auto d = fresh();
  parse(*d, kType, head + repeat(0xEE, 12) + bytes({0x34, 0x12}));
  EXPECT_EQ(d->proximityPairingOtherBudProductID(), 0x1234u);
  EXPECT_NE(d->deviceFlags() & kMyCase, 0u);
  EXPECT_EQ(d->discoveryFlags(), kJqStatus);
  // Eleven bytes where twelve are skipped: reading ends, no id from misplaced bytes.
  auto e = fresh();
  parse(*e, kType, head + repeat(0xEE, 11) + bytes({0x34, 0x12}));
  EXPECT_EQ(e->proximityPairingOtherBudProductID(), 0u);
}

TEST(ProximityPairing, ShortSkipsOfSetupAndStatusEndReading) {
  // JqSetup: six bytes to skip but only three: no Status1 from them.
  auto d = fresh();
  parse(*d, kType, bytes({0}) + kPid + bytes({0x0B, 0x0B, 0x0B}));
  EXPECT_EQ(d->proximityPairingPrimaryPlacement(), 0);
  EXPECT_EQ(d->discoveryFlags(), kJqSetup);
  // JqSetup whole: skip 6, Status1, skip 3, Status3, colour.
  parse(*d, kType, bytes({0}) + kPid + repeat(0, 6) + bytes({0x0B}) + repeat(0, 3) + bytes({0x0C, 0x07}));
  EXPECT_EQ(d->proximityPairingPrimaryPlacement(), 1);
  EXPECT_EQ(d->accessoryStatusLidOpenCount(), 4);
  EXPECT_EQ(d->colorInfo(), 7);
  // JqStatus: two bytes to skip but one: no lid or colour.
  auto e = fresh();
  parse(*e, kType, bytes({1}) + kPid + bytes({0x0B, 0x0C}));
  EXPECT_EQ(e->proximityPairingPrimaryPlacement(), 1);
  EXPECT_EQ(e->colorInfo(), 0);
  EXPECT_EQ(e->discoveryFlags(), kJqStatus);
}

TEST(ProximityPairing, AccessoryStatus) {
  auto d = fresh();
  parse(*d, kType, bytes({6}) + kPid + bytes({0x0D}));
  EXPECT_EQ(d->accessoryStatusLidOpenCount(), 5);
  EXPECT_EQ(d->accessoryStatusFlags(), 1u);
  EXPECT_EQ(d->batteryInfoCase(), 0x200);
  EXPECT_EQ(d->batteryInfoLeft(), 0x200);
  EXPECT_EQ(d->batteryInfoRight(), 0x200);
  EXPECT_EQ(d->firmwareVersion(), "0.0.0");
  EXPECT_EQ(d->accessoryStatusOBCTime(), 0.0);
  EXPECT_EQ(d->changeFlags(), kAttributes | kAccessoryStatus);

  const Bytes full = bytes({6}) + kPid + bytes({0x0D, 0xE4, 0x7F, 0xFF, 0x03, 0x02, 0x01, 0x02});
  parse(*d, kType, full);
  EXPECT_EQ(d->batteryInfoCase(), 0x164);
  EXPECT_EQ(d->batteryInfoLeft(), 0x264);
  EXPECT_EQ(d->batteryInfoRight(), 0);
  EXPECT_EQ(d->firmwareVersion(), "1.2.3");
  EXPECT_EQ(d->accessoryStatusOBCTime(), 1200.0);
  EXPECT_EQ(d->discoveryFlags(), kAccessoryStatus);
  EXPECT_EQ(reparseChanges(*d, kType, full), 0u);
  // A version cut short reads as 0.0.0, and no time follows it.
  parse(*d, kType, bytes({6}) + kPid + bytes({0x0D, 0xE4, 0x7F, 0xFF, 0x03, 0x02}));
  EXPECT_EQ(d->firmwareVersion(), "0.0.0");
  EXPECT_EQ(d->accessoryStatusOBCTime(), 0.0);
}

TEST(ProximityPairing, ObjectSetupWithAndWithoutFontCode) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t flags;
    uint8_t batteryState, batteryPerformance, color;
    std::optional<std::string> font, message;
  };
  const Bytes font = bytes({'F', 'o', 'n', 't', '0', '0', '1'});
  const Case cases[] = {
      {"font and message", bytes({0x10, 0x0E, 0x07}) + font + bytes({'H', 'e', 'l', 'l', 'o', 0, 'z'}), 0x10, 3, 2, 7,
       "Font001", "Hello"},
      {"message without font", bytes({0x10, 0x01, 0x02, 'H', 'i'}), 0x10, 0, 1, 2, std::nullopt, "Hi"},
      {"message cut at 12 bytes", bytes({0x10, 0, 0}) + font + repeat('m', 20), 0x10, 0, 0, 0, "Font001",
       std::string(12, 'm')},
      {"bit 4 clear: no texts", bytes({0x00, 0, 0}) + font, 0, 0, 0, 0, std::nullopt, std::nullopt},
      {"invalid UTF-8 message", bytes({0x10, 0, 0, 0xFF}), 0x10, 0, 0, 0, std::nullopt, std::nullopt},
      {"battery byte missing", bytes({0x10}), 0x10, 0, 0, 0, std::nullopt, std::nullopt},
  };
  for (uint8_t subtype : {5, 9})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " subtype " + std::to_string(subtype));
      auto d = fresh();
      parse(*d, kType, bytes({subtype}) + kPid + c.data);
      EXPECT_EQ(d->objectSetupFlags(), c.flags);
      EXPECT_EQ(d->objectSetupBatteryState(), c.batteryState);
      EXPECT_EQ(d->objectSetupBatteryPerformance(), c.batteryPerformance);
      EXPECT_EQ(d->objectSetupColorCode(), c.color);
      EXPECT_EQ(d->objectSetupFontCode(), c.font);
      EXPECT_EQ(d->objectSetupMessage(), c.message);
      EXPECT_EQ(d->discoveryFlags(), kObjectSetup);
    }
}

TEST(ProximityPairing, TrackerWorksOnItsDiscoveryType) {
  auto d = fresh();
  const Bytes payload = bytes({8}) + kPid + bytes({0x07, 0x80, 1, 2, 3});
  parse(*d, kType, payload);
  EXPECT_EQ(d->peerStatusFlag(), 3);
  EXPECT_EQ(d->batteryInfoMain(), 0x200 | lxbits::kTrackerBatteryLevels[2]);
  EXPECT_EQ(d->transmitPowerThree(), 3);
  EXPECT_TRUE(hasType(*d, lxbits::kTypeTrovaraAccessory));
  EXPECT_TRUE(changedType(*d, lxbits::kTypeTrovaraAccessory));
  EXPECT_EQ(d->discoveryFlags(), 0u);
  reparseChanges(*d, kType, payload);
  EXPECT_TRUE(noChangedTypes(*d));
  EXPECT_TRUE(hasType(*d, lxbits::kTypeTrovaraAccessory));
  parse(*d, kType, bytes({8}) + kPid + bytes({0x07}));
  EXPECT_EQ(d->batteryInfoMain(), 0);
  EXPECT_EQ(d->transmitPowerOne(), 0);
}

TEST(ProximityPairing, HeaderChangeMarksTheSetSubtypeFlagsAndBufferedType) {
  auto d = fresh();
  d->setInternalFlags(lxbits::kInternalBLEBuffered);
  const Bytes data = bytes({0x0B, 0x64, 0x64, 0x64});
  parse(*d, kType, bytes({7}) + kPid + data);
  EXPECT_TRUE(hasType(*d, lxbits::kTypeProximityPairingBuffer));
  EXPECT_TRUE(changedType(*d, lxbits::kTypeProximityPairingBuffer));
  EXPECT_EQ(reparseChanges(*d, kType, bytes({7}) + kPid + data), 0u);
  EXPECT_TRUE(noChangedTypes(*d));
  // Another product id with the same fields: the set subtype flag is marked changed.
  parse(*d, kType, bytes({7, 0x10, 0x20}) + data);
  EXPECT_EQ(d->changeFlags(), kJqSetup);
  EXPECT_TRUE(changedType(*d, lxbits::kTypeProximityPairingBuffer));
}

}  // namespace
