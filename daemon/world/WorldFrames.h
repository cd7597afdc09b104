/*
 * Packs a message id and an argument dictionary into one IPC dictionary, and unpacks the arguments
 * again; both directions use the same key.
 */
#pragma once
// Building and reading manager frames in the simulated worlds.
#include <cstdint>

#include "core/LXIpcValueConversion.h"
#include "core/LXManagerProtocol.h"
#include "platform/ipc/IpcValue.h"
#include "platform/object/Value.h"

namespace lxdaemon {

inline platform::IpcValue frame(uint16_t msgId, const platform::Value::Dictionary& args) {
  return platform::IpcValue::makeDictionary(
      {{kLXMsgId, platform::IpcValue::int64(msgId)}, {kLXMsgArgs, LXIpcCreateIPCDictionaryWithObDictionary(args)}});
}

// A message without arguments reads as an empty dictionary, so callers can't tell the two apart.
inline platform::Value::Dictionary argsOf(const platform::IpcValue& message) {
  const platform::IpcValue* args = message.get(kLXMsgArgs);
  return args ? LXIpcCreateObDictionaryWithIpcDictionary(*args) : platform::Value::Dictionary{};
}

}  // namespace lxdaemon
