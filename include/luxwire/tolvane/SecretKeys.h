#pragma once
// Keys whose values are key material (passkeys, PINs, out-of-band data, long-term and identity
// keys). A key is marked secret on the line that declares its constant, in its protocol header:
//
//   inline constexpr const char* kLXMsgArgPairingPasskey = "kLXMsgArgPairingPasskey";  LX_SECRET_KEY(kLXMsgArgPairingPasskey);
//
// The mark is an inline variable that records the key when the program starts, so every
// translation unit that can name a key also carries its mark. Whatever prints values by key
// asks isSecretKey(): the daemon link's message logs (through maskSecretKeys) and the
// field-table descriptions, which print marked values only through printMasked.
#include <string_view>

#include <luxwire/Export.h>
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/object/Value.h>

namespace tolvane {

// Records `key` as secret for the life of the process (made by LX_SECRET_KEY).
class LX_EXPORT SecretKeyMark {
 public:
  explicit SecretKeyMark(std::string_view key);
};

// Whether some header marked `key` secret.
LX_EXPORT bool isSecretKey(std::string_view key);

// A copy of `value` in which the value of every secret key of every dictionary, at any depth
// of dictionaries and arrays, is replaced by its printMasked text.
LX_EXPORT platform::Value maskSecretKeys(const platform::Value& value);
// The same on the IPC side (the stand-in daemon's frame logs): a secret value becomes the
// string of its printMasked text; values with no plain form elsewhere stay as they are.
LX_EXPORT platform::IpcValue maskSecretKeys(const platform::IpcValue& value);

}  // namespace tolvane

// Marks the key constant `constant` (a const char* or string_view constant) secret.
#define LX_SECRET_KEY(constant) inline const ::tolvane::SecretKeyMark constant##SecretMark{constant}
