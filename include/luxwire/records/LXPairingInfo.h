#pragma once
// LXPairingInfo: one pairing prompt or action about a device: the device, the pairing type,
// the PIN, flags and an error. The PIN is secret: descriptions show it masked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/records/LXRecord.h>
#include <luxwire/tolvane/SecretKeys.h>

// IPC keys of LXPairingInfo (the error travels under the session error keys).
inline constexpr const char* kLXPairingInfoKeyDevice = "devi";
inline constexpr const char* kLXPairingInfoKeyFlags = "prFl";
inline constexpr const char* kLXPairingInfoKeyPIN = "prPN";  LX_SECRET_KEY(kLXPairingInfoKeyPIN);
inline constexpr const char* kLXPairingInfoKeyType = "prTy";

class LX_EXPORT LXPairingInfo : public LXRecord<LXPairingInfo> {
 public:
  static constexpr std::string_view kClassName = "LXPairingInfo";

  // "LXPairingInfo: device %@, PIN <masked>, Flags %@, Type %s, Error %@".
  std::string description() const override;
  static const tolvane::IpcFieldTable<LXPairingInfo>& ipcFields();

 protected:
  LXPairingInfo() = default;

 private:
  struct Fields;

  LX_RECORD_OBJECT(platform::Ref<LXDevice>, device, setDevice)
  LX_RECORD_OBJECT(platform::Ref<platform::Error>, error, setError)
  LX_RECORD_SCALAR(uint32_t, flags, setFlags)
  LX_RECORD_OBJECT(std::optional<std::string>, pin, setPin)
  LX_RECORD_SCALAR(int64_t, pairingType, setPairingType)
};
