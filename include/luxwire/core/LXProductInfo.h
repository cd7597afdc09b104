#pragma once
// The maker's products: model identifiers, product records and localized product names by
// product id (the maker's product number of a device; 0 means none).
//
// Three tables, each written once below:
//   kLXProductModelRows         42 product ids with their model identifier: a family word and
//                               two numbers ("Pebble1,1"), "Device1,<id in decimal>" for a
//                               product without a public identifier, or a four-letter code for
//                               the two generic product numbers;
//   kLXProductRows              the 47 product records (their model is the one of the first
//                               table), and LXProductInfoInvalid, all zero;
//   kLXProductLocalizedNameRows 31 ids of keyboards, mice, trackpads and charging cases whose
//                               name is localized, on 10 keys of the string table "LXLocalizable".
// Compile-time checks below keep the sizes, the forms and the uniqueness of ids and texts.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Ref.h>

// Vendor ids of every product: Bluetooth SIG company id and USB vendor id.
inline constexpr uint16_t kLXProductVendorIDBluetooth = 0x004C;
inline constexpr uint16_t kLXProductVendorIDUSB = 0x05AC;

// Capability bits of a product record (`flags`); no part of the library reads them.
enum LXProductFlags : uint32_t {
  kLXProductFlagHID = 1u << 0,
  kLXProductFlagAudio = 1u << 1,
  kLXProductFlagCase = 1u << 2,
  kLXProductFlagNoiseCancelling = 1u << 3,
  kLXProductFlagSpatialAudio = 1u << 4,
  kLXProductFlagFindable = 1u << 5,
  kLXProductFlagMedia = 1u << 6,
};

// One static product record.
struct LX_EXPORT LXProductRecord {
  uint32_t flags = 0;
  const char* model = nullptr;
  uint32_t productID = 0;
  const char* productName = nullptr;
  uint32_t tallyoComponentID = 0;
  const char* glSymbolNameCase = nullptr;
  const char* glSymbolNameMain = nullptr;
  uint16_t vendorIDBluetooth = 0;
  uint16_t vendorIDUSB = 0;
};

// The record of no product: every field 0 or none.
inline constexpr LXProductRecord LXProductInfoInvalid{};

struct LX_EXPORT LXProductModelRow {
  uint32_t productID;
  const char* model;
};

// clang-format off
inline constexpr LXProductModelRow kLXProductModelRows[] = {
    // Generic product numbers.
    {0x0010, "GHID"},
    {0x0020, "GAUD"},
    // Keyboards, mice, trackpads: no public model identifier.
    {0x0201, "Device1,513"},
    {0x0202, "Device1,514"},
    {0x0203, "Device1,515"},
    {0x0204, "Device1,516"},
    {0x0205, "Device1,517"},
    {0x0206, "Device1,518"},
    {0x0301, "Device1,769"},
    {0x0302, "Device1,770"},
    {0x0303, "Device1,771"},
    {0x0401, "Device1,1025"},
    {0x0402, "Device1,1026"},
    {0x0403, "Device1,1027"},
    // Charging cases.
    {0x0501, "Device1,1281"},
    {0x0502, "Device1,1282"},
    {0x0503, "Device1,1283"},
    // Earphones.
    {0x2001, "Pebble1,1"},
    {0x2002, "Pebble1,2"},
    {0x2003, "Pebble2,1"},
    {0x2004, "Pebble3,1"},
    {0x2005, "Pebble3,2"},
    {0x2006, "Device1,8198"},
    {0x2007, "Pebble4,1"},
    {0x2101, "Sprint1,1"},
    {0x2102, "Sprint1,2"},
    {0x2201, "Drift1,1"},
    {0x2202, "Drift1,2"},
    {0x2203, "Drift2,1"},
    // Headphones.
    {0x2301, "Halo1,1"},
    {0x2302, "Halo1,2"},
    {0x2303, "Halo2,1"},
    {0x2304, "Halo2,2"},
    {0x2305, "Halo3,1"},
    // Speakers.
    {0x2401, "Cask1,1"},
    {0x2402, "Cask1,2"},
    {0x2403, "Cask2,1"},
    {0x2404, "Cask2,2"},
    // Item tag.
    {0x5501, "Trovara1,1"},
    // TV boxes.
    {0x6001, "Screenbox1,1"},
    {0x6002, "Screenbox2,1"},
    {0x6003, "Screenbox3,1"},
};
// clang-format on
static_assert(std::size(kLXProductModelRows) == 42);

namespace lx_product_detail {

constexpr bool sameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr size_t length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The row of `productID` in a table of rows with a productID, or null (0 has no row).
template <class RowT, size_t N>
constexpr const RowT* rowFor(const RowT (&rows)[N], uint32_t productID) {
  if (productID == 0) return nullptr;
  for (const RowT& row : rows)
    if (row.productID == productID) return &row;
  return nullptr;
}

constexpr const char* modelFor(uint32_t productID) {
  const LXProductModelRow* row = rowFor(kLXProductModelRows, productID);
  return row ? row->model : nullptr;
}

// A product record without its model, which comes from kLXProductModelRows.
struct LX_EXPORT Row {
  uint32_t productID;
  uint32_t flags;
  const char* productName;
  uint32_t tallyoComponentID;
  const char* glSymbolNameCase;
  const char* glSymbolNameMain;
};

constexpr uint32_t kHID = kLXProductFlagHID;
constexpr uint32_t kBuds = kLXProductFlagAudio | kLXProductFlagCase;
constexpr uint32_t kBudsPro = kBuds | kLXProductFlagNoiseCancelling | kLXProductFlagSpatialAudio;
constexpr uint32_t kCans = kLXProductFlagAudio | kLXProductFlagNoiseCancelling;
constexpr uint32_t kSpeaker = kLXProductFlagAudio;

// clang-format off
inline constexpr Row kRows[] = {
    // Keyboards.
    {0x0201, kHID, "Vantor Keyline Keyboard", 710001, nullptr, "vantor.keyline"},
    {0x0202, kHID, "Vantor Keyline Keyboard with Numeric Keypad", 710001, nullptr, "vantor.keyline.numeric"},
    {0x0203, kHID, "Vantor Keyline Keyboard with Touch Key", 710001, nullptr, "vantor.keyline"},
    {0x0204, kHID, "Vantor Keyline Keyboard with Touch Key and Numeric Keypad", 710001,
     nullptr, "vantor.keyline.numeric"},
    {0x0205, kHID, "Vantor Keyline Compact Keyboard", 710001, nullptr, "vantor.keyline"},
    {0x0206, kHID, "Vantor Keyline Compact Keyboard with Numeric Keypad", 710001, nullptr, "vantor.keyline.numeric"},
    {0x0207, kHID, "Vantor Wireless Keyboard", 0, nullptr, "vantor.keyboard"},
    {0x0208, kHID, "Vantor Keyboard", 0, nullptr, "vantor.keyboard"},
    // Mice.
    {0x0301, kHID, "Vantor Glide Mouse", 710002, nullptr, "vantor.glide"},
    {0x0302, kHID, "Vantor Glide Mouse 2", 710002, nullptr, "vantor.glide"},
    {0x0303, kHID, "Vantor Glide Mouse Pro", 710002, nullptr, "vantor.glide.pro"},
    {0x0304, kHID, "Vantor Wireless Mouse", 0, nullptr, "vantor.mouse"},
    {0x0305, kHID, "Vantor Mouse", 0, nullptr, "vantor.mouse"},
    // Trackpads.
    {0x0401, kHID, "Vantor Slate Trackpad", 710003, nullptr, "vantor.slate"},
    {0x0402, kHID, "Vantor Slate Trackpad 2", 710003, nullptr, "vantor.slate"},
    {0x0403, kHID, "Vantor Slate Trackpad Wide", 710003, nullptr, "vantor.slate.wide"},
    {0x0404, kHID, "Vantor Wireless Trackpad", 0, nullptr, "vantor.trackpad"},
    // Charging cases.
    {0x0501, kLXProductFlagCase, "Vantor Pebble Charging Case", 720100, nullptr, "vantor.pebble.case"},
    {0x0502, kLXProductFlagCase, "Vantor Pebble Wireless Charging Case", 720100,
     nullptr, "vantor.pebble.case.wireless"},
    {0x0503, kLXProductFlagCase, "Vantor Halo Travel Case", 720300, nullptr, "vantor.halo.case"},
    // Earphones.
    {0x2001, kBuds, "Vantor Pebble", 720101, "vantor.pebble.case", "vantor.pebble"},
    {0x2002, kBuds, "Vantor Pebble (2nd generation)", 720101, "vantor.pebble.case", "vantor.pebble"},
    {0x2003, kBuds | kLXProductFlagSpatialAudio, "Vantor Pebble (3rd generation)", 720102,
     "vantor.pebble.case.gen3", "vantor.pebble.gen3"},
    {0x2004, kBudsPro, "Vantor Pebble Pro", 720103, "vantor.pebble.pro.case", "vantor.pebble.pro"},
    {0x2005, kBudsPro | kLXProductFlagFindable, "Vantor Pebble Pro (2nd generation)", 720103,
     "vantor.pebble.pro.case", "vantor.pebble.pro"},
    {0x2006, kBuds, "Vantor Pebble Lite", 720104, "vantor.pebble.case.lite", "vantor.pebble.lite"},
    {0x2007, kBuds, "Vantor Pebble Sport", 720105, "vantor.pebble.case.sport", "vantor.pebble.sport"},
    {0x2101, kBuds, "Vantor Sprint", 720201, "vantor.sprint.case", "vantor.sprint"},
    {0x2102, kBudsPro, "Vantor Sprint Pro", 720201, "vantor.sprint.case", "vantor.sprint.pro"},
    {0x2201, kBuds, "Vantor Drift", 720202, "vantor.drift.case", "vantor.drift"},
    {0x2202, kBuds, "Vantor Drift Plus", 720202, "vantor.drift.case", "vantor.drift.plus"},
    {0x2203, kBudsPro, "Vantor Drift Studio", 720202, "vantor.drift.case.studio", "vantor.drift.studio"},
    // Headphones.
    {0x2301, kLXProductFlagAudio, "Vantor Halo", 720301, nullptr, "vantor.halo"},
    {0x2302, kCans | kLXProductFlagSpatialAudio, "Vantor Halo Max", 720302, nullptr, "vantor.halo.max"},
    {0x2303, kCans, "Vantor Halo Studio", 720303, nullptr, "vantor.halo.studio"},
    {0x2304, kLXProductFlagAudio, "Vantor Halo Solo", 720304, nullptr, "vantor.halo.solo"},
    {0x2305, kCans, "Vantor Halo Solo Pro", 720304, nullptr, "vantor.halo.solo"},
    {0x2306, kLXProductFlagAudio, "Vantor Halo Flex", 720305, nullptr, "vantor.halo.flex"},
    // Speakers.
    {0x2401, kSpeaker, "Vantor Cask", 720401, nullptr, "vantor.cask"},
    {0x2402, kSpeaker, "Vantor Cask Mini", 720401, nullptr, "vantor.cask.mini"},
    {0x2403, kSpeaker, "Vantor Cask Go", 720402, nullptr, "vantor.cask.go"},
    {0x2404, kSpeaker, "Vantor Cask Max", 720403, nullptr, "vantor.cask.max"},
    {0x2405, kSpeaker, "Vantor Cask Pill", 720404, nullptr, "vantor.cask.pill"},
    // Item tag.
    {0x5501, kLXProductFlagFindable, "Vantor Trovara Tag", 730001, nullptr, "vantor.trovara.tag"},
    // TV boxes.
    {0x6001, kLXProductFlagMedia, "Vantor Screenbox", 740001, nullptr, "vantor.screenbox"},
    {0x6002, kLXProductFlagMedia, "Vantor Screenbox HD", 740001, nullptr, "vantor.screenbox"},
    {0x6003, kLXProductFlagMedia, "Vantor Screenbox 4K", 740002, nullptr, "vantor.screenbox.4k"},
};
// clang-format on

template <size_t N>
constexpr auto makeRecords(const Row (&rows)[N]) {
  struct Records {
    LXProductRecord records[N];
  } out{};
  for (size_t i = 0; i < N; ++i) {
    const Row& r = rows[i];
    out.records[i] = LXProductRecord{r.flags,
                                     modelFor(r.productID),
                                     r.productID,
                                     r.productName,
                                     r.tallyoComponentID,
                                     r.glSymbolNameCase,
                                     r.glSymbolNameMain,
                                     kLXProductVendorIDBluetooth,
                                     kLXProductVendorIDUSB};
  }
  return out;
}

inline constexpr auto kRecords = makeRecords(kRows);

}  // namespace lx_product_detail

// The 47 product records.
inline constexpr const auto& kLXProductRows = lx_product_detail::kRecords.records;
static_assert(std::size(kLXProductRows) == 47);

struct LX_EXPORT LXProductLocalizedNameRow {
  uint32_t productID;
  const char* localizationKey;
};

// clang-format off
inline constexpr LXProductLocalizedNameRow kLXProductLocalizedNameRows[] = {
    {0x0201, "bt_product_keyboard"},
    {0x0202, "bt_product_keyboard_numeric"},
    {0x0203, "bt_product_keyboard_touch"},
    {0x0204, "bt_product_keyboard_touch"},
    {0x0205, "bt_product_keyboard"},
    {0x0206, "bt_product_keyboard_numeric"},
    {0x0207, "bt_product_keyboard"},
    {0x0208, "bt_product_keyboard"},
    {0x0209, "bt_product_keyboard"},
    {0x020A, "bt_product_keyboard_numeric"},
    {0x0301, "bt_product_mouse"},
    {0x0302, "bt_product_mouse"},
    {0x0303, "bt_product_mouse_multitouch"},
    {0x0304, "bt_product_mouse"},
    {0x0305, "bt_product_mouse"},
    {0x0306, "bt_product_mouse_multitouch"},
    {0x0307, "bt_product_mouse"},
    {0x0401, "bt_product_trackpad"},
    {0x0402, "bt_product_trackpad"},
    {0x0403, "bt_product_trackpad_wide"},
    {0x0404, "bt_product_trackpad"},
    {0x0405, "bt_product_trackpad"},
    {0x0501, "bt_product_case_charging"},
    {0x0502, "bt_product_case_wireless"},
    {0x0503, "bt_product_case_travel"},
    {0x0504, "bt_product_case_charging"},
    {0x0505, "bt_product_case_wireless"},
    {0x0506, "bt_product_case_charging"},
    {0x0507, "bt_product_case_wireless"},
    {0x0508, "bt_product_case_travel"},
    {0x0509, "bt_product_case_charging"},
};
// clang-format on
static_assert(std::size(kLXProductLocalizedNameRows) == 31);

namespace lx_product_detail {

constexpr size_t distinctLocalizationKeys() {
  size_t n = 0;
  for (size_t i = 0; i < std::size(kLXProductLocalizedNameRows); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j)
      if (sameText(kLXProductLocalizedNameRows[i].localizationKey, kLXProductLocalizedNameRows[j].localizationKey))
        seen = true;
    if (!seen) ++n;
  }
  return n;
}

template <class RowT, size_t N>
constexpr bool idsUniqueAndSet(const RowT (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].productID == 0) return false;
    for (size_t j = i + 1; j < N; ++j)
      if (rows[i].productID == rows[j].productID) return false;
  }
  return true;
}

constexpr bool modelsUnique() {
  constexpr size_t n = std::size(kLXProductModelRows);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (sameText(kLXProductModelRows[i].model, kLXProductModelRows[j].model)) return false;
  return true;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLetter(char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); }

// "<Word><n>,<m>", "Device1,<id in decimal>" or four capital letters.
constexpr bool modelFormValid(const LXProductModelRow& row) {
  const char* m = row.model;
  const size_t len = length(m);
  if (len == 4 && isUpper(m[0]) && isUpper(m[1]) && isUpper(m[2]) && isUpper(m[3])) return true;
  if (sameText(m, "Device1,") || (len > 8 && m[0] == 'D' && m[1] == 'e' && m[2] == 'v' && m[3] == 'i' &&
                                   m[4] == 'c' && m[5] == 'e' && m[6] == '1' && m[7] == ',')) {
    uint64_t value = 0;
    for (size_t i = 8; i < len; ++i) {
      if (!isDigit(m[i])) return false;
      value = value * 10 + static_cast<uint64_t>(m[i] - '0');
    }
    return len > 8 && m[8] != '0' && value == row.productID;
  }
  size_t i = 0;
  if (!isUpper(m[0])) return false;
  while (i < len && isLetter(m[i])) ++i;
  const size_t firstDigit = i;
  while (i < len && isDigit(m[i])) ++i;
  if (i == firstDigit || i >= len || m[i] != ',') return false;
  const size_t secondDigit = ++i;
  while (i < len && isDigit(m[i])) ++i;
  return i == len && i > secondDigit;
}

constexpr bool modelFormsValid() {
  for (const LXProductModelRow& row : kLXProductModelRows)
    if (!modelFormValid(row)) return false;
  return true;
}

constexpr size_t genericCodeCount() {
  size_t n = 0;
  for (const LXProductModelRow& row : kLXProductModelRows)
    if (length(row.model) == 4) ++n;
  return n;
}

static_assert(idsUniqueAndSet(kLXProductModelRows), "a model identifier's product id is 0 or listed twice");
static_assert(idsUniqueAndSet(kLXProductRows), "a product record's id is 0 or listed twice");
static_assert(idsUniqueAndSet(kLXProductLocalizedNameRows), "a localized product's id is 0 or listed twice");
static_assert(modelsUnique(), "a model identifier is listed twice");
static_assert(modelFormsValid(), "a model identifier of another form");
static_assert(genericCodeCount() == 2, "two generic product numbers have a four-letter code");
static_assert(distinctLocalizationKeys() == 10, "the localized product names use ten keys");

}  // namespace lx_product_detail

// The product record of `productID`, or null.
constexpr const LXProductRecord* LXProductRecordForProductID(uint32_t productID) {
  return lx_product_detail::rowFor(kLXProductRows, productID);
}

// The model identifier of `productID`; "?" (exactly) for an id without one, 0 included.
LX_EXPORT const char* LXProductIDToString(uint32_t productID);
// The copy the device record's description uses: the same, but "Invalid" for 0.
LX_EXPORT const char* LXProductIDToStringOrInvalid(uint32_t productID);

namespace lx_product_detail {

constexpr bool isDevice1Model(const char* m) {
  const char* prefix = "Device1,";
  while (*prefix && *m == *prefix) ++m, ++prefix;
  return *prefix == 0;
}

// The model identifiers that LXProductIDFromObString matches exactly: every one of the
// product table but the "Device1,<id>" forms, which its generic reader takes back.
constexpr size_t exactModelCount() {
  size_t n = 0;
  for (const LXProductModelRow& row : kLXProductModelRows)
    if (!isDevice1Model(row.model)) ++n;
  return n;
}

template <size_t N>
constexpr auto makeExactModelRows() {
  struct Rows {
    LXProductModelRow rows[N];
  } out{};
  size_t i = 0;
  for (const LXProductModelRow& row : kLXProductModelRows)
    if (!isDevice1Model(row.model)) out.rows[i++] = row;
  return out;
}

inline constexpr auto kExactModels = makeExactModelRows<exactModelCount()>();

}  // namespace lx_product_detail

// The exact-match rows of LXProductIDFromObString, in product-table order.
inline constexpr const auto& kLXProductExactModelRows = lx_product_detail::kExactModels.rows;
static_assert(std::size(kLXProductExactModelRows) == 26,
              "26 model identifiers of the product table are matched exactly");

// The product id of a model text, 0 when nothing matches or for no text or text that is not
// valid UTF-8: an exact model identifier of the product table; "Device1,<n>" for a known
// product n; "BTHeadphones76,<n>", "BTHeadset76,<n>" or "BTSpeaker76,<n>" (76: the Bluetooth
// company id of the maker) for a known product n. Numbers are plain decimal digits that fit
// 32 bits (no blanks, no sign); text after the last number is not examined.
LX_EXPORT uint32_t LXProductIDFromObString(const std::optional<std::string>& text);

// The localized product name: for the keyboards, mice, trackpads and charging cases of
// kLXProductLocalizedNameRows the text of their key ("" when the table has none); none for
// 0; else the product record's name, none without a record.
LX_EXPORT std::optional<std::string> LXProductIDToObLocalizedProductNameString(uint32_t productID);

// One product record as an object; every property read-only.
class LX_EXPORT LXProductInfo : public platform::Object {
 public:
  // The record of `productID`, or of LXProductInfoInvalid for 0 and every id without one.
  static platform::Ref<LXProductInfo> productInfoWithProductID(uint32_t productID);
  // An object holding the fields of `record` (LXProductInfoInvalid when null).
  static platform::Ref<LXProductInfo> initWithProductInfoPtr(const LXProductRecord* record);

  uint32_t flags() const { return record_->flags; }
  std::optional<std::string> model() const { return text(record_->model); }
  uint32_t productID() const { return record_->productID; }
  std::optional<std::string> productName() const { return text(record_->productName); }
  uint32_t tallyoComponentID() const { return record_->tallyoComponentID; }
  std::optional<std::string> glSymbolNameCase() const { return text(record_->glSymbolNameCase); }
  std::optional<std::string> glSymbolNameMain() const { return text(record_->glSymbolNameMain); }
  uint16_t vendorIDBluetooth() const { return record_->vendorIDBluetooth; }
  uint16_t vendorIDUSB() const { return record_->vendorIDUSB; }

  std::string className() const override { return "LXProductInfo"; }
  // "LXProductInfo PID 0x2001 'Vantor Pebble', Md Pebble1,1"
  std::string description() const override;

 protected:
  explicit LXProductInfo(const LXProductRecord* record) : record_(record) {}

 private:
  static std::optional<std::string> text(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
  }
  const LXProductRecord* record_;  // static storage
};
