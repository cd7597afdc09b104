#pragma once
// One out-of-band key of a discovery session: a Bluetooth address with its type and an
// identity resolving key (IRK) with its key-use flags.
//
// IPC form: "btAd" (the address, any length; 7 bytes are a type byte and the 6-byte
// address), "btAT" (btAddressType, else addressType, when not 0), "irkD" (the IRK) and
// "irkT" (keyType). `version` never travels. The IRK is key material: the description and
// every log line show it masked. Equal when the address type, address, Bluetooth address
// type, IRK and key type are (not the version).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <luxwire/Export.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/tolvane/SecretKeys.h>

// IPC keys of LXOOBKeyInfo.
inline constexpr const char* kLXOOBKeyInfoKeyAddress = "btAd";
inline constexpr const char* kLXOOBKeyInfoKeyAddressType = "btAT";
inline constexpr const char* kLXOOBKeyInfoKeyIRK = "irkD";  LX_SECRET_KEY(kLXOOBKeyInfoKeyIRK);
inline constexpr const char* kLXOOBKeyInfoKeyKeyType = "irkT";

// Key-use flags of LXOOBKeyInfo::keyType.
inline constexpr LXFlagName kLXOOBKeyUsageRows[] = {
    {0, "PrecisionFinding"},
};
inline constexpr const auto& kLXOOBKeyUsageNames = LXPackedFlagNames<kLXOOBKeyUsageRows>;

class LX_EXPORT LXOOBKeyInfo : public LXRecord<LXOOBKeyInfo, kLXRecordContentEquality> {
 public:
  static constexpr std::string_view kClassName = "LXOOBKeyInfo";

  // "Addr %@, AddrType: %x, IRK %@, keyUsage: %@" (the IRK masked).
  std::string description() const override;
  // keyType 0: hash(address) ^ hash(IRK); else hash(IRK) ^ keyType.
  size_t hash() const override;

  static const tolvane::IpcFieldTable<LXOOBKeyInfo>& ipcFields();
  // Compared beside the table's typed fields: the members of the custom "btAT" field.
  static constexpr auto recordExtraMembers() {
    return std::make_tuple(&LXOOBKeyInfo::addressType_, &LXOOBKeyInfo::btAddressType_);
  }

 protected:
  LXOOBKeyInfo() = default;

 private:
  struct Fields;

  LX_RECORD_SCALAR(uint8_t, btAddressType, setBtAddressType)
  // Read from no key of its own: the type byte of a 7-byte address.
  LX_RECORD_SCALAR(uint8_t, addressType, setAddressType)
  LX_RECORD_SCALAR(uint8_t, keyType, setKeyType)
  LX_RECORD_SCALAR(uint16_t, version, setVersion)
  LX_RECORD_OBJECT(std::optional<platform::Data>, btAddressData, setBtAddressData)
  LX_RECORD_OBJECT(std::optional<platform::Data>, irkData, setIrkData)
};
