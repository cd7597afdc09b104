// Device-record decoding: the input is the encoded body of one IPC value as it would arrive
// in a session message. A record that decodes is written again; what was written must read
// back and write the same dictionary once more.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/records/LXDevice.h>

using platform::IpcValue;
using platform::IpcWire;
using platform::Ref;

namespace {

// Exercises the derived values and the information getters on whatever was read.
void touch(const LXDevice& device) {
  (void)device.rssi();
  (void)device.colorCodeBest();
  (void)device.stableIdentifier();
  (void)device.batteryLevelCase();
  (void)device.bleAdvertisementTimestampString();
  (void)device.appearanceValue();
  (void)device.nearbyActionV2TargetData();
  (void)device.nearbyInfoStatusProgress();
  (void)device.listeningMode();
  if (device.controllerInfo()) {
    (void)device.controllerInfo()->description();
    (void)device.controllerInfo()->descriptionWithLevel(20);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IpcValue value;
  if (!IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, value)) return 0;

  Ref<platform::Error> error;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(value, &error);
  // The same outcome with and without an error out-parameter, and an error exactly on failure.
  if ((LXDevice::initWithIPCObject(value, nullptr) == nullptr) != (device == nullptr)) abort();
  if (!device) {
    if (!error) abort();
    return 0;
  }
  touch(*device);

  const IpcValue first = lxfuzz::ipcFormOf(*device);
  Ref<LXDevice> again = LXDevice::initWithIPCObject(first, &error);
  if (!again) abort();
  if (!(lxfuzz::ipcFormOf(*again) == first)) abort();
  return 0;
}
