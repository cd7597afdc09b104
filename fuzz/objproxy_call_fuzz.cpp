// Object-proxy calls and replies of the per-user interface: the input is an encoded IPC value
// (a call message or a reply message from the peer). It is decoded as a call, and as the reply
// of every operation; every archive inside is checked against the interface's classes. Nothing
// may fault or exhaust memory.
#include <cstdint>
#include <span>
#include <vector>

#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/services/LXUserControllerInterface.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto interface = [] {
    platform::log::setSink([](const platform::log::Record&) {});
    return LXUserControllerIPCInterface();
  }();
  platform::IpcValue message;
  if (!platform::IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, message)) return 0;
  (void)interface->decodeCall(message);
  for (const auto& op : interface->operations()) {
    platform::Ref<platform::Error> error;
    (void)interface->decodeReply(op, message, error);
  }
  return 0;
}
