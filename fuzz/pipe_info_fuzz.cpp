// Pipe info decoding: the input is the encoded argument dictionary of a pipe-connected
// message (its first byte says how many descriptors, 0-4, came with it). Whatever decodes
// becomes a pipe, with no manager, which is described and released: every kind and width of
// value under every key must be read without a fault, and a descriptor is closed once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <vector>

#include <luxwire/classic/LXScalablePipe.h>
#include "core/LXIpcValueConversion.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int devNull = [] {
    platform::log::setSink([](const platform::log::Record&) {});
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }();
  std::vector<platform::IpcValue> fds;
  for (int i = 0; i < data[0] % 5; ++i) fds.push_back(platform::IpcValue::copyFd(devNull));
  platform::IpcValue args;
  if (!platform::IpcWire::decodeValue(std::span<const uint8_t>(data + 1, size - 1), std::move(fds), args)) return 0;
  const platform::Value::Dictionary info = LXIpcCreateObDictionaryWithIpcDictionary(args);
  if (auto pipe = LXScalablePipe::initWithPipeManager(nullptr, info)) (void)pipe->description();
  return 0;
}
