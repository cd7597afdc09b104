#include "records/LXOOBKeyInfo.h"

#include "platform/format/Format.h"
#include "records/LXRecordCodec.h"
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

namespace {

size_t dataHash(const std::optional<platform::Data>& data) { return data ? platform::Value(*data).hash() : 0; }

}  // namespace

// "btAT" carries btAddressType, or addressType when that is the only one set.
struct LXOOBKeyInfo::Fields {
  using R = LXOOBKeyInfo;
  static tolvane::DecodeStatus decodeType(R& r, const IpcValue& dict, const tolvane::IpcField<R>& f,
                                          Ref<platform::Error>* error) {
    return tolvane::decodeUInt(dict, f.key, r.btAddressType_, error);
  }
  static void encodeType(const R& r, IpcValue& dict, const tolvane::IpcField<R>& f) {
    tolvane::encodeUIntNonZero(dict, f.key, r.btAddressType_ ? r.btAddressType_ : r.addressType_);
  }
};

const tolvane::IpcFieldTable<LXOOBKeyInfo>& LXOOBKeyInfo::ipcFields() {
  using namespace tolvane;
  using R = LXOOBKeyInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::btAddressData_>("btAd"),
      ipcCustomField<R>("btAT", &Fields::decodeType, &Fields::encodeType),
      ipcField<&R::irkData_>("irkD", kIpcFieldSecret),
      ipcField<&R::keyType_>("irkT"),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

Ref<LXOOBKeyInfo> LXOOBKeyInfo::init() {
  struct Maker : LXOOBKeyInfo {};
  return std::make_shared<Maker>();
}

Ref<LXOOBKeyInfo> LXOOBKeyInfo::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  Ref<LXOOBKeyInfo> key = LXDecodeTableRecord<LXOOBKeyInfo>(value, error);
  // The 7-byte address form starts with its type byte.
  if (key && key->btAddressData_ && key->btAddressData_->size() == 7 && key->btAddressType_ == 0 &&
      key->addressType_ == 0)
    key->addressType_ = (*key->btAddressData_)[0];
  return key;
}

void LXOOBKeyInfo::encodeWithIPCObject(IpcValue& dict) const { ipcFields().encode(*this, dict); }

std::string LXOOBKeyInfo::description() const {
  std::string address = "(null)";
  if (btAddressData_) {
    const platform::Data& d = *btAddressData_;
    address = d.size() == 7 ? tolvane::printHardwareAddress(d.data() + 1, 6) : tolvane::printHardwareAddress(d);
  }
  return platform::format("Addr %@, AddrType: %x, IRK %@, keyUsage: %@", address,
                          static_cast<unsigned>(addressType_ | btAddressType_), tolvane::printMasked(irkData_),
                          tolvane::printFlags32(keyType_, kLXOOBKeyUsageNames.data()));
}

bool LXOOBKeyInfo::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const LXOOBKeyInfo*>(&other);
  return o && addressType_ == o->addressType_ && btAddressData_ == o->btAddressData_ &&
         btAddressType_ == o->btAddressType_ && irkData_ == o->irkData_ && keyType_ == o->keyType_;
}

size_t LXOOBKeyInfo::hash() const {
  if (keyType_ == 0) return dataHash(btAddressData_) ^ dataHash(irkData_);
  return dataHash(irkData_) ^ keyType_;
}
