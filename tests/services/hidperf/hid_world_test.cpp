// The HID performance monitor on the whole path: the stand-in's session world lists and
// answers the devices, its HID world serves them on both access paths over the transport
// (the simulated backend), and their reports run in real time through the packet logger.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "daemon/SimulatedHidBackend.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/HIDWorld.h"
#include "daemon/world/HarkboxWorld.h"
#include "daemon/world/SessionWorld.h"
#include "platform/prefs/Preferences.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXHIDPerformanceMonitor.h>
#include "services/LXHIDErrorRateReports.h"
#include "tests/services/hidperf/MonitorRecorders.h"
#include "tests/support/DaemonFixture.h"
#include "tests/support/Wait.h"
#include <luxwire/tolvane/TolvaneError.h>

namespace {

using lxdaemon::HIDWorld;
using lxdaemon::SessionWorld;
using lxdaemon::SimulatedHIDDevice;
using platform::Ref;
using ErrorRef = Ref<platform::Error>;

using lxtest::hidErrorText;

SimulatedHIDDevice device(std::string name, uint8_t last, uint16_t productID, uint16_t handle, int8_t rssi = -50) {
  SimulatedHIDDevice d;
  d.name = std::move(name);
  d.address = platform::Data{0x00, 0x1B, 0xDC, 0x31, 0x00, last};
  d.productID = productID;
  d.handle = handle;
  d.rssi = rssi;
  d.intervalMics = 5000;
  return d;
}

using Delivered = lxtest::MonitorDelivered;

class HIDWorldMonitorTest : public lxtest::DaemonFixture {
 protected:
  HIDWorldMonitorTest()
      : DaemonFixture({lxdaemon::kSessionService, lxdaemon::kHarkboxService, lxdaemon::kHIDService}) {}

  void SetUp() override {
    DaemonFixture::SetUp();
    SessionWorld::Options options;
    options.churnInterval = std::chrono::milliseconds(0);
    session = SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
    daemon().setWorld(lxdaemon::kSessionService, session);
    daemon().setWorld(lxdaemon::kHarkboxService, trace);
  }

  // The HID world of `devices`, listed by the session world, reached by the simulated backend.
  void install(std::vector<SimulatedHIDDevice> devices) {
    hid = HIDWorld::make(trace, std::move(devices));
    daemon().setWorld(lxdaemon::kHIDService, hid);
    hid->installDevices(*session);
    backend = std::make_unique<lxdaemon::SimulatedHidBackendScope>();
  }

  void TearDown() override {
    backend.reset();
    DaemonFixture::TearDown();
  }

  Ref<LXHIDPerformanceMonitor> start(Delivered& d, double testSeconds, double replyWaitSeconds = 5) {
    auto m = lxtest::recordingMonitor(d, dispatch, work, testSeconds, 5.0, replyWaitSeconds);
    m->activateWithCompletion([d](ErrorRef e) { d.completions->add(e); });
    return m;
  }

  std::shared_ptr<SessionWorld> session;
  std::shared_ptr<lxdaemon::HarkboxWorld> trace = std::make_shared<lxdaemon::HarkboxWorld>();
  std::shared_ptr<HIDWorld> hid;
  std::unique_ptr<lxdaemon::SimulatedHidBackendScope> backend;
  LXHIDProductTableScope tableScope{HIDWorld::productTable()};
  Ref<platform::Queue> dispatch = platform::Queue::makeSerial("hidworld.test.dispatch");
  Ref<platform::Queue> work = platform::Queue::makeSerial("hidworld.test.work");
};

// Each tested device's error rate is the share of reports the world left out (counting the
// answer's slot as the analysis does), near the loss it was given; its long gaps come as they
// happen, and the devices the monitor must not test get no report.
TEST_F(HIDWorldMonitorTest, SummariesFollowTheSimulatedLoss) {
  SimulatedHIDDevice lossy = device("Lossy", 0x01, 0x2001, 0x0051, -44);
  lossy.lossRate = 0.10;
  SimulatedHIDDevice gappy = device("Gappy", 0x02, 0x3001, 0x0052, -66);
  gappy.reportLength = 15;
  gappy.gapEvery = 40;
  gappy.gapIntervals = 6;
  SimulatedHIDDevice pad = device("Pad", 0x03, 0x2002, 0x0053);
  pad.deviceType = 26;
  SimulatedHIDDevice audio = device("Audio", 0x04, 0x2003, 0x0054);
  audio.connectedServices = 0x04;
  install({lossy, pad, gappy, audio});

  Delivered d;
  auto m = start(d, 1.0);
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
  ASSERT_EQ(hidErrorText(d.completions->values().at(0)), "ok");
  ASSERT_EQ(d.lines(), (std::vector<std::string>{"Lossy: ok", "Gappy: ok"}));

  struct Expect {
    const SimulatedHIDDevice& device;
    double loss;
  } expects[] = {{lossy, 0.10}, {gappy, 5.0 / 40.0}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expects[i].device.name);
    const auto summary = d.summaries->values()[i];
    const auto counts = hid->testCounts(expects[i].device.name);
    ASSERT_TRUE(counts);
    ASSERT_GT(counts->delivered, 100u);
    // Exactly what the trace held up to its last report (a test may end inside a gap, whose
    // reports the trace never shows), and near the loss the device was given.
    EXPECT_NEAR(summary->errorRate(), counts->traceErrorRate(), 1e-9);
    EXPECT_NEAR(summary->errorRate(), expects[i].loss, 0.07);
    EXPECT_DOUBLE_EQ(summary->intervalSecondsExpected(), 0.005);
    EXPECT_EQ(summary->rssi(), expects[i].device.rssi);
  }
  // The gaps of six intervals, each as it happened, and the longest interval of both.
  const auto gappyCounts = hid->testCounts("Gappy");
  std::vector<std::pair<std::string, double>> gaps;
  for (uint64_t k = 0; k < gappyCounts->longGaps; ++k) gaps.push_back({"Gappy", 0.030});
  std::vector<std::pair<std::string, double>> gappyGaps;
  for (const auto& g : d.gaps->values())
    if (g.first == "Gappy") gappyGaps.push_back(g);
  EXPECT_EQ(gappyGaps, gaps);
  EXPECT_GE(gappyCounts->longGaps, 4u);
  EXPECT_DOUBLE_EQ(d.summaries->values()[1]->intervalSecondsMax(), 0.030);

  // Mode on and off per tested device only, on the driver path; no test left running.
  using Sent = HIDWorld::SentReport;
  EXPECT_EQ(hid->sentReports(), (std::vector<Sent>{{"Lossy", "driver", 0xD6, 0x34},
                                                   {"Lossy", "driver", 0xD6, 0x00},
                                                   {"Gappy", "driver", 0xD6, 0x0A},
                                                   {"Gappy", "driver", 0xD6, 0x00}}));
  EXPECT_EQ(hid->runningTests(), 0u);
}

// With the feature flag on, the manager path end to end: the first matching by "SerialNumber",
// the second by "DeviceAddress" for a device the first cannot find; an old HID keeps the driver
// path.
TEST_F(HIDWorldMonitorTest, ManagerPathEndToEnd) {
  platform::prefs::Override prefs;
  prefs.set("BluetoothFeatures", "UserSpaceDeskelOSHIDDrivers", platform::Value(true));
  SimulatedHIDDevice serial = device("Serial", 0x11, 0x2001, 0x0061);
  SimulatedHIDDevice dashed = device("Dashed", 0x12, 0x3002, 0x0062);
  dashed.managerByDeviceAddress = true;
  SimulatedHIDDevice old = device("Old", 0x13, 0x1010, 0x0063);
  old.onManagerPath = false;
  install({serial, dashed, old});

  Delivered d;
  auto m = start(d, 0.4);
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
  EXPECT_EQ(d.lines(), (std::vector<std::string>{"Serial: ok", "Dashed: ok", "Old: ok"}));
  using Sent = HIDWorld::SentReport;
  EXPECT_EQ(hid->sentReports(), (std::vector<Sent>{{"Serial", "manager", 0xD6, 0x34},
                                                   {"Serial", "manager", 0xD6, 0x00},
                                                   {"Dashed", "manager", 0xD6, 0x0A},
                                                   {"Dashed", "manager", 0xD6, 0x00},
                                                   {"Old", "driver", 0xD5, 0x0C},
                                                   {"Old", "driver", 0xD5, 0x00}}));
  for (const auto& s : d.summaries->values()) EXPECT_LT(s->errorRate(), 0.05) << s->device()->name().value_or("");
}

// Every way a start fails against the world, each device's summary carrying its error and the
// next device started at once; the sniff interval's retries and the RSSI read's time-out.
TEST_F(HIDWorldMonitorTest, StartFailures) {
  using Answer = SessionWorld::DeviceAnswer;
  SimulatedHIDDevice pen = device("Pen", 0x21, 0x5001, 0x0071);  // not in the table
  SimulatedHIDDevice remote = device("Remote", 0x22, 0x2001, 0x0072);
  remote.address.reset();  // no classic address: no driver service matches
  SimulatedHIDDevice locked = device("Locked", 0x23, 0x2002, 0x0073);
  locked.openResult = EACCES;
  SimulatedHIDDevice refused = device("Refused", 0x24, 0x2003, 0x0074);
  refused.reportResult = EIO;
  SimulatedHIDDevice absent = device("Absent", 0x25, 0x2004, 0x0075);
  absent.onDriverPath = false;
  SimulatedHIDDevice sleepy = device("Sleepy", 0x26, 0x3003, 0x0076);
  sleepy.requestAnswers = {Answer{nullptr, nullptr, /*withheld=*/true}, Answer{sleepy.response(0), nullptr, false}};
  SimulatedHIDDevice late = device("Late", 0x27, 0x3004, 0x0077, -58);
  late.requestAnswers = {Answer{late.response(0), nullptr, false},
                         Answer{nullptr, tolvane::makeError(tolvane::kTolvaneNotPreparedErr, "Not ready"), false},
                         Answer{late.response(0), nullptr, false}, Answer{late.response(5000), nullptr, false}};
  install({pen, remote, locked, refused, absent, sleepy, late});

  Delivered d;
  // Sleepy withholds its RSSI reply: a second's wait, long enough for every answered read.
  auto m = start(d, 0.3, 1.0);
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation"));
  EXPECT_EQ(d.lines(), (std::vector<std::string>{
                           "Pen: -6735 Unsupported HID: PID 0x5001",
                           "Remote: -6727 HID not found",
                           "Locked: " + std::to_string(EACCES) + " Open HID interface failed",
                           "Refused: " + std::to_string(EIO) + " SetFeature failed",
                           "Absent: -6727 HID not found",
                           "Sleepy: -6762 No sniff interval",
                           "Late: ok",
                       }));
  // The late one took its fourth answer.
  const auto lateSummary = d.summaries->values().back();
  EXPECT_DOUBLE_EQ(lateSummary->intervalSecondsExpected(), 0.005);
  EXPECT_EQ(lateSummary->rssi(), -58);
  EXPECT_EQ(d.summaries->values()[5]->rssi(), 0);  // the read timed out
  EXPECT_EQ(hid->runningTests(), 0u);
}

// Invalidated in mid-test: the mode goes off, the device's reports stop, and no handler runs
// afterwards.
TEST_F(HIDWorldMonitorTest, InvalidateMidTest) {
  install({device("Mouse", 0x31, 0x2001, 0x0081), device("Keys", 0x32, 0x3001, 0x0082)});
  Delivered d;
  auto m = start(d, 30);
  ASSERT_TRUE(lxtest::pollUntil([&] { return hid->runningTests() == 1; }, "the first test"));
  ASSERT_TRUE(lxtest::pollUntil([&] { return hid->testCounts("Mouse").value_or(HIDWorld::TestCounts{}).delivered > 5; },
                                "the first reports"));
  m->invalidate();
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the invalidation"));
  // Switched off by the invalidation, or by the start step if its report was still out then.
  ASSERT_TRUE(lxtest::pollUntil([&] { return hid->runningTests() == 0; }, "the mode-off report"));
  using Sent = HIDWorld::SentReport;
  EXPECT_EQ(hid->sentReports(), (std::vector<Sent>{{"Mouse", "driver", 0xD6, 0x34}, {"Mouse", "driver", 0xD6, 0x00}}));
  ASSERT_TRUE(lxtest::settle(dispatch, std::chrono::milliseconds(100)));
  ASSERT_TRUE(lxtest::drainQueue(work));
  EXPECT_TRUE(d.summaries->values().empty());
  EXPECT_EQ(d.invalidations->values().size(), 1u);
}

}  // namespace
