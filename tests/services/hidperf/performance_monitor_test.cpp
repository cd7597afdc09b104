// The HID performance monitor end to end over the transport: the stand-in's session world
// answers the device query and the device requests, a scripted HID backend takes the feature
// reports and, like a device in test mode, makes the packet logger's trace of them with fixed
// times, so the summaries' arithmetic is exact. The whole path with the stand-in's simulated
// HID devices, in real time, is hid_world_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/HarkboxRecord.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/HarkboxWorld.h"
#include "daemon/world/SessionWorld.h"
#include "platform/hid/HidBackend.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/records/LXDeviceRequest.h>
#include <luxwire/services/LXHIDPerformanceMonitor.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "services/LXHIDErrorRateReports.h"
#include "tests/services/hidperf/MonitorRecorders.h"
#include "tests/services/hidperf/ProductTable.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using platform::Data;
using platform::Ref;
using ErrorRef = Ref<platform::Error>;

constexpr uint64_t kT0 = 1700000000000000;
constexpr uint32_t kIntervalMics = 10000;


using lxtest::hidErrorText;

// A simulated HID device: its address, product and handle, how it fails, and which input
// reports of the test it drops (by index, 1-based).
struct Sim {
  std::string name;
  uint8_t last = 0;          // last address byte
  uint16_t productID = 0x2001;
  uint16_t handle = 0;
  int8_t rssi = -50;
  std::vector<uint32_t> sniff{kIntervalMics};  // answered in turn
  uint32_t connectedServices = 0x20;
  uint8_t deviceType = 0;
  int openResult = 0;
  bool hasService = true;
  bool tracesModeOff = true;
  bool awaitsLogger = true;  // the trace starts once the packet logger has a subscriber
  std::vector<int> dropped;

  Data address() const { return Data{0x00, 0x1B, 0xDC, 0x30, 0x00, last}; }
  std::string identifier() const { return "HID-" + name; }
  Ref<LXDevice> device() const {
    auto d = LXDevice::init();
    d->setIdentifier(identifier());
    d->setName(name);
    d->setBtAddressData(address());
    d->setProductID(productID);
    d->setConnectedServices(connectedServices);
    d->setDeviceType(deviceType);
    return d;
  }
};

Sim sim(std::string name, uint8_t last, uint16_t productID, uint16_t handle, int8_t rssi = -50) {
  Sim s;
  s.name = std::move(name);
  s.last = last;
  s.productID = productID;
  s.handle = handle;
  s.rssi = rssi;
  return s;
}

struct Report {
  std::string device;
  uint8_t id, value;
  bool operator==(const Report& o) const { return device == o.device && id == o.id && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.device << " " << int(r.id) << "/" << int(r.value);
}

// 20 input reports every interval after the device's answer, less the dropped ones.
constexpr int kInputs = 20;

class FakeService final : public platform::hid::HidDriverService {
 public:
  FakeService(Sim sim, lxdaemon::StandInDaemon& daemon, lxdaemon::HarkboxWorld& trace,
              std::shared_ptr<lxtest::EventRecorder<Report>> reports)
      : sim_(std::move(sim)), daemon_(daemon), trace_(trace), reports_(std::move(reports)) {}
  platform::Value::Dictionary properties() const override {
    return {{std::string(platform::hid::kHidPropertyBDAddr), platform::Value(sim_.address())},
            {"ProductID", platform::Value(int64_t{sim_.productID})}};
  }
  int open() override { return sim_.openResult; }
  void close() override {}
  int setFeatureReport(uint8_t reportID, const uint8_t* bytes, size_t length, std::chrono::milliseconds) override {
    if (length != 2 || bytes[0] != reportID) return EINVAL;
    const uint8_t value = bytes[1];
    if (value != 0 && sim_.awaitsLogger) {
      // The monitor starts the first test while its packet logger still subscribes: like a
      // device whose reports begin a moment later, the trace waits (bounded) for a subscriber.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (trace_.subscribers().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    reports_->add({sim_.name, reportID, value});
    if (value != 0) {
      push(lxdaemon::kHarkboxRecordAclSent, kT0, {0x53, reportID, value});
      push(lxdaemon::kHarkboxRecordAclReceived, kT0 + 1, {0x03});
      for (int k = 1; k <= kInputs; ++k) {
        if (std::find(sim_.dropped.begin(), sim_.dropped.end(), k) != sim_.dropped.end()) continue;
        push(lxdaemon::kHarkboxRecordAclReceived, kT0 + 1 + uint64_t(k) * kIntervalMics, {0xA1, 0x01, 0x02});
      }
    } else if (sim_.tracesModeOff) {
      push(lxdaemon::kHarkboxRecordAclSent, kT0 + 1 + (kInputs + 1) * kIntervalMics, {0x53, reportID, value});
    }
    return 0;
  }

 private:
  void push(uint8_t type, uint64_t time, Data payload) {
    lxdaemon::HarkboxRecord r;
    r.type = type;
    r.timestampMics = time;
    r.handle = sim_.handle;
    r.payload = std::move(payload);
    trace_.pushRecord(daemon_, r);
  }
  Sim sim_;
  lxdaemon::StandInDaemon& daemon_;
  lxdaemon::HarkboxWorld& trace_;
  std::shared_ptr<lxtest::EventRecorder<Report>> reports_;
};

class FakeBackend final : public platform::hid::HidBackend {
 public:
  std::vector<Ref<platform::hid::HidDriverService>> driverServices() override { return services; }
  Ref<platform::hid::HidManager> createManager() override { return nullptr; }
  std::vector<Ref<platform::hid::HidDriverService>> services;
};

using Delivered = lxtest::MonitorDelivered;

class HIDPerformanceMonitorTest : public lxtest::DaemonFixture {
 protected:
  HIDPerformanceMonitorTest() : DaemonFixture({lxdaemon::kSessionService, lxdaemon::kHarkboxService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    lxdaemon::SessionWorld::Options options;
    options.churnInterval = std::chrono::milliseconds(0);
    session = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
    daemon().setWorld(lxdaemon::kSessionService, session);
    daemon().setWorld(lxdaemon::kHarkboxService, trace);
  }

  void add(const Sim& sim) {
    session->addConnectedDevice(sim.device());
    std::vector<Ref<LXDeviceResponse>> responses;
    for (uint32_t sniff : sim.sniff) {
      auto r = LXDeviceResponse::init();
      r->setIdentifier(sim.identifier());
      r->setRssi(sim.rssi);
      r->setConnectionHandle(sim.handle);
      r->setSniffInterval(sniff);
      responses.push_back(r);
    }
    session->setDeviceResponses(sim.identifier(), responses);
    if (sim.hasService) backend.services.push_back(std::make_shared<FakeService>(sim, daemon(), *trace, reports));
  }

  Ref<LXHIDPerformanceMonitor> makeMonitor(Delivered& d, double testSeconds = 0.2) {
    return lxtest::recordingMonitor(d, dispatch, work, testSeconds, 1.0);
  }
  void activate(const Ref<LXHIDPerformanceMonitor>& m, Delivered& d) {
    m->activateWithCompletion([d](ErrorRef e) { d.completions->add(e); });
  }

  std::shared_ptr<lxdaemon::SessionWorld> session;
  std::shared_ptr<lxdaemon::HarkboxWorld> trace = std::make_shared<lxdaemon::HarkboxWorld>();
  FakeBackend backend;
  platform::hid::ScopedHidBackend backendScope{backend};
  LXHIDProductTableScope tableScope{lxtest::hidTestProductTable()};
  std::shared_ptr<lxtest::EventRecorder<Report>> reports = std::make_shared<lxtest::EventRecorder<Report>>();
  Ref<platform::Queue> dispatch = platform::Queue::makeSerial("hidperf.test.dispatch");
  Ref<platform::Queue> work = platform::Queue::makeSerial("hidperf.test.work");
};

TEST_F(HIDPerformanceMonitorTest, TestsEveryHIDDeviceInTurnFromTheTrace) {
  Sim a = sim("Mouse", 0xA1, 0x2001, 0x0041, -50);
  a.dropped = {5, 6, 7, 8, 15};
  Sim b = sim("Keys", 0xB2, 0x3001, 0x0042, -61);
  Sim pad = sim("Pad", 0xC3, 0x2002, 0x0043);
  pad.deviceType = 26;
  Sim audio = sim("Audio", 0xD4, 0x2003, 0x0044);
  audio.connectedServices = 0x04;
  for (const Sim& s : {a, pad, audio, b}) add(s);

  Delivered d;
  auto m = makeMonitor(d);
  activate(m, d);
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
  ASSERT_EQ(d.completions->values().size(), 1u);
  EXPECT_EQ(hidErrorText(d.completions->values()[0]), "ok");
  ASSERT_EQ(d.lines(), (std::vector<std::string>{"Mouse: ok", "Keys: ok"}));

  // The first one: answer at kT0+1, the last input at 20 intervals on, 5 of 20 lost
  // (expected 21 counting the answer's slot, actual 15).
  auto mouse = d.summaries->values()[0];
  EXPECT_NEAR(mouse->errorRate(), 6.0 / 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(mouse->intervalSecondsExpected(), 0.01);
  EXPECT_DOUBLE_EQ(mouse->intervalSecondsMax(), 0.05);
  EXPECT_EQ(mouse->rssi(), -50);
  auto keys = d.summaries->values()[1];
  EXPECT_NEAR(keys->errorRate(), 1.0 / 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(keys->intervalSecondsMax(), 0.01);
  EXPECT_EQ(keys->rssi(), -61);

  // Long gaps as they happen: the four lost in a row only (the single loss is two intervals).
  EXPECT_EQ(d.gaps->values(), (std::vector<std::pair<std::string, double>>{{"Mouse", 0.05}}));
  // Mode on and off per device, in turn, with each product's row.
  EXPECT_EQ(reports->values(), (std::vector<Report>{{"Mouse", 0xD6, 0x34}, {"Mouse", 0xD6, 0x00},
                                                    {"Keys", 0xD6, 0x0A}, {"Keys", 0xD6, 0x00}}));
  // Per device: the RSSI and handle request, then the sniff interval's.
  std::vector<std::pair<std::string, uint64_t>> requests;
  for (const auto& r : session->controllerRequests()) {
    if (r.type != kLXControllerMsgPerformDeviceRequest) continue;
    auto request = LXDeviceRequest::initWithIPCObject(r.message[kLXControllerKeyDeviceRequest]);
    auto device = LXDevice::initWithIPCObject(r.message[kLXControllerKeyDevice]);
    ASSERT_TRUE(request && device);
    requests.push_back({device->identifier().value_or(""), request->requestFlags()});
  }
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, uint64_t>>{
                          {"HID-Mouse", 9}, {"HID-Mouse", 0x200}, {"HID-Keys", 9}, {"HID-Keys", 0x200}}));

  // A later invalidate does nothing more.
  m->invalidate();
  dispatch->sync([] {});
  EXPECT_EQ(d.invalidations->values().size(), 1u);
}

TEST_F(HIDPerformanceMonitorTest, ActivationErrors) {
  Sim a = sim("Mouse", 0xA1, 0x2001, 0x0041);
  Sim pad = sim("Pad", 0xC3, 0x2002, 0x0043);
  pad.deviceType = 26;
  add(a);
  add(pad);
  Sim unknown = sim("Ghost", 0xEE, 0x2001, 0x0049);

  struct Case {
    const char* name;
    std::vector<Ref<LXDevice>> devices;
    bool invalidateFirst;
    std::string error;
  } cases[] = {
      {"a device not connected", {a.device(), unknown.device()}, false, "-6727 Device not found: "},
      {"a gamepad", {pad.device()}, false, "-6727 Device not found: "},
      {"after invalidate", {}, true, "-71148 Activate after invalidate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Delivered d;
    auto m = makeMonitor(d);
    m->setDevices(c.devices);
    if (c.invalidateFirst) m->invalidate();
    activate(m, d);
    ASSERT_TRUE(d.completions->waitForCount(1, "the completion"));
    EXPECT_EQ(hidErrorText(d.completions->values()[0]).substr(0, c.error.size()), c.error);
    m->invalidate();
    ASSERT_TRUE(d.invalidations->waitForCount(1, "the invalidation"));
    EXPECT_TRUE(d.summaries->values().empty());
  }
  EXPECT_TRUE(reports->values().empty());

  // A second activation fails alone; the first one's tests go on.
  Delivered d;
  auto m = makeMonitor(d);
  m->setDevices({a.device()});
  activate(m, d);
  activate(m, d);
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
  ASSERT_EQ(d.completions->values().size(), 2u);
  EXPECT_EQ(hidErrorText(d.completions->values()[0]), "ok");
  EXPECT_EQ(hidErrorText(d.completions->values()[1]), "-6721 Activate already called");
  EXPECT_EQ(d.completions->values()[1]->domain(), platform::kStatusCodeErrorDomain);
  EXPECT_EQ(d.lines(), (std::vector<std::string>{"Mouse: ok"}));
}

// The monitor's points on the session base: activation in process with no connection of its
// own, both activation errors in the status-code domain, invalidation complete at once, and
// every handler released before the kept invalidation handler runs.
TEST_F(HIDPerformanceMonitorTest, SessionBasePoints) {
  Sim a = sim("Mouse", 0xA1, 0x2001, 0x0041);
  add(a);
  {
    SCOPED_TRACE("activation after invalidate, and invalidation at once");
    platform::log::CaptureSink sink;
    Delivered d;
    auto m = makeMonitor(d);
    std::weak_ptr<LXHIDPerformanceMonitor> weak = m;
    auto released = std::make_shared<std::vector<bool>>();
    m->setInvalidationHandler([weak, released] {
      auto mm = weak.lock();
      ASSERT_TRUE(mm);
      released->assign({!mm->summaryHandler(), !mm->excessiveIntervalHandler(), !mm->invalidationHandler()});
    });
    m->invalidate();
    dispatch->sync([] {});  // one item of the dispatch queue: nothing to wait for
    EXPECT_EQ(*released, (std::vector<bool>{true, true, true}));
    activate(m, d);
    ASSERT_TRUE(d.completions->waitForCount(1, "the completion"));
    EXPECT_EQ(hidErrorText(d.completions->values()[0]), "-71148 Activate after invalidate");
    EXPECT_EQ(d.completions->values()[0]->domain(), platform::kStatusCodeErrorDomain);
    // The base's step lines in the monitor's wording: no identity, no mode.
    EXPECT_TRUE(sink.contains("Invalidate"));
    EXPECT_TRUE(sink.contains("Invalidated"));
    EXPECT_TRUE(sink.contains("### Activate failed: "));
    EXPECT_FALSE(sink.contains("### Activate failed: , IPC"));
  }
  {
    SCOPED_TRACE("no connection of its own");
    daemon().clearHistory();
    Delivered d;
    auto m = makeMonitor(d);
    m->setDevices({sim("Ghost", 0xEE, 0x2001, 0x0049).device()});
    activate(m, d);
    ASSERT_TRUE(d.completions->waitForCount(1, "the completion"));
    EXPECT_EQ(m->mode(), LXSessionMode::InProcess);
    // The one-shot device query is the only frame: no activation message, no packet logger.
    std::vector<std::string> frames;
    for (const auto& f : daemon().history()) {
      const std::string* type = f.message[kLXSessionKeyMessageType].asString();
      frames.push_back(f.service + " " + (type ? *type : std::string()));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{std::string(lxdaemon::kSessionService) + " DsGD"}));
    m->invalidate();
    ASSERT_TRUE(d.invalidations->waitForCount(1, "the invalidation"));
  }
}

TEST_F(HIDPerformanceMonitorTest, NoHIDDeviceConnected) {
  Sim pad = sim("Pad", 0xC3, 0x2002, 0x0043);
  pad.deviceType = 26;
  add(pad);
  Delivered d;
  auto m = makeMonitor(d);
  activate(m, d);
  ASSERT_TRUE(d.completions->waitForCount(1, "the completion"));
  EXPECT_EQ(hidErrorText(d.completions->values()[0]), "-6727 No devices found");
}

TEST_F(HIDPerformanceMonitorTest, EveryDeviceGetsASummaryWhenTheTraceShowsNoEnd) {
  struct Case {
    const char* name;
    bool tracesModeOff;
    lxdaemon::HarkboxWorld::Answer logger;
  } cases[] = {
      {"the mode-off record is lost", false, lxdaemon::HarkboxWorld::Answer::Reply},
      {"no packet logger", true, lxdaemon::HarkboxWorld::Answer::EncodedError},
  };
  uint8_t last = 0x10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace->setAnswer(c.logger);
    last += 2;
    Sim a = sim("Quiet" + std::to_string(last), last, 0x2001, uint16_t(0x0060 + last));
    a.tracesModeOff = c.tracesModeOff;
    a.awaitsLogger = c.logger == lxdaemon::HarkboxWorld::Answer::Reply;
    Sim b = sim("Quiet" + std::to_string(last + 1), uint8_t(last + 1), 0x2002, uint16_t(0x0061 + last));
    b.tracesModeOff = c.tracesModeOff;
    b.awaitsLogger = a.awaitsLogger;
    add(a);
    add(b);
    Delivered d;
    auto m = makeMonitor(d);
    m->setDevices({a.device(), b.device()});
    m->setWaitSecondsForTesting(0.01, 0.05);
    activate(m, d);
    ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
    EXPECT_EQ(d.lines(), (std::vector<std::string>{*a.device()->name() + ": -6722 No trace of the test's end",
                                                         *b.device()->name() + ": -6722 No trace of the test's end"}));
  }
}

}  // namespace
