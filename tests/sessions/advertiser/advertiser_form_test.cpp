// The advertiser's payload and its IPC form: the table's round trip, the reader's checks,
// what the writer leaves out, and which setters schedule an update.
#include <gtest/gtest.h>

#include <cmath>

#include <luxwire/records/LXDevice.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include "tests/sessions/discovery/DiscoveryFixture.h"

using platform::Data;
using platform::IpcValue;
using platform::Ref;

namespace lxtest {
namespace {

IpcValue formOf(const LXAdvertiser& a) {
  IpcValue dict = IpcValue::makeDictionary();
  a.encodeWithIPCObject(dict);
  return dict;
}

Ref<LXAdvertiser> decode(const IpcValue& form, Ref<platform::Error>* error = nullptr) {
  return LXAdvertiser::initWithIPCObject(form, error);
}

// Every key of the table carries a non-zero value and comes back.
TEST(AdvertiserForm, EveryFieldRoundTrips) {
  auto a = LXAdvertiser::init();
  ASSERT_EQ(LXAdvertiser::ipcFields().fields().size(), 66u);
  a->setAdvertiseRate(-1);
  a->setInternalFlags(3);
  auto remote = LXDevice::init();
  remote->setIdentifier("remote");
  a->setRemoteDevice(remote);
  a->setUseCase(0x10001);
  a->setUseCaseClientIDs(std::vector<std::string>{"a", "b"});
  a->setQuipsendFlags(1);
  a->setQuipsendTempAuthTagData(Data{1, 2});
  a->setQuipsendModel(2);
  a->setQuipsendVersion(3);
  a->setQuipsendHash1(0x1111);
  a->setQuipsendHash2(0x2222);
  a->setQuipsendHash3(0x3333);
  a->setQuipsendHash4(0xFFFF);
  a->setQuipsendConfigData(4);
  a->setCastrelleSourceAuthTagData(Data{5});
  a->setCastrelleSourceFlags(6);
  a->setCastrelleSourceUWBConfigData(Data{});  // present and empty
  a->setCastrelleTargetConfigSeed(7);
  a->setCastrelleTargetFlags(8);
  a->setCastrelleTargetIPv4(0x010200C0);
  a->setCastrelleTargetPort(8080);
  a->setDsActionFlags(9);
  a->setDsActionMeasuredPower(-1);
  a->setDsActionTieBreaker(10);
  a->setDsInfoVehicleConfidence(11);
  a->setDsInfoVehicleState(2);
  a->setEpaTxPower(true);
  a->setFidoPayloadData(Data{12});
  a->setHeyVocraConfidence(13);
  a->setHeyVocraDeviceClass(14);
  a->setHeyVocraPerceptualHash(15);
  a->setHeyVocraProductType(16);
  a->setHeyVocraRandom(17);
  a->setHeyVocraSNR(18);
  a->setNearbyActionAuthTagData(Data{1, 2, 3});
  a->setNearbyActionColorCode(19);
  a->setNearbyActionExtraData(Data{20});
  a->setNearbyActionFlags(0xFFFFFFFF);
  a->setNearbyActionTargetData(Data{4, 5, 6});
  a->setNearbyActionType(21);
  a->setNearbyActionV2Flags(22);
  a->setNearbyActionV2TargetData(Data{7, 8, 9});
  a->setNearbyActionV2Type(23);
  a->setNearbyInfoFlags(24);
  a->setNearbyInfoStatusProgress(0.25);
  a->setNearbyInfoStatusTime(25);
  a->setNearbyInfoStatusType(26);
  a->setNearbyInfoV2DecryptedFlags(27);
  a->setNearbyInfoV2Flags(28);
  a->setNearbyInfoV2AuthTagData(Data{29});
  a->setNearbyInfoV2AuthIntegrityTagData(Data{30});
  a->setNearbyInfoV2InvitationCounter(31);
  a->setNearbyInfoV2InvitationTypes(32);
  a->setNearbyInfoV2InvitationRouteType(33);
  a->setSafetyAlertsAlertData(Data(28, 0xAA));
  a->setSafetyAlertsAlertID(Data{1, 1, 1});
  a->setSafetyAlertsSignature(Data(56, 0x55));
  a->setSafetyAlertsVersion(34);
  a->setSoftwareUpdateActionType(3);
  a->setSoftwareUpdateDataArray(std::vector<Data>{Data(10, 1), Data(10, 2)});
  a->setWristelSetupData(Data{35});
  a->setNearbyActionNoWakeType(1);
  a->setNearbyActionNWPrecisionFindingStatus(36);
  a->setNearbyActionNoWakeAuthTagData(Data{3, 2, 1});
  a->setNearbyActionNoWakeConfigData(Data{9});

  IpcValue form = formOf(*a);
  EXPECT_EQ(form.asDictionary()->size(), 66u) << form.description();
  EXPECT_EQ(form["dsAP"], IpcValue::int64(-1));
  EXPECT_EQ(form["advR"], IpcValue::int64(-1));
  EXPECT_EQ(form["naEE"], IpcValue::boolean(true));
  EXPECT_EQ(form["apUW"], IpcValue::data(Data{}));

  Ref<platform::Error> error;
  auto b = decode(form, &error);
  ASSERT_TRUE(b) << (error ? error->description() : "");
  EXPECT_EQ(formOf(*b).description(), form.description());
  EXPECT_EQ(b->clientID(), a->clientID());
  EXPECT_EQ(b->enableEPAForLEAdvertisement(), 1);
  EXPECT_EQ(b->castrelleTargetIPv4(), 0x010200C0u);
  EXPECT_EQ(b->remoteDevice()->identifier(), "remote");
  EXPECT_EQ(b->castrelleSourceUWBConfigData(), Data{});
}

TEST(AdvertiserForm, AFreshAdvertiserWritesOnlyItsClientID) {
  auto a = LXAdvertiser::init();
  const std::string before = a->description();
  a->setNearbyInfoV2ConcordIRKData(Data(16, 0xC3));
  a->setNearbyInfoV2TempAuthTagData(Data{1, 2, 3});
  IpcValue form = formOf(*a);
  EXPECT_EQ(form.asDictionary()->size(), 1u) << form.description();
  EXPECT_TRUE(form.contains("cid"));
  // The key material appears in no form and no description.
  EXPECT_EQ(form.description().find("c3c3"), std::string::npos);
  EXPECT_EQ(a->description(), before);
}

// The reader's checks, one key at a time on top of a valid form.
TEST(AdvertiserForm, ReaderAcceptsAndRefuses) {
  struct Case {
    const char* key;
    IpcValue value;
    int error;  // 0: accepted
  };
  const Case cases[] = {
      {"dsAP", IpcValue::int64(-1), 0},
      {"dsAP", IpcValue::int64(128), -6710},
      {"advR", IpcValue::int64(-1), 0},
      {"advR", IpcValue::int64(int64_t{1} << 31), -6710},
      {"saAd", IpcValue::data(Data(28, 1)), 0},
      {"saAd", IpcValue::data(Data(29, 1)), -6743},
      {"saAd", IpcValue::data(Data(300, 1)), -6743},
      {"saSg", IpcValue::data(Data(55, 1)), -6743},
      {"nbAT", IpcValue::data(Data(4, 1)), -6743},
      {"nawC", IpcValue::data(Data(2, 1)), -6743},
      {"suA", IpcValue::uint64(3), 0},
      {"suA", IpcValue::uint64(4), -6710},
      {"blb", IpcValue::makeArray({IpcValue::data(Data(9, 1))}), -6743},
      {"ucid", IpcValue::makeArray({IpcValue::int64(1)}), -6756},
      {"adH1", IpcValue::string("x"), -6756},
      {"naEE", IpcValue::int64(1), -6756},
      {"nsPr", IpcValue::data(Data{}), -6756},
      {"fdPD", IpcValue::int64(1), -6756},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.description());
    IpcValue form = IpcValue::makeDictionary();
    form.set(c.key, c.value);
    Ref<platform::Error> error;
    auto a = decode(form, &error);
    if (c.error == 0) {
      EXPECT_TRUE(a) << (error ? error->description() : "");
    } else {
      ASSERT_FALSE(a);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), c.error) << error->description();
    }
  }
  Ref<platform::Error> error;
  EXPECT_FALSE(decode(IpcValue::int64(1), &error));
  EXPECT_EQ(error->code(), -6756);
  IpcValue alert = IpcValue::makeDictionary({{"saAd", IpcValue::data(Data(29, 1))}});
  EXPECT_FALSE(decode(alert, &error));
  EXPECT_NE(error->description().find("Safety Alerts Alert Data exceeds max length of 28 bytes"), std::string::npos);
}

// Values the reader would refuse are left out, so one bad value never spoils the whole form.
TEST(AdvertiserForm, WriterLeavesOutWhatTheReaderRefuses) {
  auto a = LXAdvertiser::init();
  a->setSafetyAlertsAlertData(Data(29, 1));
  a->setSafetyAlertsSignature(Data(55, 1));
  a->setNearbyActionNoWakeConfigData(Data{1, 2});
  a->setNearbyInfoStatusProgress(std::nan(""));
  a->setWristelSetupData(Data{7});
  a->setSoftwareUpdateDataArray(std::vector<Data>{Data(10, 1), Data(9, 2)});
  IpcValue form = formOf(*a);
  ASSERT_TRUE(form["blb"].asArray());
  EXPECT_EQ(form["blb"].asArray()->size(), 1u);  // the 9-byte element is left out
  EXPECT_FALSE(form.contains("saAd"));
  EXPECT_FALSE(form.contains("saSg"));
  EXPECT_FALSE(form.contains("nawC"));
  EXPECT_TRUE(form.contains("nsPr"));  // a NaN is written
  EXPECT_TRUE(decode(form));
}

class AdvertiserSetters : public DiscoveryFixture {};

// Which setters notify: each change after activation sends one "AdvU"; a store sends none.
TEST_F(AdvertiserSetters, NotifyingAndStoringSetters) {
  auto a = LXAdvertiser::init();
  a->setDispatchQueue(queue_);
  auto done = std::make_shared<Events>();
  a->activateWithCompletion([done](const Ref<platform::Error>&) { done->add("activated"); });
  auto frame = nextFrame(lxdaemon::kSessionService);
  ASSERT_EQ(typeOf(frame), "AdvA");
  daemon().reply(frame, IpcValue::makeDictionary());
  ASSERT_TRUE(done->waitForCount(1, "activation"));

  struct Case {
    const char* name;
    std::function<void()> change;
    bool notifies;
  };
  const Case cases[] = {
      {"setModel", [&] { a->setModel(5); }, true},
      {"setQuipsendModel", [&] { a->setQuipsendModel(6); }, false},
      {"setQuipsendhash1", [&] { a->setQuipsendhash1(1); }, true},
      {"setQuipsendHash1", [&] { a->setQuipsendHash1(2); }, false},
      {"setEpaTxPower", [&] { a->setEpaTxPower(true); }, true},
      {"setEnableEPAForLEAdvertisement", [&] { a->setEnableEPAForLEAdvertisement(0); }, false},
      {"setnearbyInfoV2InvitationRouteType", [&] { a->setnearbyInfoV2InvitationRouteType(1); }, true},
      {"setNearbyInfoV2InvitationRouteType", [&] { a->setNearbyInfoV2InvitationRouteType(2); }, false},
      {"setNearbyActionFlags (store)", [&] { a->setNearbyActionFlags(1); }, false},
      {"same data again", [&] { a->setFidoPayloadData(Data{1}); }, true},
      {"equal copy", [&] { a->setFidoPayloadData(Data{1}); }, false},
      {"absent to empty", [&] { a->setWristelSetupData(Data{}); }, true},
      {"NaN", [&] { a->setNearbyInfoStatusProgress(std::nan("")); }, true},
      {"NaN again", [&] { a->setNearbyInfoStatusProgress(std::nan("")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ASSERT_TRUE(drainQueue(queue_));
    // A marker change after each case: exactly one or two updates follow.
    a->setHeyVocraRandom(static_cast<uint8_t>(a->heyVocraRandom() + 1));
    auto first = nextFrame(lxdaemon::kSessionService);
    EXPECT_EQ(typeOf(first), "AdvU");
    if (c.notifies) {
      auto second = nextFrame(lxdaemon::kSessionService);
      EXPECT_EQ(typeOf(second), "AdvU");
    }
    ASSERT_TRUE(drainQueue(queue_));
    EXPECT_EQ(daemon().pendingFrameCount(), 0u);
  }
  a->invalidate();
  a->setModel(99);
  ASSERT_TRUE(drainQueue(queue_));
  EXPECT_EQ(daemon().pendingFrameCount(), 0u);  // no "AdvU" after invalidate
}

}  // namespace
}  // namespace lxtest
