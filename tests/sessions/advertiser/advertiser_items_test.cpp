// The advertiser's daemon-side forms: its full description, the merge of a newer copy and
// the identify query.
#include <cmath>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include <luxwire/sessions/LXAdvertiser.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::Data;
using platform::Ref;

namespace {

using Set = std::function<void(LXAdvertiser&)>;

std::string head(const LXAdvertiser& a) { return platform::format("LXAdvertiser: CID 0x%X", a.clientID()); }

TEST(AdvertiserDescription, EachItemAloneByItsPrinter) {
  struct Case {
    const char* name;
    Set set;
    const char* items;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"fresh", [](LXAdvertiser&) {}, ""},
      {"rate known", [](LXAdvertiser& a) { a.setAdvertiseRate(50); }, ", advR 30 ms"},
      {"rate 30", [](LXAdvertiser& a) { a.setAdvertiseRate(30); }, ", advR 270 ms"},
      {"rate unknown prints Low's interval", [](LXAdvertiser& a) { a.setAdvertiseRate(7); }, ", advR 270 ms"},
      {"use case", [](LXAdvertiser& a) { a.setUseCase(0x20000); }, ", ucas "},
      {"flags", [](LXAdvertiser& a) { a.setQuipsendFlags(0xC1); }, ", adFl 0xC1 < TempAuthTag ModelInfo >"},
      {"bracketed hex", [](LXAdvertiser& a) { a.setQuipsendTempAuthTagData(Data{0xAB, 0x01}); }, ", adTa <ab01>"},
      {"bracketed empty hex", [](LXAdvertiser& a) { a.setSafetyAlertsAlertData(Data{}); }, ", saAd <>"},
      {"plain hex", [](LXAdvertiser& a) { a.setFidoPayloadData(Data{0x0F}); }, ", fdPD 0f"},
      {"plain empty hex", [](LXAdvertiser& a) { a.setWristelSetupData(Data{}); }, ", wsDa "},
      {"hash", [](LXAdvertiser& a) { a.setQuipsendhash3(0xBE); }, ", adH3 0x00BE"},
      {"decimal", [](LXAdvertiser& a) { a.setModel(200); }, ", adMl 200"},
      {"signed", [](LXAdvertiser& a) { a.setDsActionMeasuredPower(-59); }, ", dsAP -59"},
      {"byte hex", [](LXAdvertiser& a) { a.setDsActionTieBreaker(0x0A); }, ", dsAT 0x0A"},
      {"IPv4 in memory order", [](LXAdvertiser& a) { a.setCastrelleTargetIPv4(0x010200C0); }, ", apTI 192.0.2.1"},
      {"vehicle state", [](LXAdvertiser& a) { a.setDsInfoVehicleState(1); }, ", dsVS InVehicle"},
      {"vehicle state past", [](LXAdvertiser& a) { a.setDsInfoVehicleState(3); }, ", dsVS ?"},
      {"device class last", [](LXAdvertiser& a) { a.setHeyVocraDeviceClass(10); }, ", hsDC Accessory"},
      {"device class past", [](LXAdvertiser& a) { a.setHeyVocraDeviceClass(11); }, ", hsDC ?"},
      {"product type past", [](LXAdvertiser& a) { a.setHeyVocraProductType(5); }, ", hsPT ?"},
      {"action type", [](LXAdvertiser& a) { a.setNearbyActionType(1); }, ", nbAc Setup"},
      {"action type empty slot", [](LXAdvertiser& a) { a.setNearbyActionV2Type(41); }, ", n2Ac ?"},
      {"action type past", [](LXAdvertiser& a) { a.setNearbyActionType(96); }, ", nbAc ?"},
      {"progress", [](LXAdvertiser& a) { a.setNearbyInfoStatusProgress(0.5); }, ", nsPr 50%"},
      {"progress NaN", [nan](LXAdvertiser& a) { a.setNearbyInfoStatusProgress(nan); }, ", nsPr nan%"},
      {"status time last", [](LXAdvertiser& a) { a.setNearbyInfoStatusTime(14); }, ", nsTi 1 hour or more"},
      {"status time past", [](LXAdvertiser& a) { a.setNearbyInfoStatusTime(15); }, ", nsTi ?"},
      {"status type last", [](LXAdvertiser& a) { a.setNearbyInfoStatusType(13); }, ", nsTy BootError"},
      {"status type past", [](LXAdvertiser& a) { a.setNearbyInfoStatusType(14); }, ", nsTy ?"},
      {"one name for two bits", [](LXAdvertiser& a) { a.setNearbyInfoV2Flags(0x30); },
       ", nb2F 0x30 < LegacyTempAuthTag LegacyTempAuthTag >"},
      {"decrypted flags", [](LXAdvertiser& a) { a.setNearbyInfoV2DecryptedFlags(0x02); }, ", nb2E 0x2 < ADPD >"},
      {"route named", [](LXAdvertiser& a) { a.setnearbyInfoV2InvitationRouteType(11); }, ", nb2Ir Bridge"},
      {"route empty slot", [](LXAdvertiser& a) { a.setnearbyInfoV2InvitationRouteType(4); }, ", nb2Ir ?"},
      {"route past", [](LXAdvertiser& a) { a.setnearbyInfoV2InvitationRouteType(12); }, ", nb2Ir ?"},
      {"no-wake type", [](LXAdvertiser& a) { a.setNearbyActionNoWakeType(1); }, ", nawT PrecisionFinding"},
      {"safety version", [](LXAdvertiser& a) { a.setSafetyAlertsVersion(1); }, ", saVs 1"},
      {"safety version past", [](LXAdvertiser& a) { a.setSafetyAlertsVersion(2); }, ", saVs ?"},
      {"EPA", [](LXAdvertiser& a) { a.setEpaTxPower(true); }, ", naEE 1"},
      {"update entries", [](LXAdvertiser& a) { a.setSoftwareUpdateDataArray(std::vector<Data>{Data{1}}); },
       ", suD ("},
      {"key material never", [](LXAdvertiser& a) {
         a.setNearbyInfoV2TempAuthTagData(Data(8, 0x5A));
         a.setNearbyInfoV2ConcordIRKData(Data(16, 0xC3));
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = LXAdvertiser::init();
    c.set(*a);
    const std::string text = a->description();
    EXPECT_EQ(text.rfind(head(*a) + c.items, 0), 0u) << text;
    if (std::string(c.items).find('(') == std::string::npos && std::string(c.name) != "use case") {
      EXPECT_EQ(text, head(*a) + c.items);
    }
    EXPECT_EQ(a->descriptionWithLevel(9), text);
    EXPECT_EQ(text.find("<%"), std::string::npos) << "a label and its printer disagree";
  }
}

// Every item at once: in the table's order, and no label disagrees with its printer.
TEST(AdvertiserDescription, ItemsInOrder) {
  auto a = LXAdvertiser::init();
  a->setWristelSetupData(Data{2});
  a->setNearbyActionNoWakeConfigData(Data{1});
  a->setAdvertiseRate(60);
  a->setAdvertisingAddressDataConnectable(Data{1, 2, 3, 4, 5, 6});
  a->setCastrelleTargetConfigSeed(3);
  a->setHeyVocraSNR(9);
  EXPECT_EQ(a->description(), head(*a) + ", advR 20 ms, CA 01:02:03:04:05:06, apCS 3, hsSN 9, wsDa 02, nawC <01>");
}

class AdvertiserMerge : public ::testing::Test {
 protected:
  void SetUp() override { log().setNumericThreshold(tolvane::kLogLevelVerbose); }
  void TearDown() override { log().setNumericThreshold(tolvane::kLogLevelInfo); }
  static const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryAdvertiser); }
};

// Each merged field alone: YES, exactly its item with the old value first, and the value
// stored; a second merge of the same copy finds nothing.
TEST_F(AdvertiserMerge, EachFieldAloneGivesItsItem) {
  struct Case {
    const char* name;
    Set set;
    const char* item;
  };
  const Case cases[] = {
      {"rate", [](LXAdvertiser& a) { a.setAdvertiseRate(45); }, "AdvR: Default -> MediumHigh"},
      {"rate unknown", [](LXAdvertiser& a) { a.setAdvertiseRate(7); }, "AdvR: Default -> ?"},
      {"client ids", [](LXAdvertiser& a) { a.setUseCaseClientIDs(std::vector<std::string>{"a"}); },
       "ucid: (null) -> (a)"},
      {"EPA", [](LXAdvertiser& a) { a.setEnableEPAForLEAdvertisement(1); }, "naEE: 0 -> 1"},
      {"flags as hex", [](LXAdvertiser& a) { a.setQuipsendFlags(0x40); }, "adFl: 0x 0 -> 0x40"},
      {"tag", [](LXAdvertiser& a) { a.setQuipsendTempAuthTagData(Data{1}); }, "adTa: <(null)> -> <01>"},
      {"hash", [](LXAdvertiser& a) { a.setQuipsendHash4(0x1234); }, "adH4: 0x0000 -> 0x1234"},
      {"source tag", [](LXAdvertiser& a) { a.setCastrelleSourceAuthTagData(Data{2}); }, "apTA: <(null)> -> <02>"},
      {"seed", [](LXAdvertiser& a) { a.setCastrelleTargetConfigSeed(7); }, "apCS: 0 -> 7"},
      {"target flags", [](LXAdvertiser& a) { a.setCastrelleTargetFlags(0x10); }, "apTF: 0x0 -> 0x10 < HasPort >"},
      {"IPv4", [](LXAdvertiser& a) { a.setCastrelleTargetIPv4(0x0100007F); }, "apTI: 0.0.0.0 -> 127.0.0.1"},
      {"power", [](LXAdvertiser& a) { a.setDsActionMeasuredPower(-1); }, "dsAP: 0 -> -1"},
      {"vehicle from Unknown", [](LXAdvertiser& a) { a.setDsInfoVehicleState(2); }, "dsVS: Unknown -> NotInVehicle"},
      {"device class from Unknown", [](LXAdvertiser& a) { a.setHeyVocraDeviceClass(1); }, "hsDC: Unknown -> Phone"},
      {"product type", [](LXAdvertiser& a) { a.setHeyVocraProductType(9); }, "hsPT: Unknown -> ?"},
      {"action type", [](LXAdvertiser& a) { a.setNearbyActionV2Type(2); }, "n2Ac: ? -> Pairing"},
      {"progress", [](LXAdvertiser& a) { a.setNearbyInfoStatusProgress(0.25); }, "nsPr: 0% -> 25%"},
      {"status time", [](LXAdvertiser& a) { a.setNearbyInfoStatusTime(1); }, "nsTi: Unknown -> Estimating"},
      {"status type", [](LXAdvertiser& a) { a.setNearbyInfoStatusType(12); }, "nsTy: Unknown -> Booted"},
      {"decrypted flags", [](LXAdvertiser& a) { a.setNearbyInfoV2DecryptedFlags(1); },
       "nb2Fe: 0x0 -> 0x1 < VantorMusic >"},
      {"counter", [](LXAdvertiser& a) { a.setNearbyInfoV2InvitationCounter(3); }, "nb2IC: 0 -> 3"},
      {"invitation types as a number", [](LXAdvertiser& a) { a.setNearbyInfoV2InvitationTypes(1); },
       "nb2It: 0 -> 1"},
      {"route as a number", [](LXAdvertiser& a) { a.setNearbyInfoV2InvitationRouteType(5); }, "nb2Ir: 0 -> 5"},
      {"no-wake type", [](LXAdvertiser& a) { a.setNearbyActionNoWakeType(1); }, "nawT: Unspecified -> PrecisionFinding"},
      {"alert data plain", [](LXAdvertiser& a) { a.setSafetyAlertsAlertData(Data{}); }, "saAd: (null) -> "},
      {"update entries", [](LXAdvertiser& a) { a.setSoftwareUpdateDataArray(std::vector<Data>{}); },
       "suD: (null) -> ()"},
      {"setup data", [](LXAdvertiser& a) { a.setWristelSetupData(Data{0xFF}); }, "wsDa: <(null)> -> <ff>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = LXAdvertiser::init();
    auto newer = LXAdvertiser::init();
    c.set(*newer);
    platform::log::CaptureSink capture;
    EXPECT_TRUE(kept->updateWithLXAdvertiser(newer));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{kept->description() + " changed: " + c.item});
    EXPECT_EQ(kept->description().substr(head(*kept).size()), newer->description().substr(head(*newer).size()));
    EXPECT_FALSE(kept->updateWithLXAdvertiser(newer));
  }
}

TEST_F(AdvertiserMerge, EqualCopiesAndFieldsOutsideTheMerge) {
  auto kept = LXAdvertiser::init();
  kept->setCastrelleTargetConfigSeed(3);
  kept->setNearbyActionFlags(0x08);
  {
    platform::log::CaptureSink capture;
    EXPECT_FALSE(kept->updateWithLXAdvertiser(kept));  // itself: no deadlock, no change
    EXPECT_EQ(capture.messages(), std::vector<std::string>{kept->description() + " unchanged"});
  }

  auto newer = LXAdvertiser::init();
  newer->setCastrelleTargetConfigSeed(7);
  newer->setNearbyActionFlags(0x08);
  newer->setRemoteDevice(LXDevice::init());
  newer->setAdvertisingAddressDataConnectable(Data{1, 2, 3, 4, 5, 6});
  newer->setNearbyInfoV2ConcordIRKData(Data(16, 0xC3));
  newer->setNearbyInfoV2TempAuthTagData(Data(8, 0x5A));
  newer->setClientID(kept->clientID() + 1);
  platform::log::CaptureSink capture;
  EXPECT_TRUE(kept->updateWithLXAdvertiser(newer));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{kept->description() + " changed: apCS: 3 -> 7"});
  EXPECT_FALSE(kept->remoteDevice());
  EXPECT_FALSE(kept->advertisingAddressDataConnectable());
  EXPECT_FALSE(kept->nearbyInfoV2ConcordIRKData());
  EXPECT_FALSE(kept->nearbyInfoV2TempAuthTagData());
  EXPECT_NE(kept->clientID(), newer->clientID());
  EXPECT_FALSE(kept->updateWithLXAdvertiser(nullptr));
}

// Kept as the daemon does it: a NaN progress never equals itself, so every merge changes.
TEST_F(AdvertiserMerge, NaNProgressIsAlwaysAChange) {
  auto kept = LXAdvertiser::init();
  auto newer = LXAdvertiser::init();
  newer->setNearbyInfoStatusProgress(std::nan(""));
  EXPECT_TRUE(kept->updateWithLXAdvertiser(newer));
  EXPECT_TRUE(kept->updateWithLXAdvertiser(newer));
  EXPECT_TRUE(kept->updateWithLXAdvertiser(kept));
}

// Two advertisers merged into each other from two threads while callers set fields: no
// deadlock, and each merge reads whole values.
TEST_F(AdvertiserMerge, ConcurrentMergesAndSetters) {
  log().setNumericThreshold(tolvane::kLogLevelError);
  auto a = LXAdvertiser::init();
  auto b = LXAdvertiser::init();
  auto run = [](Ref<LXAdvertiser> into, Ref<LXAdvertiser> from, int salt) {
    for (int i = 0; i < 300; ++i) {
      from->setFidoPayloadData(Data(static_cast<size_t>(i % 7), static_cast<uint8_t>(salt)));
      from->setQuipsendHash1(static_cast<uint16_t>(i));
      into->updateWithLXAdvertiser(from);
    }
  };
  std::thread t1(run, a, b, 1);
  std::thread t2(run, b, a, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(a->fidoPayloadData().value_or(Data{}).size() <= 6, true);
}

TEST(AdvertiserIdentify, FromTheTwoFlagFields) {
  struct Case {
    uint8_t flags, decrypted;
    bool needs;
  };
  const Case cases[] = {
      {0x00, 0x00, false}, {0x04, 0x00, true}, {0x08, 0x08, false}, {0xFB, 0xF8, false},
      {0x00, 0x01, true},  {0x00, 0x02, true}, {0x00, 0x04, true},
  };
  for (const Case& c : cases) {
    auto a = LXAdvertiser::init();
    a->setNearbyInfoV2Flags(c.flags);
    a->setNearbyInfoV2DecryptedFlags(c.decrypted);
    a->setNearbyActionFlags(0xFFFFFFFF);  // no other field takes part
    EXPECT_EQ(a->needsIdentify(), c.needs) << int(c.flags) << " " << int(c.decrypted);
  }
}

TEST(NearbyActionTypeNames, SlotsAndBeyond) {
  int named = 0;
  for (uint32_t t = 0; t < 96; ++t) named += std::string(LXNearbyActionTypeToString(t)) != "?";
  EXPECT_EQ(named, 63);
  EXPECT_STREQ(LXNearbyActionTypeToString(0), "?");
  EXPECT_STREQ(LXNearbyActionTypeToString(95), "SignInFamily");
  EXPECT_STREQ(LXNearbyActionTypeToString(96), "?");
  EXPECT_STREQ(LXNearbyActionTypeToString(1000), "?");
}

}  // namespace
