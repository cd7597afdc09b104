#include "platform/hid/HidDeviceReader.h"

#include <charconv>
#include <climits>
#include <regex>
#include <system_error>

#include "platform/machine/MachineRoot.h"
#include "platform/machine/MachineState.h"

namespace platform::hid {

namespace {

namespace fs = std::filesystem;
using platform::machine::listDirectory;
using platform::machine::pathUnderRoot;
using platform::machine::readFile;

// Input event codes (the kernel's input-event-codes).
constexpr unsigned kRelX = 0x00, kRelY = 0x01;
constexpr unsigned kAbsX = 0x00, kAbsY = 0x01;
constexpr unsigned kBtnLeft = 0x110;
constexpr unsigned kBtnToolFinger = 0x145;

constexpr size_t kDescriptorLimit = 4096;  // the kernel's HID_MAX_DESCRIPTOR_SIZE

bool parseHex(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// "0005:0000046D:0000B01D"
bool parseHidID(std::string_view id, HidDevice& device) {
  size_t a = id.find(':'), b = id.rfind(':');
  if (a == std::string_view::npos || a == b) return false;
  return parseHex(id.substr(0, a), device.bus) && parseHex(id.substr(a + 1, b - a - 1), device.vendorID) &&
         parseHex(id.substr(b + 1), device.productID);
}

// "3/46d/c077/111"
void parseProduct(std::string_view product, InputDevice& device) {
  uint32_t* out[] = {&device.bus, &device.vendorID, &device.productID};
  for (uint32_t* field : out) {
    size_t slash = product.find('/');
    if (!parseHex(product.substr(0, slash), *field)) return;
    if (slash == std::string_view::npos) return;
    product.remove_prefix(slash + 1);
  }
}

bool isHidSysName(const std::string& name) {
  static const std::regex pattern("^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]+$");
  return std::regex_match(name, pattern);
}

// The HID device directory on the input device's real path, if any.
std::string backingHidDevice(const fs::path& inputPath) {
  std::error_code ec;
  fs::path real = fs::canonical(inputPath, ec);
  if (ec) return {};
  std::string found;
  for (const auto& part : real) {
    if (isHidSysName(part.string())) found = part.string();
  }
  return found;
}

}  // namespace

std::optional<std::string_view> transportForBus(uint32_t bus) {
  if (bus == kHidBusBluetooth) return "Bluetooth";
  if (bus == kHidBusUSB) return "USB";
  return std::nullopt;
}

std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    size_t nl = uevent.find('\n');
    std::string_view line = uevent.substr(0, nl);
    uevent = nl == std::string_view::npos ? std::string_view() : uevent.substr(nl + 1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

bool capabilityBitSet(std::string_view bitmap, unsigned bit) {
  constexpr unsigned kWordBits = sizeof(unsigned long) * CHAR_BIT;
  const std::vector<std::string_view> words = platform::machine::splitFields(bitmap);
  const size_t index = bit / kWordBits;  // counted from the last word
  if (index >= words.size()) return false;
  std::string_view word = words[words.size() - 1 - index];
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  return (value >> (bit % kWordBits)) & 1;
}

Value::Dictionary HidDevice::properties() const {
  Value::Dictionary p;
  if (auto transport = transportForBus(bus)) p.emplace(kHidPropertyTransport, Value(std::string(*transport)));
  p.emplace(kHidPropertyVendorID, Value::fromSigned(vendorID));
  p.emplace(kHidPropertyProductID, Value::fromSigned(productID));
  if (primaryUsage) {
    p.emplace(kHidPropertyPrimaryUsagePage, Value::fromSigned(primaryUsage->usagePage));
    p.emplace(kHidPropertyPrimaryUsage, Value::fromSigned(primaryUsage->usage));
  }
  if (!uniq.empty()) p.emplace(kHidPropertySerialNumber, Value(uniq));
  p.emplace(kHidPropertyProduct, Value(name));
  return p;
}

std::optional<std::vector<HidDevice>> hidDevices() {
  const fs::path dir = pathUnderRoot("sys/bus/hid/devices");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<HidDevice> devices;
  for (const std::string& name : listDirectory(dir)) {
    HidDevice device;
    device.sysName = name;
    device.sysPath = dir / name;
    auto uevent = readFile(device.sysPath / "uevent", 64 << 10);
    if (!uevent) continue;
    auto id = ueventValue(*uevent, "HID_ID");
    if (!id || !parseHidID(*id, device)) continue;
    device.name = ueventValue(*uevent, "HID_NAME").value_or("");
    device.uniq = ueventValue(*uevent, "HID_UNIQ").value_or("");
    if (auto descriptor = readFile(device.sysPath / "report_descriptor", kDescriptorLimit)) {
      device.primaryUsage = primaryUsageOfReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor->data()),
                                                           descriptor->size());
    }
    device.hidrawNodes = listDirectory(device.sysPath / "hidraw");
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<std::vector<InputDevice>> inputDevices() {
  const fs::path dir = pathUnderRoot("sys/class/input");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<InputDevice> devices;
  for (const std::string& name : listDirectory(dir)) {
    if (name.rfind("input", 0) != 0) continue;  // event and mouse nodes are children of these
    const fs::path path = dir / name;
    InputDevice device;
    device.sysName = name;
    if (auto uevent = readFile(path / "uevent", 64 << 10)) {
      if (auto product = ueventValue(*uevent, "PRODUCT")) parseProduct(*product, device);
    }
    device.name = trimmed(readFile(path / "name", 4096).value_or(""));
    const std::string rel = readFile(path / "capabilities/rel", 4096).value_or("");
    const std::string abs = readFile(path / "capabilities/abs", 4096).value_or("");
    const std::string key = readFile(path / "capabilities/key", 4096).value_or("");
    const bool relative = capabilityBitSet(rel, kRelX) && capabilityBitSet(rel, kRelY) && capabilityBitSet(key, kBtnLeft);
    const bool absolute =
        capabilityBitSet(abs, kAbsX) && capabilityBitSet(abs, kAbsY) && capabilityBitSet(key, kBtnToolFinger);
    device.pointer = relative || absolute;
    device.hidSysName = backingHidDevice(path);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<uint64_t> pointingDeviceCount() {
  auto devices = inputDevices();
  if (!devices) return std::nullopt;
  uint64_t count = 0;
  for (const InputDevice& d : *devices) count += d.pointer ? 1 : 0;
  return count;
}

std::optional<std::vector<Value::Dictionary>> hidServiceProperties() {
  auto hid = hidDevices();
  auto input = inputDevices();
  if (!hid && !input) return std::nullopt;
  std::vector<Value::Dictionary> services;
  if (hid) {
    for (const HidDevice& d : *hid) services.push_back(d.properties());
  }
  if (input) {
    for (const InputDevice& d : *input) {
      if (!d.pointer || !d.hidSysName.empty()) continue;
      Value::Dictionary p;
      if (auto transport = transportForBus(d.bus)) p.emplace(kHidPropertyTransport, Value(std::string(*transport)));
      p.emplace(kHidPropertyVendorID, Value::fromSigned(d.vendorID));
      p.emplace(kHidPropertyProductID, Value::fromSigned(d.productID));
      p.emplace(kHidPropertyPrimaryUsagePage, Value::fromSigned(1));
      p.emplace(kHidPropertyPrimaryUsage, Value::fromSigned(2));
      p.emplace(kHidPropertyProduct, Value(d.name));
      services.push_back(std::move(p));
    }
  }
  return services;
}

}  // namespace platform::hid
