// The utility class: the vendor check, both edition policies with their log lines, PIN codes
// both ways, debug settings in the debug domain, and the vendor payload stream.
#include <gtest/gtest.h>

#include <string>

#include <luxwire/core/LXUtil.h>
#include <luxwire/platform/log/Log.h>
#include "platform/prefs/Preferences.h"
#include "tolvane/Helpers.h"

using platform::Data;
using platform::Value;

namespace {

Value::Dictionary device(int type, int source, int vid, int pid) {
  return {{"DeviceType", type}, {"VendorIDSrc", source}, {"VendorID", vid}, {"ProductID", pid}};
}

TEST(Util, VendorCheckDependsOnTheSource) {
  EXPECT_TRUE(LXUtil::isVantorVID(0x004C, 1));
  EXPECT_FALSE(LXUtil::isVantorVID(0x004C, 2));
  EXPECT_TRUE(LXUtil::isVantorVID(0x05AC, 2));
  EXPECT_FALSE(LXUtil::isVantorVID(0x05AC, 1));
  EXPECT_TRUE(LXUtil::isVantorVID(0x004C, 7));
  EXPECT_TRUE(LXUtil::isVantorVID(0x004C, 0));
}

TEST(Util, TheDesktopEditionSupportsEveryDevice) {
  platform::log::CaptureSink capture;
  EXPECT_FALSE(LXUtil::isWristelOS());
  EXPECT_FALSE(LXUtil::isHalorimOS());
  EXPECT_TRUE(LXUtil::isDeviceSupportedWithType(25, 2, 0x05AC, 0x0301));
  EXPECT_TRUE(LXUtil::isDeviceSupported({}));
  EXPECT_TRUE(capture.contains("LXUtil::isDeviceSupported - "));
  EXPECT_TRUE(capture.contains("VendorID"));
}

struct PolicyCase {
  const char* what;
  Value::Dictionary device;
  bool supported;
  const char* line;  // a line the policy writes
};

TEST(Util, HeadMountedPolicy) {
  const PolicyCase cases[] = {
      {"maker's headphones", device(20, 1, 0x004C, 0x2301), true, "LXUtil::isDeviceSupportedOnHalorimOS - "},
      {"maker's rejected mouse", device(25, 2, 0x05AC, 0x0301), false,
       "LXUtil::isDeviceSupportedOnHalorimOS - Vantor device type=25 (HID) - checking PID 0x0301 against rejected list"},
      {"maker's mouse not on the list", device(25, 1, 0x004C, 0x0306), true, "->APPROVED"},
      {"maker's trackpad on the list", device(49, 1, 0x004C, 0x0401), false, "->REJECTED"},
      {"maker's other kind", device(40, 1, 0x004C, 0x6001), true,
       "LXUtil::isDeviceSupportedOnHalorimOS - Vantor device type=40 (not HID or audio) - APPROVED"},
      {"other vendor's mouse", device(25, 1, 0x1234, 0x0301), true,
       "LXUtil::isDeviceSupportedOnHalorimOS - Third party non-audio device - APPROVED"},
      {"invalid source counts as Bluetooth", device(25, 3, 0x004C, 0x0301), false,
       "API MISUSE: LXUtil isDeviceSupported - invalid value provided for vendorIdSrc:3 (assuming "
       "LXVendorIDSourceBluetooth)"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::log::CaptureSink capture;
    EXPECT_EQ(LXUtil::isDeviceSupportedOnHalorimOS(c.device), c.supported);
    EXPECT_TRUE(capture.contains(c.line));
  }
  platform::log::CaptureSink capture;
  EXPECT_TRUE(LXUtil::isDeviceSupportedOnHalorimOS(device(16, 1, 0x1234, 1)));
  EXPECT_FALSE(capture.contains("Third party"));  // third-party audio goes without that line
}

TEST(Util, WristPolicy) {
  const PolicyCase cases[] = {
      {"maker's approved keyboard", device(24, 1, 0x004C, 0x0201), true,
       "LXUtil::isDeviceSupportedOnWristelOS - Vantor keyboard - checking PID 0x0201 against approved list"},
      {"maker's other keyboard", device(24, 2, 0x05AC, 0x0209), false, "->REJECTED"},
      {"other vendor's keyboard", device(24, 1, 0x1234, 0x0209), true,
       "LXUtil::isDeviceSupportedOnWristelOS - Third party keyboard - APPROVED"},
      {"any mouse", device(25, 1, 0x1234, 1), false, "LXUtil::isDeviceSupportedOnWristelOS - Mouse - REJECTED"},
      {"maker's mouse", device(25, 1, 0x004C, 0x0301), false, "Mouse - REJECTED"},
      {"headphones", device(20, 1, 0x004C, 0x2301), true,
       "LXUtil::isDeviceSupportedOnWristelOS - Not a mouse or a keyboard - APPROVED"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::log::CaptureSink capture;
    EXPECT_EQ(LXUtil::isDeviceSupportedOnWristelOS(c.device), c.supported);
    EXPECT_TRUE(capture.contains(c.line));
  }
}

TEST(Util, PreSSPCodes) {
  EXPECT_EQ(LXUtil::preSSPStringToPairingCode("0000"), 0x30303030);
  EXPECT_EQ(LXUtil::preSSPStringToPairingCode("1234567890"), 0x363534333231);
  EXPECT_EQ(LXUtil::preSSPStringToPairingCode(""), 0);
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(0), "");
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(0x363534333231), "123456");
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(LXUtil::preSSPStringToPairingCode("\xC3\xA9t\xC3\xA9")), "\xC3\xA9t\xC3\xA9");
  // Eight bytes without a zero are read whole; stops at the first zero byte.
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(0x3837363534333231), "12345678");
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(0x3300003231), "12");
  // Six bytes cut a two-byte character in half: the code no longer reads as text.
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(LXUtil::preSSPStringToPairingCode("12345\xC3\xA9")), std::nullopt);
  EXPECT_EQ(LXUtil::preSSPPairingCodeToString(0xFF), std::nullopt);
}

TEST(Util, PreSSPCodesReachTheLogOnlyMasked) {
  platform::log::CaptureSink capture;
  LXUtil::preSSPStringToPairingCode("987123");
  LXUtil::preSSPPairingCodeToString(0x333231373839);
  ASSERT_TRUE(capture.contains("<masked:"));
  for (const std::string& line : capture.messages()) {
    EXPECT_EQ(line.find("987123"), std::string::npos) << line;
    EXPECT_EQ(line.find("3231373839"), std::string::npos) << line;
  }
}

TEST(Util, DebugSettings) {
  namespace prefs = platform::prefs;
  prefs::Override layer;
  layer.setDomain(prefs::kDebugDomain, {});
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", "Trace"), "");
  LXUtil::setBluetoothDebugSetting("Audio", "Trace", "on");
  LXUtil::setBluetoothDebugSetting("Audio", "Level", "3");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", "Trace"), "on");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", "Level"), "3");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", std::nullopt), "");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Video", "Trace"), "");

  LXUtil::setBluetoothDebugSetting("Audio", "Trace", std::nullopt);
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", "Trace"), "");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Audio", "Level"), "3");
  LXUtil::setBluetoothDebugSetting("Audio", "Level", std::nullopt);
  EXPECT_TRUE(prefs::value(prefs::kDebugDomain, "Audio").isNil());  // the empty setting is gone

  // A setting that is not a dictionary counts as empty; a value that is not text reads "".
  layer.set(prefs::kDebugDomain, "Odd", Value(7));
  LXUtil::setBluetoothDebugSetting("Odd", "K", "v");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Odd", "K"), "v");
  layer.set(prefs::kDebugDomain, "Typed", Value(Value::Dictionary{{"n", 5}, {"d", Data{1, 2}}}));
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Typed", "n"), "");
  EXPECT_EQ(LXUtil::getBluetoothDebugSettingString("Typed", "d"), "");
}

TEST(Util, InternalBuildIsTheUtilityLibrarysAnswer) {
  tolvane::ScopedInternalBuild internal(true);
  EXPECT_TRUE(LXUtil::isInternalBuild());
  tolvane::ScopedInternalBuild external(false);
  EXPECT_FALSE(LXUtil::isInternalBuild());
}

TEST(Util, PayloadStreamEncodes) {
  EXPECT_EQ(LXUtil::encodeVantorPayloadByteStream({{100, {1, 2}}}), (Data{0x4C, 0x00, 0x64, 0x02, 0x01, 0x02}));
  EXPECT_EQ(LXUtil::encodeVantorPayloadByteStream({}), (Data{0x4C, 0x00}));
  EXPECT_EQ(LXUtil::encodeVantorPayloadByteStream({{100, {}}, {7, {1}}}), (Data{0x4C, 0x00}));
  Data longest(255, 0xAB);
  Data out = LXUtil::encodeVantorPayloadByteStream({{100, longest}});
  ASSERT_EQ(out.size(), 2u + 2u + 255u);
  EXPECT_EQ(out[3], 255);
  // One byte too long for its length byte: left out, with a line, instead of a corrupt stream.
  platform::log::CaptureSink capture;
  EXPECT_EQ(LXUtil::encodeVantorPayloadByteStream({{100, Data(256, 1)}}), (Data{0x4C, 0x00}));
  EXPECT_TRUE(capture.contains("longer than its one-byte length"));
}

TEST(Util, PayloadStreamDecodes) {
  struct Case {
    Data stream;
    std::optional<LXVantorPayload> payload;
  };
  const Case cases[] = {
      {{}, LXVantorPayload{}},
      {{0x4C, 0x00}, LXVantorPayload{}},
      {{0x4C, 0x00, 0x01}, LXVantorPayload{}},
      {{0x4C, 0x00, 0x64, 0x02, 0x01, 0x02}, LXVantorPayload{{100, {1, 2}}}},
      {{0x4C, 0x00, 0x64, 0x01, 0x64, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, LXVantorPayload{{100, {0x64}}}},
      {{0x4C, 0x00, 0x64, 0x01, 0x07, 0x64, 0x01, 0x08}, LXVantorPayload{{100, {0x08}}}},  // later replaces
      {{0x4C, 0x00, 0x64}, std::nullopt},
      {{0x4C, 0x00, 0x64, 0x05, 0x01}, std::nullopt},
      {{0x4C, 0x00, 0x64, 0x00, 0x01}, std::nullopt},
      {{0x4C, 0x00, 0x64, 0x01, 0x01, 0x64}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stream));
    platform::log::CaptureSink capture;
    EXPECT_EQ(LXUtil::decodeVantorPayloadByteStream(c.stream), c.payload);
    EXPECT_EQ(capture.contains("decodeVantorPayloadByteStream failed to decode payload"), !c.payload.has_value());
  }
}

}  // namespace
