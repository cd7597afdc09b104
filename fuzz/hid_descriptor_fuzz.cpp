// HID report descriptors and the kernel texts the machine readers parse: the input is a
// descriptor (sysfs report_descriptor bytes) and, taken as text, a uevent, a capability
// bitmap and a TCP socket table. Nothing may read past the input or fault.
#include <cstdint>
#include <string_view>

#include "platform/hid/HidDeviceReader.h"
#include "platform/hid/HidReportDescriptor.h"
#include "platform/machine/MachineState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::hid::primaryUsageOfReportDescriptor(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)platform::hid::ueventValue(text, "HID_ID");
  (void)platform::hid::capabilityBitSet(text, 0x110);
  (void)platform::machine::parseListeningTcpPorts(text);
  return 0;
}
