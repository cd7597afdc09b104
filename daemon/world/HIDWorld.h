#pragma once
// HIDWorld: the stand-in daemon's simulated HID devices, for the HID performance monitor.
//
// Each device is one record of what the monitor meets: a controller device the session world
// lists as connected ("DsGD") and answers device requests for ("PfDR"), and a HID device on
// either access path of platform/hid, served over the transport on the stand-in's own service
// kHIDService (daemon/SimulatedHidBackend reaches it). A feature report with a non-zero value
// switches the device's test mode on: the packet logger's trace (HarkboxWorld) then shows the
// host's record of the report, the device's one-byte answer (ACL length 5), and an input report
// every interval in real time, stamped with its scheduled time, less a seeded share of lost
// reports and the long gaps the device is scripted with, among records of other connections.
// A report with value 0 gives its own record and stops the reports.
//
// The product identifiers are the stand-in's own, in the error-rate table's structure
// (productTable()); tests and examples install that table with LXHIDProductTableScope.
//
// Threads: frames arrive on the daemon's queue; each device in test mode sends its reports
// from a thread of its own until switched off, its client leaves or the world goes. The state
// is guarded by the world's mutex.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/World.h"
#include "daemon/world/HarkboxWorld.h"
#include "daemon/world/SessionWorld.h"
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/records/LXDevice.h>
#include "services/LXHIDErrorRateReports.h"

namespace lxdaemon {

class StandInDaemon;

// The simulated HID service, a service of the stand-in's own (no daemon has it).
inline constexpr const char* kHIDService = "com.vantor.bluetooth.standin.hid";

// Its frames: {"hOp": op, ...}; every one is a request and is answered.
//   "list"    "hPa" path           -> "hDv": [{"hId": name, "hPr": properties}]
//   "open"    "hId"                -> "hRs": 0 or an errno
//   "close"   "hId"                -> {}
//   "report"  "hId", "hPa", "hRI" report id, "hBy" bytes -> "hRs"
inline constexpr const char* kHIDKeyOp = "hOp";
inline constexpr const char* kHIDKeyPath = "hPa";
inline constexpr const char* kHIDKeyDevices = "hDv";
inline constexpr const char* kHIDKeyDevice = "hId";
inline constexpr const char* kHIDKeyProperties = "hPr";
inline constexpr const char* kHIDKeyResult = "hRs";
inline constexpr const char* kHIDKeyReportID = "hRI";
inline constexpr const char* kHIDKeyBytes = "hBy";
inline constexpr const char* kHIDOpList = "list";
inline constexpr const char* kHIDOpOpen = "open";
inline constexpr const char* kHIDOpClose = "close";
inline constexpr const char* kHIDOpReport = "report";
inline constexpr const char* kHIDPathDriver = "driver";
inline constexpr const char* kHIDPathManager = "manager";

struct SimulatedHIDDevice {
  std::string name;
  std::optional<platform::Data> address;  // six bytes; none: a device without a classic address
  uint16_t productID = 0;
  uint8_t deviceType = 0;
  uint32_t connectedServices = 0x20;  // HID
  uint16_t handle = 0;                // its ACL connection handle
  int8_t rssi = -50;
  uint32_t intervalMics = 10000;  // its sniff interval; input reports come this often
  uint8_t reportLength = 7;       // ACL length of its input reports (7, 15, 51, 54, 57 or 81)
  double lossRate = 0;            // share of input reports lost (seeded)
  uint32_t gapEvery = 0;          // every gapEvery-th report starts a long gap ...
  uint32_t gapIntervals = 0;      // ... of this many intervals
  // Scripted failures.
  int openResult = 0;            // opening the driver service fails with this errno
  int reportResult = 0;          // feature reports are refused with this errno
  bool onDriverPath = true;      // listed among the driver services
  bool onManagerPath = true;     // listed among the HID manager's devices
  bool managerByDeviceAddress = false;  // the manager shows "DeviceAddress" (usage 0/1), not "SerialNumber"
  bool tracesModeOff = true;     // the mode-off report shows in the trace
  // Its "PfDR" answers in turn (empty: always its RSSI, handle and sniff interval).
  std::vector<SessionWorld::DeviceAnswer> requestAnswers;

  std::string identifier() const { return "HID-" + name; }
  // The controller's record of it.
  platform::Ref<LXDevice> device() const;
  // Its usual "PfDR" response, with `sniffInterval`.
  platform::Ref<LXDeviceResponse> response(uint32_t sniffInterval) const;
  // Properties on each path.
  platform::Value::Dictionary driverProperties() const;
  platform::Value::Dictionary managerProperties() const;
};

class HIDWorld : public World, public std::enable_shared_from_this<HIDWorld> {
 public:
  struct Options {
    uint64_t seed = 1;
    // Handles of the other connections whose traffic runs between the device's reports.
    std::vector<uint16_t> otherHandles{0x0070, 0x0071};
  };

  // What one test of a device produced (the last test while none runs).
  struct TestCounts {
    uint64_t delivered = 0;  // input reports in the trace
    uint64_t lost = 0;       // input reports left out (losses and gaps)
    uint64_t longGaps = 0;
    uint64_t lastSlot = 0;   // intervals from the answer to the last delivered report
    // The share of expected reports the trace is missing, counted as the analysis counts.
    double traceErrorRate() const {
      return lastSlot + 1 > delivered ? double(lastSlot + 1 - delivered) / double(lastSlot + 1) : 0.0;
    }
  };
  struct SentReport {
    std::string device;
    std::string path;
    uint8_t reportID = 0;
    uint8_t value = 0;
    bool operator==(const SentReport&) const = default;
  };

  static std::shared_ptr<HIDWorld> make(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices,
                                        Options options);
  static std::shared_ptr<HIDWorld> make(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices);
  // With defaultDevices().
  static std::shared_ptr<HIDWorld> make(std::shared_ptr<HarkboxWorld> trace);
  ~HIDWorld() override;

  // The stand-in's product identifiers in the error-rate table's structure: rows 1 to 3
  // (report 0xD5) 0x1001..0x1006, 0x1010, 0x1011; row 4 (0xD6, on 0x34) 0x2001..0x2004; row 5
  // (0xD6, on 0x0A) 0x3001..0x3008; old HIDs rows 1 to 3 and 0x4001..0x4008.
  static LXHIDProductTable productTable();
  // A mouse, a keyboard with long gaps, a trackpad, a gamepad (type 26, never tested), a remote
  // without a classic address, headphones connected but not as HID, and a pen whose product
  // the table does not have.
  static std::vector<SimulatedHIDDevice> defaultDevices();

  // Makes every device a connected controller device of `session` with its "PfDR" answers.
  void installDevices(SessionWorld& session) const;

  const std::vector<SimulatedHIDDevice>& devices() const { return devices_; }
  std::vector<SentReport> sentReports() const;
  std::optional<TestCounts> testCounts(const std::string& name) const;
  // Devices in test mode now.
  size_t runningTests() const;

  bool handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) override;
  void clientDisconnected(StandInDaemon& daemon, const ClientInfo& client) override;

 private:
  struct Test {
    uint64_t clientId = 0;
    std::shared_ptr<std::atomic<bool>> running;
    std::thread thread;
  };

  HIDWorld(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices, Options options);
  const SimulatedHIDDevice* find(const std::string& name) const;
  int report(uint64_t clientId, const SimulatedHIDDevice& device, const std::string& path,
             uint8_t reportID, uint8_t value);
  void runTest(const SimulatedHIDDevice& device, uint8_t reportID, uint8_t value,
               std::shared_ptr<std::atomic<bool>> running, uint64_t seed);
  // Stops a device's test and waits for its thread.
  void stopTest(const std::string& name);
  void push(const SimulatedHIDDevice& device, uint16_t handle, uint8_t type, uint64_t time, platform::Data payload);

  const std::shared_ptr<HarkboxWorld> trace_;
  const std::vector<SimulatedHIDDevice> devices_;
  const Options options_;

  mutable platform::Mutex mutex_;
  std::weak_ptr<StandInDaemon> daemon_ LX_GUARDED_BY(mutex_);
  std::vector<SentReport> sent_ LX_GUARDED_BY(mutex_);
  std::map<std::string, TestCounts> counts_ LX_GUARDED_BY(mutex_);
  std::map<std::string, Test> tests_ LX_GUARDED_BY(mutex_);
  std::map<std::string, uint64_t> lastStamp_ LX_GUARDED_BY(mutex_);  // per device, its last record's time
  uint64_t testsStarted_ LX_GUARDED_BY(mutex_) = 0;
};

}  // namespace lxdaemon
