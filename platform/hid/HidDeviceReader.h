#pragma once
// The machine's HID devices and pointing input devices, read from sysfs under the machine
// root (platform/machine/MachineRoot.h); no privilege is needed.
//
//   sys/bus/hid/devices/<bus>:<vendor>:<product>.<n>/uevent   HID_ID, HID_NAME, HID_UNIQ
//   .../report_descriptor                                      the primary usage
//   .../hidraw/hidrawN                                         the raw node's name
//   sys/class/input/inputN/{capabilities/{rel,abs,key},uevent,name}
//
// A pointer is an input device with relative X and Y and a left button, or absolute X and Y
// with a finger tool. The device registry's view (`hidServiceProperties`) is every HID device
// plus every pointing input device that no HID device backs, as a mouse ("PrimaryUsage" 2).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/HidReportDescriptor.h"
#include <luxwire/platform/object/Value.h>

namespace platform::hid {

// Property names of a HID service.
inline constexpr std::string_view kHidPropertyTransport = "Transport";
inline constexpr std::string_view kHidPropertyVendorID = "VendorID";
inline constexpr std::string_view kHidPropertyProductID = "ProductID";
inline constexpr std::string_view kHidPropertyPrimaryUsagePage = "PrimaryUsagePage";
inline constexpr std::string_view kHidPropertyPrimaryUsage = "PrimaryUsage";
inline constexpr std::string_view kHidPropertySerialNumber = "SerialNumber";
inline constexpr std::string_view kHidPropertyProduct = "Product";

// Kernel bus numbers that name a transport.
inline constexpr uint32_t kHidBusUSB = 3;
inline constexpr uint32_t kHidBusBluetooth = 5;

// "Bluetooth" for bus 5, "USB" for 3, none otherwise.
std::optional<std::string_view> transportForBus(uint32_t bus);

struct HidDevice {
  std::string sysName;  // "0005:046D:B01D.0001"
  std::filesystem::path sysPath;
  uint32_t bus = 0;
  uint32_t vendorID = 0;
  uint32_t productID = 0;
  std::string name;  // HID_NAME
  std::string uniq;  // HID_UNIQ: the Bluetooth address of a Bluetooth device
  std::optional<HidPrimaryUsage> primaryUsage;
  std::vector<std::string> hidrawNodes;  // "hidraw3"

  // The registry properties: "Transport" (when the bus names one), "VendorID", "ProductID",
  // "PrimaryUsagePage" and "PrimaryUsage" (when the descriptor has one), "SerialNumber"
  // (when HID_UNIQ is set), "Product".
  Value::Dictionary properties() const;
};

struct InputDevice {
  std::string sysName;  // "input7"
  uint32_t bus = 0;
  uint32_t vendorID = 0;
  uint32_t productID = 0;
  std::string name;
  bool pointer = false;
  std::string hidSysName;  // the HID device that backs it, when one does
};

// Every HID device; none when the bus directory cannot be listed.
std::optional<std::vector<HidDevice>> hidDevices();
// Every input device; none when the class directory cannot be listed.
std::optional<std::vector<InputDevice>> inputDevices();

// Input devices that are pointers; none when they cannot be listed.
std::optional<uint64_t> pointingDeviceCount();
// The registry view described above; none when neither directory can be listed.
std::optional<std::vector<Value::Dictionary>> hidServiceProperties();

// A capability bitmap as sysfs prints it (hex words, most significant first): whether bit `bit`
// is set.
bool capabilityBitSet(std::string_view bitmap, unsigned bit);
// The value of `key` in uevent text ("KEY=value" lines); none when absent.
std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key);

}  // namespace platform::hid
