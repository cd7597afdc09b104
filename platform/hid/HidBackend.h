#pragma once
// The platform's two HID access paths, behind one backend interface:
//   driver services   each with its properties ("BD_ADDR" bytes, "ProductID", ...), opened and
//                     closed, taking a synchronous feature report with a time-out;
//   a manager         created, opened, given a matching dictionary ("Transport", "VendorID",
//                     "PrimaryUsagePage", "PrimaryUsage", "SerialNumber" or "DeviceAddress"),
//                     copying the matching devices, each taking a feature report.
// Matching is a filter over the enumerated devices' properties: every key of the dictionary must
// be present with an equal value (texts ignoring case). The backend decides nothing else.
//
// The Linux backend enumerates the sysfs HID devices (HidDeviceReader.h) and sends feature
// reports through the device's hidraw node (HIDIOCSFEATURE with [report id, value]). hidraw
// nodes need root or a udev rule granting access; the library never elevates: without access,
// opening fails with the errno. Tests install another backend with ScopedHidBackend.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>

namespace platform::hid {

// Property names of the access paths, beside those of HidDeviceReader.h.
inline constexpr std::string_view kHidPropertyBDAddr = "BD_ADDR";            // 6 address bytes
inline constexpr std::string_view kHidPropertyDeviceAddress = "DeviceAddress";  // "aa-bb-cc-dd-ee-ff"

class HidDriverService : public Object {
 public:
  virtual Value::Dictionary properties() const = 0;
  // 0 or an errno.
  virtual int open() = 0;
  virtual void close() = 0;
  // Sends [reportID-prefixed] `bytes` as a feature report; 0, an errno, or ETIMEDOUT after `timeout`.
  virtual int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length,
                               std::chrono::milliseconds timeout) = 0;
};

class HidManagedDevice : public Object {
 public:
  virtual Value::Dictionary properties() const = 0;
  // `bytes` start with the report id (reportID 0 is the "numbered by the bytes" form); 0 or an errno.
  virtual int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length) = 0;
};

class HidManager : public Object {
 public:
  // 0 or an errno.
  virtual int open() = 0;
  virtual void setDeviceMatching(Value::Dictionary matching) = 0;
  // The matching devices; none when the manager has no device set (not opened, or nothing matches).
  virtual std::optional<std::vector<Ref<HidManagedDevice>>> copyDevices() = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual std::vector<Ref<HidDriverService>> driverServices() = 0;
  // None when no manager can be made.
  virtual Ref<HidManager> createManager() = 0;
};

// Whether `properties` satisfy `matching` (see the header comment).
bool matchesProperties(const Value::Dictionary& properties, const Value::Dictionary& matching);

// The backend in effect: the Linux one unless a scope installed another.
HidBackend& currentBackend();

class ScopedHidBackend {
 public:
  explicit ScopedHidBackend(HidBackend& backend);
  ~ScopedHidBackend();
  ScopedHidBackend(const ScopedHidBackend&) = delete;
  ScopedHidBackend& operator=(const ScopedHidBackend&) = delete;

 private:
  HidBackend* previous_;
};

}  // namespace platform::hid
