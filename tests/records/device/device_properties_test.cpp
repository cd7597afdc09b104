// The device record's information-dictionary properties and its derived values.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <optional>
#include <string>

#include <luxwire/records/LXDevice.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

IpcValue encode(const LXDevice& device) {
  IpcValue dict = IpcValue::makeDictionary();
  device.encodeWithIPCObject(dict);
  return dict;
}

Ref<LXDevice> withInfo(Value::Dictionary info) {
  auto device = LXDevice::init();
  device->setDeviceInfo(std::move(info));
  return device;
}

// Reads "yyyy-MM-dd HH:mm:ss.SSS" back as local time: seconds since 1970, or NaN.
double parseLocal(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  int millis = -1;
  char dot = 0;
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S") >> dot >> millis;
  if (in.fail() || dot != '.' || text.size() != 23) return std::nan("");
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm)) + millis / 1000.0;
}

}  // namespace

TEST(LXDeviceInfo, NewRecordHasNoDictionaryAndReadsZero) {
  auto device = LXDevice::init();
  EXPECT_EQ(device->appearanceValue(), 0u);
  EXPECT_FALSE(device->btVersion());
  EXPECT_EQ(device->accessoryStatusOBCTime(), 0.0);
  EXPECT_FALSE(encode(*device).contains("dvIn"));
  device->setIrkData(std::nullopt);
  device->setGfpModelID(0);
  EXPECT_FALSE(device->deviceInfo()) << "removing from no dictionary makes none";
}

TEST(LXDeviceInfo, ZeroIsStoredExceptWhereTheSetterRemovesTheKey) {
  auto device = LXDevice::init();
  device->setAclLinkState(0);
  ASSERT_TRUE(device->deviceInfo());
  EXPECT_EQ(device->deviceInfo()->count("aLS"), 1u);
  EXPECT_EQ(encode(*device)["dvIn"], IpcValue::makeDictionary({{"aLS", IpcValue::uint64(0)}}));

  struct Remover {
    const char* key;
    void (*set)(LXDevice&, uint32_t);
  };
  const Remover removers[] = {
      {"e", [](LXDevice& d, uint32_t v) { d.setGfpModelID(v); }},
      {"q", [](LXDevice& d, uint32_t v) { d.setMspDeviceClass(v); }},
      {"s", [](LXDevice& d, uint32_t v) { d.setMspSubScenario(static_cast<uint8_t>(v)); }},
      {"t", [](LXDevice& d, uint32_t v) { d.setNearbyActionV2Flags(v); }},
      {"v", [](LXDevice& d, uint32_t v) { d.setNearbyActionV2Type(static_cast<uint8_t>(v)); }},
  };
  for (const Remover& r : removers) {
    auto fresh = LXDevice::init();
    r.set(*fresh, 0);
    EXPECT_FALSE(fresh->deviceInfo()) << r.key;
    r.set(*fresh, 5);
    ASSERT_TRUE(fresh->deviceInfo()) << r.key;
    EXPECT_EQ(fresh->deviceInfo()->count(r.key), 1u) << r.key;
    r.set(*fresh, 0);
    ASSERT_TRUE(fresh->deviceInfo()) << "the dictionary stays once made";
    EXPECT_TRUE(fresh->deviceInfo()->empty()) << r.key;
    EXPECT_EQ(encode(*fresh)["dvIn"], IpcValue::makeDictionary()) << "an empty dictionary is still written";
  }
  // The table agrees: exactly these six remove their key on 0.
  size_t removing = 0;
  for (const auto& row : kLXDeviceInfoKeys) removing += row.zero == LXDeviceInfoZero::Remove;
  EXPECT_EQ(removing, 6u);
}

TEST(LXDeviceInfo, AbsentTextOrDataRemovesTheKey) {
  auto device = LXDevice::init();
  device->setIrkData(Data(16, 0x11));
  device->setModelUser(std::string("Dev"));
  device->setIrkData(std::nullopt);
  device->setModelUser(std::nullopt);
  ASSERT_TRUE(device->deviceInfo());
  EXPECT_TRUE(device->deviceInfo()->empty());
}

// Getters read with the property's range and kind; anything else reads as 0 or none.
TEST(LXDeviceInfo, GettersCheckKindAndRange) {
  auto device = withInfo({
      {"aLS", Value(300)},               // u8 out of range
      {"dsAP", Value(-128)},             // i8 at its bound
      {"h", Value(65535u)},              // u16 at its bound
      {"lsnM", Value(int64_t{1} << 40)}, // i32 out of range
      {"a", Value("7")},                 // a text under a number
      {"btV", Value(5)},                 // a number under a text
      {"m", Value("key")},               // a text under data
      {"u", Value(Data{1, 2, 3, 4})},    // target data must be 3 bytes
      {"w", Value(0.5)},
      {"asOT", Value(3)},                // an integer reads as a double too
  });
  EXPECT_EQ(device->aclLinkState(), 0);
  EXPECT_EQ(device->dsActionMeasuredPower(), -128);
  EXPECT_EQ(device->heyVocraDeviceClass(), 65535);
  EXPECT_EQ(device->listeningMode(), 0);
  EXPECT_EQ(device->appearanceValue(), 0u);
  EXPECT_FALSE(device->btVersion());
  EXPECT_FALSE(device->irkData());
  EXPECT_FALSE(device->nearbyActionV2TargetData());
  EXPECT_EQ(device->nearbyInfoStatusProgress(), 0.5);
  EXPECT_EQ(device->accessoryStatusOBCTime(), 3.0);

  device->setNearbyActionV2TargetData(Data{7, 8, 9});
  EXPECT_EQ(device->nearbyActionV2TargetData(), (Data{7, 8, 9}));
}

// Values keep their kinds through the IPC form: unsigned, negative, double, text and data.
TEST(LXDeviceInfo, PropertiesSurviveTheIpcForm) {
  auto device = LXDevice::init();
  device->setAppearanceValue(0xFFFFFFFF);
  device->setCastrelleTargetPort(5353);
  device->setDsActionMeasuredPower(-59);
  device->setSpatialAudioMode(-2);
  device->setAccessoryStatusOBCTime(12.75);
  device->setTrovaraGroupIdentifier(std::string("group"));
  device->setLtkData(Data(16, 0x5A));
  device->setWristelSetupData(Data{});
  // The device class has no public setter: it arrives in the dictionary.
  auto info = *device->deviceInfo();
  info.insert_or_assign("z", Value(uint8_t{9}));
  device->setDeviceInfo(info);

  auto back = LXDevice::initWithIPCObject(encode(*device));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->appearanceValue(), 0xFFFFFFFFu);
  EXPECT_EQ(back->castrelleTargetPort(), 5353);
  EXPECT_EQ(back->dsActionMeasuredPower(), -59);
  EXPECT_EQ(back->spatialAudioMode(), -2);
  EXPECT_EQ(back->accessoryStatusOBCTime(), 12.75);
  EXPECT_EQ(back->trovaraGroupIdentifier(), "group");
  EXPECT_EQ(back->ltkData(), Data(16, 0x5A));
  EXPECT_EQ(back->wristelSetupData(), Data{});
  EXPECT_EQ(back->nearbyActionDeviceClass(), 9);
  EXPECT_EQ(back->deviceInfo(), device->deviceInfo());
}

TEST(LXDeviceDerived, BatteryLevelsAndStates) {
  struct Case {
    uint16_t info;
    float level;
    uint8_t state;
  };
  const Case cases[] = {{0x0164, 1.00f, 1}, {0x027F, 1.27f, 2}, {0x0000, 0.0f, 0}, {0xF832, 0.50f, 0}, {0x0780, 0.0f, 7}};
  for (const Case& c : cases) {
    auto device = LXDevice::init();
    device->setBatteryInfoMain(c.info);
    device->setBatteryInfoLeft(c.info);
    device->setBatteryInfoRight(c.info);
    device->setBatteryInfoCase(c.info);
    for (float level : {device->batteryLevelMain(), device->batteryLevelLeft(), device->batteryLevelRight(),
                        device->batteryLevelCase()})
      EXPECT_FLOAT_EQ(level, c.level) << std::hex << c.info;
    for (uint8_t state : {device->batteryStateMain(), device->batteryStateLeft(), device->batteryStateRight(),
                          device->batteryStateCase()})
      EXPECT_EQ(state, c.state) << std::hex << c.info;
  }
}

TEST(LXDeviceDerived, RssiPrefersTheLeReading) {
  struct Case {
    int32_t ble;
    int8_t classic;
    int8_t rssi;
  };
  const Case cases[] = {{0, -70, -70}, {-55, -70, -55}, {0x1C8, -70, -56}, {200, 0, -56}};
  for (const Case& c : cases) {
    auto device = LXDevice::init();
    device->setBleRSSI(c.ble);
    device->setClassicRSSI(c.classic);
    EXPECT_EQ(device->rssi(), c.rssi) << c.ble;
  }
}

TEST(LXDeviceDerived, ColourFields) {
  struct Case {
    uint32_t productID;
    uint16_t colorInfo;
    uint8_t best;
    uint8_t flags;
  };
  const Case cases[] = {
      {0x2002, 0x01F3, 0xF3, 1},  // any other product: the low byte
      {0x2101, 0x00F3, 0x13, 0},  // first group: bits 0-4
      {0x2102, 0x01E7, 0x07, 1},
      {0x2201, 0x0035, 0x03, 0},  // second group: the high half of the low byte...
      {0x2202, 0x00F4, 0x04, 0},  // ...unless it is 15: then the low half...
      {0x2203, 0x00FF, 0x00, 0},  // ...when below 15, else 0
  };
  for (const Case& c : cases) {
    auto device = LXDevice::init();
    device->setProductID(c.productID);
    device->setColorInfo(c.colorInfo);
    EXPECT_EQ(device->colorCodeBest(), c.best) << std::hex << c.productID << " " << c.colorInfo;
    EXPECT_EQ(device->colorFlags(), c.flags);
  }
}

TEST(LXDeviceDerived, StableIdentifier) {
  const Data six{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  const Data other{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  auto device = LXDevice::init();
  EXPECT_FALSE(device->stableIdentifier());
  device->setDwellnetV2AccessoryIDData(Data(5, 1));
  device->setDwellnetV1DeviceIDData(six);
  EXPECT_EQ(device->stableIdentifier(), "00:11:22:AA:BB:CC");
  device->setDwellnetV2AccessoryIDData(other);
  EXPECT_EQ(device->stableIdentifier(), "01:02:03:04:05:06");
  device->setRollcallDeviceID(std::string("rc-1"));
  EXPECT_EQ(device->stableIdentifier(), "rc-1");
}

// The text is local time of a moment counted from 2001-01-01 00:00:00 UTC.
TEST(LXDeviceDerived, AdvertisementTimestampString) {
  auto device = LXDevice::init();
  for (double seconds : {0.0, 86400.25, -1.5, 7.25e8 + 0.125}) {
    device->setBleAdvertisementTimestamp(seconds);
    const std::string text = device->bleAdvertisementTimestampString();
    EXPECT_DOUBLE_EQ(parseLocal(text), 978307200.0 + seconds) << text;
  }
  device->setBleAdvertisementTimestamp(std::nan(""));
  EXPECT_EQ(device->bleAdvertisementTimestampString(), "");
}

TEST(LXDeviceDerived, SpatialTimestampArraysByClient) {
  auto device = LXDevice::init();
  EXPECT_EQ(device->getSpatialInteractionDeviceTimestampArrayForClientID(std::nullopt), nullptr);
  ASSERT_TRUE(device->spatialInteractionDeviceTimestampArrayDictionary()) << "made on first use";
  ASSERT_TRUE(device->spatialInteractionDeviceTimestampArrayClientIDs());

  device->getSpatialInteractionDeviceTimestampArrayForClientID(7u)->push_back(Value(1.0));
  device->getSpatialInteractionDeviceTimestampArrayForClientID(3u);
  device->getSpatialInteractionDeviceTimestampArrayForClientID(7u)->push_back(Value(2.0));
  EXPECT_EQ(*device->spatialInteractionDeviceTimestampArrayClientIDs(), (std::vector<uint32_t>{7, 3}));
  EXPECT_EQ(device->getSpatialInteractionDeviceTimestampArrayForClientID(7u)->size(), 2u);
  EXPECT_FALSE(encode(*device).contains("dvIn")) << "the arrays never travel";
}
