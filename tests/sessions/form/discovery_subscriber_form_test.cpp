// The discovery's launch-event subscriber form: the writer's keys, kinds and conditions, the
// reader's change mask and clamps, and a full round trip.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXOOBKeyInfo.h>
#include <luxwire/records/LXServiceUUIDParamInfo.h>
#include <luxwire/records/LXVantorPayloadTypeInfo.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/SecretKeys.h>

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace {

constexpr uint64_t kFlagsBit = uint64_t{1} << 35;
constexpr uint64_t kAttrBit = uint64_t{1} << 43;

IpcValue strings(std::initializer_list<const char*> list) {
  IpcValue a = IpcValue::makeArray();
  for (const char* s : list) a.append(IpcValue::string(s));
  return a;
}

std::vector<std::string> keysOf(const IpcValue& form) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : *form.asDictionary()) keys.push_back(k);
  return keys;
}

const Data kIRK(16, 0xC3);

Ref<LXDiscovery> fullySet() {
  auto d = LXDiscovery::init();
  d->setAuthFlags(0x100 | 0x800 | 0x1);  // 0x1 has no name
  d->setAuthFlagsExcluded(0x400);
  d->setBleRSSIThresholdOrder(3);
  d->setBleRSSIThresholdHint(-60);
  d->setDeviceFilter(std::vector<std::string>{"dev-1"});
  d->setBleScanRate(50);
  d->setBleScanRateScreenOff(20);
  d->setDiscoveryFlags((uint64_t{1} << 0) | (uint64_t{1} << 52) | (uint64_t{1} << 30));
  d->addDiscoveryType(1);
  d->addDiscoveryType(43);
  d->setKeepAlive(true);
  d->setMemoryPressureFlags(6);
  auto key = LXOOBKeyInfo::init();
  key->setIrkData(kIRK);
  key->setBtAddressData(Data{1, 2, 3, 4, 5, 6});
  d->setOobKeys(std::vector<Ref<LXOOBKeyInfo>>{key});
  auto uuid = LXServiceUUIDParamInfo::init();
  uuid->setServiceUUID(LXUUID::initWithString("180F", true));
  uuid->setMaskData(Data{0xFF});
  d->setServiceUUIDs(std::vector<Ref<LXServiceUUIDParamInfo>>{uuid});
  d->setBleSensorRssiIncreaseScanThreshold(-40);
  d->setBleSensorEnableRssiIncreaseScan(true);
  d->setBleSensorIncreaseScanRate(40);
  d->setBleSensorIncreaseScanTimeout(5);
  d->setBleSensorTimeoutBetweenIncreaseScan(7);
  d->setDenyLowPowerModeScans(true);
  d->setDenyScreenLockedScans(true);
  d->setDeviceSetupState(20);
  auto threshold = LXVantorPayloadTypeInfo::init();
  threshold->setVantorPayloadType(7);
  threshold->setRssiThreshold(-70);
  d->setTypeToRssiThresholds(std::vector<Ref<LXVantorPayloadTypeInfo>>{threshold});
  d->setIpcReportCompleteDevice(true);
  return d;
}

TEST(SubscriberForm, WriterKeysKindsAndConditions) {
  auto d = fullySet();
  const IpcValue form = d->ipcSubscriberRepresentation();
  std::vector<std::string> expected{"authFlags", "authFlagsExcluded", "bleRSSIThresholdOrder", "bleRSSIThresholdHint",
                                      "deviceFilter", "bleScanRate", "bleScanRateScreenOff", "discoveryFlags",
                                      "discoveryTypes", "keepAlive", "memoryPressure", "oobKeys",
                                      "serviceUUIDsWithBlobMask", "bleSensorRssiIncreaseScanThreshold",
                                      "bleSensorEnableRssiIncreaseScan", "bleSensorIncreaseScanRate",
                                      "bleSensorIncreaseScanTimeout", "bleSensorTimeoutBetweenIncreaseScan",
                                      "denyLowPowerModeScans", "denyScreenLockedScans", "deviceSetupState",
                                      "typeToRssiThreshold", "ipcReportCompleteDevice"};
  std::sort(expected.begin(), expected.end());  // a dictionary keeps its keys sorted
  EXPECT_EQ(keysOf(form), expected);
  EXPECT_EQ(form["authFlags"], strings({"Family", "SystemPaired"}));
  EXPECT_EQ(form["authFlagsExcluded"], strings({"Friend"}));
  EXPECT_EQ(form["bleRSSIThresholdOrder"], IpcValue::uint64(3));
  EXPECT_EQ(form["bleRSSIThresholdHint"], IpcValue::int64(-60));
  EXPECT_EQ(form["bleScanRate"], IpcValue::string("High"));
  EXPECT_EQ(form["bleScanRateScreenOff"], IpcValue::string("Background"));
  // Bit 30 is a read-only name: not written.
  EXPECT_EQ(form["discoveryFlags"], strings({"VantorPay", "CNJ"}));
  EXPECT_EQ(form["discoveryTypes"], strings({"Quipsend", "VantorIDSignInFamily"}));
  EXPECT_EQ(form["keepAlive"], IpcValue::boolean(true));
  EXPECT_EQ(form["memoryPressure"], IpcValue::string("critical"));
  EXPECT_EQ(form["bleSensorEnableRssiIncreaseScan"], IpcValue::int64(1));
  EXPECT_EQ(form["bleSensorIncreaseScanRate"], IpcValue::int64(40));
  EXPECT_EQ(form["deviceSetupState"], IpcValue::uint64(20));
  EXPECT_EQ(form["ipcReportCompleteDevice"], IpcValue::boolean(true));
  ASSERT_TRUE(form["oobKeys"].asArray());
  EXPECT_EQ(form["oobKeys"].asArray()->size(), 1u);

  // A fresh discovery writes nothing; a rate without a name writes "?".
  auto fresh = LXDiscovery::init();
  EXPECT_TRUE(keysOf(fresh->ipcSubscriberRepresentation()).empty());
  fresh->setBleScanRate(7);
  fresh->setMemoryPressureFlags(2);
  EXPECT_EQ(fresh->ipcSubscriberRepresentation()["bleScanRate"], IpcValue::string("?"));
  EXPECT_EQ(fresh->ipcSubscriberRepresentation()["memoryPressure"], IpcValue::string("warn"));
}

// Written, read into a fresh discovery and written again: the same form, and the same
// settings as far as the form carries them.
TEST(SubscriberForm, RoundTripIntoAFreshDiscovery) {
  auto d = fullySet();
  const IpcValue form = d->ipcSubscriberRepresentation();
  auto back = LXDiscovery::init();
  EXPECT_EQ(back->updateWithIPCSubscriberInfo(form), kFlagsBit | kAttrBit);
  EXPECT_EQ(back->ipcSubscriberRepresentation(), form);
  EXPECT_EQ(back->authFlags(), 0x900u);  // the unnamed bit is gone
  EXPECT_EQ(back->discoveryFlags(), (uint64_t{1} << 0) | (uint64_t{1} << 52));
  EXPECT_EQ(back->bleScanRate(), 50);
  EXPECT_EQ(back->memoryPressureFlags(), 6u);
  EXPECT_EQ(back->oobKeys()->at(0)->irkData(), kIRK);
  // Reading the same form again changes nothing but still reports the two named rates.
  EXPECT_EQ(back->updateWithIPCSubscriberInfo(form), kAttrBit);
}

// Each key alone into a fresh discovery: its bit, and its field set.
TEST(SubscriberForm, EachKeyAloneWithItsBit) {
  struct Case {
    const char* key;
    IpcValue value;
    uint64_t mask;
    std::function<bool(const LXDiscovery&)> check;
  };
  const Case cases[] = {
      {"authFlags", strings({"Friend", "Nobody"}), kAttrBit, [](auto& d) { return d.authFlags() == 0x400; }},
      {"authFlagsExcluded", strings({"SameAccount"}), kAttrBit, [](auto& d) { return d.authFlagsExcluded() == 0x80; }},
      {"bleRSSIThresholdOrder", IpcValue::uint64(256), kAttrBit, [](auto& d) { return d.bleRSSIThresholdOrder() == 255; }},
      {"bleRSSIThresholdHint", IpcValue::int64(-1000), kAttrBit, [](auto& d) { return d.bleRSSIThresholdHint() == -128; }},
      {"bleRSSIThresholdHint", IpcValue::int64(1000), kAttrBit, [](auto& d) { return d.bleRSSIThresholdHint() == 127; }},
      {"deviceFilter", strings({"a", "b"}), kAttrBit, [](auto& d) { return d.deviceFilter()->size() == 2; }},
      {"bleScanRate", IpcValue::string("MediumLow"), kAttrBit, [](auto& d) { return d.bleScanRate() == 35; }},
      {"bleScanRateScreenOff", IpcValue::string("Periodic"), kAttrBit, [](auto& d) { return d.bleScanRateScreenOff() == 10; }},
      {"bleScanRate", IpcValue::string("Fast"), 0, [](auto& d) { return d.bleScanRate() == 0; }},
      {"discoveryFlags", strings({"PassiveRSSI", "RemotePairing"}), kFlagsBit,
       [](auto& d) { return d.discoveryFlags() == ((uint64_t{1} << 20) | (uint64_t{1} << 17)); }},
      {"discoveryTypes", strings({"Quipsend", "NoSuchType"}), kFlagsBit, [](auto& d) {
         LXDiscoveryTypesInternal one{};
         LXDiscoveryTypesAddType(&one, 1);
         return *d.discoveryTypesInternalPtr() == one;
       }},
      {"keepAlive", IpcValue::boolean(true), kAttrBit, [](auto& d) { return d.keepAlive(); }},
      {"memoryPressure", IpcValue::string("warn"), kAttrBit, [](auto& d) { return d.memoryPressureFlags() == 2; }},
      {"memoryPressure", IpcValue::string("hot"), 0, [](auto& d) { return d.memoryPressureFlags() == 0; }},
      {"bleSensorRssiIncreaseScanThreshold", IpcValue::int64(-300), kAttrBit,
       [](auto& d) { return d.bleSensorRssiIncreaseScanThreshold() == -128; }},
      {"bleSensorEnableRssiIncreaseScan", IpcValue::int64(256), kAttrBit,
       [](auto& d) { return d.bleSensorEnableRssiIncreaseScan(); }},
      {"bleSensorIncreaseScanRate", IpcValue::int64(0x100000005), kAttrBit,
       [](auto& d) { return d.bleSensorIncreaseScanRate() == 5; }},
      {"bleSensorIncreaseScanTimeout", IpcValue::int64(9), kAttrBit, [](auto& d) { return d.bleSensorIncreaseScanTimeout() == 9; }},
      {"bleSensorTimeoutBetweenIncreaseScan", IpcValue::int64(4), kAttrBit,
       [](auto& d) { return d.bleSensorTimeoutBetweenIncreaseScan() == 4; }},
      {"denyLowPowerModeScans", IpcValue::boolean(true), kAttrBit, [](auto& d) { return d.denyLowPowerModeScans(); }},
      {"denyScreenLockedScans", IpcValue::boolean(true), kAttrBit, [](auto& d) { return d.denyScreenLockedScans(); }},
      {"deviceSetupState", IpcValue::uint64(10), kAttrBit, [](auto& d) { return d.deviceSetupState() == 10; }},
      {"ipcReportCompleteDevice", IpcValue::boolean(true), kAttrBit, [](auto& d) { return d.ipcReportCompleteDevice(); }},
      // Another kind counts as absent: nothing changes on a fresh discovery.
      {"keepAlive", IpcValue::int64(1), 0, [](auto& d) { return !d.keepAlive(); }},
      {"bleRSSIThresholdOrder", IpcValue::string("3"), 0, [](auto& d) { return d.bleRSSIThresholdOrder() == 0; }},
      {"deviceFilter", IpcValue::makeArray({IpcValue::int64(1)}), 0, [](auto& d) { return !d.deviceFilter(); }},
      {"oobKeys", IpcValue::makeArray({IpcValue::int64(1)}), 0, [](auto& d) { return !d.oobKeys(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.description());
    auto d = LXDiscovery::init();
    EXPECT_EQ(d->updateWithIPCSubscriberInfo(IpcValue::makeDictionary({{c.key, c.value}})), c.mask);
    EXPECT_TRUE(c.check(*d));
  }
  auto d = LXDiscovery::init();
  EXPECT_EQ(d->updateWithIPCSubscriberInfo(IpcValue::int64(1)), 0u);
  EXPECT_EQ(d->updateWithIPCSubscriberInfo(IpcValue()), 0u);
}

// Every key but the rates is a full statement: a form with only a rate clears the rest.
TEST(SubscriberForm, AbsentKeysClearAndRatesReportEvenWhenEqual) {
  auto d = LXDiscovery::init();
  d->setBleScanRate(60);
  d->setKeepAlive(true);
  d->setBleScanRateScreenOff(30);
  EXPECT_EQ(d->updateWithIPCSubscriberInfo(IpcValue::makeDictionary({{"bleScanRate", IpcValue::string("Max")}})),
            kAttrBit);
  EXPECT_EQ(d->bleScanRate(), 60);
  EXPECT_EQ(d->bleScanRateScreenOff(), 30);  // absent rate: left alone
  EXPECT_FALSE(d->keepAlive());

  // Only bit 20 set: written as an empty array, which reads back as no flags.
  auto flags = LXDiscovery::init();
  flags->setDiscoveryFlags(uint64_t{1} << 20);
  const IpcValue form = flags->ipcSubscriberRepresentation();
  EXPECT_EQ(form["discoveryFlags"], IpcValue::makeArray());
  EXPECT_EQ(flags->updateWithIPCSubscriberInfo(form), kFlagsBit);
  EXPECT_EQ(flags->discoveryFlags(), 0u);
}

// A boolean compared as a boolean: 2 on a set flag changes nothing; 256 sets it.
TEST(SubscriberForm, SensorEnableAndOrderCompareWhatTheyKeep) {
  auto d = LXDiscovery::init();
  d->setBleSensorEnableRssiIncreaseScan(true);
  d->setBleRSSIThresholdOrder(255);
  const IpcValue form = IpcValue::makeDictionary({{"bleSensorEnableRssiIncreaseScan", IpcValue::int64(2)},
                                                 {"bleRSSIThresholdOrder", IpcValue::uint64(1000)}});
  EXPECT_EQ(d->updateWithIPCSubscriberInfo(form), 0u);
  EXPECT_TRUE(d->bleSensorEnableRssiIncreaseScan());
  EXPECT_EQ(d->bleRSSIThresholdOrder(), 255);
}

TEST(SubscriberForm, NamesAndUUIDTextsThatAreNot) {
  platform::log::CaptureSink capture;
  auto d = LXDiscovery::init();
  auto withMask = LXServiceUUIDParamInfo::init();
  withMask->setServiceUUID(LXUUID::initWithString("FEAA", true));
  IpcValue masked = IpcValue::makeDictionary();
  tolvane::encodeObjectArray(masked, "serviceUUIDsWithBlobMask", std::vector<Ref<LXServiceUUIDParamInfo>>{withMask});
  const IpcValue form = IpcValue::makeDictionary({
      {"discoveryFlags", IpcValue::makeArray({IpcValue::string("Bogus"), IpcValue::int64(3), IpcValue::string("OSR")})},
      {"serviceUUIDs", strings({"180F", "not-a-uuid"})},
      {"serviceUUIDsWithBlobMask", masked["serviceUUIDsWithBlobMask"]},
  });
  EXPECT_EQ(d->updateWithIPCSubscriberInfo(form), kFlagsBit | kAttrBit);
  EXPECT_EQ(d->discoveryFlags(), uint64_t{1} << 47);
  ASSERT_TRUE(d->serviceUUIDs());
  ASSERT_EQ(d->serviceUUIDs()->size(), 2u);
  EXPECT_EQ(d->serviceUUIDs()->at(0)->serviceUUID(), (Data{0x18, 0x0F}));
  EXPECT_EQ(d->serviceUUIDs()->at(1)->serviceUUID(), (Data{0xFE, 0xAA}));
  EXPECT_EQ(capture.count("### Unsupported discoveryFlag: 'Bogus'"), 1u);
  EXPECT_EQ(capture.count("LXDiscovery invalid serviceUUID: \u201cnot-a-uuid\u201d"), 1u);

  // The blob-mask records alone when there are no texts.
  auto alone = LXDiscovery::init();
  alone->updateWithIPCSubscriberInfo(IpcValue::makeDictionary({{"serviceUUIDsWithBlobMask", masked["serviceUUIDsWithBlobMask"]}}));
  ASSERT_EQ(alone->serviceUUIDs()->size(), 1u);
}

// The form holds IRKs; printed through the masking printer none of its bytes show.
TEST(SubscriberForm, PrintedFormsAndChangeTextsShowNoIRK) {
  auto& log = tolvane::logCategory(tolvane::kLogCategoryDiscovery);
  log.setNumericThreshold(tolvane::kLogLevelChatty);
  platform::log::CaptureSink capture;
  auto d = fullySet();
  const std::string masked = tolvane::maskSecretKeys(d->ipcSubscriberRepresentation()).description();
  auto kept = LXDiscovery::init();
  EXPECT_TRUE(kept->updateWithLXDiscovery(d));
  log.setNumericThreshold(tolvane::kLogLevelInfo);
  const std::string hex = tolvane::printHex(kIRK, tolvane::kHexNoLimit);
  std::vector<std::string> texts = capture.messages();
  texts.push_back(masked);
  texts.push_back(d->description());
  texts.push_back(kept->description());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(hex), std::string::npos) << text;
    EXPECT_EQ(text.find("c3c3c3c3"), std::string::npos) << text;
    EXPECT_EQ(text.find("C3C3C3C3"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(4, '\xC3')), std::string::npos) << text;
  }
  EXPECT_NE(masked.find("masked"), std::string::npos) << masked;
}

}  // namespace
