#pragma once
// Helpers shared by the record fuzz targets.
#include "platform/ipc/IpcValue.h"
#include "tolvane/IpcCodec.h"

namespace lxfuzz {

// What the record writes into an empty IPC dictionary.
inline platform::IpcValue ipcFormOf(const tolvane::TSIPCCodable& record) {
  platform::IpcValue dict = platform::IpcValue::makeDictionary();
  record.encodeWithIPCObject(dict);
  return dict;
}

}  // namespace lxfuzz
