#include <luxwire/core/LXProductInfo.h>

#include <memory>

#include "core/LXIpcValueConversion.h"
#include "core/LXLocalizable.h"
#include <luxwire/platform/format/Format.h>

const char* LXProductIDToString(uint32_t productID) {
  const char* model = lx_product_detail::modelFor(productID);
  return model ? model : "?";
}

const char* LXProductIDToStringOrInvalid(uint32_t productID) {
  return productID == 0 ? "Invalid" : LXProductIDToString(productID);
}

namespace {

// Reads the literal `prefix` at `pos`, advancing past it; false when the text differs.
bool readLiteral(std::string_view text, size_t& pos, std::string_view prefix) {
  if (text.substr(pos, prefix.size()) != prefix) return false;
  pos += prefix.size();
  return true;
}

// Reads one or more decimal digits at `pos` as a 32-bit number, advancing past them. A run
// that does not fit 32 bits, or no digit at all, is no number read.
bool readNumber(std::string_view text, size_t& pos, uint32_t& out) {
  uint64_t value = 0;
  size_t i = pos;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return false;
    ++i;
  }
  if (i == pos) return false;
  out = static_cast<uint32_t>(value);
  pos = i;
  return true;
}

bool isKnownProduct(uint32_t id) {
  return id != 0 && std::string_view(LXProductIDToString(id)) != "?";
}

}  // namespace

uint32_t LXProductIDFromObString(const std::optional<std::string>& text) {
  if (!text || !LXIpcIsValidUTF8(*text)) return 0;
  const std::string_view t(*text);
  for (const LXProductModelRow& row : kLXProductExactModelRows)
    if (t == row.model) return row.productID;

  size_t pos = 0;
  uint32_t n = 0;
  if (readLiteral(t, pos, "Device1,") && readNumber(t, pos, n)) return isKnownProduct(n) ? n : 0;

  for (std::string_view prefix : {"BTHeadphones", "BTHeadset", "BTSpeaker"}) {
    pos = 0;
    uint32_t company = 0;
    uint32_t product = 0;
    if (readLiteral(t, pos, prefix) && readNumber(t, pos, company) && readLiteral(t, pos, ",") &&
        readNumber(t, pos, product))
      return company == 76 && isKnownProduct(product) ? product : 0;
  }
  return 0;
}

std::optional<std::string> LXProductIDToObLocalizedProductNameString(uint32_t productID) {
  if (productID == 0) return std::nullopt;
  if (const auto* row = lx_product_detail::rowFor(kLXProductLocalizedNameRows, productID))
    return LXLocalizedString(row->localizationKey);
  if (const LXProductRecord* record = LXProductRecordForProductID(productID); record && record->productName)
    return std::string(record->productName);
  return std::nullopt;
}

platform::Ref<LXProductInfo> LXProductInfo::productInfoWithProductID(uint32_t productID) {
  return initWithProductInfoPtr(LXProductRecordForProductID(productID));
}

platform::Ref<LXProductInfo> LXProductInfo::initWithProductInfoPtr(const LXProductRecord* record) {
  struct Maker final : LXProductInfo {
    explicit Maker(const LXProductRecord* r) : LXProductInfo(r) {}
  };
  return std::make_shared<Maker>(record ? record : &LXProductInfoInvalid);
}

std::string LXProductInfo::description() const {
  std::string out = platform::format("LXProductInfo PID 0x%04X", record_->productID);
  if (record_->productName) out += platform::format(" '%s'", record_->productName);
  if (record_->model) out += platform::format(", Md %s", record_->model);
  return out;
}
