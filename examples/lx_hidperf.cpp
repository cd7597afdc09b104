// lx_hidperf: tests how reliably each connected HID device delivers its input reports, one
// device after another, and prints long gaps as they happen and each device's summary (error
// rate, expected and longest interval, RSSI).
//
// It starts the stand-in daemon in this process with simulated HID devices: the session
// service lists them, the packet logger carries their reports in real time (with some lost and
// some long gaps), and the HID service of the stand-in takes the feature reports that switch
// their test mode, so it runs anywhere without a controller, a HID device or privilege.
//
//   lx_hidperf [--seconds N]   (each device's test, 3 seconds by default)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/SimulatedHidBackend.h"
#include "daemon/world/HIDWorld.h"
#include "daemon/world/HarkboxWorld.h"
#include "daemon/world/SessionWorld.h"
#include "examples/ExampleDaemon.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/services/LXHIDPerformanceMonitor.h>
#include "services/LXHIDErrorRateReports.h"
#include <luxwire/tolvane/TolvaneError.h>

int main(int argc, char** argv) {
  double seconds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  lxdaemon::SessionWorld::Options options;
  options.churnInterval = std::chrono::milliseconds(0);
  auto session = lxdaemon::SessionWorld::make(lxdaemon::LEWorld::defaultPeripherals(), options);
  lxexample::ExampleDaemon stand_in("lx_hidperf", session,
                                    {lxdaemon::kSessionService, lxdaemon::kHarkboxService, lxdaemon::kHIDService});
  if (!stand_in.ok()) return 1;
  auto trace = std::make_shared<lxdaemon::HarkboxWorld>();
  auto hid = lxdaemon::HIDWorld::make(trace);
  stand_in.daemon().setWorld(lxdaemon::kHarkboxService, trace);
  stand_in.daemon().setWorld(lxdaemon::kHIDService, hid);
  hid->installDevices(*session);
  // The simulated devices' product identifiers, and the HID backend that reaches them.
  LXHIDProductTableScope table(lxdaemon::HIDWorld::productTable());
  lxdaemon::SimulatedHidBackendScope backend;

  std::printf("Simulated devices:");
  for (const auto& d : hid->devices()) std::printf(" %s", d.name.c_str());
  std::printf("\nTesting every HID-connected device for %.1f s each...\n", seconds);

  auto monitor = LXHIDPerformanceMonitor::init();
  monitor->setDispatchQueue(platform::Queue::makeSerial("lx_hidperf"));
  monitor->setWorkQueue(platform::Queue::makeSerial("lx_hidperf.work"));
  monitor->setTestSeconds(seconds);
  monitor->setExcessiveIntervalHandler([](platform::Ref<LXDevice> device, double gap) {
    std::printf("  long gap: %s, %.1f ms\n", device->name().value_or("?").c_str(), gap * 1000.0);
  });
  monitor->setSummaryHandler([](platform::Ref<LXHIDPerformanceSummary> s) {
    const std::string name = s->device()->name().value_or("?");
    if (s->error()) {
      std::printf("%s: not tested: %s (%ld)\n", name.c_str(), tolvane::errorMessage(s->error()).c_str(),
                  static_cast<long>(s->error()->code()));
      return;
    }
    std::printf("%s: error rate %.2f %%, interval %.3f ms expected, %.3f ms longest, RSSI %d dBm\n", name.c_str(),
                s->errorRate() * 100.0, s->intervalSecondsExpected() * 1000.0, s->intervalSecondsMax() * 1000.0,
                int(s->rssi()));
  });
  platform::Semaphore done;
  monitor->setInvalidationHandler([&done] { done.signal(); });
  int status = 0;
  monitor->activateWithCompletion([&status, &done](const platform::Ref<platform::Error>& error) {
    if (!error) return;
    std::printf("Activation failed: %s\n", tolvane::errorMessage(error).c_str());
    status = 1;
    done.signal();
  });
  done.wait();
  if (status == 0) std::printf("All devices tested.\n");
  monitor->invalidate();
  return status;
}
