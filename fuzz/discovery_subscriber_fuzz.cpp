// The discovery's subscriber form: the input is the encoded body of one IPC value, read as a
// subscriber form into a fresh discovery; its form is written, read into a second discovery
// and written again. Both written forms must be equal.
#include <cstdint>
#include <cstdlib>
#include <span>

#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/LogCategory.h>

using platform::IpcValue;
using platform::IpcWire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tolvane::logCategory(tolvane::kLogCategoryDiscovery).setNumericThreshold(100);
    return true;
  }();
  (void)quiet;
  IpcValue value;
  if (!IpcWire::decodeValue(std::span<const uint8_t>(data, size), {}, value)) return 0;

  auto first = LXDiscovery::init();
  (void)first->updateWithIPCSubscriberInfo(value);
  IpcValue form = first->ipcSubscriberRepresentation();
  auto second = LXDiscovery::init();
  (void)second->updateWithIPCSubscriberInfo(form);
  IpcValue again = second->ipcSubscriberRepresentation();
  // Flags that only read-only names set are written as an empty list, which reads back as no
  // flags: the one key the second form may leave out.
  if (const IpcValue::Elements* flags = form["discoveryFlags"].asArray(); flags && flags->empty())
    form.remove("discoveryFlags");
  if (!(form == again)) abort();
  (void)first->description();
  return 0;
}
