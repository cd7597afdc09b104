#include <luxwire/services/LXHIDPerformanceMonitor.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/services/LXController.h>
#include <luxwire/services/LXHarkboxClient.h>
#include <luxwire/sessions/LXDiscovery.h>
#include <luxwire/tolvane/LogCategory.h>
#include <luxwire/tolvane/TolvaneError.h>
#include "platform/prefs/Preferences.h"
#include "services/LXHIDErrorRateReports.h"
#include "services/LXHIDPerformanceTrace.h"
#include "tolvane/Printers.h"

using platform::Ref;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

namespace {

constexpr uint64_t kDiscoveryFlagConnections = 1ull << 21;
constexpr uint32_t kConnectedServiceHID = 0x20;
constexpr uint8_t kDeviceTypeGamepad = 26;
constexpr uint32_t kRequestRSSIAndHandle = 0x9;
constexpr uint32_t kRequestSniffInterval = 0x200;
constexpr int kSniffAttempts = 4;
constexpr double kDefaultTestSeconds = 30;

const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryHIDPerf); }

platform::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

bool sameAddress(const Ref<LXDevice>& a, const Ref<LXDevice>& b) {
  if (!a || !b) return false;
  auto x = a->btAddressData(), y = b->btAddressData();
  return x && y && *x == *y;
}

std::string deviceText(const Ref<LXDevice>& d) { return d ? d->description() : std::string("none"); }

}  // namespace

struct LXHIDPerformanceMonitorState {
  double waitSeconds = 5;
  double replyWaitSeconds = 5;  // the RSSI read's reply
  double finishWaitSeconds = 2;

  // Internal fields.
  bool stopped = false;  // invalidate has stopped HID, the timer and the trace
  LXHIDErrorRateState hid;
  Ref<platform::hid::HidDriverService> hidService;  // the opened service (also hid.hidInterface)
  Ref<LXHarkboxClient> harkboxClient;
  Ref<LXDevice> targetDevice;
  uint64_t targetDeviceIndex = 0;
  std::vector<Ref<LXDevice>> targetDevices;
  double testSecondsActual = 0;
  Ref<platform::Timer> timeoutTimer;
  Ref<LXController> rssiController;
  LXHIDPerformanceTrace trace;  // the statistics, both waits
  // Set when the current device's summary was delivered (by the trace or by the work queue).
  bool summaryDelivered = false;
  std::shared_ptr<platform::Semaphore> summaryWait;
};

const LXSessionTraits LXHIDPerformanceMonitor::kTraits = [] {
  LXSessionTraits t{tolvane::kLogCategoryHIDPerf, /*activateType=*/"", /*updateType=*/"",
                    /*mockAllowed=*/false, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/true};
  t.takesClientID = false;
  t.hasBluetoothState = false;
  t.activationFailureToCompletionOnly = true;
  t.statusDomainActivationErrors = true;
  return t;
}();

LXHIDPerformanceMonitor::LXHIDPerformanceMonitor()
    : LXSessionBase(kTraits),
      workQueue_(platform::Queue::global(platform::QoS::Default)),
      state_(std::make_unique<platform::Guarded<LXHIDPerformanceMonitorState>>()) {}
LXHIDPerformanceMonitor::~LXHIDPerformanceMonitor() = default;

Ref<LXHIDPerformanceMonitor> LXHIDPerformanceMonitor::init() {
  return Ref<LXHIDPerformanceMonitor>(new LXHIDPerformanceMonitor());
}

Ref<LXHIDPerformanceMonitor> LXHIDPerformanceMonitor::me() { return self<LXHIDPerformanceMonitor>(); }

Ref<platform::Queue> LXHIDPerformanceMonitor::workQueue() const { return get(&LXHIDPerformanceMonitor::workQueue_); }
void LXHIDPerformanceMonitor::setWorkQueue(Ref<platform::Queue> queue) {
  store(&LXHIDPerformanceMonitor::workQueue_, queue ? std::move(queue) : platform::Queue::global(platform::QoS::Default));
}
std::vector<Ref<LXDevice>> LXHIDPerformanceMonitor::devices() const { return get(&LXHIDPerformanceMonitor::devices_); }
void LXHIDPerformanceMonitor::setDevices(std::vector<Ref<LXDevice>> devices) {
  store(&LXHIDPerformanceMonitor::devices_, std::move(devices));
}
double LXHIDPerformanceMonitor::intervalMs() const { return get(&LXHIDPerformanceMonitor::intervalMs_); }
void LXHIDPerformanceMonitor::setIntervalMs(double ms) { store(&LXHIDPerformanceMonitor::intervalMs_, ms); }
double LXHIDPerformanceMonitor::testSeconds() const { return get(&LXHIDPerformanceMonitor::testSeconds_); }
void LXHIDPerformanceMonitor::setTestSeconds(double seconds) { store(&LXHIDPerformanceMonitor::testSeconds_, seconds); }

void LXHIDPerformanceMonitor::setWaitSecondsForTesting(double waitSeconds, double finishWaitSeconds,
                                                       double replyWaitSeconds) {
  state_->update([&](auto& s) {
    s.waitSeconds = waitSeconds;
    s.replyWaitSeconds = replyWaitSeconds;
    s.finishWaitSeconds = finishWaitSeconds;
  });
}

// ---- Session base points ----

void LXHIDPerformanceMonitor::_logStep(LXSessionLogStep step, const char* mode, const Ref<platform::Error>& error) const {
  if (step == LXSessionLogStep::ActivateFailed) _log().ulog(kLogLevelError, "### Activate failed: %@", error);
  else LXSessionBase::_logStep(step, mode, error);
}

void LXHIDPerformanceMonitor::_clearHandlers() {
  LXSessionBase::_clearHandlers();
  excessiveIntervalHandler_.write(nullptr);
  summaryHandler_.write(nullptr);
}

// ---- Activation (dispatch queue, the base's in-process mode) ----

void LXHIDPerformanceMonitor::_activateInProcess() {
  const double testSeconds = this->testSeconds();
  const double actual = testSeconds > 0 ? testSeconds : kDefaultTestSeconds;
  const std::vector<Ref<LXDevice>> given = devices();
  state_->update([&](auto& s) { s.testSecondsActual = actual; });
  std::string givenText = "none";
  if (!given.empty()) {
    givenText.clear();
    for (const auto& d : given) givenText += (givenText.empty() ? "" : ", ") + deviceText(d);
  }
  log().ulog(kLogLevelInfo, "Activate: devices %s, timeout %.0f (%.0f)", givenText, testSeconds, actual);

  std::vector<Ref<LXDevice>> targets;
  Ref<platform::Error> error = _findDevices(targets);
  LXSessionCompletion completion = _takeActivateCompletion();
  if (error) {
    _logStep(LXSessionLogStep::ActivateFailed, "", error);
    _harkboxStop();
    _hidStop();
    if (completion) completion(error);
    return;
  }
  state_->update([&](auto& s) { s.targetDevices = std::move(targets); });
  if (completion) completion(nullptr);
  _harkboxStart();
  workQueue()->async([me = me()] { me->_testStart(); });
}

Ref<platform::Error> LXHIDPerformanceMonitor::_findDevices(std::vector<Ref<LXDevice>>& out) {
  Ref<platform::Error> error;
  auto queried = LXDiscovery::devicesWithDiscoveryFlags(kDiscoveryFlagConnections, &error);
  if (!queried) return error ? error : LXErrorF(tolvane::kTolvaneUnknownErr, "No devices");
  std::vector<Ref<LXDevice>> candidates;
  for (const auto& d : *queried) {
    if (d && (d->connectedServices() & kConnectedServiceHID) && d->deviceType() != kDeviceTypeGamepad) candidates.push_back(d);
  }
  for (const auto& given : devices()) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const Ref<LXDevice>& c) {
      return given && c->isEquivalentToLXDevice(*given, LXDevice::kCompareSameDevice);
    });
    if (it == candidates.end()) return LXErrorF(tolvane::kTolvaneNotFoundErr, "Device not found: %@", given);
    out.push_back(*it);
    log().ulog(kLogLevelInfo, "Added target device: %@", *it);
  }
  if (out.empty()) {
    for (const auto& c : candidates) {
      out.push_back(c);
      log().ulog(kLogLevelInfo, "Added target device: %@", c);
    }
  }
  if (out.empty()) return LXErrorF(tolvane::kTolvaneNotFoundErr, "No devices found");
  return nullptr;
}

// ---- Per-device steps (work queue) ----

void LXHIDPerformanceMonitor::_testStart() {
  for (;;) {
    Ref<LXDevice> device;
    bool done = false;
    state_->update([&](auto& s) {
      if (s.stopped) {
        done = true;
        return;
      }
      if (s.targetDeviceIndex >= s.targetDevices.size()) return;
      device = s.targetDevices[s.targetDeviceIndex++];
      s.targetDevice = device;
      s.trace.stats().hasTarget = true;
      s.summaryDelivered = false;
    });
    if (done) return;
    if (!device) {
      log().ulog(kLogLevelInfo, "All devices processed");
      invalidate();
      return;
    }
    _rssiAndHandleRead();
    Ref<platform::Error> error = _hidStart();
    if (!error) {
      // Invalidated while the start was under way: switch the mode off and arm nothing.
      if (state_->read([](const auto& s) { return s.stopped; })) {
        _hidStop();
        _dropRSSIController();
        return;
      }
      _timerStart();
      double ms = state_->read([](const auto& s) { return double(s.trace.stats().statsPacketIntervalMicsExpected) / 1000.0; });
      log().ulog(kLogLevelInfo, "Test started: %@, interval %.2f ms", device, ms);
      return;
    }
    log().ulog(kLogLevelError, "### Test start failed: %@, %@", device, error);
    SummaryHandler handler;
    state_->update([&](auto& s) {
      if (s.stopped) return;
      handler = summaryHandler();
      s.summaryDelivered = true;
    });
    if (handler) {
      auto summary = LXHIDPerformanceSummary::init();
      summary->setDevice(device);
      summary->setError(error);
      handler(summary);
    }
    _hidStop();
    _dropRSSIController();
  }
}

void LXHIDPerformanceMonitor::_rssiAndHandleRead() {
  Ref<LXDevice> device;
  const Ref<platform::Queue> queue = dispatchQueue();
  double wait = 5;
  state_->update([&](auto& s) {
    device = s.targetDevice;
    wait = s.replyWaitSeconds;
    s.trace.stats().statsLastRSSI = 0;
    s.trace.stats().statsLastConnectionHandle = 0;
  });
  if (!device) return;
  auto controller = LXController::init();
  controller->setDispatchQueue(queue);
  state_->update([&](auto& s) { s.rssiController = controller; });
  auto request = LXDeviceRequest::init();
  request->setRequestFlags(kRequestRSSIAndHandle);
  auto semaphore = std::make_shared<platform::Semaphore>();
  auto me = this->me();
  controller->performDeviceRequest(request, device, [me, semaphore, device, controller](Ref<LXDeviceResponse> response, Ref<platform::Error> error) {
    semaphore->signal();
    bool current = false;
    int8_t rssi = 0;
    uint16_t handle = 0;
    me->state_->update([&](auto& s) {
      if (!sameAddress(device, s.targetDevice)) return;
      current = true;
      if (response && response->rssi() != 0) s.trace.stats().statsLastRSSI = response->rssi();
      if (response && response->connectionHandle() != 0) s.trace.stats().statsLastConnectionHandle = response->connectionHandle();
      rssi = s.trace.stats().statsLastRSSI;
      handle = s.trace.stats().statsLastConnectionHandle;
    });
    if (current) {
      log().ulog(kLogLevelInfo, "RSSI %d, handle 0x%04X: %s, %@", int(rssi), unsigned(handle),
                 device->name().value_or(""), error);
    }
    // Whatever the device, the per-read controller ends with its reply.
    me->state_->update([&](auto& s) {
      if (s.rssiController == controller) s.rssiController = nullptr;
    });
    controller->invalidate();
  });
  semaphore->waitFor(seconds(wait));
}

void LXHIDPerformanceMonitor::_dropRSSIController() {
  Ref<LXController> controller = state_->update([](auto& s) { return std::exchange(s.rssiController, nullptr); });
  if (controller) controller->invalidate();
}

bool LXHIDPerformanceMonitor::_isOldHID(uint32_t productID) {
  return productID <= 0xFFFF && LXHIDProductTableCurrent().isOldHID(static_cast<uint16_t>(productID));
}

Ref<platform::Error> LXHIDPerformanceMonitor::_hidStart() {
  Ref<LXDevice> device = state_->read([](const auto& s) { return s.targetDevice; });
  const bool managerPath = platform::prefs::isFeatureEnabled("BluetoothFeatures", "UserSpaceDeskelOSHIDDrivers") &&
                           !_isOldHID(device->productID());
  state_->update([&](auto& s) { s.hid.managerPath = managerPath; });
  Ref<platform::Error> error = managerPath ? _hidOpenManager(device) : _hidOpenDriver(device);
  if (error) return error;
  if ((error = _expectedInterval(device))) return error;

  // The feature report blocks: it is sent from a copy of the HID fields, outside the lock. The
  // statistics are reset before it goes out, so the trace's answer to it is never overwritten.
  auto startMode = [&](Ref<platform::Error>* out) {
    LXHIDErrorRateState hid;
    state_->update([&](auto& s) {
      auto& t = s.trace.stats();
      t.startWait = false;
      t.statsPacketIntervalMicsMax = 0;
      t.statsPacketMicsStart = t.statsPacketMicsEnd = t.statsPacketMicsPrevious = 0;
      t.statsPacketCountActual = t.statsPacketCountExpected = 0;
      hid = s.hid;
    });
    LXHIDPerformanceStats scratch;
    bool ok = LXHIDStartErrorRateMode(hid, scratch, out);
    // Invalidated (HID stopped) while the report was out: switch the mode off again from the copy.
    const bool stopped = state_->update([&](auto& s) {
      if (s.stopped) return true;
      s.hid.hidStartedErrorRateMode = hid.hidStartedErrorRateMode;
      return false;
    });
    if (stopped && hid.hidStartedErrorRateMode) LXHIDStopErrorRateMode(hid, nullptr);
    return ok;
  };
  if (startMode(&error)) return nullptr;
  {
    LXHIDErrorRateState hid = state_->read([](const auto& s) { return s.hid; });
    LXHIDStopErrorRateMode(hid, nullptr);
    state_->update([&](auto& s) { s.hid.hidStartedErrorRateMode = false; });
  }
  error = nullptr;
  if (startMode(&error)) return nullptr;
  return error;
}

Ref<platform::Error> LXHIDPerformanceMonitor::_hidOpenDriver(const Ref<LXDevice>& device) {
  auto services = platform::hid::currentBackend().driverServices();
  auto address = device->btAddressData();
  Ref<platform::hid::HidDriverService> found;
  for (const auto& service : services) {
    const auto props = service->properties();
    auto it = props.find(std::string(platform::hid::kHidPropertyBDAddr));
    if (address && it != props.end() && it->second.data() && *it->second.data() == *address) {
      found = service;
      break;
    }
  }
  if (!found) return LXErrorF(tolvane::kTolvaneNotFoundErr, "HID not found");
  uint16_t productID = 0;
  {
    const auto props = found->properties();
    auto it = props.find("ProductID");
    if (it != props.end()) productID = static_cast<uint16_t>(std::clamp<int64_t>(it->second.asInt64().value_or(0), 0, 0xFFFF));
  }
  state_->update([&](auto& s) {
    s.hidService = found;
    s.hid.hidProductID = productID;
  });
  if (int result = found->open(); result != 0) return LXErrorF(result, "Open HID interface failed");
  state_->update([&](auto& s) { s.hid.hidInterface = found; });
  return nullptr;
}

Ref<platform::Error> LXHIDPerformanceMonitor::_hidOpenManager(const Ref<LXDevice>& device) {
  Ref<platform::hid::HidManager> manager = state_->read([](const auto& s) { return s.hid.hidManager; });
  if (!manager) {
    manager = platform::hid::currentBackend().createManager();
    if (!manager) return LXErrorF(tolvane::kTolvaneUnknownErr, "Open HID Manager failed");
    state_->update([&](auto& s) { s.hid.hidManager = manager; });
    if (int result = manager->open(); result != 0) return LXErrorF(result, "Open HID Manager failed");
  }
  platform::Value::Dictionary matching{{"Transport", platform::Value("Bluetooth")},
                                       {"VendorID", platform::Value(int64_t{0x004C})},
                                       {"PrimaryUsagePage", platform::Value(int64_t{0xFF00})},
                                       {"PrimaryUsage", platform::Value(int64_t{0x12})}};
  std::string addrData, addrKey;
  state_->read([&](const auto& s) {
    addrData = s.hid.targetBTAddrData;
    addrKey = s.hid.targetBTAddrKey;
  });
  if (auto address = device->btAddressData()) {
    addrData = tolvane::printHardwareAddress(*address);
    addrKey = "SerialNumber";
    matching["SerialNumber"] = platform::Value(addrData);
  }
  manager->setDeviceMatching(matching);
  auto set = manager->copyDevices();
  if (!set) {
    matching.erase("SerialNumber");
    matching["PrimaryUsagePage"] = platform::Value(int64_t{0});
    matching["PrimaryUsage"] = platform::Value(int64_t{1});
    std::replace(addrData.begin(), addrData.end(), ':', '-');
    addrKey = std::string(platform::hid::kHidPropertyDeviceAddress);
    matching[addrKey] = platform::Value(addrData);
    manager->setDeviceMatching(matching);
    set = manager->copyDevices();
  }
  state_->update([&](auto& s) {
    s.hid.targetBTAddrData = addrData;
    s.hid.targetBTAddrKey = addrKey;
  });
  if (!set) return LXErrorF(tolvane::kTolvaneNoResponseErr, "No HID devices");
  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t;
  };
  for (const auto& d : *set) {
    const auto props = d->properties();
    auto it = props.find(addrKey);
    if (it == props.end() || !it->second.string() || lower(*it->second.string()) != lower(addrData)) continue;
    auto pid = props.find("ProductID");
    if (pid != props.end()) {
      auto v = static_cast<uint16_t>(std::clamp<int64_t>(pid->second.asInt64().value_or(0), 0, 0xFFFF));
      state_->update([&](auto& s) { s.hid.hidProductID = v; });
    }
  }
  return nullptr;
}

Ref<platform::Error> LXHIDPerformanceMonitor::_expectedInterval(const Ref<LXDevice>& device) {
  const double intervalMs = this->intervalMs();
  const double wait = state_->read([](const auto& s) { return s.waitSeconds; });
  uint64_t expected = 0;
  if (intervalMs > 0) {
    expected = static_cast<uint32_t>(static_cast<uint64_t>(intervalMs * 1000.0));
  } else {
    for (int attempt = 0; attempt < kSniffAttempts && expected == 0; ++attempt) {
      auto request = LXDeviceRequest::init();
      request->setRequestFlags(kRequestSniffInterval);
      Ref<platform::Error> error;
      auto response = LXController::performDeviceRequestError(request, device, &error);
      if (response && response->sniffInterval() != 0) {
        expected = response->sniffInterval();
        break;
      }
      log().ulog(kLogLevelError, "### Get sniff interval failed: %@, wait for 5s", error);
      std::this_thread::sleep_for(seconds(wait));
    }
    if (expected == 0) {
      log().ulog(kLogLevelError, "### Get sniff interval failed");
      return LXErrorF(tolvane::kTolvaneNoResponseErr, "No sniff interval");
    }
  }
  state_->update([&](auto& s) { s.trace.stats().statsPacketIntervalMicsExpected = expected; });
  log().ulog(kLogLevelInfo, "Expected interval: %llu us", static_cast<unsigned long long>(expected));
  return nullptr;
}

void LXHIDPerformanceMonitor::_timerStart() {
  Ref<platform::Queue> queue;
  double secondsActual = 0;
  Ref<platform::Timer> old;
  auto timer = platform::Timer::make(workQueue());
  state_->update([&](auto& s) {
    old = std::exchange(s.timeoutTimer, timer);
    secondsActual = s.testSecondsActual;
  });
  if (old) old->cancel();
  auto me = this->me();
  std::weak_ptr<platform::Timer> weakTimer = timer;
  timer->setHandler([me, weakTimer] {
    auto t = weakTimer.lock();
    if (!t || !me->state_->read([&](const auto& s) { return s.timeoutTimer == t; })) return;
    log().ulog(kLogLevelInfo, "Test timer fired");
    me->_testEnd();
  });
  timer->schedule(seconds(secondsActual));
  timer->resume();
}

void LXHIDPerformanceMonitor::_testEnd() {
  bool modeOn = false;
  Ref<LXDevice> device;
  double finishWaitSeconds = 2;
  auto summaryWait = std::make_shared<platform::Semaphore>();
  state_->update([&](auto& s) {
    modeOn = s.hid.hidStartedErrorRateMode;
    s.trace.stats().finishWait = modeOn;
    device = s.targetDevice;
    finishWaitSeconds = s.finishWaitSeconds;
    s.summaryWait = summaryWait;
  });
  if (!modeOn) return;
  LXHIDErrorRateState hid = state_->read([](const auto& s) { return s.hid; });
  Ref<platform::Error> error;
  bool ok = LXHIDStopErrorRateMode(hid, &error);
  state_->update([&](auto& s) {
    s.hid.hidStartedErrorRateMode = false;
    if (!ok) s.trace.stats().finishWait = false;
  });
  if (!ok) log().ulog(kLogLevelError, "### HID stop PER failed: %@, %@", device, error);
  // The summary of this device comes from the trace; wait for it (bounded) so it is not lost
  // to the next device. When none can come or none came, the device gets one with the error.
  if (ok && !summaryWait->waitFor(seconds(finishWaitSeconds))) {
    error = LXErrorF(tolvane::kTolvaneTimeoutErr, "No trace of the test's end");
  }
  SummaryHandler handler;
  state_->update([&](auto& s) {
    s.summaryWait = nullptr;
    if (s.summaryDelivered || s.stopped) return;
    s.trace.stats().finishWait = false;
    s.summaryDelivered = true;
    handler = summaryHandler();
  });
  if (handler) {
    auto summary = LXHIDPerformanceSummary::init();
    summary->setDevice(device);
    summary->setError(error);
    handler(summary);
  }
  _testEnded();
}

void LXHIDPerformanceMonitor::_testEnded() {
  log().ulog(kLogLevelInfo, "Test ended");
  Ref<platform::Timer> timer = state_->update([](auto& s) { return std::exchange(s.timeoutTimer, nullptr); });
  if (timer) timer->cancel();
  _hidStop();
  _dropRSSIController();
  _testStart();
}

void LXHIDPerformanceMonitor::_hidStop() {
  LXHIDErrorRateState hid;
  Ref<platform::hid::HidDriverService> service;
  state_->update([&](auto& s) {
    hid = s.hid;
    service = std::exchange(s.hidService, nullptr);
    s.hid.hidStartedErrorRateMode = false;
    s.hid.hidInterface = nullptr;
    s.hid.hidManager = nullptr;
  });
  if (hid.hidStartedErrorRateMode) LXHIDStopErrorRateMode(hid, nullptr);
  if (hid.hidInterface) hid.hidInterface->close();
}

// ---- Trace (dispatch queue) ----

void LXHIDPerformanceMonitor::_harkboxStart() {
  Ref<LXHarkboxClient> client;
  const Ref<platform::Queue> queue = dispatchQueue();
  state_->update([&](auto& s) {
    if (s.harkboxClient) return;
    client = s.harkboxClient = LXHarkboxClient::init();
  });
  if (!client) return;
  client->setDispatchQueue(queue);
  auto me = this->me();
  std::weak_ptr<LXHarkboxClient> weakClient = client;
  client->setRawPacketHandler([me, weakClient](const platform::IpcValue& packet) {
    auto c = weakClient.lock();
    if (!c || !me->state_->read([&](const auto& s) { return s.harkboxClient == c; })) return;
    if (const platform::Data* data = packet.asData()) me->_packetReceived(data->data(), data->size());
  });
  client->activateWithCompletion([me, weakClient](Ref<platform::Error> error) {
    auto c = weakClient.lock();
    if (!error || !c) return;
    bool mine = me->state_->update([&](auto& s) {
      if (s.harkboxClient != c) return false;
      s.harkboxClient = nullptr;
      return true;
    });
    if (!mine) return;
    log().ulog(kLogLevelError, "### HarkboxClient activate failed: %@", error);
    c->invalidate();
  });
}

void LXHIDPerformanceMonitor::_harkboxStop() {
  Ref<LXHarkboxClient> client = state_->update([](auto& s) { return std::exchange(s.harkboxClient, nullptr); });
  if (client) client->invalidate();
}

void LXHIDPerformanceMonitor::_packetReceived(const uint8_t* bytes, size_t size) {
  Ref<LXDevice> device;
  ExcessiveIntervalHandler gapHandler;
  SummaryHandler summaryHandler;
  Ref<LXHIDPerformanceSummary> summary;
  std::shared_ptr<platform::Semaphore> summaryWait;
  double gapSeconds = 0;
  state_->update([&](auto& s) {
    if (s.stopped) return;
    auto r = s.trace.process(bytes, size);
    device = s.targetDevice;
    if (r.outcome == LXHIDPerformanceTrace::Outcome::ExcessiveGap) {
      gapHandler = excessiveIntervalHandler();
      gapSeconds = double(r.gapMics) / 1000000.0;
    } else if (r.outcome == LXHIDPerformanceTrace::Outcome::Finished && !s.summaryDelivered) {
      s.summaryDelivered = true;
      summary = s.trace.summary(r, device);
      summaryHandler = this->summaryHandler();
      summaryWait = s.summaryWait;
    }
  });
  if (gapHandler) gapHandler(device, gapSeconds);
  if (summaryHandler && summary) summaryHandler(summary);
  if (summaryWait) summaryWait->signal();
}

// ---- Invalidation (dispatch queue) ----

// The base has taken invalidate: stop the timer, the trace and HID; the base then completes the
// invalidation at once (there is no connection to wait for) and releases the handlers.
void LXHIDPerformanceMonitor::_invalidateExtra() {
  Ref<platform::Timer> timer = state_->update([](auto& s) {
    s.stopped = true;
    return std::exchange(s.timeoutTimer, nullptr);
  });
  if (timer) timer->cancel();
  _harkboxStop();
  _hidStop();
  _dropRSSIController();
}
