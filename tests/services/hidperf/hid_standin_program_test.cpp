// The HID performance monitor against the luxwire-standin program in a child process, as a
// user of the installed stand-in runs it: the program's session world lists its simulated HID
// devices, its HID service serves them and its packet logger carries their trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/SimulatedHidBackend.h"
#include "daemon/world/HIDWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXHIDPerformanceMonitor.h>
#include "services/LXHIDErrorRateReports.h"
#include "tests/services/hidperf/MonitorRecorders.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/Wait.h"

namespace {

TEST(HIDMonitorAgainstTheProgram, TestsEachOfTheProgramsHIDDevices) {
  lxtest::TemporaryDirectory directory("lx-hid-program");
  lxtest::ScopedEnvironment socketDirectory(platform::IpcConnection::kSocketDirectoryVariable,
                                            directory.path().c_str());
  lxtest::DaemonProcess program;
  ASSERT_TRUE(program.startProgram());
  LXHIDProductTableScope table(lxdaemon::HIDWorld::productTable());
  lxdaemon::SimulatedHidBackendScope backend;

  lxtest::MonitorDelivered d;
  auto dispatch = platform::Queue::makeSerial("hidprogram.test.dispatch");
  auto work = platform::Queue::makeSerial("hidprogram.test.work");
  auto m = lxtest::recordingMonitor(d, dispatch, work, 0.3, 5.0);
  m->activateWithCompletion([d](const platform::Ref<platform::Error>& e) { d.completions->add(e); });
  ASSERT_TRUE(d.invalidations->waitForCount(1, "the self-invalidation", std::chrono::seconds(60)));
  ASSERT_EQ(lxtest::hidErrorText(d.completions->values().at(0)), "ok");

  // One summary per HID-connected device of the program's world, the testable ones with a
  // trace behind them.
  std::vector<std::string> expected;
  for (const auto& device : lxdaemon::HIDWorld::defaultDevices())
    if (device.connectedServices & 0x20 && device.deviceType != 26) expected.push_back(device.name);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> tested;
  size_t ok = 0;
  for (const auto& s : d.summaries->values()) {
    tested.push_back(s->device()->name().value_or(""));
    if (!s->error()) {
      ++ok;
      EXPECT_LT(s->errorRate(), 0.5) << tested.back();
      EXPECT_GT(s->intervalSecondsExpected(), 0.0) << tested.back();
    }
  }
  std::sort(tested.begin(), tested.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tested, expected);
  EXPECT_GT(ok, 0u) << "at least one device was tested from the trace";
}

}  // namespace
