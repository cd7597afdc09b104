#pragma once
// Lookups for tools that collect logs from the maker's audio accessories and file problem
// reports about them: a display name and the problem-report component (number, name,
// version) per accessory product number, and the component per report reason.
//
// The accessory range is kLXAccessoryLoggingRangeCount consecutive product numbers from
// kLXAccessoryLoggingRangeBase; one table (kLXAccessoryLoggingRows) describes each number of
// it. Numbers the product table also holds carry its product name.
#include <cstddef>
#include <cstdint>
#include <string>

#include <luxwire/Export.h>

// A problem-report component.
struct LX_EXPORT LXAccessoryLoggingComponent {
  uint64_t componentID;
  const char* componentName;
  const char* componentVersion;
};

// Every number outside the range, every row without a component of its own, every reason
// but kLXAccessoryLoggingDiagnosticsReason.
inline constexpr LXAccessoryLoggingComponent kLXAccessoryLoggingDefaultComponent{1054221, "Accessories", "All"};
// The reason that files under kLXAccessoryLoggingReasonComponent.
inline constexpr int32_t kLXAccessoryLoggingDiagnosticsReason = 5;
inline constexpr LXAccessoryLoggingComponent kLXAccessoryLoggingReasonComponent{1054222, "Accessory Diagnostics",
                                                                               "1.0"};

inline constexpr uint64_t kLXAccessoryLoggingRangeBase = 0x2001;
inline constexpr size_t kLXAccessoryLoggingRangeCount = 35;

// One number of the range: a fixed display text, or a localization key of the bundle
// "com.vantor.Pocketwire" with the text used when its table has none, or no name (both
// null); and its component.
struct LX_EXPORT LXAccessoryLoggingRow {
  const char* name;
  const char* localizationKey;
  LXAccessoryLoggingComponent component;
};

namespace lx_accessory_logging_detail {

constexpr LXAccessoryLoggingComponent kNone = kLXAccessoryLoggingDefaultComponent;
constexpr LXAccessoryLoggingComponent kPebble{720101, "Pebble Firmware", "All"};
constexpr LXAccessoryLoggingComponent kPebblePro{720103, "Pebble Pro Firmware", "All"};
constexpr LXAccessoryLoggingComponent kPebbleLite{720104, "Pebble Lite Firmware", "All"};
constexpr LXAccessoryLoggingComponent kPebbleSport{720105, "Pebble Sport Firmware", "All"};
constexpr LXAccessoryLoggingComponent kPrototype{1054230, "Accessory Prototypes", "Development"};

}  // namespace lx_accessory_logging_detail

// clang-format off
inline constexpr LXAccessoryLoggingRow kLXAccessoryLoggingRows[] = {
    // 0x2001 - 0x2007: the earphones of the product table.
    {"Vantor Pebble", nullptr, lx_accessory_logging_detail::kPebble},
    {"Vantor Pebble (2nd generation)", nullptr, lx_accessory_logging_detail::kPebble},
    {"Vantor Pebble (3rd generation)", nullptr, lx_accessory_logging_detail::kPebble},
    {"Vantor Pebble Pro", nullptr, lx_accessory_logging_detail::kPebblePro},
    {"Vantor Pebble Pro (2nd generation)", nullptr, lx_accessory_logging_detail::kPebblePro},
    {"Vantor Pebble Lite", nullptr, lx_accessory_logging_detail::kPebbleLite},
    {"Vantor Pebble Sport", nullptr, lx_accessory_logging_detail::kPebbleSport},
    // 0x2008 - 0x200E: localized names.
    {"Vantor Pebble Sport (2nd generation)", "PEBBLE_SPORT_2", lx_accessory_logging_detail::kPebbleSport},
    {"Vantor Pebble Lite (2nd generation)", "PEBBLE_LITE_2", lx_accessory_logging_detail::kPebbleLite},
    {"Vantor Pebble Pro (3rd generation)", "PEBBLE_PRO_3", lx_accessory_logging_detail::kPebblePro},
    {"Vantor Pebble (4th generation)", "PEBBLE_4", lx_accessory_logging_detail::kPebble},
    {"Vantor Pebble (4th generation) with Noise Cancelling", "PEBBLE_4_ANC", lx_accessory_logging_detail::kPebble},
    {"Vantor Pebble Kids", "PEBBLE_KIDS", lx_accessory_logging_detail::kNone},
    {"Vantor Pebble Studio", "PEBBLE_STUDIO", lx_accessory_logging_detail::kNone},
    // 0x200F - 0x201A: prototypes and kits.
    {"Vantor Pebble Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Pebble Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Sprint Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Sprint Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Drift Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Drift Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Halo Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Halo Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Cask Prototype", nullptr, lx_accessory_logging_detail::kPrototype},
    {"Vantor Hearing Kit", nullptr, lx_accessory_logging_detail::kNone},
    {"Vantor Beacon Earbud", nullptr, lx_accessory_logging_detail::kNone},
    {"Vantor Accessory Development Board", nullptr, lx_accessory_logging_detail::kPrototype},
    // 0x201B - 0x2023: reserved, no name.
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
    {nullptr, nullptr, lx_accessory_logging_detail::kNone},
};
// clang-format on

namespace lx_accessory_logging_detail {

constexpr size_t countRows(bool wantKey) {
  size_t n = 0;
  for (const LXAccessoryLoggingRow& row : kLXAccessoryLoggingRows)
    if (row.name && (row.localizationKey != nullptr) == wantKey) ++n;
  return n;
}

constexpr bool keysUpperCaseASCII() {
  for (const LXAccessoryLoggingRow& row : kLXAccessoryLoggingRows) {
    if (!row.localizationKey) continue;
    for (const char* c = row.localizationKey; *c; ++c)
      if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
  }
  return true;
}

static_assert(std::size(kLXAccessoryLoggingRows) == kLXAccessoryLoggingRangeCount);
static_assert(countRows(false) + countRows(true) == 26, "26 numbers of the range have a name");
static_assert(countRows(true) == 7, "7 names come through a localization key");
static_assert(keysUpperCaseASCII(), "localization keys are upper-case ASCII");

}  // namespace lx_accessory_logging_detail

// Class operations only.
class LX_EXPORT LXAccessoryLogging {
 public:
  LXAccessoryLogging() = delete;

  // The row's text (localized for a key row); "Unknown" for a number without a name.
  static std::string getProductNameFromProductID(uint64_t productID);
  static uint64_t getComponentIDFromProductID(uint64_t productID);
  static std::string getComponentNameFromProductID(uint64_t productID);
  static std::string getComponentVersionFromProductID(uint64_t productID);
  static uint64_t getComponentIDFromTallyoReason(int32_t reason);
  static std::string getComponentNameFromTallyoReason(int32_t reason);
  static std::string getComponentVersionFromTallyoReason(int32_t reason);
};
