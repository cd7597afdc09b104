/*
 * Maps the key record to and from its IPC dictionary and builds its text and hash. One field table
 * drives both directions: plain rows tie a key to a member, while the address type needs custom
 * functions because two members share its key. The address row has to stay ahead of the type row.
 */
#include <luxwire/records/LXOOBKeyInfo.h>

#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Hash.h>
#include "tolvane/Printers.h"

using platform::IpcValue;
using platform::Ref;

// "btAT" carries btAddressType, or addressType when that is the only one set. The address is
// read before it, so its reader also takes the type byte of a 7-byte address when no type
// was given.
struct LXOOBKeyInfo::Fields {
  using R = LXOOBKeyInfo;
  static tolvane::DecodeStatus decodeType(R& r, const IpcValue& dict, const tolvane::IpcField<R>& f,
                                          Ref<platform::Error>* error) {
    tolvane::DecodeStatus status = tolvane::decodeUInt(dict, f.key, r.btAddressType_, error);
    // A missing key still gets here, since only Failed is excluded. With no "btAT" and the address
    // 01 AA BB CC DD EE FF, addressType_ becomes 1; a 6-byte address leaves it at 0.
    if (status != tolvane::DecodeStatus::Failed && r.btAddressData_ && r.btAddressData_->size() == 7 &&
        r.btAddressType_ == 0 && r.addressType_ == 0)
      r.addressType_ = (*r.btAddressData_)[0];
    return status;
  }
  static void encodeType(const R& r, IpcValue& dict, const tolvane::IpcField<R>& f) {
    tolvane::encodeUIntNonZero(dict, f.key, r.btAddressType_ ? r.btAddressType_ : r.addressType_);
  }
};

const tolvane::IpcFieldTable<LXOOBKeyInfo>& LXOOBKeyInfo::ipcFields() {
  using namespace tolvane;
  using R = LXOOBKeyInfo;
  static constexpr IpcField<R> kFields[] = {
      ipcField<&R::btAddressData_>(kLXOOBKeyInfoKeyAddress),
      ipcCustomField<R>(kLXOOBKeyInfoKeyAddressType, &Fields::decodeType, &Fields::encodeType),
      ipcField<&R::irkData_>(kLXOOBKeyInfoKeyIRK),
      ipcField<&R::keyType_>(kLXOOBKeyInfoKeyKeyType),
  };
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

std::string LXOOBKeyInfo::description() const {
  std::string address = "(null)";
  if (btAddressData_) {
    const platform::Data& d = *btAddressData_;
    // Byte 0 of a 7-byte value is the type, so printing starts at offset 1; other lengths are
    // printed whole.
    address = d.size() == 7 ? tolvane::printHardwareAddress(d.data() + 1, 6) : tolvane::printHardwareAddress(d);
  }
  return platform::format("Addr %@, AddrType: %x, IRK %@, keyUsage: %@", address,
                          static_cast<unsigned>(addressType_ | btAddressType_), tolvane::printMasked(irkData_),
                          tolvane::printFlags32(keyType_, kLXOOBKeyUsageNames.data()));
}

size_t LXOOBKeyInfo::hash() const {
  using tolvane::field_detail::valueHash;
  // With a key type set, the address takes no part, so keys that differ only in address collide
  // and isEqual must separate them.
  if (keyType_ == 0) return valueHash(btAddressData_) ^ valueHash(irkData_);
  return valueHash(irkData_) ^ keyType_;
}
