// The controller's settings and low-power-mode parameter records: their IPC forms, readers
// and descriptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <luxwire/platform/object/Error.h>
#include <luxwire/services/LXControllerLowPowerModeParams.h>
#include <luxwire/services/LXControllerSettings.h>
#include "tests/support/Assertions.h"
#include "tests/support/RecordForms.h"
#include <luxwire/tolvane/SecretKeys.h>
#include <luxwire/tolvane/TolvaneError.h>

using lxtest::ipcEqual;
using lxtest::dict1;
using lxtest::expectReaderCases;
using lxtest::ipcFormOf;
using platform::Data;
using platform::Error;
using platform::IpcValue;
using platform::Ref;

namespace {

Ref<LXControllerSettings> fullSettings() {
  auto s = LXControllerSettings::init();
  s->setDiscoverableState(2);
  s->setHid3ppLELegacyMode(LXControllerTriStateNo);
  s->setBleAdvRSSI(-70);
  s->setWelcomistIfNoKeyboard(LXControllerTriStateYes);
  s->setWelcomistIfNoPointingDevice(LXControllerTriStateNo);
  s->setSpatialSoundProfileAllowed(-1);
  return s;
}

}  // namespace

TEST(LXControllerSettings, RoundTripOverTheWholeTable) {
  auto settings = fullSettings();
  const IpcValue form = ipcFormOf(*settings);
  EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary({{"dsSt", IpcValue::int64(2)},
                                                 {"hFMs", IpcValue::int64(2)},
                                                 {"rssi", IpcValue::int64(-70)},
                                                 {"saKB", IpcValue::int64(1)},
                                                 {"saPD", IpcValue::int64(2)},
                                                 {"spSP", IpcValue::int64(-1)}}),
                       form));
  Ref<Error> error;
  auto back = LXControllerSettings::initWithIPCObject(form, &error);
  ASSERT_TRUE(back) << error->description();
  EXPECT_TRUE(ipcEqual(form, ipcFormOf(*back)));
  EXPECT_EQ(back->bleAdvRSSI(), -70);
  EXPECT_EQ(back->spatialSoundProfileAllowed(), -1);

  EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary(), ipcFormOf(*LXControllerSettings::init())));
}

TEST(LXControllerSettings, Reader) {
  expectReaderCases<LXControllerSettings>({
      {"empty", IpcValue::makeDictionary(), true},
      {"tri-state at the signed limits", IpcValue::makeDictionary({{"saKB", IpcValue::int64(127)},
                                                                   {"saPD", IpcValue::int64(-128)}}), true},
      {"saKB 200", dict1("saKB", IpcValue::int64(200)), false},
      {"rssi -129", dict1("rssi", IpcValue::int64(-129)), false},
      {"unsigned in range", dict1("hFMs", IpcValue::uint64(2)), true},
      {"spSP of another kind", dict1("spSP", IpcValue::string("yes")), false},
      {"dsSt at 32-bit limits", dict1("dsSt", IpcValue::int64(INT32_MIN)), true},
      {"dsSt past 32 bits", dict1("dsSt", IpcValue::int64(INT64_C(1) << 31)), false},
  });
  Ref<Error> error;
  EXPECT_FALSE(LXControllerSettings::initWithIPCObject(IpcValue::makeArray(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), tolvane::kTolvaneTypeErr);
  EXPECT_EQ(tolvane::errorMessage(error), "IPC non-dict");
}

TEST(LXControllerSettings, Descriptions) {
  struct Case {
    Ref<LXControllerSettings> settings;
    int32_t level;
    const char* text;
  };
  auto odd = LXControllerSettings::init();
  odd->setDiscoverableState(7);
  odd->setHid3ppLELegacyMode(3);
  const Case cases[] = {
      {LXControllerSettings::init(), 50,
       "LXControllerSettings, dsSt Unknown, hwAE Unknown, rssi 0, saKB Unknown, saPD Unknown, spSP Unknown"},
      {fullSettings(), 50, "LXControllerSettings, dsSt On, hwAE No, rssi -70, saKB Yes, saPD No, spSP ?"},
      {fullSettings(), 50 | LXControllerSettings::kDescriptionNoClassName,
       ", dsSt On, hwAE No, rssi -70, saKB Yes, saPD No, spSP ?"},
      {odd, 30, "LXControllerSettings, dsSt ?, hwAE ?, rssi 0, saKB Unknown, saPD Unknown, spSP Unknown"},
      {fullSettings(), 20,
       "Discoverable: On\n3pp LE HID 7.5ms With Audio Device: No\nLE Advertising RSSI for virtual controller: -70\n"
       "Welcomist Keyboard: Yes\nWelcomist Pointing: No\nSpatial Spatial Profile Allowed: ?\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.settings->descriptionWithLevel(c.level), c.text) << c.level;
  EXPECT_EQ(fullSettings()->description(), fullSettings()->descriptionWithLevel(50));
}

TEST(LXControllerLowPowerModeParams, RoundTripOverTheWholeTable) {
  auto p = LXControllerLowPowerModeParams::init();
  p->setActionType(2);
  p->setRssiThresholdValue(-60);
  p->setPacketLength(3);
  p->setDeviceIDAdvScanCount(4);
  p->setDeviceIDLength(5);
  p->setDeviceIDTimestampEffectiveBits(6);
  p->setDeviceIDTimestampFrequency(7);
  p->setDeviceIDTimestampLsbsTruncated(8);
  p->setDeviceIDDiagLength(9);
  p->setDiagnosticTxAdvBackoff(10);
  p->setDiagnosticTxAdvDuration(11);
  p->setMacKeyDiagLength(255);
  p->setConfigFlags(0x101);
  p->setScanDelayStart(12);
  p->setScanWindow(0x30);
  p->setScanInterval(0x60);
  p->setScanDuration(13);
  p->setNextScanDelay(14);
  p->setNumberOfDelayIterations(15);
  p->setGpioAssertionTime(16);
  p->setDiagnosticTxAdvInterval(65535);
  p->setMaxClockDriftSeconds(4294967295u);
  p->setDataBlob(Data{1, 2});
  p->setDataMask(Data{});  // empty travels as empty bytes
  p->setDeviceIDInfo(Data{3});
  p->setDeviceIDInputKeyMaterial(Data(16, 0xA1));
  p->setDeviceIDSalt(Data(8, 0xB2));
  p->setDeviceIDDiagInfo(Data{4});
  p->setMacKeyDiagInfo(Data(16, 0xC3));

  const IpcValue form = ipcFormOf(*p);
  EXPECT_EQ(form.asDictionary()->size(), 29u);
  EXPECT_EQ(form["ctri"].kind(), IpcValue::Kind::Int64);
  EXPECT_EQ(form["suA"].kind(), IpcValue::Kind::UInt64);
  EXPECT_EQ(form["mcds"].kind(), IpcValue::Kind::UInt64);
  ASSERT_TRUE(form["msk"].asData());
  EXPECT_TRUE(form["msk"].asData()->empty());

  Ref<Error> error;
  auto back = LXControllerLowPowerModeParams::initWithIPCObject(form, &error);
  ASSERT_TRUE(back) << error->description();
  EXPECT_TRUE(ipcEqual(form, ipcFormOf(*back)));
  EXPECT_EQ(back->rssiThresholdValue(), -60);
  EXPECT_EQ(back->maxClockDriftSeconds(), 4294967295u);
}

TEST(LXControllerLowPowerModeParams, FormOfAFewFieldsAndReader) {
  auto p = LXControllerLowPowerModeParams::init();
  p->setActionType(1);
  p->setScanWindow(0x30);
  EXPECT_TRUE(ipcEqual(IpcValue::makeDictionary({{"suA", IpcValue::uint64(1)}, {"ctsw", IpcValue::uint64(48)}}),
                       ipcFormOf(*p)));

  expectReaderCases<LXControllerLowPowerModeParams>({
      {"empty", IpcValue::makeDictionary(), true},
      {"ctri -60", dict1("ctri", IpcValue::int64(-60)), true},
      {"ctri 128", dict1("ctri", IpcValue::int64(128)), false},
      {"suA 256", dict1("suA", IpcValue::uint64(256)), false},
      {"ctsw 65535", dict1("ctsw", IpcValue::uint64(65535)), true},
      {"ctsw 70000", dict1("ctsw", IpcValue::uint64(70000)), false},
      {"mcds past 32 bits", dict1("mcds", IpcValue::uint64(UINT64_C(1) << 32)), false},
      {"ctsi negative", dict1("ctsi", IpcValue::int64(-1)), false},
      {"blb of another kind", dict1("blb", IpcValue::string("x")), false},
      {"dISt data", dict1("dISt", IpcValue::data(Data{1})), true},
  });
}

TEST(LXControllerLowPowerModeParams, DescriptionMasksKeyMaterial) {
  auto p = LXControllerLowPowerModeParams::init();
  p->setActionType(4);
  EXPECT_EQ(p->description(),
            "ActionType: ?, Blob: (null), Mask: (null), Config: 0x0, DelayStart: 0, ScanW: 0x0, ScanI: 0x0, ScanD: 0, "
            "NextScan: 0, ClockDrift: 0, RSSI: 0, GPIOAssertTime: 0, dIDSalt: (null), dIDTsFrq: 0, dIDEffectiveBits: 0, "
            "dIDTsLsbsTruncated: 0, dIDIKM: (null), dIDInfo: (null), dIDLen: 0, dIDAdvScanCnt: 0, diagTxAdvInt: 0, "
            "diagTxAdvDur: 0, diagTxAdvBackoff: 0, dIDDiagInfo: (null), dIDDiagLen: 0, macKeyDiagInfo: (null), "
            "macKeyDiagLen: 0");

  p->setActionType(1);
  p->setDataBlob(Data{0xDE, 0xAD});
  p->setScanWindow(0x30);
  p->setRssiThresholdValue(-60);
  p->setMaxClockDriftSeconds(4000000000u);
  p->setDeviceIDSalt(Data(8, 0x5A));
  p->setDeviceIDInputKeyMaterial(Data(16, 0x6B));
  p->setMacKeyDiagInfo(Data(16, 0x7C));
  const std::string text = p->description();
  EXPECT_NE(text.find("ActionType: BTWake, Blob: <dead>, "), std::string::npos) << text;
  EXPECT_NE(text.find("ScanW: 0x30, "), std::string::npos) << text;
  EXPECT_NE(text.find("ClockDrift: 4000000000, RSSI: -60, "), std::string::npos) << text;
  EXPECT_NE(text.find("dIDSalt: <masked: 8 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("dIDIKM: <masked: 16 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("macKeyDiagInfo: <masked: 16 bytes"), std::string::npos) << text;
  for (const char* bytes : {"5a5a", "6b6b", "7c7c"}) EXPECT_EQ(text.find(bytes), std::string::npos) << bytes;

  for (const char* key : {"dISt", "dIIk", "mkDI"}) EXPECT_TRUE(tolvane::isSecretKey(key)) << key;
  EXPECT_FALSE(tolvane::isSecretKey("dIII"));
}
