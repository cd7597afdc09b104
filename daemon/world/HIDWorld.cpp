/*
 * Plays a set of simulated Bluetooth input devices: it answers list, open, report and close
 * requests and turns a nonzero report value into a timed stream of packet records. handleFrame
 * finds the device by name and passes report requests to report, which starts or stops one thread
 * per device name. That thread runs runTest, which decides slot by slot what is delivered or lost
 * and sends records to the trace world through push. Request handling and test threads share the
 * test, count and stamp maps under mutex_. stopTest must be called without that mutex, because it
 * joins a thread that takes it.
 */
#include "daemon/world/HIDWorld.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <utility>

#include "daemon/StandInDaemon.h"
#include "platform/hid/HidBackend.h"
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include "tolvane/Printers.h"

namespace lxdaemon {

using platform::Data;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

namespace {

constexpr uint8_t kTransactionSetFeature = 0x53;  // the HID transaction header of a sent feature report
constexpr uint8_t kTransactionHandshake = 0x00;   // the device's one-byte answer
constexpr uint8_t kTransactionInput = 0xA1;
// Microseconds from the mode-on record to the device's answer; the input slots are counted from
// the answer, not from the mode-on.
constexpr uint64_t kAnswerDelayMics = 500;

// System clock time for record stamps only. Pacing uses the steady clock, so a clock adjustment
// does not change the rate of a running test.
uint64_t wallMics() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Addresses differ only in their last byte, so `last` has to be unique within a device list.
SimulatedHIDDevice hidDevice(std::string name, uint8_t last, uint16_t productID, uint16_t handle, int8_t rssi) {
  SimulatedHIDDevice d;
  d.name = std::move(name);
  d.address = Data{0x00, 0x1B, 0xDC, 0x30, 0x00, last};
  d.productID = productID;
  d.handle = handle;
  d.rssi = rssi;
  return d;
}

}  // namespace

// ---- Devices ----

Ref<LXDevice> SimulatedHIDDevice::device() const {
  auto d = LXDevice::init();
  d->setIdentifier(identifier());
  d->setName(name);
  if (address) d->setBtAddressData(*address);
  d->setProductID(productID);
  d->setConnectedServices(connectedServices);
  d->setDeviceType(deviceType);
  return d;
}

// The device's report interval is passed in as the sniff interval by installDevices, so both
// describe the same timing.
Ref<LXDeviceResponse> SimulatedHIDDevice::response(uint32_t sniffInterval) const {
  auto r = LXDeviceResponse::init();
  r->setIdentifier(identifier());
  r->setRssi(rssi);
  r->setConnectionHandle(handle);
  r->setSniffInterval(sniffInterval);
  return r;
}

Value::Dictionary SimulatedHIDDevice::driverProperties() const {
  Value::Dictionary p{{"ProductID", Value(int64_t{productID})}};
  if (address) p[std::string(platform::hid::kHidPropertyBDAddr)] = Value(*address);
  return p;
}

// A device is described in one of two shapes: with a dashed device address, or with the address
// text as its serial number. Without an address both shapes keep their usage keys and leave the
// address entry out.
Value::Dictionary SimulatedHIDDevice::managerProperties() const {
  Value::Dictionary p{{"Transport", Value("Bluetooth")},
                      {"VendorID", Value(int64_t{0x004C})},
                      {"ProductID", Value(int64_t{productID})}};
  const std::string text = address ? tolvane::printHardwareAddress(*address) : std::string();
  if (managerByDeviceAddress) {
    std::string dashed = text;
    std::replace(dashed.begin(), dashed.end(), ':', '-');
    p["PrimaryUsagePage"] = Value(int64_t{0});
    p["PrimaryUsage"] = Value(int64_t{1});
    if (address) p[std::string(platform::hid::kHidPropertyDeviceAddress)] = Value(dashed);
  } else {
    p["PrimaryUsagePage"] = Value(int64_t{0xFF00});
    p["PrimaryUsage"] = Value(int64_t{0x12});
    if (address) p["SerialNumber"] = Value(text);
  }
  return p;
}

// The default devices cover different cases of this table: the trackpad (0x1010) is in a row and
// in oldHIDs, the mouse (0x2001) and keyboard (0x3001) are in rows only, and the pen (0x5001) is
// in neither.
LXHIDProductTable HIDWorld::productTable() {
  LXHIDProductTable t;
  t.rows = {{{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006}, {0x1010}, {0x1011}, {0x2001, 0x2002, 0x2003, 0x2004},
             {0x3001, 0x3002, 0x3003, 0x3004, 0x3005, 0x3006, 0x3007, 0x3008}}};
  t.oldHIDs = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1010, 0x1011,
               0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008};
  return t;
}

std::vector<SimulatedHIDDevice> HIDWorld::defaultDevices() {
  SimulatedHIDDevice mouse = hidDevice("Mouse", 0xA1, 0x2001, 0x0041, -48);
  mouse.lossRate = 0.02;
  SimulatedHIDDevice keyboard = hidDevice("Keyboard", 0xB2, 0x3001, 0x0042, -57);
  keyboard.intervalMics = 15000;
  keyboard.reportLength = 15;
  keyboard.lossRate = 0.05;
  // At 15 ms per slot, every 90th slot is 1.35 s apart, and a gap of 5 intervals leaves 75 ms
  // between the reports around it.
  keyboard.gapEvery = 90;
  keyboard.gapIntervals = 5;
  SimulatedHIDDevice trackpad = hidDevice("Trackpad", 0xC3, 0x1010, 0x0043, -63);
  trackpad.intervalMics = 11250;
  trackpad.reportLength = 51;
  SimulatedHIDDevice gamepad = hidDevice("Gamepad", 0xD4, 0x2002, 0x0044, -52);
  gamepad.deviceType = 26;
  SimulatedHIDDevice remote = hidDevice("Remote", 0xE5, 0x2003, 0x0045, -70);
  // Exercises the property dictionaries without any address entry.
  remote.address.reset();
  SimulatedHIDDevice headphones = hidDevice("Headphones", 0xF6, 0x2004, 0x0046, -55);
  // 0x04 lacks the 0x20 bit that listing tests, so this device is missing from list answers but
  // can still be opened by name.
  headphones.connectedServices = 0x04;
  SimulatedHIDDevice pen = hidDevice("Pen", 0x17, 0x5001, 0x0047, -60);
  return {mouse, keyboard, trackpad, gamepad, remote, headphones, pen};
}

// ---- World ----

std::shared_ptr<HIDWorld> HIDWorld::make(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices,
                                         Options options) {
  return std::shared_ptr<HIDWorld>(new HIDWorld(std::move(trace), std::move(devices), std::move(options)));
}

std::shared_ptr<HIDWorld> HIDWorld::make(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices) {
  return make(std::move(trace), std::move(devices), Options{});
}

std::shared_ptr<HIDWorld> HIDWorld::make(std::shared_ptr<HarkboxWorld> trace) {
  return make(std::move(trace), defaultDevices(), Options{});
}

HIDWorld::HIDWorld(std::shared_ptr<HarkboxWorld> trace, std::vector<SimulatedHIDDevice> devices, Options options)
    : trace_(std::move(trace)), devices_(std::move(devices)), options_(std::move(options)) {}

// Test threads hold a raw `this` and a reference into devices_, so each must be joined before the
// members go away. Names are copied first because stopTest locks mutex_ itself and erases from
// tests_.
HIDWorld::~HIDWorld() {
  std::vector<std::string> names;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [name, test] : tests_) names.push_back(name);
  }
  for (const auto& name : names) stopTest(name);
}

// Scripted request answers take the place of the standard response; a device gets one or the
// other.
void HIDWorld::installDevices(SessionWorld& session) const {
  for (const SimulatedHIDDevice& d : devices_) {
    session.addConnectedDevice(d.device());
    if (!d.requestAnswers.empty()) session.setDeviceAnswers(d.identifier(), d.requestAnswers);
    else session.setDeviceResponse(d.identifier(), d.response(d.intervalMics));
  }
}

std::vector<HIDWorld::SentReport> HIDWorld::sentReports() const {
  platform::MutexLock lock(mutex_);
  return sent_;
}

// Counts outlive their test: stopTest leaves them in place and the next mode-on resets them. Empty
// means no test was started under that name.
std::optional<HIDWorld::TestCounts> HIDWorld::testCounts(const std::string& name) const {
  platform::MutexLock lock(mutex_);
  auto it = counts_.find(name);
  if (it == counts_.end()) return std::nullopt;
  return it->second;
}

size_t HIDWorld::runningTests() const {
  platform::MutexLock lock(mutex_);
  return tests_.size();
}

// Returns the first match, and tests, counts and stamps are keyed by name too, so device names
// should be unique. The pointer refers into devices_, which must not change while a test runs.
const SimulatedHIDDevice* HIDWorld::find(const std::string& name) const {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const SimulatedHIDDevice& d) { return d.name == name; });
  return it == devices_.end() ? nullptr : &*it;
}

bool HIDWorld::handleFrame(StandInDaemon& daemon, const ReceivedFrame& frame) {
  if (frame.service != kHIDService) return false;
  {
    platform::MutexLock lock(mutex_);
    // Kept so that push can reach the daemon from a test thread, outside any request.
    daemon_ = daemon.shared_from_this();
  }
  const IpcValue& m = frame.message;
  const std::string* op = m[kHIDKeyOp].asString();
  const std::string* name = m[kHIDKeyDevice].asString();
  const std::string* path = m[kHIDKeyPath].asString();
  const SimulatedHIDDevice* device = name ? find(*name) : nullptr;
  IpcValue reply = IpcValue::makeDictionary();
  if (op && *op == kHIDOpList && path) {
    IpcValue array = IpcValue::makeArray();
    // Any path other than the driver path is treated as the manager path.
    const bool driver = *path == kHIDPathDriver;
    for (const SimulatedHIDDevice& d : devices_) {
      const bool listed = (d.connectedServices & 0x20) && (driver ? d.onDriverPath : d.onManagerPath);
      if (!listed) continue;
      IpcValue entry = IpcValue::makeDictionary();
      entry.set(kHIDKeyDevice, IpcValue::string(d.name));
      entry.set(kHIDKeyProperties, tolvane::valueToIpc(Value(driver ? d.driverProperties() : d.managerProperties())));
      array.append(std::move(entry));
    }
    reply.set(kHIDKeyDevices, std::move(array));
  } else if (op && *op == kHIDOpOpen) {
    // Results are errno values: an unknown name gives ENODEV here, while a report for an unknown
    // device falls through to EINVAL.
    reply.set(kHIDKeyResult, IpcValue::int64(device ? device->openResult : ENODEV));
  } else if (op && *op == kHIDOpReport && device && path) {
    const Data* bytes = m[kHIDKeyBytes].asData();
    int result = EINVAL;
    // The payload must be exactly two bytes, report ID then value; any other size keeps EINVAL.
    if (bytes && bytes->size() == 2) result = report(frame.clientId, *device, *path, (*bytes)[0], (*bytes)[1]);
    reply.set(kHIDKeyResult, IpcValue::int64(result));
  } else if (op && *op == kHIDOpClose) {
    // Closing leaves a running test alone: only the mode-off report stops it.
  } else {
    reply.set(kHIDKeyResult, IpcValue::int64(EINVAL));
  }
  if (frame.wantsReply) daemon.reply(frame, reply);
  return true;
}

// Value 0 ends the device's test and any other value starts one. A device scripted to fail returns
// before the report is stored, so sentReports holds accepted reports only.
int HIDWorld::report(uint64_t clientId, const SimulatedHIDDevice& device, const std::string& path,
                     uint8_t reportID, uint8_t value) {
  if (device.reportResult != 0) return device.reportResult;
  {
    platform::MutexLock lock(mutex_);
    sent_.push_back({device.name, path, reportID, value});
  }
  if (value == 0) {
    stopTest(device.name);
    if (device.tracesModeOff) {
      uint64_t stamp = 0;
      {
        platform::MutexLock lock(mutex_);
        // Input stamps are scheduled times and can run ahead of the clock. Taking at least the
        // last stamp plus one keeps the mode-off after them: with a last stamp of 10500 and a
        // clock at 10200, it gets 10501.
        stamp = std::max(wallMics(), lastStamp_[device.name] + 1);
      }
      push(device, device.handle, kHarkboxRecordAclSent, stamp, Data{kTransactionSetFeature, reportID, value});
    }
    return 0;
  }
  stopTest(device.name);  // a repeated mode-on starts the test again
  auto running = std::make_shared<std::atomic<bool>>(true);
  platform::MutexLock lock(mutex_);
  // The same options and the same order of starts repeat the same losses, while the handle and the
  // start counter give each test its own sequence.
  const uint64_t seed = options_.seed * 1000003u + device.handle * 7919u + testsStarted_++;
  counts_[device.name] = TestCounts{};
  // The stopTest call above removed the old entry; assigning to a std::thread that is still
  // joinable would terminate the process. The new thread's first push waits for mutex_, so the
  // entry is complete by then.
  Test& test = tests_[device.name];
  test.clientId = clientId;
  test.running = running;
  test.thread = std::thread([this, &device, reportID, value, running, seed] { runTest(device, reportID, value, running, seed); });
  return 0;
}

// One test of one device in real time (see the header comment). The records' times are the
// reports' scheduled times, so the trace shows the device's own timing whatever the load.
void HIDWorld::runTest(const SimulatedHIDDevice& device, uint8_t reportID, uint8_t value,
                       std::shared_ptr<std::atomic<bool>> running, uint64_t seed) {
  using Clock = std::chrono::steady_clock;
  // Like a device whose reports begin a moment after the host's, the trace waits (bounded) for
  // the packet logger's first subscriber, which the monitor starts beside its first test.
  const auto subscriberDeadline = Clock::now() + std::chrono::seconds(2);
  while (running->load() && trace_->subscribers().empty() && Clock::now() < subscriberDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing of the simulated device, not a test wait
  if (!running->load()) return;

  const uint64_t t0 = wallMics();
  push(device, device.handle, kHarkboxRecordAclSent, t0, Data{kTransactionSetFeature, reportID, value});
  const uint64_t answer = t0 + kAnswerDelayMics;
  push(device, device.handle, kHarkboxRecordAclReceived, answer, Data{kTransactionHandshake});

  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // The 1 ms floor keeps a zero interval from turning the loop into a busy spin.
  const uint32_t interval = std::max<uint32_t>(device.intervalMics, 1000);
  // Raising the length to 5 before subtracting avoids unsigned wraparound and leaves at least one
  // byte for input[0]. A report length of 15 gives 11 bytes, 51 gives 47.
  const size_t inputSize = std::max<size_t>(device.reportLength, 5) - 4;
  Data input(inputSize, 0);
  input[0] = kTransactionInput;
  if (inputSize > 1) input[1] = 0x01;
  const auto start = Clock::now();
  uint32_t gapLeft = 0;
  bool inGap = false;
  uint64_t other = 0;
  for (uint64_t slot = 1; running->load(); ++slot) {
    // Deadlines are absolute, so a late wakeup does not shift later slots.
    std::this_thread::sleep_until(start + std::chrono::microseconds(slot * interval));  // the device's own pacing
    if (!running->load()) break;
    const uint64_t stamp = answer + slot * interval;
    // Other connections' traffic: counted lengths and mode-on pairs, on other handles.
    if (!options_.otherHandles.empty()) {
      // Half an interval before the slot puts this record between two of the device's own, keeping
      // stamps in rising order.
      const uint16_t h = options_.otherHandles[other % options_.otherHandles.size()];
      if (other % 2) push(device, h, kHarkboxRecordAclSent, stamp - interval / 2, Data{kTransactionSetFeature, reportID, value});
      else push(device, h, kHarkboxRecordAclReceived, stamp - interval / 2, input);
      ++other;
    }
    bool lost = false;
    if (gapLeft > 0) {
      --gapLeft;
      lost = true;
    } else if (device.gapEvery && device.gapIntervals > 1 && slot % device.gapEvery == 0) {
      // With gapEvery 90 and gapIntervals 5, slot 90 sets gapLeft to 3, slots 91 to 93 use it up
      // and slot 94 can be delivered: four missing reports, five intervals. The check for more
      // than 1 keeps the subtraction from wrapping.
      gapLeft = device.gapIntervals - 2;  // this one and the next gapIntervals - 2 are missing
      lost = inGap = true;
    } else if (device.lossRate > 0 && uniform(random) < device.lossRate) {
      lost = true;
    }
    {
      platform::MutexLock lock(mutex_);
      TestCounts& c = counts_[device.name];
      if (lost) {
        ++c.lost;
      } else {
        ++c.delivered;
        c.lastSlot = slot;
        if (std::exchange(inGap, false)) ++c.longGaps;  // a gap counts once the report after it is sent
      }
    }
    // A lost report leaves no record, only a hole in the stamps. push locks mutex_, so it comes
    // after the counting block.
    if (!lost) push(device, device.handle, kHarkboxRecordAclReceived, stamp, input);
  }
}

// Moving the test out under the lock lets the join happen without it; joining while holding mutex_
// would deadlock with the thread's push. The join can last until the thread's current sleep ends,
// about one report interval. An unknown name does nothing.
void HIDWorld::stopTest(const std::string& name) {
  Test test;
  {
    platform::MutexLock lock(mutex_);
    auto it = tests_.find(name);
    if (it == tests_.end()) return;
    test = std::move(it->second);
    tests_.erase(it);
  }
  test.running->store(false);
  if (test.thread.joinable()) test.thread.join();
}

void HIDWorld::push(const SimulatedHIDDevice& device, uint16_t handle, uint8_t type, uint64_t time, Data payload) {
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    daemon = daemon_.lock();
    // Only the device's own handle moves its last stamp, so traffic on other handles does not
    // affect the mode-off time.
    if (handle == device.handle) lastStamp_[device.name] = std::max(lastStamp_[device.name], time);
  }
  if (!daemon) return;
  HarkboxRecord record;
  record.type = type;
  record.timestampMics = time;
  record.handle = handle;
  record.payload = std::move(payload);
  trace_->pushRecord(*daemon, record);
}

// A test belongs to the client whose mode-on started it last, so a restart by another client keeps
// it running when the first one leaves.
void HIDWorld::clientDisconnected(StandInDaemon&, const ClientInfo& client) {
  std::vector<std::string> names;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [name, test] : tests_)
      if (test.clientId == client.id) names.push_back(name);
  }
  for (const auto& name : names) stopTest(name);
}

}  // namespace lxdaemon
