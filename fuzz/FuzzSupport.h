#pragma once
// Helpers shared by the record fuzz targets.
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/tolvane/IpcCodec.h>

namespace lxfuzz {

// What the record writes into an empty IPC dictionary.
inline platform::IpcValue ipcFormOf(const tolvane::TSIPCCodable& record) {
  platform::IpcValue dict = platform::IpcValue::makeDictionary();
  record.encodeWithIPCObject(dict);
  return dict;
}

}  // namespace lxfuzz
