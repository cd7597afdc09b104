#include "platform/hid/HidBackend.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <future>
#include <thread>

#include "platform/hid/HidDeviceReader.h"
#include "platform/machine/MachineRoot.h"

namespace platform::hid {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "aa:bb:cc:dd:ee:ff" -> 6 bytes; none when it is no address.
std::optional<Data> addressBytes(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  Data bytes;
  for (size_t i = 0; i < 17; i += 3) {
    if (i + 2 < 17 && text[i + 2] != ':') return std::nullopt;
    unsigned v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

// The properties of both paths for one sysfs device: the reader's, plus the address bytes and
// both address texts of a device with a HID_UNIQ address.
Value::Dictionary pathProperties(const HidDevice& d) {
  Value::Dictionary p = d.properties();
  if (auto bytes = addressBytes(d.uniq)) {
    p.emplace(kHidPropertyBDAddr, Value(*bytes));
    std::string dashed = d.uniq;
    for (char& c : dashed) c = c == ':' ? '-' : c;
    p.emplace(kHidPropertyDeviceAddress, Value(dashed));
  }
  return p;
}

// Sends the report through the device's hidraw node.
int hidrawSetFeature(const std::string& node, const uint8_t* bytes, size_t length) {
  const auto path = machine::pathUnderRoot("dev") / node;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  std::vector<uint8_t> buffer(bytes, bytes + length);
  int result = ::ioctl(fd, HIDIOCSFEATURE(buffer.size()), buffer.data()) < 0 ? errno : 0;
  ::close(fd);
  return result;
}

class LinuxDriverService final : public HidDriverService {
 public:
  explicit LinuxDriverService(HidDevice device) : device_(std::move(device)) {}
  Value::Dictionary properties() const override { return pathProperties(device_); }
  int open() override {
    if (device_.hidrawNodes.empty()) return ENODEV;
    const auto path = machine::pathUnderRoot("dev") / device_.hidrawNodes.front();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    opened_ = true;
    return 0;
  }
  void close() override { opened_ = false; }
  // The ioctl runs on a worker; the caller waits at most `timeout` for it.
  int setFeatureReport(uint8_t, const uint8_t* bytes, size_t length, std::chrono::milliseconds timeout) override {
    if (!opened_ || device_.hidrawNodes.empty()) return ENODEV;
    auto task = std::make_shared<std::packaged_task<int()>>(
        [node = device_.hidrawNodes.front(), data = std::vector<uint8_t>(bytes, bytes + length)] {
          return hidrawSetFeature(node, data.data(), data.size());
        });
    std::future<int> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();  // owns its copies; outlives a timed-out wait safely
    if (result.wait_for(timeout) != std::future_status::ready) return ETIMEDOUT;
    return result.get();
  }

 private:
  HidDevice device_;
  std::atomic<bool> opened_{false};
};

class LinuxManagedDevice final : public HidManagedDevice {
 public:
  explicit LinuxManagedDevice(HidDevice device) : device_(std::move(device)) {}
  Value::Dictionary properties() const override { return pathProperties(device_); }
  int setFeatureReport(uint8_t, const uint8_t* bytes, size_t length) override {
    if (device_.hidrawNodes.empty()) return ENODEV;
    return hidrawSetFeature(device_.hidrawNodes.front(), bytes, length);
  }

 private:
  HidDevice device_;
};

class LinuxManager final : public HidManager {
 public:
  int open() override {
    opened_ = true;
    return 0;
  }
  void setDeviceMatching(Value::Dictionary matching) override { matching_ = std::move(matching); }
  std::optional<std::vector<Ref<HidManagedDevice>>> copyDevices() override {
    if (!opened_) return std::nullopt;
    auto devices = hidDevices();
    if (!devices) return std::nullopt;
    std::vector<Ref<HidManagedDevice>> out;
    for (HidDevice& d : *devices) {
      if (matchesProperties(pathProperties(d), matching_)) out.push_back(std::make_shared<LinuxManagedDevice>(std::move(d)));
    }
    if (out.empty()) return std::nullopt;  // the platform's manager has no set when nothing matches
    return out;
  }

 private:
  bool opened_ = false;
  Value::Dictionary matching_;
};

class LinuxBackend final : public HidBackend {
 public:
  std::vector<Ref<HidDriverService>> driverServices() override {
    std::vector<Ref<HidDriverService>> out;
    if (auto devices = hidDevices()) {
      for (HidDevice& d : *devices) out.push_back(std::make_shared<LinuxDriverService>(std::move(d)));
    }
    return out;
  }
  Ref<HidManager> createManager() override { return std::make_shared<LinuxManager>(); }
};

std::atomic<HidBackend*> gInstalled{nullptr};

}  // namespace

bool matchesProperties(const Value::Dictionary& properties, const Value::Dictionary& matching) {
  for (const auto& [key, want] : matching) {
    auto it = properties.find(key);
    if (it == properties.end()) return false;
    const std::string* a = it->second.string();
    const std::string* b = want.string();
    if (a && b ? !equalIgnoringCase(*a, *b) : it->second != want) return false;
  }
  return true;
}

HidBackend& currentBackend() {
  static LinuxBackend machineBackend;
  HidBackend* installed = gInstalled.load();
  return installed ? *installed : machineBackend;
}

ScopedHidBackend::ScopedHidBackend(HidBackend& backend) : previous_(gInstalled.exchange(&backend)) {}
ScopedHidBackend::~ScopedHidBackend() { gInstalled.store(previous_); }

}  // namespace platform::hid
