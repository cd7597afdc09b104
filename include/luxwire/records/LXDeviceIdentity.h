#pragma once
// LXDeviceIdentity: one identity the daemon knows for a device of the user, a family member,
// a friend or a shared home. The IRK is key material: descriptions show it masked. Equal by
// content (the hash follows the same fields).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/tolvane/SecretKeys.h>

// IPC keys of LXDeviceIdentity, in the order they travel.
inline constexpr const char* kLXDeviceIdentityKeyAccountID = "acID";
inline constexpr const char* kLXDeviceIdentityKeyBluetoothIdentifier = "btID";
inline constexpr const char* kLXDeviceIdentityKeyContactID = "cnID";
inline constexpr const char* kLXDeviceIdentityKeyIRK = "irkD";  LX_SECRET_KEY(kLXDeviceIdentityKeyIRK);
inline constexpr const char* kLXDeviceIdentityKeyIdentifier = "id";
inline constexpr const char* kLXDeviceIdentityKeyRollcallDeviceID = "idsI";
inline constexpr const char* kLXDeviceIdentityKeyModel = "md";
inline constexpr const char* kLXDeviceIdentityKeyName = "nm";
inline constexpr const char* kLXDeviceIdentityKeyType = "idTy";

// Identity types, indexed by value.
inline constexpr const char* kLXDeviceIdentityTypeNames[] = {
    "Unspecified", "Self", "SameAccountDevice", "FamilyDevice", "FriendDevice", "PairedDevice", "SharedHomeDevice",
};
// The type's name, "?" for any other value.
LX_EXPORT const char* LXDeviceIdentityTypeToString(int32_t type);

class LX_EXPORT LXDeviceIdentity : public LXRecord<LXDeviceIdentity, kLXRecordContentEquality> {
 public:
  static constexpr std::string_view kClassName = "LXDeviceIdentity";

  // "LXDeviceIdentity <type>" and the present fields; a level below 21 ends with "\n".
  std::string descriptionWithLevel(uint32_t level) const;
  std::string description() const override { return descriptionWithLevel(50); }
  static const tolvane::IpcFieldTable<LXDeviceIdentity>& ipcFields();

 protected:
  LXDeviceIdentity() = default;

 private:
  LX_RECORD_OBJECT(std::optional<std::string>, accountID, setAccountID)
  LX_RECORD_OBJECT(std::optional<platform::Uuid>, bluetoothIdentifier, setBluetoothIdentifier)
  LX_RECORD_OBJECT(std::optional<std::string>, contactID, setContactID)
  LX_RECORD_OBJECT(std::optional<platform::Data>, irkData, setIrkData)
  LX_RECORD_OBJECT(std::optional<std::string>, identifier, setIdentifier)
  LX_RECORD_OBJECT(std::optional<std::string>, rollcallDeviceID, setRollcallDeviceID)
  LX_RECORD_OBJECT(std::optional<std::string>, model, setModel)
  LX_RECORD_OBJECT(std::optional<std::string>, name, setName)
  LX_RECORD_SCALAR(int32_t, type, setType)
};
