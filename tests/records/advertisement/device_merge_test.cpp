// The device record merge: its row table, its steps, source removal, the clear table and
// the identity, power-source and received-tag updates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "PayloadFixture.h"
#include <luxwire/core/LXDeviceType.h>
#include <luxwire/core/LXProductInfo.h>
#include "records/LXDevicePayloadBits.h"

using namespace lxtest;

namespace {

constexpr uint32_t kBLE = lxbits::kInternalBLEScannerPresent;
constexpr uint32_t kMON = lxbits::kInternalDeviceMonitorPresent;
constexpr uint32_t kCLS = lxbits::kInternalClassicScannerPresent;
constexpr uint64_t kAttributes = bit(43), kRSSI = bit(33), kAdvertisement = bit(30), kDiscoveryFlags = bit(35);

// A kept record with a name (so that the display-name steps leave it alone).
platform::Ref<LXDevice> kept() {
  auto d = fresh();
  d->setName(std::string("Kept"));
  return d;
}
platform::Ref<LXDevice> report(uint32_t sources) {
  auto d = fresh();
  d->setInternalFlags(sources);
  return d;
}

// ---- The row table walked: each rule kind under its condition, incoming absent, equal, different.

enum class Kind { PresentAndDifferent, NonEmptyText, Copied, NonZeroReplaces, Larger };
struct RowCase {
  const char* field;
  Kind kind;
  uint32_t holds, fails;  // incoming sources under which the condition holds, and fails (0: always holds)
  uint64_t bits;
  // Sets value 0 (absent, zero), 1 or 2 into a record; reads back which one it holds (-1: another).
  std::function<void(LXDevice&, int)> set;
  std::function<int(const LXDevice&)> read;
};

template <class T>
std::function<void(LXDevice&, int)> setter(void (LXDevice::*set)(T), std::array<std::decay_t<T>, 3> values) {
  return [=](LXDevice& d, int which) { (d.*set)(values[which]); };
}
template <class T, class G>
std::function<int(const LXDevice&)> reader(G get, std::array<T, 3> values) {
  return [=](const LXDevice& d) {
    const T v = std::invoke(get, d);
    for (int i = 0; i < 3; ++i)
      if (v == values[i]) return i;
    return -1;
  };
}

std::vector<RowCase> rowCases() {
  using Text = std::optional<std::string>;
  using Data = std::optional<platform::Data>;
  const std::array<Text, 3> texts{std::nullopt, std::string("one"), std::string("two")};
  const std::array<Text, 3> textsWithEmpty{std::string(""), std::string("one"), std::string("two")};
  const std::array<Data, 3> datas{std::nullopt, platform::Data{1}, platform::Data{2}};
  const std::array<uint16_t, 3> batteries{0, 0x150, 0x164};
  const std::array<uint32_t, 3> words{0, 5, 6};
  const std::array<int32_t, 3> rssis{0, -40, -70};
  const std::array<uint64_t, 3> ticks{0, 100, 200};
  const std::array<uint8_t, 3> small{0, 1, 2};
  return {
      {"accountID", Kind::PresentAndDifferent, 0, 0, kAttributes, setter(&LXDevice::setAccountID, texts),
       reader(&LXDevice::accountID, texts)},
      {"bleAddressData", Kind::PresentAndDifferent, 0, 0, kAttributes, setter(&LXDevice::setBleAddressData, datas),
       reader(&LXDevice::bleAddressData, datas)},
      {"bleAdvertisementData", Kind::PresentAndDifferent, 0, 0, kAdvertisement,
       setter(&LXDevice::setBleAdvertisementData, datas), reader(&LXDevice::bleAdvertisementData, datas)},
      {"aclLinkState (information dictionary)", Kind::PresentAndDifferent, 0, 0, kAttributes,
       setter(&LXDevice::setAclLinkState, small), reader(&LXDevice::aclLinkState, small)},
      {"caseVersion", Kind::NonEmptyText, 0, 0, kAttributes, setter(&LXDevice::setCaseVersion, textsWithEmpty),
       reader(&LXDevice::caseVersion, textsWithEmpty)},
      {"batteryInfoMain under G", Kind::Copied, kMON, kBLE, kAttributes, setter(&LXDevice::setBatteryInfoMain, batteries),
       reader(&LXDevice::batteryInfoMain, batteries)},
      {"batteryInfoCase under the classic scanner", Kind::Copied, kCLS, kBLE, kAttributes,
       setter(&LXDevice::setBatteryInfoCase, batteries), reader(&LXDevice::batteryInfoCase, batteries)},
      {"connectedServices", Kind::Copied, kMON, kBLE, kAttributes | bit(21),
       setter(&LXDevice::setConnectedServices, words), reader(&LXDevice::connectedServices, words)},
      {"gapaFlags (monitor only)", Kind::Copied, kMON, kCLS, kAttributes, setter(&LXDevice::setGapaFlags, words),
       reader(&LXDevice::gapaFlags, words)},
      {"bleRSSI", Kind::NonZeroReplaces, 0, 0, kRSSI, setter(&LXDevice::setBleRSSI, rssis),
       reader(&LXDevice::bleRSSI, rssis)},
      {"lastSeenTicks", Kind::Larger, 0, 0, 0, setter(&LXDevice::setLastSeenTicks, ticks),
       reader(&LXDevice::lastSeenTicks, ticks)},
  };
}

TEST(DeviceMerge, RowTableRuleKindsConditionsAndBits) {
  for (const RowCase& row : rowCases()) {
    for (const bool holds : {true, false}) {
      if (!holds && row.holds == 0) continue;  // an "always" row has no failing condition
      const uint32_t sources = holds ? (row.holds ? row.holds : kBLE) : row.fails;
      for (int incoming = 0; incoming < 3; ++incoming) {
        SCOPED_TRACE(std::string(row.field) + (holds ? " holds" : " fails") + " incoming " + std::to_string(incoming));
        auto ours = kept();
        row.set(*ours, 1);
        auto in = report(sources);
        row.set(*in, incoming);
        const uint64_t r = ours->updateWithLXDevice(*in);
        int expected = 1;
        bool bitsExpected = false;
        if (holds) switch (row.kind) {
            case Kind::PresentAndDifferent:
            case Kind::NonEmptyText:
              expected = incoming == 2 ? 2 : 1;
              bitsExpected = incoming == 2;
              break;
            case Kind::Copied:
              expected = incoming;
              bitsExpected = incoming != 1;
              break;
            case Kind::NonZeroReplaces:
              expected = incoming == 0 ? 1 : incoming;
              bitsExpected = incoming != 0;  // an equal reading counts too
              break;
            case Kind::Larger:
              expected = incoming == 2 ? 2 : 1;
              break;
          }
        EXPECT_EQ(row.read(*ours), expected);
        if (row.bits) {
          EXPECT_EQ((r & row.bits) == row.bits, bitsExpected) << std::hex << r;
        }
        if (!bitsExpected) {
          EXPECT_EQ(r, 0u) << std::hex << r;
        }
        EXPECT_EQ(ours->changeFlags() & r, r) << "the result is OR-ed into changeFlags";
      }
    }
  }
}

TEST(DeviceMerge, EqualCopyReportsNothingButARadioReading) {
  auto ours = kept();
  ours->setModel(std::string("Model1,1"));
  ours->setBleVantorManufacturerData(bytes({0x4C, 0x00, 0x18, 0x01, 0x3F}));
  auto in = report(kBLE);
  in->setName(std::string("Kept"));
  in->setModel(std::string("Model1,1"));
  in->setBleVantorManufacturerData(bytes({0x4C, 0x00, 0x18, 0x01, 0x3F}));
  ours->setChangeFlags(bit(3));
  EXPECT_EQ(ours->updateWithLXDevice(*in), 0u);
  EXPECT_EQ(ours->changeFlags(), bit(3));
  in->setBleRSSI(-50);
  EXPECT_EQ(ours->updateWithLXDevice(*in), kRSSI);
  EXPECT_EQ(ours->updateWithLXDevice(*in), kRSSI) << "the same reading again";
  in->setBleRSSI(0);
  EXPECT_EQ(ours->updateWithLXDevice(*in), 0u);
  EXPECT_EQ(ours->bleRSSI(), -50);
}

TEST(DeviceMerge, DeviceFlagsBySource) {
  const uint64_t monitorBit = bit(13), relationship = bit(7), connectable = bit(42);
  struct Case {
    uint32_t sources;
    uint64_t expected;
  };
  const uint64_t oursFlags = relationship | bit(32);
  const Case cases[] = {
      {0, oursFlags},
      {kBLE, oursFlags | connectable},
      {kMON, relationship | bit(32) | monitorBit | connectable},
      {kCLS, relationship | bit(32) | monitorBit | connectable},
  };
  for (const Case& c : cases) {
    auto ours = kept();
    ours->setDeviceFlags(oursFlags);
    auto in = report(c.sources);
    in->setDeviceFlags(monitorBit | connectable | bit(8) | bit(33));  // bits 8 and 33 are not the sources' to give
    const uint64_t r = ours->updateWithLXDevice(*in);
    EXPECT_EQ(ours->deviceFlags(), c.expected) << c.sources;
    EXPECT_EQ((r & kAttributes) != 0, c.expected != oursFlags);
  }
}

TEST(DeviceMerge, DiscoveryFlagsOfTheClassicScannerAndMonitor) {
  auto ours = kept();
  ours->setDiscoveryFlags(bit(50) | bit(21));
  auto in = report(kMON);
  in->setDiscoveryFlags(bit(23) | bit(50));
  const uint64_t r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(ours->discoveryFlags(), bit(50) | bit(23)) << "bit 50 only from the classic scanner";
  EXPECT_EQ(r, kDiscoveryFlags | bit(21) | bit(23));
  auto cls = report(kCLS);
  EXPECT_EQ(ours->updateWithLXDevice(*cls), kDiscoveryFlags | bit(50));
}

TEST(DeviceMerge, NamesFromTheirSources) {
  const std::string typeName = LXDeviceTypeToObLocalizedString(0);
  // The LE scanner's name never overwrites another source's.
  auto ours = kept();
  auto in = report(kBLE);
  in->setName(std::string("Scanner"));
  ours->updateWithLXDevice(*in);
  EXPECT_EQ(ours->name(), "Kept");
  in->setInternalFlags(kMON);
  EXPECT_EQ(ours->updateWithLXDevice(*in) & kAttributes, kAttributes);
  EXPECT_EQ(ours->name(), "Scanner");
  // A record without a name takes the LE advertised name.
  auto unnamed = fresh();
  auto adv = report(kBLE);
  adv->setLeAdvName(std::string("Speaker"));
  unnamed->updateWithLXDevice(*adv);
  EXPECT_EQ(unnamed->name(), "Speaker");
  EXPECT_EQ(unnamed->leAdvName(), "Speaker");
  // A device named only by its type name takes the LE name when one arrives; without one
  // it is named by the type, but never by an empty text.
  auto typed = fresh();
  typed->updateWithLXDevice(*report(kBLE));
  if (typeName.empty()) {
    EXPECT_EQ(typed->name(), std::nullopt);
  } else {
    EXPECT_EQ(typed->name(), typeName);
    typed->updateWithLXDevice(*adv);
    EXPECT_EQ(typed->name(), "Speaker");
  }
}

TEST(DeviceMerge, ProductNameOfTheMakersDevices) {
  auto ours = kept();
  auto in = report(kMON);
  in->setVendorIDSource(1);
  in->setVendorID(0x004C);
  in->setProductID(0x2001);
  ours->updateWithLXDevice(*in);
  const auto expected = LXProductInfo::productInfoWithProductID(0x2001)->productName();
  EXPECT_EQ(ours->productName(), expected);
  auto other = kept();
  in->setVendorID(0x0123);
  other->updateWithLXDevice(*in);
  EXPECT_EQ(other->productName(), std::nullopt);
}

TEST(DeviceMerge, ProximityServiceDataFollowsTheScanner) {
  auto ours = kept();
  auto first = report(kBLE);
  first->setProximityServiceData(bytes({0x06, 1, 2}));
  EXPECT_EQ(ours->updateWithLXDevice(*first) & bit(31), bit(31));
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeWristelSetup));
  EXPECT_EQ(ours->wristelSetupData(), bytes({1, 2}));
  ours->changedTypesRemoveAll();
  // Another source without it leaves it; the scanner without it clears it.
  EXPECT_EQ(ours->updateWithLXDevice(*report(kMON)) & bit(31), 0u);
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeWristelSetup));
  const uint64_t r = ours->updateWithLXDevice(*report(kBLE));
  EXPECT_EQ(r & bit(31), bit(31));
  EXPECT_EQ(ours->proximityServiceData(), std::nullopt);
  EXPECT_EQ(ours->discoveryFlags() & (bit(31) | bit(32)), 0u);
  EXPECT_FALSE(hasType(*ours, lxbits::kTypeWristelSetup));
  EXPECT_TRUE(changedType(*ours, lxbits::kTypeWristelSetup));
}

TEST(DeviceMerge, BatteriesOnlyFromSourcesThatOwnThem) {
  auto ours = kept();
  ours->setBatteryInfoLeft(0x150);
  auto ble = report(kBLE);
  ours->updateWithLXDevice(*ble);
  EXPECT_EQ(ours->batteryInfoLeft(), 0x150);
  ble->setDiscoveryFlags(bit(7));  // an accessory-status report
  ours->updateWithLXDevice(*ble);
  EXPECT_EQ(ours->batteryInfoLeft(), 0);
}

// Manufacturer data with a nearby action (type 12) and a DS-info item.
const Bytes kWithAction = bytes({0x4C, 0x00, 0x0F, 0x02, 0x00, 0x0C, 0x18, 0x01, 0x3F});
const Bytes kWithoutAction = bytes({0x4C, 0x00, 0x18, 0x01, 0x3F});

TEST(DeviceMerge, NewManufacturerDataIsParsedAfresh) {
  auto ours = kept();
  auto in = report(kBLE);
  in->setBleVantorManufacturerData(kWithAction);
  uint64_t r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(r & (bit(0) | bit(19) | bit(59) | kAdvertisement), bit(0) | bit(19) | bit(59) | kAdvertisement);
  EXPECT_EQ(ours->nearbyActionType(), 12);
  ours->changedTypesRemoveAll();
  in->setBleVantorManufacturerData(kWithoutAction);
  r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(r & (bit(0) | bit(19)), bit(0) | bit(19)) << "the action's flags flipped";
  EXPECT_EQ(r & bit(59), 0u) << "the DS info is the same";
  EXPECT_EQ(ours->discoveryFlags() & (bit(0) | bit(19)), 0u);
  EXPECT_EQ(ours->nearbyActionType(), 0) << "the action's fields were cleared";
  EXPECT_EQ(ours->dsInfoVehicleState(), 3);
}

TEST(DeviceMerge, NewAdvertisementKeepsTypesOtherSourcesSupply) {
  auto ours = kept();
  ours->setBtAddressData(bytes({1, 2, 3, 4, 5, 6}));
  ours->setInternalFlags(lxbits::kInternalBLEBuffered);
  // An alert, an Aliro type and a cradle accessory, then a new advertisement.
  auto in = report(kBLE);
  in->setCradlenetAccessoryPayloadData(bytes({0xCA}));
  LXDiscoveryTypesAddType(in->discoveryTypesInternalPtr(), lxbits::kTypeAliro);
  LXDevicePayloadAccess::setSafetyAlerts(*in, bytes({1}), bytes({1, 2, 3}), Bytes(56, 9), 1);
  ours->updateWithLXDevice(*in);
  in->setBleAdvertisementData(bytes({0x02, 0x01, 0x06}));
  in->setBleVantorManufacturerData(kWithAction);
  const uint64_t r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(r & kAdvertisement, kAdvertisement);
  for (uint32_t t : {lxbits::kTypeCradlenetAccessory, lxbits::kTypeAliro, lxbits::kTypeSafetyAlerts,
                     lxbits::kTypeAllBuffer})
    EXPECT_TRUE(hasType(*ours, t)) << t;
  EXPECT_EQ(ours->safetyAlertsAlertData(), bytes({1}));
}

TEST(DeviceMerge, ManufacturerDataLeftUnparsedIsParsedWhenItComesAgain) {
  auto ours = kept();
  auto in = report(kBLE);
  in->setBleVantorManufacturerData(kWithAction);
  ours->updateWithLXDevice(*in);
  // A new advertisement without manufacturer data: the drop stays, the kept bytes are unparsed.
  auto bare = report(kBLE);
  bare->setBleAdvertisementData(bytes({0x02, 0x01, 0x06}));
  ours->updateWithLXDevice(*bare);
  EXPECT_EQ(ours->discoveryFlags() & bit(19), 0u);
  EXPECT_TRUE(LXDevicePayloadAccess::manufacturerDataUnparsed(*ours));
  // The same bytes again are not new, but they are parsed now.
  const uint64_t r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(r & bit(19), bit(19));
  EXPECT_EQ(ours->nearbyActionType(), 12);
  EXPECT_FALSE(LXDevicePayloadAccess::manufacturerDataUnparsed(*ours));
}

TEST(DeviceMerge, ScannerFlagsAndTypesWithEveryReport) {
  auto ours = kept();
  ours->setInternalFlags(lxbits::kInternalBLEBuffered);
  auto in = report(kBLE);
  in->setDiscoveryFlags(bit(49) | bit(29));
  in->setGfpPayloadData(bytes({0x12, 0x34, 0x56, 0x78}));
  in->setFidoPayloadData(bytes({1}));
  const uint64_t r = ours->updateWithLXDevice(*in);
  EXPECT_EQ(ours->discoveryFlags() & (bit(49) | bit(29) | bit(54) | bit(51)), bit(49) | bit(29) | bit(54) | bit(51));
  EXPECT_EQ(ours->gfpModelID(), 0x123456u);
  EXPECT_EQ(r & (bit(54) | bit(51) | kDiscoveryFlags), bit(54) | bit(51) | kDiscoveryFlags);
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeAllBuffer));
  const uint64_t gone = ours->updateWithLXDevice(*report(kBLE));
  EXPECT_EQ(ours->discoveryFlags() & (bit(49) | bit(54) | bit(51)), 0u);
  EXPECT_EQ(ours->gfpPayloadData(), std::nullopt);
  EXPECT_EQ(ours->gfpModelID(), 0u);
  EXPECT_EQ(gone & bit(54), bit(54));
}

TEST(DeviceMerge, SafetyAlertFieldsAndSegments) {
  auto ours = kept();
  ours->setBtAddressData(bytes({1, 2, 3, 4, 5, 6}));
  auto in = report(kBLE);
  LXDevicePayloadAccess::setSafetyAlerts(*in, bytes({1}), bytes({1, 2, 3}), Bytes(56, 9), 1);
  ours->updateWithLXDevice(*in);
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeSafetyAlerts));
  EXPECT_TRUE(changedType(*ours, lxbits::kTypeSafetyAlerts));
  ours->changedTypesRemoveAll();
  ours->updateWithLXDevice(*in);
  EXPECT_TRUE(noChangedTypes(*ours));
  // A source without alert fields clears the kept alert.
  ours->updateWithLXDevice(*report(kMON));
  EXPECT_FALSE(hasType(*ours, lxbits::kTypeSafetyAlerts));
  EXPECT_EQ(ours->safetyAlertsAlertData(), std::nullopt);
  // A segment report: the segment is parsed only when its data differ.
  auto seg = report(kBLE | lxbits::kInternalBLESegment);
  const Bytes data = bytes({0x01, 0x13, 7, 7, 7}) + repeat(1, 13) + bytes({0xD0});
  seg->setSafetyAlertsSegmentServiceData(data);
  ours->updateWithLXDevice(*seg);
  EXPECT_EQ(ours->safetyAlertsSegmentSegmentNumber(), 1);
  EXPECT_EQ(ours->safetyAlertsSegmentAlertData(), bytes({0xD0}));
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeSafetyAlerts));
}

TEST(DeviceMerge, AliroIsOnlyAdded) {
  auto ours = kept();
  auto in = report(kBLE);
  LXDiscoveryTypesAddType(in->discoveryTypesInternalPtr(), lxbits::kTypeAliro);
  ours->updateWithLXDevice(*in);
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeAliro));
  EXPECT_TRUE(changedType(*ours, lxbits::kTypeAliro));
  ours->updateWithLXDevice(*report(kBLE));
  EXPECT_TRUE(hasType(*ours, lxbits::kTypeAliro));
}

TEST(SourceRemoval, LeScannerGoneWhileTheMonitorStays) {
  auto ours = kept();
  ours->setInternalFlags(kBLE | kMON);
  ours->setBleAddressData(bytes({1, 2, 3, 4, 5, 6}));
  ours->setBleRSSI(-40);
  ours->setBleVantorManufacturerData(kWithAction);
  ours->setBatteryInfoLeft(0x150);
  ours->setDiscoveryFlags(bit(19) | bit(0) | bit(21));
  LXDiscoveryTypesAddType(ours->discoveryTypesInternalPtr(), lxbits::kTypeQuipsend);
  const uint64_t r = ours->removeInternalFlags(kBLE);
  EXPECT_EQ(r & lxbits::kRemoved, 0u);
  EXPECT_EQ(r & (kAttributes | kAdvertisement | kRSSI | kDiscoveryFlags | bit(19) | bit(0)),
            kAttributes | kAdvertisement | kRSSI | kDiscoveryFlags | bit(19) | bit(0));
  EXPECT_EQ(ours->bleAddressData(), std::nullopt);
  EXPECT_EQ(ours->bleVantorManufacturerData(), std::nullopt);
  EXPECT_EQ(ours->bleRSSI(), 0);
  EXPECT_EQ(ours->batteryInfoLeft(), 0x150) << "the monitor still reports batteries";
  EXPECT_EQ(ours->discoveryFlags(), bit(21));
  EXPECT_FALSE(hasType(*ours, lxbits::kTypeQuipsend));
  EXPECT_TRUE(changedType(*ours, lxbits::kTypeQuipsend));
  EXPECT_EQ(ours->changeFlags() & (kDiscoveryFlags | bit(19)), kDiscoveryFlags | bit(19));
}

TEST(SourceRemoval, LastSourceGoneIsRemoved) {
  auto ours = kept();
  ours->setInternalFlags(kMON | lxbits::kInternalBLEBuffered);
  ours->setBatteryInfoMain(0x150);
  ours->setDeviceFlags(bit(13) | bit(7));
  ours->setDeviceType(5);
  ours->setSupportedServices(3);
  ours->setAudioStreamState(2);
  ours->setDiscoveryFlags(bit(21) | bit(23) | bit(50));
  const uint64_t r = ours->removeInternalFlags(kMON);
  EXPECT_EQ(r & lxbits::kRemoved, lxbits::kRemoved);
  EXPECT_EQ(ours->batteryInfoMain(), 0);
  EXPECT_EQ(ours->deviceFlags(), bit(7)) << "relationship bits stay";
  EXPECT_EQ(ours->deviceType(), 0);
  EXPECT_EQ(ours->supportedServices(), 0u);
  EXPECT_EQ(ours->audioStreamState(), 0);
  EXPECT_EQ(ours->discoveryFlags(), 0u);
  EXPECT_EQ(ours->internalFlags(), lxbits::kInternalBLEBuffered);
  // Nothing more to remove: no change but Removed.
  EXPECT_EQ(ours->removeInternalFlags(kMON), lxbits::kRemoved);
}

TEST(SourceRemoval, AccessoryStatusKeepsBatteriesWhenTheMonitorGoes) {
  auto ours = kept();
  ours->setInternalFlags(kBLE | kMON);
  ours->setBatteryInfoCase(0x164);
  ours->setDiscoveryFlags(bit(7));
  ours->removeInternalFlags(kMON);
  EXPECT_EQ(ours->batteryInfoCase(), 0x164);
}

TEST(ClearUnparsed, EachPayloadsFieldsGoWithItsFlagOrType) {
  struct Case {
    const char* name;
    uint64_t flag;
    uint32_t type;
    std::function<void(LXDevice&)> set;
    std::function<bool(const LXDevice&)> isSet;
  };
  const Case cases[] = {
      {"Castrelle source", bit(38), 0, [](LXDevice& d) { d.setCastrelleSourceFlags(3); },
       [](const LXDevice& d) { return d.castrelleSourceFlags() != 0; }},
      {"Castrelle target", bit(39), 0, [](LXDevice& d) { d.setCastrelleTargetIPv4(3); },
       [](const LXDevice& d) { return d.castrelleTargetIPv4() != 0; }},
      {"FIDO", bit(51), 0, [](LXDevice& d) { d.setFidoPayloadData(bytes({1})); },
       [](const LXDevice& d) { return d.fidoPayloadData().has_value(); }},
      {"fast pair", bit(54), 0, [](LXDevice& d) { d.setGfpModelID(7); },
       [](const LXDevice& d) { return d.gfpModelID() != 0; }},
      {"Dwellnet 1", bit(22), 0, [](LXDevice& d) { d.setDwellnetV1SetupHash(7); },
       [](const LXDevice& d) { return d.dwellnetV1SetupHash() != 0; }},
      {"Dwellnet 2", bit(24), 0, [](LXDevice& d) { d.setDwellnetV2Value(7); },
       [](const LXDevice& d) { return d.dwellnetV2Value() != 0; }},
      {"Swift Pair", bit(55), 0, [](LXDevice& d) { d.setMspDisplayName(std::string("x")); },
       [](const LXDevice& d) { return d.mspDisplayName().has_value(); }},
      {"nearby action by an action flag", bit(12), 0, [](LXDevice& d) { d.setNearbyActionType(9); },
       [](const LXDevice& d) { return d.nearbyActionType() != 0; }},
      {"nearby action 2", bit(61), 0, [](LXDevice& d) { d.setNearbyActionV2Type(9); },
       [](const LXDevice& d) { return d.nearbyActionV2Type() != 0; }},
      {"object discovery", bit(42), 0, [](LXDevice& d) { d.setObjectDiscoveryMode(2); },
       [](const LXDevice& d) { return d.objectDiscoveryMode() != 0; }},
      {"proximity service", bit(31), 0, [](LXDevice& d) { d.setProximityServicePSM(7); },
       [](const LXDevice& d) { return d.proximityServicePSM() != 0; }},
      {"spatial", bit(18), 0, [](LXDevice& d) { d.setSpatialInteractionPeerID(7); },
       [](const LXDevice& d) { return d.spatialInteractionPeerID() != 0; }},
      {"cradle accessory", 0, lxbits::kTypeCradlenetAccessory,
       [](LXDevice& d) { d.setCradlenetAccessoryPayloadData(bytes({1})); },
       [](const LXDevice& d) { return d.cradlenetAccessoryPayloadData().has_value(); }},
      {"software update", 0, lxbits::kTypeSoftwareUpdate, [](LXDevice& d) { d.setSoftwareUpdateActionType(1); },
       [](const LXDevice& d) { return d.softwareUpdateActionType() != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = fresh();
    c.set(*on);
    if (c.flag) on->setDiscoveryFlags(c.flag);
    if (c.type) LXDiscoveryTypesAddType(on->discoveryTypesInternalPtr(), c.type);
    LXDevicePayloadAccess::clearUnparsedProperties(*on);
    EXPECT_TRUE(c.isSet(*on));
    auto off = fresh();
    c.set(*off);
    LXDevicePayloadAccess::clearUnparsedProperties(*off);
    EXPECT_FALSE(c.isSet(*off));
  }
  auto d = fresh();
  d->setNearbyInfoAuthTag(bytes({4, 5, 6}));
  LXDevicePayloadAccess::clearUnparsedProperties(*d);
  EXPECT_EQ(d->nearbyAuthTag(), bytes({4, 5, 6}));
}

TEST(IdentityUpdates, TypesToRelationshipFlagsAndFills) {
  struct Case {
    int32_t type;
    uint64_t deviceFlag, cnFlag;
  };
  const Case cases[] = {
      {2, bit(7), bit(7)}, {3, bit(8), 0},     {4, bit(10), bit(8)}, {5, bit(11), 0}, {6, bit(9), bit(10)},
      {7, 0, 0},           {8, 0, bit(11)},    {9, 0, bit(9)},       {1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto d = fresh();
    auto identity = LXDeviceIdentity::init();
    identity->setType(c.type);
    identity->setIrkData(Bytes(16, 0x77));
    d->updateWithLXDeviceIdentity(*identity);
    EXPECT_EQ(d->deviceFlags(), c.deviceFlag);
    EXPECT_EQ((d->attributeInternalFlags() & lxbits::kAttributeIDChange) != 0, c.deviceFlag != 0);
    EXPECT_EQ(d->irkData(), std::nullopt) << "the IRK is never copied";

    auto e = fresh();
    TestIdentity cn;
    cn.kind = c.type;
    cn.irk = Bytes(16, 0x77);
    e->updateWithCNIdentity(cn);
    EXPECT_EQ(e->deviceFlags(), c.cnFlag);
    EXPECT_EQ(e->irkData(), std::nullopt);
  }
}

TEST(IdentityUpdates, FillsOnlyWhatIsMissingAndTheNameAlways) {
  auto d = fresh();
  d->setAccountID(std::string("ours"));
  d->setName(std::string("Old"));
  TestIdentity cn;
  cn.account = "theirs";
  cn.contact = "contact";
  cn.serviceID = "rollcall";
  cn.modelText = "Model2,1";
  cn.nameText = "New";
  d->updateWithCNIdentity(cn);
  EXPECT_EQ(d->accountID(), "ours");
  EXPECT_EQ(d->contactID(), "contact");
  EXPECT_EQ(d->rollcallDeviceID(), "rollcall");
  EXPECT_EQ(d->model(), "Model2,1");
  EXPECT_EQ(d->name(), "New");
  EXPECT_EQ(d->attributeInternalFlags(), lxbits::kAttributeModelChanged | lxbits::kAttributeIDChange);
  // Nothing new to fill and no name: no change noted.
  d->changedTypesRemoveAll();
  TestIdentity same;
  same.modelText = "Other";
  d->updateWithCNIdentity(same);
  EXPECT_EQ(d->model(), "Model2,1");
  EXPECT_EQ(d->attributeInternalFlags(), 0u);
}

TEST(PowerSource, DescriptionToBatteryField) {
  using platform::Value;
  struct Case {
    const char* name;
    platform::Value::Dictionary description;
    uint16_t battery;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"charging, no maximum", {{"Max Capacity", Value(0)}, {"Is Charging", Value(1)}}, 0x100},
      {"half", {{"Current Capacity", Value(50)}, {"Max Capacity", Value(100)}}, 0x232},
      {"charged", {{"Current Capacity", Value(100)}, {"Max Capacity", Value(100)}, {"Is Charged", Value(1)}}, 0x364},
      {"over full is clamped", {{"Current Capacity", Value(300)}, {"Max Capacity", Value(100)}}, 0x264},
      {"below one percent", {{"Current Capacity", Value(0.5)}, {"Max Capacity", Value(100)}}, 0x200},
      {"not a number", {{"Current Capacity", Value(std::string("lots"))}, {"Max Capacity", Value(100)}}, 0},
      {"NaN", {{"Current Capacity", Value(nan)}, {"Max Capacity", Value(100)}}, 0},
      {"infinite", {{"Current Capacity", Value(1.0)}, {"Max Capacity", Value(1e-320)}}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = fresh();
    d->setBatteryInfoMain(0x7777);
    EXPECT_EQ(d->updateWithPowerSourceDescription(c.description), kAttributes);
    EXPECT_EQ(d->batteryInfoMain(), c.battery);
    EXPECT_EQ(d->updateWithPowerSourceDescription(c.description), 0u);
    EXPECT_EQ(d->changeFlags(), 0u);
  }
}

}  // namespace
