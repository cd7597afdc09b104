#include "core/LXProductInfo.h"

#include <memory>

#include "core/LXLocalizable.h"
#include "platform/format/Format.h"

const char* LXProductIDToString(uint32_t productID) {
  const char* model = lx_product_detail::modelFor(productID);
  return model ? model : "?";
}

const char* LXProductIDToStringOrInvalid(uint32_t productID) {
  return productID == 0 ? "Invalid" : LXProductIDToString(productID);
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
