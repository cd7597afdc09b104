// Product and device-type tables: every row, the localized lookups (through a string table
// whose texts name their own keys, so each result shows which key was looked up), unknown
// ids, and both copies of the model-text lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <luxwire/core/LXDeviceType.h>
#include "core/LXLocalizable.h"
#include <luxwire/core/LXProductInfo.h>
#include "platform/localize/Localize.h"
#include "tests/support/Environment.h"

namespace fs = std::filesystem;

namespace {

// Device-type names in type order, as the system defines them.
constexpr const char* kTypeNames[] = {
    "Generic", "GenericComputer", "GenericPhone", "GenericAudioVideo", "GenericPeripheral", "GenericImaging",
    "GenericToy", "DesktopComputer", "LaptopComputer", "WearableComputer", "Server", "PDA", "MobilePhone",
    "CordlessPhone", "Modem", "AccessPoint", "Headset", "Handsfree", "Microphone", "Speaker", "Headphones",
    "PortableAudio", "CarStereo", "HiFiStereo", "Keyboard", "Mouse", "Gamepad", "RemoteControl", "Sensor", "Tablet",
    "CardReader", "Printer", "Scanner", "Camera", "VideoCamera", "Display", "VideoDisplay", "VideoConferencing",
    "SetTopBox", "VCR", "GamingConsole", "ToyController", "Watch", "Pager", "Jacket", "Helmet", "Glasses", "A2DP",
    "LEPeripheral", "VantorTrackpad", "Joystick", "HearingAid"};

// The key rule: "bt_type_" and the name's words in lower case joined by "_", with three
// names spelled otherwise.
std::string keyByRule(std::string_view name) {
  if (name == "HiFiStereo") return "bt_type_hifi_stereo";
  if (name == "A2DP") return "bt_type_a2dp";
  if (name == "LEPeripheral") return "bt_type_le_peripheral";
  std::string key = "bt_type_";
  for (size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    const bool upper = ch >= 'A' && ch <= 'Z';
    // A new word starts at a capital that follows a lower-case letter or precedes one.
    if (i > 0 && upper &&
        ((name[i - 1] >= 'a' && name[i - 1] <= 'z') || (i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z' &&
                                                          name[i - 1] >= 'A' && name[i - 1] <= 'Z')))
      key += '_';
    key += upper ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return key;
}

// A private resource directory whose "LXLocalizable" texts are "[<key>]" for every key the
// tables use but `missing`, named by LUXWIRE_RESOURCE_DIR while the test runs.
class RecordingStringTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    base_ = directory_.path();
  }
  void writeTable(const std::set<std::string>& missing = {}) {
    std::set<std::string> keys;
    for (const auto& row : kLXDeviceTypeRows) keys.insert(row.localizationKey);
    for (const auto& row : kLXProductLocalizedNameRows) keys.insert(row.localizationKey);
    const fs::path path = base_ / std::string(platform::localize::kLuxwireBundle) / "LXLocalizable.json";
    fs::create_directories(path.parent_path());
    std::ofstream out(path);
    out << "{";
    bool first = true;
    for (const auto& key : keys) {
      if (missing.count(key)) continue;
      out << (first ? "" : ",") << "\"" << key << "\": \"[" << key << "]\"";
      first = false;
    }
    out << "}";
  }

 private:
  lxtest::TemporaryDirectory directory_{"luxwire-products"};
  lxtest::ScopedEnvironment resources_{platform::localize::kResourceDirEnv, directory_.path().c_str()};
  fs::path base_;
};

}  // namespace

// ---- Device types ----

TEST(DeviceTypes, EveryRowHasTheSystemNameAndTheKeyOfTheRule) {
  ASSERT_EQ(std::size(kLXDeviceTypeRows), std::size(kTypeNames));
  for (uint32_t t = 0; t < std::size(kTypeNames); ++t) {
    SCOPED_TRACE(kTypeNames[t]);
    EXPECT_STREQ(LXDeviceTypeToString(t), kTypeNames[t]);
    EXPECT_EQ(LXDeviceTypeLocalizationKey(t), t == 0 ? "bt_type_generic" : keyByRule(kTypeNames[t]));
  }
  EXPECT_EQ(keyByRule("GenericComputer"), "bt_type_generic_computer");
  EXPECT_EQ(keyByRule("VantorTrackpad"), "bt_type_vantor_trackpad");
}

TEST(DeviceTypes, OnlyTheLowByteCounts) {
  struct Case {
    uint32_t type;
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {51, "HearingAid", "bt_type_hearing_aid"},
      {52, "?", "bt_type_generic"},
      {255, "?", "bt_type_generic"},
      {256, "Generic", "bt_type_generic"},
      {256 + 49, "VantorTrackpad", "bt_type_vantor_trackpad"},
      {0xFFFFFF00u + 25, "Mouse", "bt_type_mouse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(LXDeviceTypeToString(c.type), c.name);
    EXPECT_EQ(LXDeviceTypeLocalizationKey(c.type), c.key);
  }
}

TEST_F(RecordingStringTable, DeviceTypesLookUpTheirKeys) {
  writeTable();
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(0), "[bt_type_generic]");
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(52), "[bt_type_generic]");
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(49), "[bt_type_vantor_trackpad]");
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(256 + 25), "[bt_type_mouse]");
  for (uint32_t t = 0; t <= kLXDeviceTypeMax; ++t)
    EXPECT_EQ(LXDeviceTypeToObLocalizedString(t), "[" + std::string(kLXDeviceTypeRows[t].localizationKey) + "]");
}

TEST_F(RecordingStringTable, AMissingKeyGivesEmptyTextNeverTheKey) {
  writeTable({"bt_type_mouse", "bt_product_trackpad"});
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(25), "");
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0x0401), std::optional<std::string>(""));
  EXPECT_EQ(LXLocalizedString("no_such_key"), "");
}

TEST(ShippedStringTable, HoldsATextForEveryKeyTheTablesUse) {
  for (const auto& row : kLXDeviceTypeRows) EXPECT_NE(LXLocalizedString(row.localizationKey), "") << row.localizationKey;
  for (const auto& row : kLXProductLocalizedNameRows)
    EXPECT_NE(LXLocalizedString(row.localizationKey), "") << row.localizationKey;
  EXPECT_EQ(LXDeviceTypeToObLocalizedString(49), "Trackpad");
}

// ---- Products ----

TEST(Products, TablesKeepTheirSizesAndForms) {
  EXPECT_EQ(std::size(kLXProductModelRows), 42u);
  EXPECT_EQ(std::size(kLXProductRows), 47u);
  EXPECT_EQ(std::size(kLXProductLocalizedNameRows), 31u);
  std::set<std::string> keys;
  for (const auto& row : kLXProductLocalizedNameRows) keys.insert(row.localizationKey);
  EXPECT_EQ(keys.size(), 10u);
}

TEST(Products, EveryModelRowIsWhatBothLookupsGive) {
  for (const auto& row : kLXProductModelRows) {
    SCOPED_TRACE(row.model);
    EXPECT_STREQ(LXProductIDToString(row.productID), row.model);
    EXPECT_STREQ(LXProductIDToStringOrInvalid(row.productID), row.model);
    const std::string model = row.model;
    if (model.rfind("Device1,", 0) == 0) {
      EXPECT_EQ(model, "Device1," + std::to_string(row.productID));
    }
  }
}

TEST(Products, EveryRecordBecomesAnObjectWithItsFields) {
  for (const LXProductRecord& record : kLXProductRows) {
    SCOPED_TRACE(record.productName);
    auto info = LXProductInfo::productInfoWithProductID(record.productID);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productID(), record.productID);
    EXPECT_EQ(info->productName(), std::optional<std::string>(record.productName));
    EXPECT_EQ(info->flags(), record.flags);
    EXPECT_EQ(info->tallyoComponentID(), record.tallyoComponentID);
    EXPECT_EQ(info->vendorIDBluetooth(), 0x004C);
    EXPECT_EQ(info->vendorIDUSB(), 0x05AC);
    // The record's model is the model table's text, or none for a product without one.
    const char* model = LXProductIDToString(record.productID);
    if (std::string(model) == "?") {
      EXPECT_FALSE(info->model());
    } else {
      EXPECT_EQ(info->model(), std::optional<std::string>(model));
    }
    EXPECT_EQ(info->glSymbolNameMain(), record.glSymbolNameMain ? std::optional<std::string>(record.glSymbolNameMain)
                                                                 : std::nullopt);
    EXPECT_EQ(info->glSymbolNameCase(), record.glSymbolNameCase ? std::optional<std::string>(record.glSymbolNameCase)
                                                                 : std::nullopt);
  }
}

TEST(Products, UnknownIdsGiveTheInvalidRecordAndAQuestionMark) {
  for (uint32_t id : {0u, 0x0209u, 0x1234u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    auto info = LXProductInfo::productInfoWithProductID(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productID(), 0u);
    EXPECT_EQ(info->flags(), 0u);
    EXPECT_FALSE(info->model());
    EXPECT_FALSE(info->productName());
    EXPECT_EQ(info->tallyoComponentID(), 0u);
    EXPECT_FALSE(info->glSymbolNameCase());
    EXPECT_FALSE(info->glSymbolNameMain());
    EXPECT_EQ(info->vendorIDBluetooth(), 0);
    EXPECT_EQ(info->vendorIDUSB(), 0);
  }
  // Exactly one question mark: the model-text reader takes anything else as a known id.
  EXPECT_STREQ(LXProductIDToString(0), "?");
  EXPECT_STREQ(LXProductIDToString(0x1234), "?");
  EXPECT_STREQ(LXProductIDToString(0x0207), "?") << "a product without a model identifier";
  EXPECT_STREQ(LXProductIDToStringOrInvalid(0), "Invalid");
  EXPECT_STREQ(LXProductIDToStringOrInvalid(0x1234), "?");
  EXPECT_EQ(LXProductInfo::initWithProductInfoPtr(nullptr)->productID(), 0u);
}

TEST_F(RecordingStringTable, ProductNamesAreLocalizedByKeyElseTheRecordsName) {
  writeTable();
  for (const auto& row : kLXProductLocalizedNameRows)
    EXPECT_EQ(LXProductIDToObLocalizedProductNameString(row.productID),
              std::optional<std::string>("[" + std::string(row.localizationKey) + "]"))
        << row.productID;
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0x2001), std::optional<std::string>("Vantor Pebble"));
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0x5501), std::optional<std::string>("Vantor Trovara Tag"));
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0), std::nullopt);
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0x1234), std::nullopt);
  EXPECT_EQ(LXProductIDToObLocalizedProductNameString(0x0010), std::nullopt) << "a model code without a record";
}

TEST(Products, Describe) {
  EXPECT_EQ(LXProductInfo::productInfoWithProductID(0x2001)->description(),
            "LXProductInfo PID 0x2001 'Vantor Pebble', Md Pebble1,1");
  EXPECT_EQ(LXProductInfo::productInfoWithProductID(0)->description(), "LXProductInfo PID 0x0000");
}
