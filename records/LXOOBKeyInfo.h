#pragma once
// One out-of-band key of a discovery session: a Bluetooth address with its type and an
// identity resolving key (IRK) with its key-use flags.
//
// IPC form: "btAd" (the address, any length; 7 bytes are a type byte and the 6-byte
// address), "btAT" (btAddressType, else addressType, when not 0), "irkD" (the IRK) and
// "irkT" (keyType). `version` never travels. The IRK is key material: the description and
// every log line show it masked.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/IpcValue.h"
#include "platform/object/Error.h"
#include "platform/object/Object.h"
#include "records/LXFlagNames.h"
#include "tolvane/IpcCodec.h"

// Key-use flags of LXOOBKeyInfo::keyType.
inline constexpr LXFlagName kLXOOBKeyUsageRows[] = {
    {0, "PrecisionFinding"},
};
inline constexpr const auto& kLXOOBKeyUsageNames = LXPackedFlagNames<kLXOOBKeyUsageRows>;

class LXOOBKeyInfo : public platform::Object, public tolvane::TSIPCCodable {
 public:
  static platform::Ref<LXOOBKeyInfo> init();
  // Null on failure: -6756 "IPC non-dict", or the failing key's decoding error.
  static platform::Ref<LXOOBKeyInfo> initWithIPCObject(const platform::IpcValue& value,
                                                        platform::Ref<platform::Error>* error = nullptr);
  void encodeWithIPCObject(platform::IpcValue& dict) const override;

  // "Addr %@, AddrType: %x, IRK %@, keyUsage: %@" (the IRK masked).
  std::string description() const override;
  std::string className() const override { return "LXOOBKeyInfo"; }
  // Equal address type, address, Bluetooth address type, IRK and key type (not version).
  bool isEqual(const platform::Object& other) const override;
  // keyType 0: hash(address) ^ hash(IRK); else hash(IRK) ^ keyType.
  size_t hash() const override;

  uint8_t btAddressType() const { return btAddressType_; }
  void setBtAddressType(uint8_t v) { btAddressType_ = v; }
  uint8_t addressType() const { return addressType_; }
  void setAddressType(uint8_t v) { addressType_ = v; }
  uint8_t keyType() const { return keyType_; }
  void setKeyType(uint8_t v) { keyType_ = v; }
  uint16_t version() const { return version_; }
  void setVersion(uint16_t v) { version_ = v; }
  const std::optional<platform::Data>& btAddressData() const { return btAddressData_; }
  void setBtAddressData(std::optional<platform::Data> v) { btAddressData_ = std::move(v); }
  const std::optional<platform::Data>& irkData() const { return irkData_; }
  void setIrkData(std::optional<platform::Data> v) { irkData_ = std::move(v); }

  static const tolvane::IpcFieldTable<LXOOBKeyInfo>& ipcFields();

 protected:
  LXOOBKeyInfo() = default;

 private:
  struct Fields;

  uint8_t btAddressType_ = 0;
  uint8_t addressType_ = 0;
  uint8_t keyType_ = 0;
  uint16_t version_ = 0;
  std::optional<platform::Data> btAddressData_;
  std::optional<platform::Data> irkData_;
};
