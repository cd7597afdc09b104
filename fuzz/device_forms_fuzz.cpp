// Device-record forms: the input is the encoded body of one IPC value, read by the
// launch-event reader and, as a plain dictionary, by the dictionary-form reader. What
// decodes is written again and must read back the same; it is described at a few levels
// (the key-material bit included), and its complete launch-event form holds no key material.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/FuzzSupport.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/records/LXDevice.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using platform::IpcWire;
using platform::Ref;
using platform::Value;

namespace {

void describe(const LXDevice& device) {
  for (int32_t level : {0, 20, 30, 50, 60, 255, kLXDeviceDescriptionKeyMaterial | 50,
                        kLXDeviceDescriptionKeyMaterial | 10, -1})
    (void)device.descriptionWithLevel(level);
}

void checkLaunchEvent(const IpcValue& value) {
  Ref<platform::Error> error;
  Ref<LXDevice> device = LXDevice::initWithIPCEventRepresentation(value, &error);
  // Only a value that is no dictionary is refused, and then with an error.
  if ((device == nullptr) != !value.isDictionary()) abort();
  if (!device) {
    if (!error) abort();
    return;
  }
  describe(*device);
  const IpcValue event = device->ipcEventRepresentation();
  Ref<LXDevice> again = LXDevice::initWithIPCEventRepresentation(event, nullptr);
  if (!again || !(again->ipcEventRepresentation() == event)) abort();
}

void checkDictionaryForm(const IpcValue& value) {
  const Value object = tolvane::ipcToValue(value);
  const Value::Dictionary* dict = object.dictionary();
  if (!dict) return;
  Ref<platform::Error> error;
  Ref<LXDevice> device = LXDevice::initWithDictionary(*dict, &error);
  if (!device) {
    if (!error) abort();
    return;
  }
  describe(*device);
  const IpcValue first = lxfuzz::ipcFormOf(*device);
  Ref<LXDevice> again = LXDevice::initWithDictionary(device->dictionaryRepresentation(), &error);
  if (!again || !(lxfuzz::ipcFormOf(*again) == first)) abort();

  const IpcValue complete = device->ipcEventCompleteRepresentation();
  if (const auto* info = complete["dvIn"].asDictionary()) {
    for (const auto& [key, entry] : *info)
      if (tolvane::isSecretKey(key)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IpcValue value;
  if (!IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, value)) return 0;
  checkLaunchEvent(value);
  checkDictionaryForm(value);
  return 0;
}
