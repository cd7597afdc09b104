// Accessory-logging lookups: every row of the range, both range bounds and one past, the
// localized names (shipped table, a table without the key, a table with another text), and
// the report reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <luxwire/core/LXProductInfo.h>
#include "platform/localize/Localize.h"
#include <luxwire/records/LXAccessoryLogging.h>
#include "tests/support/Environment.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFirst = kLXAccessoryLoggingRangeBase;
constexpr uint64_t kLast = kLXAccessoryLoggingRangeBase + kLXAccessoryLoggingRangeCount - 1;

void expectComponent(uint64_t productID, const LXAccessoryLoggingComponent& c) {
  EXPECT_EQ(LXAccessoryLogging::getComponentIDFromProductID(productID), c.componentID);
  EXPECT_EQ(LXAccessoryLogging::getComponentNameFromProductID(productID), c.componentName);
  EXPECT_EQ(LXAccessoryLogging::getComponentVersionFromProductID(productID), c.componentVersion);
}

TEST(AccessoryLogging, EveryRowGivesItsNameAndComponent) {
  size_t named = 0;
  for (size_t i = 0; i < kLXAccessoryLoggingRangeCount; ++i) {
    const uint64_t id = kFirst + i;
    const LXAccessoryLoggingRow& row = kLXAccessoryLoggingRows[i];
    SCOPED_TRACE(id);
    // The shipped string table holds each key with the row's own text.
    EXPECT_EQ(LXAccessoryLogging::getProductNameFromProductID(id), row.name ? row.name : "Unknown");
    if (row.name) ++named;
    expectComponent(id, row.component);
  }
  EXPECT_EQ(named, 26u);
}

TEST(AccessoryLogging, OutsideTheRangeIsUnknownWithTheDefaultComponent) {
  for (uint64_t id : {uint64_t{0}, kFirst - 1, kLast + 1, kFirst + (uint64_t{1} << 32), UINT64_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LXAccessoryLogging::getProductNameFromProductID(id), "Unknown");
    expectComponent(id, kLXAccessoryLoggingDefaultComponent);
  }
  EXPECT_NE(LXAccessoryLogging::getProductNameFromProductID(kFirst), "Unknown");
  // The last number of the range has no name and no component of its own: the same answers.
  EXPECT_EQ(LXAccessoryLogging::getProductNameFromProductID(kLast), "Unknown");
  expectComponent(kLast, kLXAccessoryLoggingDefaultComponent);
}

TEST(AccessoryLogging, ProductTableNumbersCarryTheProductName) {
  size_t shared = 0;
  for (size_t i = 0; i < kLXAccessoryLoggingRangeCount; ++i) {
    const LXProductRecord* record = LXProductRecordForProductID(static_cast<uint32_t>(kFirst + i));
    if (!record) continue;
    ++shared;
    ASSERT_NE(kLXAccessoryLoggingRows[i].name, nullptr);
    EXPECT_STREQ(kLXAccessoryLoggingRows[i].name, record->productName);
  }
  EXPECT_GT(shared, 0u);
}

TEST(AccessoryLogging, ReasonFiveHasItsOwnComponent) {
  struct Case {
    int32_t reason;
    const LXAccessoryLoggingComponent& component;
  };
  const Case cases[] = {{5, kLXAccessoryLoggingReasonComponent},
                        {0, kLXAccessoryLoggingDefaultComponent},
                        {-1, kLXAccessoryLoggingDefaultComponent},
                        {4, kLXAccessoryLoggingDefaultComponent},
                        {6, kLXAccessoryLoggingDefaultComponent},
                        {INT32_MIN, kLXAccessoryLoggingDefaultComponent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(LXAccessoryLogging::getComponentIDFromTallyoReason(c.reason), c.component.componentID);
    EXPECT_EQ(LXAccessoryLogging::getComponentNameFromTallyoReason(c.reason), c.component.componentName);
    EXPECT_EQ(LXAccessoryLogging::getComponentVersionFromTallyoReason(c.reason), c.component.componentVersion);
  }
}

// A key row takes the table's text, and its own text when the table lacks the key.
TEST(AccessoryLogging, KeyRowsAreLocalized) {
  lxtest::TemporaryDirectory dir{"luxwire-accessory-logging"};
  lxtest::ScopedEnvironment env{platform::localize::kResourceDirEnv, dir.path().c_str()};
  const fs::path path = fs::path(dir.path()) / std::string(platform::localize::kPocketwireBundle) / "Localizable.json";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << R"({"PEBBLE_KIDS": "[kids]"})";

  for (size_t i = 0; i < kLXAccessoryLoggingRangeCount; ++i) {
    const LXAccessoryLoggingRow& row = kLXAccessoryLoggingRows[i];
    if (!row.localizationKey) continue;
    SCOPED_TRACE(row.localizationKey);
    EXPECT_EQ(LXAccessoryLogging::getProductNameFromProductID(kFirst + i),
              std::string(row.localizationKey) == "PEBBLE_KIDS" ? "[kids]" : row.name);
  }
}

}  // namespace
