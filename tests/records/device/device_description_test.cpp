// The device record's description: one record per item group with its fragments on both
// sides of each level band, the name tables at their bounds and one past, key material
// masked at every depth, and the items whose condition is more than "set".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <luxwire/records/LXControllerInfo.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXDeviceNameTables.h>
#include "tolvane/Helpers.h"
#include "tolvane/Printers.h"

using platform::Data;
using platform::Ref;
using platform::Value;

namespace {

constexpr int32_t kKeys = kLXDeviceDescriptionKeyMaterial;

uint64_t bit(unsigned n) { return uint64_t{1} << n; }

Data bytes(size_t n, uint8_t first) {
  Data d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

std::string hexOf(const Data& d, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Whether `text` shows `secret` in any of the hex forms the printers use.
bool showsBytes(const std::string& text, const Data& secret) {
  return text.find(hexOf(secret, false)) != std::string::npos || text.find(hexOf(secret, true)) != std::string::npos ||
         text.find(tolvane::printHardwareAddress(secret)) != std::string::npos;
}

::testing::AssertionResult has(const std::string& text, const std::string& fragment) {
  if (text.find(fragment) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << fragment << "\" in: " << text;
}

struct GroupCase {
  const char* group;
  std::function<void(LXDevice&)> set;
  std::vector<std::string> fragments;
  bool identity = false;  // an item of the identity part, printed at every level
};

std::vector<GroupCase> groupCases() {
  return {
      {"address and names",
       [](LXDevice& d) {
         d.setBtAddressData(Data{0, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F});
         d.setTxAddressData(Data{1, 2, 3, 4, 5, 6});
         d.setName(std::string("Buds"));
         d.setModel(std::string("Pebble3,1"));
       },
       {", BDA 00:1B:2C:3D:4E:5F, OTA 01:02:03:04:05:06, Nm 'Buds', Md Pebble3,1"},
       true},
      {"product", [](LXDevice& d) { d.setProductID(0x2004); },
       {", PID 0x2004 (Pebble3,1), PrNm Vantor Pebble Pro"}, true},
      {"product without a model identifier", [](LXDevice& d) { d.setProductID(0x1234); }, {", PID 0x1234 (?)"}, true},
      {"vendor and identity",
       [](LXDevice& d) {
         d.setVendorID(0x4C);
         d.setVendorIDSource(1);
         d.setRollcallDeviceID(std::string("R1"));
         d.setAccountID(std::string("A1"));
         d.setContactID(std::string("C1"));
       },
       {", VID 0x004C, VS 1, Rollcall R1, AcID A1, CnID C1, stID R1"}},
      {"flags and types",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(7));
         d.setChangeFlags(bit(7));
         d.setDeviceFlags(bit(63) | bit(0));
         LXDiscoveryTypesAddType(d.discoveryTypesInternalPtr(), 1);
         LXDiscoveryTypesAddType(d.changedTypesInternalPtr(), 1);
         d.setDeviceType(49);
         d.setConnectedServices(0);
       },
       {", DsFl 0x80 < AccessoryStatus >, DsTy <Quipsend>, DvF 0x8000000000000001 < Kapsel >, DvT VantorTrackpad"}},
      {"radio",
       [](LXDevice& d) {
         d.setClassicRSSI(-70);
         d.setBleChannel(37);
         d.setAppearanceValue(0x0941);
         d.setFrequencyBand(1);
         d.setAudioStreamState(2);
       },
       {", RSSI -70", ", Aprc Earbud, AStS A2DP, Freq 2.4, Ch 37"}},
      {"batteries",
       [](LXDevice& d) {
         d.setBatteryInfoMain(0x0135);
         d.setBatteryInfoRight(0x0250);
         d.setBatteryInfoCase(0x0464);
       },
       {", Battery M +53% R -80% C 100%"}},
      {"click-hold", [](LXDevice& d) { d.setClickHoldModeRight(5); }, {", ClkH R NoiseManagement"}},
      {"call controls",
       [](LXDevice& d) {
         d.setEndCallCapability(1);
         d.setEndCallConfig(2);
         d.setMuteControlCapability(3);
         d.setMuteControlConfig(4);
       },
       {", ECCp 1, ECC 2, MCCp 3, MCC 4"}},
      {"colour shown only with its flag",
       [](LXDevice& d) {
         d.setColorInfo(0x0105);
         d.setCaseVersion(std::string("2.1"));
       },
       {", CVer'2.1', Color 5"}},
      {"double tap",
       [](LXDevice& d) {
         d.setDoubleTapActionLeft(3);
         d.setDoubleTapCapability(2);
       },
       {", DbTp L Media C Advanced"}},
      {"accessory settings",
       [](LXDevice& d) {
         d.setCrownRotationDirection(2);
         d.setGapaFlags(0x1);
         d.setFirmwareVersion(std::string("7A1"));
         d.setListeningMode(4);
         d.setListeningModeConfigs(0x6);
         d.setBtVersion(std::string("5.3"));
         d.setMicrophoneMode(3);
         d.setPrimaryBudSide(2);
       },
       {", CrRD FrontToBack, GAPA 0x1 < Real >, FV '7A1', LsnM AutoANC, LsMC 0x6 < ANC Transparency >, BTv 5.3, "
        "MicM FixedRight, Prim Right"}},
      {"placement",
       [](LXDevice& d) {
         d.setPrimaryPlacement(1);
         d.setSecondaryPlacement(3);
         d.setPlacementMode(1);
       },
       {", Plcm P InEar S InCase M Enabled"}},
      {"serial numbers and modes",
       [](LXDevice& d) {
         d.setSerialNumber(std::string("S0"));
         d.setSerialNumberLeft(std::string("SL"));
         d.setSerialNumberRight(std::string("SR"));
         d.setSmartRoutingMode(2);
         d.setSpatialAudioMode(255);
         d.setModelUser(std::string("Mine"));
       },
       {", modU Mine, SN 'S0', SN Left'SL', SN Right 'SR', srMd Disabled, spAM Unknown"}},
      {"accessory status",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(7));
         d.setAccessoryStatusLidOpenCount(3);
         d.setAccessoryStatusOBCTime(4.25);
       },
       {", asFl 0x0, asLO 3, asOT 4.250 s"}},
      {"quipsend",
       [](LXDevice& d) {
         d.setQuipsendFlags(0x80);
         d.setQuipsendTempAuthTagData(Data{0xAB, 0xCD});
         d.setQuipsendModel(0x1F);
         d.setQuipsendVersion(2);
         d.setQuipsendHash3(0x00EF);
         d.setQuipsendConfigData(1);
       },
       {", adFl 0x80 < ModelInfo >, adTa <abcd>, adMl 0x1F, adVr 2, adH3 0x00EF, adCd 0x1 < AskToQuipsend >"}},
      {"castrelle target",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(39));
         d.setCastrelleTargetFlags(0x10);
         d.setCastrelleTargetIPv4(0x010200C0);  // bytes in memory C0 00 02 01
         d.setCastrelleTargetPort(7000);
       },
       {", apTC 0, apTF 0x10 < HasPort >, apTI 192.0.2.1, apTP 7000"}},
      {"ds action and info",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(59) | bit(60));
         d.setDsActionMeasuredPower(-59);
         d.setDsInfoVehicleState(1);
       },
       {", dsAF 0x0, dsAP -59, dsAT 0x00, dsVC 0, dsVS InVehicle"}},
      {"payloads of other schemes",
       [](LXDevice& d) {
         d.setGfpPayloadData(Data{1, 2});
         d.setGfpModelID(0xABC);
         d.setFidoPayloadData(Data{3});
         d.setCradlenetAccessoryPayloadData(Data{4});
       },
       {", dKAPD <04>, gfpD <0102>, gfpM 0xABC, fdPD <03>"}},
      {"hey vocra",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(58));
         d.setHeyVocraDeviceClass(10);
         d.setHeyVocraProductType(4);
       },
       {", hsCf 0, hsDC Accessory, hsPH 0x0000, hsPT Satellite, hsRn 0x00, hsSN 0"}},
      {"dwellnet v1: all seven",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(22));
         d.setDwellnetV1SetupHash(0xBEEF);
       },
       {", hkCa 0, hkCV 0, hkCN 0, hkDI (null), hkFl 0x0, hkS1 0, hkSH 0xBEEF"}},
      {"dwellnet v2: all five",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(24));
         d.setDwellnetV2AuthTagData(Data{1, 2, 3, 4});
         d.setDwellnetV2Value(UINT64_MAX);
       },
       {", hkAI (null), hkAT <01020304>, hkII 0, hkS2 0, hkVa 18446744073709551615"}},
      {"swift pair",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(55));
         d.setMspAddressData(Data{1, 2, 3, 4, 5, 6});
         d.setMspDisplayName(std::string("Mouse"));
         d.setMspSubScenario(2);
       },
       {", mspA 01:02:03:04:05:06, mspN Mouse, mspS B+C"}},
      {"nearby action",
       [](LXDevice& d) {
         d.setNearbyActionColorCode(3);
         d.setNearbyActionFlags(0x80);
         d.setNearbyActionType(87);
         d.setNearbyActionAuthTag(Data{0xA1, 0xA2, 0xA3});
         d.setNearbyActionV2Type(1);
         d.setNearbyActionV2TargetData(Data{7, 8, 9});
       },
       {", naCC 3, nbAF 0x80 < HasAuthTag >, nbAc AddUser, nbAa <a1a2a3>", ", n2Ac Setup, n2Tg 070809"}},
      {"nearby info",
       [](LXDevice& d) {
         d.setNearbyInfoFlags(0x1);
         d.setNearbyInfoStatusProgress(0.5);
         d.setNearbyInfoStatusTime(14);
         d.setNearbyInfoStatusType(13);
         d.setNearbyInfoV2Flags(0x4);
       },
       {", nbIF 0x1 < Quipsend >, nsPr 50%, nsTi 1 hour or more, nsPr BootError, nb2F 0x4 < Invitation >"}},
      {"no wake",
       [](LXDevice& d) {
         d.setNearbyActionNoWakeType(1);
         d.setNearbyActionNWPrecisionFindingStatus(0x1);
       },
       {", nawT PrecisionFinding, nawS 0x1 < HasConfigData >"}},
      {"object discovery: all five",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(42));
         d.setObjectDiscoveryMode(2);
         d.setObjectDiscoveryBatteryState(3);
       },
       {", odBS Critical, odMd Wild, odNO (null), odPI Invalid, odPK (null)"}},
      {"proximity service",
       [](LXDevice& d) {
         d.setProximityServiceCategory(2);
         d.setProximityServiceProductID(0x2101);
         d.setProximityServiceSubType(5);
         d.setProximityServiceVendorID(76);
         d.setProximityServiceMeasuredPower(-8);
       },
       {", psCa 2, psMP -8, psPI 0x2101 (Sprint1,1), psST Goodbye, psVI 0x004C (Vantor)"}},
      {"proximity pairing",
       [](LXDevice& d) {
         d.setDiscoveryFlags(bit(15));
         d.setProximityPairingProductID(0x2201);
         d.setProximityPairingSubType(8);
         d.setProximityPairingSecondaryPlacement(2);
       },
       {", ppPI 0x2201 (Drift1,1), ppST 0x08 (TrovaraAccessory), ppSP OutOfEar"}},
      {"hearing",
       [](LXDevice& d) {
         d.setSelectiveSpeechListeningConfig(3);
         d.setHearingAidSupport(1);
         d.setHearingTestSupport(2);
       },
       {", ssLC Count, HaSp Yes, HtSp No"}},
      {"safety alert segments with their source bit",
       [](LXDevice& d) {
         d.setInternalFlags(1u << 14);
         d.setSafetyAlertsSegmentSegmentNumber(2);
         d.setSafetyAlertsSegmentSegmentsTotal(3);
         d.setSoftwareUpdateActionType(4);
       },
       {", saSSn 2, saSTs 3, suA 4"}},
      {"spatial interaction",
       [](LXDevice& d) {
         d.setSpatialInteractionIdentifiers(std::vector<Data>{Data{1, 2, 3}});
         d.setSpatialInteractionFlags(0x8);
         d.setSpatialInteractionUWBTokenFlags(0x11);
         d.setSpatialInteractionPresenceConfigData(Data{0x42});
       },
       {", siFl 0x8 < UWB >", ", siUF 0x11, siPC <<42>>"}},
      {"tipi",
       [](LXDevice& d) {
         auto left = LXDevice::init();
         left->setIdentifier(std::string("L"));
         d.setTipiDevices(LXDevice::DeviceArray{left});
         d.setTipiConnectionStatus(2);
         d.setTipiState(0x2);
       },
       {", tpDv (LXDevice L), tpCS Connected, tpSt 0x2 < Tipi >"}},
      {"wristel and changes",
       [](LXDevice& d) {
         d.setWristelSetupData(Data{0xFE});
         d.setChangeFlags(bit(35));
         LXDiscoveryTypesAddType(d.changedTypesInternalPtr(), 4);
       },
       {", wsDa <fe>, CF 0x800000000 < DiscoveryFlags >, ChTy <NearbyInfoV2>"}},
  };
}

}  // namespace

TEST(LXDeviceDescription, EmptyRecordAndIdentifier) {
  auto d = LXDevice::init();
  EXPECT_EQ(d->description(), "LXDevice (null)");
  d->setIdentifier(std::string("X"));
  EXPECT_EQ(d->description(), "LXDevice X");
  for (int32_t level : {21, 30, 60, 255, kKeys | 50}) EXPECT_EQ(d->descriptionWithLevel(level), "LXDevice X");
  // At 20 and below the line break before the spatial timestamps is there regardless.
  EXPECT_EQ(d->descriptionWithLevel(20), "LXDevice X\n");
}

TEST(LXDeviceDescription, EachGroupOnBothSidesOfTheLevelBands) {
  for (const GroupCase& c : groupCases()) {
    SCOPED_TRACE(c.group);
    auto d = LXDevice::init();
    d->setIdentifier(std::string("ID"));
    c.set(*d);
    EXPECT_EQ(d->description(), d->descriptionWithLevel(50));
    for (int32_t level : {0, 20, 21, 30, 31, 50, 59, kKeys | 50, 0x1000 | 50}) {
      SCOPED_TRACE(level);
      const std::string text = d->descriptionWithLevel(level);
      EXPECT_EQ(text.rfind("LXDevice ID", 0), 0u) << text;
      for (const auto& fragment : c.fragments) EXPECT_TRUE(has(text, fragment));
    }
    for (int32_t level : {60, 61, 255, 256 + 60, kKeys | 60}) {
      SCOPED_TRACE(level);
      const std::string text = d->descriptionWithLevel(level);
      for (const auto& fragment : c.fragments) {
        if (c.identity) {
          EXPECT_TRUE(has(text, fragment));
        } else {
          EXPECT_EQ(text.find(fragment), std::string::npos) << text;
        }
      }
    }
  }
}

TEST(LXDeviceDescription, EdgeCasesOfThePart) {
  auto d = LXDevice::init();
  d->setName(std::string("N"));
  d->setVendorID(0x4C);
  EXPECT_EQ(d->descriptionWithLevel(60), "LXDevice (null), Nm 'N'");

  auto battery = LXDevice::init();
  battery->setBatteryInfoMain(0x0135);
  EXPECT_TRUE(has(battery->description(), ", Battery M +53%"));

  auto placement = LXDevice::init();
  placement->setPlacementMode(2);
  EXPECT_EQ(placement->description(), "LXDevice (null), Plcm M Disabled");

  auto stream = LXDevice::init();
  stream->setAudioStreamState(7);
  EXPECT_EQ(stream->description(), "LXDevice (null), AStS ?");

  auto internal = LXDevice::init();
  internal->setInternalFlags(0x2);
  internal->setAttributeInternalFlags(0x1);
  EXPECT_EQ(internal->descriptionWithLevel(30), "LXDevice (null), IntF 0x2 < BLEScannerPresent >, IntF 0x1 < ModelChanged >");
  EXPECT_EQ(internal->descriptionWithLevel(31), "LXDevice (null)");

  auto same = LXDevice::init();
  same->setDiscoveryFlags(bit(7));
  same->setChangeFlags(bit(7));
  EXPECT_EQ(same->description().find(", CF"), std::string::npos);
  same->setChangeFlags(0);
  EXPECT_TRUE(has(same->description(), ", CF 0x0"));
}

TEST(LXDeviceDescription, KeyMaterialOnlyMaskedAndOnlyWhenAsked) {
  const Data link = bytes(16, 0x10), irk = bytes(16, 0x30), ltk = bytes(16, 0x50);
  const Data token = bytes(8, 0x70), uwbSource = bytes(12, 0x90), uwbSpatial = bytes(12, 0xB0);
  auto withKeys = [&] {
    auto d = LXDevice::init();
    d->setIdentifier(std::string("K"));
    d->setLinkKeyData(link);
    d->setIrkData(irk);
    d->setLtkData(ltk);
    d->setDiscoveryFlags(bit(38));
    d->setSpatialInteractionTokenData(token);
    d->setCastrelleSourceUWBConfigData(uwbSource);
    d->setSpatialInteractionUWBConfigData(uwbSpatial);
    return d;
  };
  auto d = withKeys();
  // Nested: a tipi device and a spatial timestamp entry holding keys of their own.
  d->setTipiDevices(LXDevice::DeviceArray{withKeys()});
  d->getSpatialInteractionDeviceTimestampArrayForClientID(0x2A)->push_back(Value(withKeys()));

  const std::string asked = d->descriptionWithLevel(kKeys | 50);
  EXPECT_TRUE(has(asked, ", LinkKey <" + tolvane::printMasked(link) + ">, IRK <" + tolvane::printMasked(irk) +
                             ">, LTK <" + tolvane::printMasked(ltk) + ">"));
  EXPECT_TRUE(has(asked, ", apUW " + tolvane::printMasked(uwbSource)));
  EXPECT_TRUE(has(asked, ", siTD <" + tolvane::printMasked(token) + ">"));
  EXPECT_TRUE(has(asked, ", siUC <" + tolvane::printMasked(uwbSpatial) + ">"));
  // The nested entry is described at the caller's level: its keys show, masked.
  EXPECT_TRUE(has(asked, ", siTAD <{ CID 0x2A : (LXDevice K, DsFl 0x4000000000 < CastrelleSource >, LinkKey <" +
                             tolvane::printMasked(link) + ">"));

  const std::string plain = d->descriptionWithLevel(50);
  EXPECT_EQ(plain.find("LinkKey"), std::string::npos);
  EXPECT_EQ(plain.find("IRK"), std::string::npos);
  EXPECT_EQ(plain.find("LTK"), std::string::npos);

  for (int32_t level : {0, 20, 30, 50, 59, kKeys, kKeys | 20, kKeys | 50, -1}) {
    const std::string text = d->descriptionWithLevel(level);
    for (const Data* secret : {&link, &irk, &ltk, &token, &uwbSource, &uwbSpatial})
      EXPECT_FALSE(showsBytes(text, *secret)) << "level " << level << ": " << text;
  }
}

TEST(LXDeviceDescription, AddressesOfOtherLengthsShowTheBytesThereAre) {
  auto d = LXDevice::init();
  d->setBtAddressData(Data{1, 2, 3, 4, 5});
  d->setTxAddressData(Data{1, 2, 3, 4, 5, 6, 7});
  d->setDiscoveryFlags(bit(55));
  d->setMspAddressData(Data{0xA});
  d->setProximityServiceClassicAddress(Data{});
  const std::string text = d->description();
  EXPECT_TRUE(has(text, ", BDA 01:02:03:04:05, OTA 01:02:03:04:05:06:07"));
  EXPECT_TRUE(has(text, ", mspA 0A"));
  EXPECT_TRUE(has(text, ", psCl "));
}

TEST(LXDeviceDescription, NameTablesAtTheirBoundsAndOnePast) {
  struct Case {
    const char* what;
    std::function<void(LXDevice&, uint32_t)> set;
    const char* label;
    uint32_t first, last;
    const char* firstName;
    const char* lastName;
  };
  const Case cases[] = {
      {"nearby action", [](LXDevice& d, uint32_t v) { d.setNearbyActionType(static_cast<uint8_t>(v)); }, ", nbAc ", 1,
       95, "Setup", "SignInFamily"},
      {"nearby action v2", [](LXDevice& d, uint32_t v) { d.setNearbyActionV2Type(static_cast<uint8_t>(v)); },
       ", n2Ac ", 1, 95, "Setup", "SignInFamily"},
      {"nearby-action device class",
       [](LXDevice& d, uint32_t v) {
         d.setDeviceInfo(Value::Dictionary{{"z", Value(static_cast<uint8_t>(v))}});
       },
       ", nbDC ", 1, 9, "Phone", "Headset"},
      {"invitation route (read only: from the IPC form)", nullptr, ", nb2Ir ", 1, 11, "Direct", "Bridge"},
      {"click-hold", [](LXDevice& d, uint32_t v) { d.setClickHoldModeLeft(static_cast<uint8_t>(v)); }, ", ClkH L ", 1,
       7, "Vocra", "VolumeDown"},
      {"placement", [](LXDevice& d, uint32_t v) { d.setPrimaryPlacement(static_cast<int32_t>(v)); }, ", Plcm P ", 1, 7,
       "InEar", "Disabled"},
      {"remaining time", [](LXDevice& d, uint32_t v) { d.setNearbyInfoStatusTime(static_cast<uint8_t>(v)); },
       ", nsTi ", 1, 14, "Estimating", "1 hour or more"},
      {"status", [](LXDevice& d, uint32_t v) { d.setNearbyInfoStatusType(static_cast<uint8_t>(v)); }, ", nsPr ", 1,
       13, "SUAvail", "BootError"},
      {"proximity-pairing subtype",
       [](LXDevice& d, uint32_t v) {
         d.setDiscoveryFlags(bit(14));
         d.setProximityPairingSubType(static_cast<uint8_t>(v));
       },
       ", ppST ", 1, 9, "0x01 (JqStatus)", "0x09 (ObjectSetupV2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto describe = [&](uint32_t v) {
      Ref<LXDevice> d;
      if (c.set) {
        d = LXDevice::init();
        c.set(*d, v);
      } else {
        d = LXDevice::initWithIPCObject(platform::IpcValue::makeDictionary({{"nb2Ir", platform::IpcValue::uint64(v)}}));
      }
      return d ? d->description() : std::string("no record");
    };
    EXPECT_TRUE(has(describe(c.first), std::string(c.label) + c.firstName));
    EXPECT_TRUE(has(describe(c.last), std::string(c.label) + c.lastName));
    const std::string past = describe(c.last + 1);
    EXPECT_TRUE(has(past, std::string(c.label) + (std::string(c.what) == "proximity-pairing subtype" ? "0x0A (?)" : "?")));
  }

  // The HeyVocra tables start at 0 and are printed whenever the HeyVocra bit is set.
  auto hey = LXDevice::init();
  hey->setDiscoveryFlags(bit(58));
  hey->setHeyVocraDeviceClass(11);
  hey->setHeyVocraProductType(5);
  EXPECT_TRUE(has(hey->description(), ", hsDC ?, hsPH 0x0000, hsPT ?"));
  hey->setHeyVocraDeviceClass(1);
  hey->setHeyVocraProductType(1);
  EXPECT_TRUE(has(hey->description(), ", hsDC Phone, hsPH 0x0000, hsPT Primary"));

  auto appearance = LXDevice::init();
  appearance->setAppearanceValue(0x0A41);
  EXPECT_TRUE(has(appearance->description(), ", Aprc Hearing Aid"));
  appearance->setAppearanceValue(0x0A42);
  EXPECT_TRUE(has(appearance->description(), ", Aprc ?"));

  // Every slot of the library's own tables: named or "?", never empty.
  for (uint32_t v = 0; v <= 96; ++v) EXPECT_STRNE(LXNearbyActionTypeToString(v), "");
  EXPECT_STREQ(LXNearbyActionTypeToString(96), "?");
  EXPECT_STREQ(LXNearbyActionTypeToString(0), "?");
  EXPECT_STREQ(LXNearbyActionTypeToString(87), "AddUser");
}

TEST(LXDeviceDescription, ConditionsBeyondSet) {
  // Interval: by the paired kind, only with the Connections discovery flag.
  auto interval = LXDevice::init();
  interval->setInterval(80);
  EXPECT_EQ(interval->description(), "LXDevice (null)");
  interval->setDiscoveryFlags(bit(21));
  EXPECT_EQ(interval->description().find("Invl"), std::string::npos) << "neither paired kind";
  interval->setDeviceFlags(bit(13));
  EXPECT_TRUE(has(interval->description(), ", Invl 100ms"));
  interval->setDeviceFlags(bit(13) | bit(14));
  EXPECT_TRUE(has(interval->description(), ", Invl 50ms"));

  // The port needs its flag; the target items need their discovery flag.
  auto target = LXDevice::init();
  target->setCastrelleTargetPort(80);
  EXPECT_EQ(target->description(), "LXDevice (null)");
  target->setDiscoveryFlags(bit(39));
  EXPECT_EQ(target->description().find("apTP"), std::string::npos);
  target->setCastrelleTargetFlags(0x10);
  EXPECT_TRUE(has(target->description(), ", apTP 80"));

  // Safety-alert segments need the segment source bit.
  auto segment = LXDevice::init();
  segment->setSafetyAlertsSegmentSegmentNumber(1);
  EXPECT_EQ(segment->description(), "LXDevice (null)");

  // The colour needs its flag.
  auto colour = LXDevice::init();
  colour->setColorInfo(0x0005);
  EXPECT_EQ(colour->description(), "LXDevice (null)");

  // The advertisement time: a buffer type, an internal build and a timestamp.
  auto timed = LXDevice::init();
  timed->setBleAdvertisementTimestamp(1000.0);
  LXDiscoveryTypesAddType(timed->discoveryTypesInternalPtr(), 25);  // AllBuffer
  {
    tolvane::ScopedInternalBuild internal(true);
    EXPECT_TRUE(has(timed->description(), ", AdTs <" + timed->bleAdvertisementTimestampString() + ">"));
  }
  {
    tolvane::ScopedInternalBuild external(false);
    EXPECT_EQ(timed->description().find("AdTs"), std::string::npos);
  }
  {
    tolvane::ScopedInternalBuild internal(true);
    auto unbuffered = LXDevice::init();
    unbuffered->setBleAdvertisementTimestamp(1000.0);
    LXDiscoveryTypesAddType(unbuffered->discoveryTypesInternalPtr(), 1);
    EXPECT_EQ(unbuffered->description().find("AdTs"), std::string::npos);
  }

  // Progress: NaN is not zero, so it prints.
  auto progress = LXDevice::init();
  progress->setNearbyInfoStatusProgress(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(has(progress->description(), ", nsPr nan%"));
}

TEST(LXDeviceDescription, SpatialTimestampsAfterALineBreakAtLowLevels) {
  auto d = LXDevice::init();
  auto* first = d->getSpatialInteractionDeviceTimestampArrayForClientID(0x1F);
  first->push_back(Value(1.5));
  first->push_back(Value(2));
  d->getSpatialInteractionDeviceTimestampArrayForClientID(0x20);
  EXPECT_EQ(d->descriptionWithLevel(50), "LXDevice (null), siTAD <{ CID 0x1F : (1.5, 2) CID 0x20 : () }>");
  EXPECT_EQ(d->descriptionWithLevel(21), d->descriptionWithLevel(50));
  EXPECT_EQ(d->descriptionWithLevel(20), "LXDevice (null)\n, siTAD <{ CID 0x1F : (1.5, 2) CID 0x20 : () }>");
  EXPECT_EQ(d->descriptionWithLevel(60), "LXDevice (null)");
}

TEST(LXDeviceDescription, NestedRecordsPrintThroughTheirOwnDescriptions) {
  auto d = LXDevice::init();
  auto controller = LXControllerInfo::init();
  controller->setVendorID(0x4C);
  d->setControllerInfo(controller);
  EXPECT_EQ(d->description(), "LXDevice (null), CtInfo " + controller->description());
}

TEST(LXDeviceDescription, SmallNameTablesAtTheirLastRowAndOnePast) {
  struct Case {
    const char* label;
    std::function<void(LXDevice&, int)> set;
    int last;
    const char* lastName;
  };
  const Case cases[] = {
      {", AStS ", [](LXDevice& d, int v) { d.setAudioStreamState(v); }, 3, "SCO"},
      {", Freq ", [](LXDevice& d, int v) { d.setFrequencyBand(static_cast<uint8_t>(v)); }, 2, "5"},
      {", CrRD ", [](LXDevice& d, int v) { d.setCrownRotationDirection(static_cast<uint8_t>(v)); }, 2, "FrontToBack"},
      {", DbTp L ", [](LXDevice& d, int v) { d.setDoubleTapActionLeft(static_cast<int8_t>(v)); }, 5, "Backward"},
      {", DbTp C ", [](LXDevice& d, int v) { d.setDoubleTapCapability(static_cast<int8_t>(v)); }, 3, "RawMode"},
      {", LsnM ", [](LXDevice& d, int v) { d.setListeningMode(v); }, 4, "AutoANC"},
      {", MicM ", [](LXDevice& d, int v) { d.setMicrophoneMode(static_cast<int8_t>(v)); }, 3, "FixedRight"},
      {", Plcm M ", [](LXDevice& d, int v) { d.setPlacementMode(static_cast<int8_t>(v)); }, 2, "Disabled"},
      {", Prim ", [](LXDevice& d, int v) { d.setPrimaryBudSide(static_cast<uint8_t>(v)); }, 3, "Unknown"},
      {", srMd ", [](LXDevice& d, int v) { d.setSmartRoutingMode(static_cast<int8_t>(v)); }, 2, "Disabled"},
      {", spAM ", [](LXDevice& d, int v) { d.setSpatialAudioMode(v); }, 3, "NoStereoUpSample"},
      {", dsVS ",
       [](LXDevice& d, int v) {
         d.setDiscoveryFlags(bit(59));
         d.setDsInfoVehicleState(static_cast<uint8_t>(v));
       },
       2, "NotInVehicle"},
      {", mspS ",
       [](LXDevice& d, int v) {
         d.setDiscoveryFlags(bit(55));
         d.setMspSubScenario(static_cast<uint8_t>(v));
       },
       2, "B+C"},
      {", nawT ", [](LXDevice& d, int v) { d.setNearbyActionNoWakeType(static_cast<uint8_t>(v)); }, 1,
       "PrecisionFinding"},
      {", odBS ",
       [](LXDevice& d, int v) {
         d.setDiscoveryFlags(bit(41));
         d.setObjectDiscoveryBatteryState(static_cast<uint8_t>(v));
       },
       3, "Critical"},
      {", odMd ",
       [](LXDevice& d, int v) {
         d.setDiscoveryFlags(bit(41));
         d.setObjectDiscoveryMode(static_cast<uint8_t>(v));
       },
       2, "Wild"},
      {", psST ", [](LXDevice& d, int v) { d.setProximityServiceSubType(static_cast<uint8_t>(v)); }, 6,
       "WristelSetup"},
      {", ssCp ", [](LXDevice& d, int v) { d.setSelectiveSpeechListeningCapability(static_cast<uint8_t>(v)); }, 1,
       "Enabled"},
      {", ssLC ", [](LXDevice& d, int v) { d.setSelectiveSpeechListeningConfig(static_cast<uint8_t>(v)); }, 3,
       "Count"},
      {", HaSp ", [](LXDevice& d, int v) { d.setHearingAidSupport(static_cast<int8_t>(v)); }, 2, "No"},
      {", tpCS ", [](LXDevice& d, int v) { d.setTipiConnectionStatus(static_cast<uint8_t>(v)); }, 3,
       "Disconnecting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto at = [&](int v) {
      auto d = LXDevice::init();
      c.set(*d, v);
      return d->description();
    };
    EXPECT_TRUE(has(at(c.last), std::string(c.label) + c.lastName));
    EXPECT_TRUE(has(at(c.last + 1), std::string(c.label) + "?"));
  }
  // Values between the named ones, and negative values of signed fields, have no name.
  auto subType = LXDevice::init();
  subType->setProximityServiceSubType(3);
  EXPECT_TRUE(has(subType->description(), ", psST ?"));
  auto negative = LXDevice::init();
  negative->setMicrophoneMode(-1);
  EXPECT_TRUE(has(negative->description(), ", MicM ?"));
}
