// The discovery session's IPC form (the dictionary its activation, update and clear
// messages carry and the daemon reads back), its description and its type-set operations.
#include <gtest/gtest.h>

#include <limits>

#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXUseCase.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/LogCategory.h>
#include "tolvane/Printers.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace {

IpcValue encoded(const LXDiscovery& d) {
  IpcValue dict = IpcValue::makeDictionary();
  d.encodeWithIPCObject(dict);
  return dict;
}

IpcValue with(IpcValue base, std::string_view key, IpcValue value) {
  base.set(key, std::move(value));
  return base;
}

Ref<LXOOBKeyInfo> oobKey() {
  auto key = LXOOBKeyInfo::init();
  key->setBtAddressData(Data{1, 2, 3, 4, 5, 6});
  key->setIrkData(Data(16, 0xC3));
  key->setKeyType(1);
  return key;
}

// A session with every field of the form set.
Ref<LXDiscovery> fullSession() {
  auto d = LXDiscovery::init();
  d->setAuthFlags(0x3);
  d->setAuthFlagsExcluded(1ull << 63);
  d->setBleRSSIThresholdOrder(255);
  d->setBleRSSIThresholdHint(-128);
  d->setBleScanRate(LXScanRateHigh);
  d->setBleScanRateScreenOff(std::numeric_limits<int32_t>::min());
  d->setClientID(0xFFFFFFFF);
  d->setDeviceFilter(std::vector<std::string>{"a", "b"});
  d->setDiscoveryFlags(0x40);
  d->addDiscoveryType(25);
  d->addDiscoveryType(43);
  d->setInternalFlags(1);
  d->setOobKeys(std::vector{oobKey()});
  auto service = LXServiceUUIDParamInfo::init();
  service->setBlobData(Data{1});
  d->setServiceUUIDs(std::vector{service});
  auto update = LXSoftwareUpdatePayloadInfo::init();
  update->setSoftwareUpdateActionType(2);
  d->setSoftwareUpdatePayloads(std::vector{update});
  auto remote = LXDevice::init();
  remote->setIdentifier("remote-host");
  d->setRemoteDevice(remote);
  d->setUseCase(LXUseCaseMicroLocation);
  d->setUseCaseClientIDs(std::vector<std::string>{"client"});
  d->setBleSensorRssiIncreaseScanThreshold(127);
  d->setBleSensorEnableRssiIncreaseScan(true);
  d->setBleSensorIncreaseScanRate(1);
  d->setBleSensorIncreaseScanTimeout(2);
  d->setBleSensorTimeoutBetweenIncreaseScan(0xFFFFFFFF);
  auto filter = LXSpatialInteractionFilter::init();
  filter->setRequiredSpatialFlags(0x0A);
  d->setSpatialInteractionFilter(filter);
  auto threshold = LXVantorPayloadTypeInfo::init();
  threshold->setVantorPayloadType(7);
  threshold->setRssiThreshold(-70);
  d->setTypeToRssiThresholds(std::vector{threshold});
  return d;
}

TEST(DiscoveryForm, EmptySessionWritesOnlyTypesAndClientID) {
  auto d = LXDiscovery::init();
  IpcValue form = encoded(*d);
  EXPECT_EQ(form.count(), 2u) << form.description();
  EXPECT_EQ(form["dsTy"], IpcValue::data(Data{0}));
  EXPECT_EQ(form["cid"], IpcValue::uint64(d->clientID()));
  auto back = LXDiscovery::initWithIPCObject(form);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->discoveryTypesInternalPtr(), LXDiscoveryTypesInternal{});
  EXPECT_EQ(back->clientID(), d->clientID());
  EXPECT_FALSE(back->bleSensorEnableRssiIncreaseScan());  // absent "bsEI" reads as false
}

TEST(DiscoveryForm, WholeFormRoundTrips) {
  auto d = fullSession();
  IpcValue form = encoded(*d);
  const char* keys[] = {"auFl", "auFE", "blRO", "blRT", "blSR", "blSO", "cid", "dvFi", "dsFl", "dsTy", "intF", "oobK",
                        "SUPm", "suP", "rmtD", "ucas", "ucid", "bsIT", "bsEI", "bsIS", "bsTO", "bsBT", "siFi", "ttRt"};
  EXPECT_EQ(form.count(), std::size(keys));
  for (const char* key : keys) EXPECT_TRUE(form.contains(key)) << key;
  EXPECT_EQ(form["blRT"], IpcValue::int64(-128));
  EXPECT_EQ(form["blRO"], IpcValue::uint64(255));
  EXPECT_EQ(form["bsEI"], IpcValue::boolean(true));
  EXPECT_EQ(form["dsTy"], IpcValue::data(Data{0, 0, 0, 0x80, 0, 0x20}));

  Ref<platform::Error> error;
  auto back = LXDiscovery::initWithIPCObject(form, &error);
  ASSERT_TRUE(back) << tolvane::printError(error);
  EXPECT_EQ(encoded(*back), form);
  EXPECT_EQ(back->clientID(), 0xFFFFFFFFu);
  ASSERT_TRUE(back->oobKeys());
  EXPECT_TRUE((*back->oobKeys())[0]->isEqual(*oobKey()));
  EXPECT_EQ(back->spatialInteractionfilter()->requiredSpatialFlags(), 0x0A);
  EXPECT_EQ(*back->remoteDevice()->identifier(), "remote-host");
}

TEST(DiscoveryForm, EveryPlainFieldOfTheTableRoundTrips) {
  IpcValue sample = LXDiscovery::ipcFields().sample();
  EXPECT_EQ(sample.count(), 15u);  // the 24 keys less the custom and nested-record ones
  Ref<platform::Error> error;
  auto d = LXDiscovery::initWithIPCObject(sample, &error);
  ASSERT_TRUE(d) << tolvane::printError(error);
  IpcValue form = encoded(*d);
  for (const auto& [key, value] : *sample.asDictionary()) EXPECT_EQ(form[key], value) << key;
}

TEST(DiscoveryForm, ReaderChecksKindsAndRanges) {
  const IpcValue base = encoded(*LXDiscovery::init());
  struct Case {
    const char* key;
    IpcValue value;
    bool accepted;
  };
  const Case cases[] = {
      {"blRT", IpcValue::int64(-129), false},
      {"blRT", IpcValue::int64(128), false},
      {"blRT", IpcValue::int64(-128), true},
      {"blRT", IpcValue::int64(127), true},
      {"blRO", IpcValue::uint64(256), false},
      {"blSR", IpcValue::int64(int64_t{1} << 31), false},
      {"blSO", IpcValue::int64(-(int64_t{1} << 31)), true},
      {"cid", IpcValue::uint64(uint64_t{1} << 32), false},
      {"ucas", IpcValue::int64(-1), false},
      {"bsIT", IpcValue::int64(128), false},
      {"auFl", IpcValue::string("1"), false},
      {"dsFl", IpcValue::uint64(std::numeric_limits<uint64_t>::max()), true},
      {"bsEI", IpcValue::string("yes"), false},
      {"bsEI", IpcValue::boolean(false), true},
      {"dvFi", IpcValue::makeArray({IpcValue::string("a"), IpcValue::int64(1)}), false},
      {"ucid", IpcValue::string("a"), false},
      {"oobK", IpcValue::makeArray({IpcValue::makeDictionary({{"btAT", IpcValue::uint64(300)}})}), false},
      {"oobK", IpcValue::makeDictionary(), false},
      {"SUPm", IpcValue::makeArray({IpcValue::string("x")}), false},
      {"suP", IpcValue::makeArray({IpcValue::makeDictionary({{"suA", IpcValue::uint64(256)}})}), false},
      {"ttRt", IpcValue::makeArray({IpcValue::makeDictionary({{"blRS", IpcValue::int64(-129)}})}), false},
      {"rmtD", IpcValue::string("remote"), false},
      {"siFi", IpcValue::makeDictionary({{"siFl", IpcValue::uint64(256)}}), false},
      {"dsTy", IpcValue::string("ignored"), true},  // another kind leaves the set untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.description());
    Ref<platform::Error> error;
    auto d = LXDiscovery::initWithIPCObject(with(base, c.key, c.value), &error);
    EXPECT_EQ(static_cast<bool>(d), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(error);
    }
  }
  Ref<platform::Error> error;
  EXPECT_FALSE(LXDiscovery::initWithIPCObject(IpcValue::makeArray(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -6756);

  // A set longer than six bytes is read up to six.
  auto d = LXDiscovery::initWithIPCObject(with(base, "dsTy", IpcValue::data(Data{0x80, 0, 0, 0, 0, 0, 0xFF})));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->discoveryTypesInternalPtr(), (LXDiscoveryTypesInternal{0x80, 0, 0, 0, 0, 0}));
}

TEST(DiscoveryForm, ReaderWarnsOfFiltersThatMayNotReachTheController) {
  const auto& log = tolvane::logCategory(tolvane::kLogCategoryDiscovery);
  const IpcValue base = encoded(*LXDiscovery::init());
  IpcValue oob = IpcValue::makeArray({IpcValue::makeDictionary()});
  struct Case {
    const char* name;
    IpcValue form;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {"oob keys without flags", with(base, "oobK", oob), "LXDiscovery oobKeys set without Discovery Flags"},
      {"oob keys with flags", with(with(base, "oobK", oob), "dsFl", IpcValue::uint64(1)), nullptr},
      {"empty oob keys", with(base, "oobK", IpcValue::makeArray()), nullptr},
      {"service UUIDs without flags", with(base, "SUPm", oob), "LXDiscovery serviceUUIDs set without Discovery Flags"},
      {"thresholds without AllBuffer", with(base, "ttRt", oob), "LXDiscovery _typeToRssiThresholds set without"},
      {"thresholds with AllBuffer",
       with(with(base, "ttRt", oob), "dsTy", IpcValue::data(Data{0, 0, 0, 0x80, 0, 0})), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::CaptureSink sink;
    ASSERT_TRUE(LXDiscovery::initWithIPCObject(c.form));
    size_t warnings = 0;
    for (const auto& r : sink.records()) {
      if (r.category != log.category() || r.numericLevel != tolvane::kLogLevelWarning) continue;
      ++warnings;
      if (c.warning) {
        EXPECT_NE(r.message.find(c.warning), std::string::npos) << r.message;
      }
    }
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
  }
}

TEST(DiscoveryForm, Description) {
  auto d = LXDiscovery::init();
  d->setClientID(0x2A);
  EXPECT_EQ(d->description(), "LXDiscovery, CID 0x2A");
  d->setAuthFlags(0x2);
  d->setDiscoveryFlags(1ull << 6);
  d->addDiscoveryType(19);
  d->setBleScanRate(LXScanRateMediumLow);
  d->setBleScanRateScreenOff(7);
  d->setBleRSSIThresholdHint(-60);
  d->setDeviceFilter(std::vector<std::string>{"one", "two"});
  d->setDeviceSetupState(LXDeviceSetupStateComplete);
  d->setOobKeys(std::vector{oobKey()});
  d->setUseCase(LXUseCaseMicroLocation);
  d->setIpcReportCompleteDevice(true);
  const std::string text = d->descriptionWithLevel(10);
  EXPECT_EQ(text, d->description());
  const std::string expected = "LXDiscovery, CID 0x2A, auFl " + LXDeviceFlagsToString(0x2) + ", DsFl " +
                               LXDiscoveryFlagsToString(1ull << 6) + ", DsTy <MiLo>, SR MediumLow, SRSO ?, RSSI -60, "
                               "DvFi (one, two), DvSS Complete, OOBKeys (" + oobKey()->description() +
                               "), ucas MicroLocation, ipcReportCompleteDevice yes";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find("c3c3c3c3"), std::string::npos);  // the IRK stays masked
}

TEST(DiscoveryForm, TypeSetOperationsBeforeActivation) {
  auto d = LXDiscovery::init();
  d->addDiscoveryType(0);
  d->addDiscoveryType(44);
  EXPECT_EQ(*d->discoveryTypesInternalPtr(), LXDiscoveryTypesInternal{});
  d->addDiscoveryType(43);
  EXPECT_EQ((*d->discoveryTypesInternalPtr())[5], 0x20);
  d->addDiscoveryType(1);
  d->removeDiscoveryType(43);
  EXPECT_EQ(*d->discoveryTypesInternalPtr(), (LXDiscoveryTypesInternal{0x80, 0, 0, 0, 0, 0}));
  LXDiscoveryTypesInternal one{0x80, 0, 0, 0, 0, 0};
  EXPECT_TRUE(d->discoveryTypesContainTypes(&one));
  d->removeAllDiscoveryTypes();
  EXPECT_EQ(encoded(*d)["dsTy"], IpcValue::data(Data{0}));
}

}  // namespace
