#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/core/LXUUID.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/object/Error.h>

using platform::AssertionFailure;
using platform::AssertionMode;
using platform::Data;
using platform::Ref;
using platform::ScopedAssertionMode;

namespace {

std::string hex(const Data& d) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string hex(const LXUUID::Bytes& b) { return hex(Data(b.begin(), b.end())); }

Data bytesFromHex(std::string_view text) {
  Data out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

// Runs first so that it is the first use of the name table in this process: threads that
// race on the first description all see the built table.
TEST(LXUUIDNames, ConcurrentFirstDescriptionsSeeTheWholeTable) {
  auto uuid = LXUUID::UUIDWithString("180A");
  ASSERT_TRUE(uuid);
  std::atomic<bool> go{false};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (uuid->description() == "Device Information") ++good;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

TEST(LXUUIDText, ParsesEveryWidthAndPrefix) {
  struct Case {
    const char* text;
    int8_t type;
    const char* uuidString;
    const char* dataHex;
    const char* fullHex;
    const char* description;
  };
  const Case cases[] = {
      {"180a", LXUUID::kType16Bit, "180A", "180A", "0000180A00001000800000805F9B34FB", "Device Information"},
      {"180A", LXUUID::kType16Bit, "180A", "180A", "0000180A00001000800000805F9B34FB", "Device Information"},
      {"0x180A", LXUUID::kType16Bit, "180A", "180A", "0000180A00001000800000805F9B34FB", "Device Information"},
      {"0X180a", LXUUID::kType16Bit, "180A", "180A", "0000180A00001000800000805F9B34FB", "Device Information"},
      {"abcd", LXUUID::kType16Bit, "ABCD", "ABCD", "0000ABCD00001000800000805F9B34FB", "ABCD"},
      {"00001800", LXUUID::kType32Bit, "00001800", "00001800", "0000180000001000800000805F9B34FB", "00001800"},
      {"0x1234abcd", LXUUID::kType32Bit, "1234ABCD", "1234ABCD", "1234ABCD00001000800000805F9B34FB", "1234ABCD"},
      // A full text inside the base range stays 128-bit: it prints in full and has no name.
      {"0000180A-0000-1000-8000-00805F9B34FB", LXUUID::kType128Bit, "0000180A-0000-1000-8000-00805F9B34FB",
       "0000180A00001000800000805F9B34FB", "0000180A00001000800000805F9B34FB", "0000180A-0000-1000-8000-00805F9B34FB"},
      {"0x0000180a-0000-1000-8000-00805f9b34fb", LXUUID::kType128Bit, "0000180A-0000-1000-8000-00805F9B34FB",
       "0000180A00001000800000805F9B34FB", "0000180A00001000800000805F9B34FB", "0000180A-0000-1000-8000-00805F9B34FB"},
      {"9bd708d7-64c7-4e9f-9ded-f6b6c4551967", LXUUID::kType128Bit, "9BD708D7-64C7-4E9F-9DED-F6B6C4551967",
       "9BD708D764C74E9F9DEDF6B6C4551967", "9BD708D764C74E9F9DEDF6B6C4551967", "Voxline"},
  };
  ScopedAssertionMode mode(AssertionMode::Throw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto uuid : {LXUUID::UUIDWithString(c.text), LXUUID::initWithString(c.text),
                      LXUUID::initWithString(c.text, true), LXUUID::fromDaemonString(c.text)}) {
      ASSERT_TRUE(uuid);
      EXPECT_EQ(uuid->type(), c.type);
      EXPECT_EQ(uuid->UUIDString(), c.uuidString);
      EXPECT_EQ(hex(uuid->data()), c.dataHex);
      EXPECT_EQ(hex(uuid->bytes()), c.fullHex);
      EXPECT_EQ(uuid->description(), c.description);
    }
  }
}

TEST(LXUUIDText, RejectsInvalidTexts) {
  const std::string invalid[] = {
      "",
      "1",
      "0x",
      "0X",
      "18000",                                   // five digits
      "0x18000",
      "180G",                                    // not hexadecimal
      "x180",
      " 180A",
      "0x0x180A",
      "0000180G",
      "{0000180A-0000-1000-8000-00805F9B34FB}",  // braces
      "0000180A-0000-1000-8000-00805F9B34F",     // 35 characters
      "0000180A+0000-1000-8000-00805F9B34FB",    // hyphen missing
      "0000180A00001000800000805F9B34FB0000",    // 36 digits, no hyphens
      std::string("18\0A", 4),
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(text);
    const std::string expected = "String " + text + " does not represent a valid UUID";
    {
      // The safe form and the daemon form never assert.
      ScopedAssertionMode mode(AssertionMode::Throw);
      platform::log::CaptureSink capture;
      EXPECT_FALSE(LXUUID::initWithString(text, true));
      EXPECT_TRUE(capture.records().empty());
      EXPECT_FALSE(LXUUID::fromDaemonString(text));
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].level, platform::log::Level::Error);
      // Both asserting forms report the text.
      for (auto make : {+[](std::string_view t) { return LXUUID::UUIDWithString(t); },
                        +[](std::string_view t) { return LXUUID::initWithString(t); },
                        +[](std::string_view t) { return LXUUID::initWithString(t, false); }}) {
        try {
          make(text);
          ADD_FAILURE() << "no assertion";
        } catch (const AssertionFailure& e) {
          EXPECT_EQ(e.reason(), expected);
        }
      }
    }
    {
      // When the assertion handler returns, the caller gets no UUID.
      ScopedAssertionMode mode(AssertionMode::Log);
      platform::log::CaptureSink capture;
      EXPECT_FALSE(LXUUID::UUIDWithString(text));
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].level, platform::log::Level::Fault);
      EXPECT_EQ(capture.records()[0].message, expected);
    }
  }
}

TEST(LXUUIDData, KeepsTheGivenWidth) {
  struct Case {
    const char* dataHex;
    int8_t type;
    const char* uuidString;
    const char* fullHex;
    const char* description;
  };
  const Case cases[] = {
      {"1800", LXUUID::kType16Bit, "1800", "0000180000001000800000805F9B34FB", "Generic Access Profile"},
      {"00001800", LXUUID::kType32Bit, "00001800", "0000180000001000800000805F9B34FB", "00001800"},
      {"12345678", LXUUID::kType32Bit, "12345678", "1234567800001000800000805F9B34FB", "12345678"},
      {"0000180000001000800000805F9B34FB", LXUUID::kType128Bit, "00001800-0000-1000-8000-00805F9B34FB",
       "0000180000001000800000805F9B34FB", "00001800-0000-1000-8000-00805F9B34FB"},
      {"7905F431B5CE4E99A40F4B1E122D00D0", LXUUID::kType128Bit, "7905F431-B5CE-4E99-A40F-4B1E122D00D0",
       "7905F431B5CE4E99A40F4B1E122D00D0", "Vantor Notification Center"},
  };
  ScopedAssertionMode mode(AssertionMode::Throw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataHex);
    const Data data = bytesFromHex(c.dataHex);
    for (auto uuid : {LXUUID::UUIDWithData(data), LXUUID::initWithData(data), LXUUID::fromDaemonData(data)}) {
      ASSERT_TRUE(uuid);
      EXPECT_EQ(uuid->type(), c.type);
      EXPECT_EQ(uuid->data(), data);
      EXPECT_EQ(uuid->UUIDString(), c.uuidString);
      EXPECT_EQ(hex(uuid->bytes()), c.fullHex);
      EXPECT_EQ(uuid->description(), c.description);
      // The text form reads back as the same width.
      auto again = LXUUID::UUIDWithString(uuid->UUIDString());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->type(), c.type);
      EXPECT_EQ(again->data(), data);
    }
  }
}

TEST(LXUUIDData, RejectsOtherLengths) {
  const std::map<size_t, std::string> reasons = {
      {0, "Data <> does not represent a valid UUID"},
      {1, "Data <ab> does not represent a valid UUID"},
      {3, "Data <ababab> does not represent a valid UUID"},
      {5, "Data <abababab ab> does not represent a valid UUID"},
      {8, "Data <abababab abababab> does not represent a valid UUID"},
      {15, "Data <abababab abababab abababab ababab> does not represent a valid UUID"},
      {17, "Data <abababab abababab abababab abababab ab> does not represent a valid UUID"},
      {32, "Data <abababab abababab abababab abababab abababab abababab abababab abababab> does not represent a valid UUID"},
  };
  for (const auto& [length, reason] : reasons) {
    SCOPED_TRACE(length);
    const Data data(length, 0xAB);
    {
      ScopedAssertionMode mode(AssertionMode::Throw);
      try {
        LXUUID::initWithData(data);
        ADD_FAILURE() << "no assertion";
      } catch (const AssertionFailure& e) {
        EXPECT_EQ(e.reason(), reason);
      }
      EXPECT_THROW(LXUUID::UUIDWithData(data), AssertionFailure);
      // Daemon bytes never assert: logged at error level and dropped.
      platform::log::CaptureSink capture;
      EXPECT_FALSE(LXUUID::fromDaemonData(data));
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].level, platform::log::Level::Error);
    }
    {
      ScopedAssertionMode mode(AssertionMode::Log);
      platform::log::CaptureSink capture;
      EXPECT_FALSE(LXUUID::initWithData(data));
      EXPECT_EQ(capture.records().size(), 1u);
    }
  }
  // An absent buffer counts as length 0.
  ScopedAssertionMode mode(AssertionMode::Log);
  platform::log::CaptureSink capture;
  EXPECT_FALSE(LXUUID::initWithData({}));
  EXPECT_TRUE(capture.contains("does not represent a valid UUID"));
}

TEST(LXUUIDPlatform, PlatformUuidsAre128Bit) {
  const auto platformUuid = *platform::Uuid::parse("00001800-0000-1000-8000-00805F9B34FB");
  for (auto uuid : {LXUUID::UUIDWithObUUID(platformUuid), LXUUID::initWithObUUID(platformUuid),
                    LXUUID::UUIDWithVxUUID(platformUuid.bytes()), LXUUID::initWithVxUUID(platformUuid.bytes())}) {
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->type(), LXUUID::kType128Bit);
    EXPECT_EQ(uuid->bytes(), platformUuid.bytes());
    EXPECT_EQ(uuid->UUIDString(), "00001800-0000-1000-8000-00805F9B34FB");
    EXPECT_TRUE(uuid->isEqual(*LXUUID::UUIDWithString("1800")));
  }
}

TEST(LXUUIDEquality, ComparesTheSixteenBytesOnly) {
  ScopedAssertionMode mode(AssertionMode::Throw);
  const auto platformUuid = *platform::Uuid::parse("00001800-0000-1000-8000-00805F9B34FB");
  // One value written five ways, then values that differ from it.
  const std::vector<Ref<LXUUID>> same = {
      LXUUID::UUIDWithString("1800"),
      LXUUID::UUIDWithString("0x00001800"),
      LXUUID::UUIDWithString("00001800-0000-1000-8000-00805f9b34fb"),
      LXUUID::UUIDWithData(Data{0x18, 0x00}),
      LXUUID::UUIDWithData(Data{0x00, 0x00, 0x18, 0x00}),
      LXUUID::UUIDWithObUUID(platformUuid),
  };
  const std::vector<Ref<LXUUID>> other = {
      LXUUID::UUIDWithString("1801"),
      LXUUID::UUIDWithString("0018"),
      LXUUID::UUIDWithString("18000000"),
      LXUUID::UUIDWithString("00001800-0000-1000-8000-00805F9B34FC"),
  };
  for (const auto& a : same) {
    for (const auto& b : same) {
      EXPECT_TRUE(a->isEqual(*b)) << a->UUIDString() << " / " << b->UUIDString();
      EXPECT_EQ(a->hash(), b->hash());
      EXPECT_TRUE(platform::Value(a) == platform::Value(b));
    }
    for (const auto& b : other) {
      EXPECT_FALSE(a->isEqual(*b)) << a->UUIDString() << " / " << b->UUIDString();
      EXPECT_FALSE(b->isEqual(*a));
    }
  }
  // The hash: bytes 0-7 and 8-15 as little-endian 64-bit integers, combined by exclusive or.
  EXPECT_EQ(static_cast<uint64_t>(same[0]->hash()), 0x0010000000180000ull ^ 0xFB349B5F80000080ull);

  // Never equal to a platform UUID, a string or another kind of object of the same value.
  const platform::Value uuidValue(same[0]);
  EXPECT_FALSE(uuidValue == platform::Value(platformUuid));
  EXPECT_FALSE(uuidValue == platform::Value("1800"));
  EXPECT_FALSE(uuidValue == platform::Value(Data{0x18, 0x00}));
  auto error = platform::Error::make("1800", 0);
  EXPECT_FALSE(same[0]->isEqual(*error));
}

TEST(LXUUIDCopy, CopyIsTheSameObject) {
  auto uuid = LXUUID::UUIDWithString("2A37");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->copy().get(), uuid.get());
  EXPECT_EQ(uuid->className(), "LXUUID");
}

TEST(LXUUIDNames, EveryConstantParsesAndDescribesItself) {
  struct Case {
    const char* constant;
    const char* uuidString;
    const char* description;  // the name, or the UUIDString when the UUID has none
  };
  const Case cases[] = {
    {LXUUIDGenericAccessProfileString, "1800", "Generic Access Profile"},
    {LXUUIDGenericAttributeProfileString, "1801", "Generic Attribute Profile"},
    {LXUUIDCharacteristicExtendedPropertiesString, "2900", "Characteristic Extended Properties"},
    {LXUUIDCharacteristicUserDescriptionString, "2901", "Characteristic User Description"},
    {LXUUIDClientCharacteristicConfigurationString, "2902", "Client Characteristic Configuration"},
    {LXUUIDServerCharacteristicConfigurationString, "2903", "Server Characteristic Configuration"},
    {LXUUIDCharacteristicFormatString, "2904", "Characteristic Format"},
    {LXUUIDCharacteristicAggregateFormatString, "2905", "Characteristic Aggregate Format"},
    {LXUUIDCharacteristicValidRangeString, "2906", "2906"},
    {LXUUIDCharacteristicObservationScheduleString, "2910", "2910"},
    {LXUUIDDeviceNameString, "2A00", "Device Name"},
    {LXUUIDAppearanceString, "2A01", "Appearence"},
    {LXUUIDPeripheralPrivacyFlagString, "2A02", "Peripheral Privacy Flag"},
    {LXUUIDReconnectionAddressString, "2A03", "Reconnection Address"},
    {LXUUIDPeripheralPreferredConnectionParametersString, "2A04", "Peripheral Preferred Connection Parameters"},
    {LXUUIDServiceChangedString, "2A05", "Service Changed"},
    {LXUUIDCurrentTimeServiceString, "1805", "Current Time"},
    {LXUUIDCurrentTimeCharacteristicString, "2A2B", "Current Time"},
    {LXUUIDLocalTimeInformationCharacteristicString, "2A0F", "Local Time Information"},
    {LXUUIDDeviceInformationServiceString, "180A", "Device Information"},
    {LXUUIDManufacturerNameStringCharacteristicString, "2A29", "Manufacturer Name String"},
    {LXUUIDModelNumberStringCharacteristicString, "2A24", "Model Number String"},
    {LXUUIDSerialNumberStringCharacteristicString, "2A25", "Serial Number String"},
    {LXUUIDHardwareRevisionStringCharacteristicString, "2A27", "Hardware Revision String"},
    {LXUUIDFirmwareRevisionStringCharacteristicString, "2A26", "Firmware Revision String"},
    {LXUUIDSoftwareRevisionStringCharacteristicString, "2A28", "Software Revision String"},
    {LXUUIDSystemIDCharacteristicString, "2A23", "System ID"},
    {LXUUIDIEEERegulatoryCertificationDataList, "2A2A", "IEEE Regulatory Certification"},
    {LXUUIDPnPIDCharacteristicString, "2A50", "PnP ID"},
    {LXUUIDUDIForMedicalDevicesCharacteristicString, "2BFF", "UDI For Medical Device"},
    {LXUUIDBatteryServiceString, "180F", "Battery"},
    {LXUUIDBatteryLevelCharacteristicString, "2A19", "Battery Level"},
    {LXUUIDBatteryPowerStateCharacteristicString, "2A1A", "Battery Power State"},
    {LXUUIDHumanInterfaceDeviceServiceString, "1812", "Human Interface Device"},
    {LXUUIDProtocolModeCharacteristicString, "2A4E", "Protocol Mode"},
    {LXUUIDReportCharacteristicString, "2A4D", "Report"},
    {LXUUIDReportMapCharacteristicString, "2A4B", "Report Map"},
    {LXUUIDBootKeyboardInputReportCharacteristicString, "2A22", "Boot Keyboard Input Report"},
    {LXUUIDBootKeyboardOutputReportCharacteristicString, "2A32", "Boot Keyboard Output Report"},
    {LXUUIDBootMouseInputReportCharacteristicString, "2A33", "Boot Mouse Input Report"},
    {LXUUIDHIDInformationCharacteristicString, "2A4A", "HID Information"},
    {LXUUIDHIDControlPointCharacteristicString, "2A4C", "HID Control Point"},
    {LXUUIDReportReferenceDescriptorString, "2908", "Report Reference"},
    {LXUUIDL2CAPPSMCharacteristicString, "ABDD3056-28FA-441D-A470-55A75A52553A", "ABDD3056-28FA-441D-A470-55A75A52553A"},
    {LXUUIDVantorNotificationCenterServiceString, "7905F431-B5CE-4E99-A40F-4B1E122D00D0", "Vantor Notification Center"},
    {LXUUIDTidingsControlPointCharacteristicString, "69D1D8F3-45E1-49A8-9821-9BBDFDAAD9D9", "Tidings Control Point"},
    {LXUUIDTidingsNotificationSourceCharacteristicString, "9FBF120D-6301-42D9-8C58-25E699A21DBD", "Tidings Notification Source"},
    {LXUUIDTidingsDataSourceCharacteristicString, "22EAC6E9-24D6-4BB5-BE44-B36ACE7C7BFB", "Tidings Data Source"},
    {LXUUIDVantorMediaServiceString, "89D3502B-0F36-433A-8EF4-C502AD55F8DC", "Vantor Media"},
    {LXUUIDTunectlRemoteCommandCharacteristicString, "9B3C81D8-57B1-4A8A-B8DF-0E56F7CA51C2", "Tunectl Remote Command"},
    {LXUUIDTunectlEntityUpdateCharacteristicString, "2F7CABCE-808D-411F-9A0C-BB92BA96C102", "Tunectl Entity Update"},
    {LXUUIDTunectlEntityAttributeCharacteristicString, "C6B2F38C-23AB-46D8-A6AB-A3A870BBD5D7", "Tunectl Entity Attribute"},
    {LXUUIDRefitlineProtocolServiceString, "4715650B-5E9D-4AC2-B898-A4FC0AA5DF78", "Refitline"},
    {LXUUIDRefitDataControlPointCharacteristicString, "94110001-6D9B-4225-A4F1-6A4A7F01B0DE", "Refit Data Control Point"},
    {LXUUIDVantorAccessoryReconnectServiceString, "9AA4730F-B25C-4CC3-B821-C931559FC196", "9AA4730F-B25C-4CC3-B821-C931559FC196"},
    {LXUUIDBloodPressureServiceString, "1810", "Blood Pressure"},
    {LXUUIDRunningSpeedAndCadenceServiceString, "1814", "Running Speed and Cadence"},
    {LXUUIDCyclingSpeedAndCadenceServiceString, "1816", "Cycling Speed and Cadence"},
    {LXUUIDCyclingPowerServiceString, "1818", "Cycling Power"},
    {LXUUIDGlucoseServiceString, "1808", "Glucose"},
    {LXUUIDHealthThermometerServiceString, "1809", "Health Thermometer"},
    {LXUUIDHeartRateServiceString, "180D", "Heart Rate"},
    {LXUUIDBodyCompositionServiceString, "181B", "Body Composition"},
    {LXUUIDWeightScaleServiceString, "181D", "Weight Scale"},
    {LXUUIDContinuousGlucoseMonitoringServiceString, "181F", "Continuous Glucose Monitoring"},
    {LXUUIDPulseOximeterServiceString, "1822", "Pulse Oximeter"},
    {LXUUIDInsulinDeliveryServiceString, "183A", "Insulin Delivery"},
    {LXUUIDPhysicalActivityMonitorServiceString, "183E", "Physical Activity Monitor"},
    {LXUUIDBondManagementServiceString, "181E", "Bond Management"},
    {LXUUIDSeamlinkServiceString, "D0611E78-BBB4-4591-A5F8-487910AE4366", "Seamlink"},
    {LXUUIDSeamlinkCharacteristicString, "8667556C-9A37-4C91-84ED-54EE27D90049", "Seamlink"},
    {LXUUIDMIDIServiceString, "03B80E5A-EDE8-4B33-A751-6CE34EC4C700", "BLE MIDI"},
    {LXUUIDVoxlineServiceString, "9BD708D7-64C7-4E9F-9DED-F6B6C4551967", "Voxline"},
    {LXUUIDSupportedCodecsCharacteristicString, "F195B8FB-A9E2-4401-858B-2F87A06928A8", "Voxline Supported Codec"},
    {LXUUIDSelectedCodecCharacteristicString, "E1F9B835-7E47-413D-AF94-C68E574B8F7E", "Voxline Select Codec"},
    {LXUUIDStartStreamingCharacteristicString, "A08CE5EF-698A-42A2-B980-7F3AC00B3845", "Voxline Start Streaming"},
    {LXUUIDStopStreamingCharacteristicString, "6288EA2D-7B89-47AD-890B-9FA6BF3CFC58", "Voxline Stop Streaming"},
    {LXUUIDSendDataCharacteristicString, "3F1C161D-6473-4746-91F5-6D27610780C6", "Voxline Send Data"},
    {LXUUIDEventIndicatorCharacteristicString, "C7C6947D-3165-4BCB-8EAF-B328896CB531", "Voxline Event Indicator"},
    {LXUUIDVantorHeadsetPropertyServiceString, "7798082B-B7B7-45A6-9933-563492EFE04E", "Vantor Headset Property"},
    {LXUUIDDosimetrySensitivityCharacteristicString, "82F6BC0A-1BCA-4873-AFC9-EC5890E3469A", "Dosimetry Sensitivity"},
    {LXUUIDDosimetryVolumeCurveCharacteristicString, "D5F96AFA-2F2C-41BB-A7E6-F54ABE6235B4", "Dosimetry Volume Curve"},
    {LXUUIDCommonAudioServiceString, "1853", "Common Audio Service"},
    {LXUUIDPublishedAudioCapabilitiesServiceString, "1850", "Published Audio Capabilities Service"},
    {LXUUIDSinkPACCharacteristicString, "2BC9", "Sink PAC"},
    {LXUUIDSourcePACCharacteristicString, "2BCB", "Source PAC"},
    {LXUUIDSinkAudioLocationsCharacteristicString, "2BCA", "Sink Audio Locations"},
    {LXUUIDSourceAudioLocationsCharacteristicString, "2BCC", "Source Audio Locations"},
    {LXUUIDAvailableAudioContextsCharacteristicString, "2BCD", "Available Audio Contexts"},
    {LXUUIDSupportedAudioContextsCharacteristicString, "2BCE", "Supported Audio Contexts"},
    {LXUUIDAudioStreamControlServiceString, "184E", "Audio Stream Control Service"},
    {LXUUIDSinkASECharacteristicString, "2BC4", "Sink ASE"},
    {LXUUIDSourceASECharacteristicString, "2BC5", "Source ASE"},
    {LXUUIDASEControlPointCharacteristicString, "2BC6", "ASE Control Point"},
    {LXUUIDHeartRateMeasurementCharacteristicString, "2A37", "Heart Rate Measurement"},
    {LXUUIDBodySensorLocationCharacteristicString, "2A38", "Body Sensor Location"},
    {LXUUIDHeartRateControlPointCharacteristicString, "2A39", "Heart Rate Control Point"},
    {LXUUIDCyclingPowerMeasurement, "2A63", "2A63"},
    {LXUUIDCyclingPowerVector, "2A64", "2A64"},
    {LXUUIDCyclingPowerFeature, "2A65", "2A65"},
    {LXUUIDCyclingPowerControlPoint, "2A66", "2A66"},
    {LXUUIDCSCMeasurement, "2A5B", "2A5B"},
    {LXUUIDCSCFeature, "2A5C", "2A5C"},
    {LXUUIDSensorLocation, "2A5D", "2A5D"},
    {LXUUIDGenericHealthSensorServiceString, "1840", "Generic Health Sensor"},
    {LXUUIDHealthSensorFeaturesCharacteristicString, "2BF3", "Health Sensor Features"},
    {LXUUIDLiveHealthObservationsCharacteristicString, "2B8B", "Live Health Observations"},
    {LXUUIDStoredHealthObservationsCharacteristicString, "2BDD", "Stored Health Observations"},
    {LXUUIDRACPCharacteristicString, "2A52", "RACP"},
    {LXUUIDGHSControlPointCharacteristicString, "2BF4", "GHS Control Point"},
    {LXUUIDObservationScheduleChangedCharacteristicString, "2BF1", "Observation Schedule Changed"},
    {LXUUIDElapsedTimeServiceString, "183F", "Elapsed Time"},
    {LXUUIDCurrentElapsedTimeCharacteristicString, "2BF2", "Current Elapsed Time"},
    {LXUUIDUserDataServiceString, "181C", "User Data"},
    {LXUUIDDatabaseChangeIncrementCharacteristicString, "2A99", "Database Change Increment"},
    {LXUUIDUserIndexCharacteristicString, "2A9A", "User Index"},
    {LXUUIDUserControlPointCharacteristicString, "2A9F", "User Control Point"},
    {LXUUIDRegisteredUserCharacteristicString, "2B37", "Registered User"},
    {LXUUIDLEDashcastServiceString, "FC94", "FC94"},
    {LXUUIDLEDashcastL2CAPPSMCharacteristicString, "F20BFCDB-B5B1-484F-AFBA-29DDE86C972E", "F20BFCDB-B5B1-484F-AFBA-29DDE86C972E"},
  };
  static_assert(std::size(cases) == 120);
  ScopedAssertionMode mode(AssertionMode::Throw);
  size_t named = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constant);
    auto uuid = LXUUID::UUIDWithString(c.constant);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->UUIDString(), c.uuidString);
    EXPECT_EQ(uuid->description(), c.description);
    if (std::string_view(c.description) != c.uuidString) ++named;
  }
  EXPECT_EQ(named, 107u);
}

TEST(LXUUIDNames, NamesFollowTheValueNotTheText) {
  ScopedAssertionMode mode(AssertionMode::Throw);
  // Found through a 16-bit form given as bytes or with a prefix in either case.
  EXPECT_EQ(LXUUID::UUIDWithData(Data{0x2A, 0x37})->description(), "Heart Rate Measurement");
  EXPECT_EQ(LXUUID::UUIDWithString("0X2a37")->description(), "Heart Rate Measurement");
  // The same value in a 32-bit or 128-bit form prints its text.
  EXPECT_EQ(LXUUID::UUIDWithString("00002A37")->description(), "00002A37");
  // Same name on two UUIDs.
  EXPECT_EQ(LXUUID::UUIDWithString("1805")->description(), "Current Time");
  EXPECT_EQ(LXUUID::UUIDWithString("2A2B")->description(), "Current Time");
}
