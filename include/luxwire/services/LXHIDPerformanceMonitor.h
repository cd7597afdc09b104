#pragma once
// LXHIDPerformanceMonitor: tests how reliably connected HID devices deliver their input reports.
//
// For each chosen device in turn, on the work queue: read its RSSI and ACL handle by device
// request, open it through platform/hid, find the expected report interval, switch the vendor
// error-rate mode on by feature report, let the test run while the packet-logger trace is
// analysed on the dispatch queue, switch the mode off. One summary per device; long gaps as they
// happen. After the last device the monitor invalidates itself. It opens no connection of its
// own. Shared state lives in one guarded value, never held while blocking or calling a handler.
#include <functional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXHIDPerformanceSummary.h>

struct LXHIDPerformanceMonitorState;

class LX_EXPORT LXHIDPerformanceMonitor final : public platform::Object {
 public:
  using Completion = std::function<void(platform::Ref<platform::Error>)>;
  using Handler = std::function<void()>;
  using ExcessiveIntervalHandler = std::function<void(platform::Ref<LXDevice>, double seconds)>;
  using SummaryHandler = std::function<void(platform::Ref<LXHIDPerformanceSummary>)>;

  static platform::Ref<LXHIDPerformanceMonitor> init();
  ~LXHIDPerformanceMonitor() override;
  std::string className() const override { return "LXHIDPerformanceMonitor"; }

  platform::Ref<platform::Queue> dispatchQueue() const;
  void setDispatchQueue(platform::Ref<platform::Queue> queue);
  platform::Ref<platform::Queue> workQueue() const;
  void setWorkQueue(platform::Ref<platform::Queue> queue);
  std::vector<platform::Ref<LXDevice>> devices() const;
  void setDevices(std::vector<platform::Ref<LXDevice>> devices);
  double intervalMs() const;
  void setIntervalMs(double ms);
  double testSeconds() const;
  void setTestSeconds(double seconds);
  Handler invalidationHandler() const;
  void setInvalidationHandler(Handler h);
  ExcessiveIntervalHandler excessiveIntervalHandler() const;
  void setExcessiveIntervalHandler(ExcessiveIntervalHandler h);
  SummaryHandler summaryHandler() const;
  void setSummaryHandler(SummaryHandler h);

  void activateWithCompletion(Completion completion);
  void invalidate();

  // Test seam: the 5-second waits and sleeps (default 5 s) and the mode-off summary wait (2 s).
  void setWaitSecondsForTesting(double waitSeconds, double finishWaitSeconds);

 private:
  LXHIDPerformanceMonitor();
  platform::Ref<LXHIDPerformanceMonitor> self() const;

  void _activateWithCompletion(const Completion& completion);
  platform::Ref<platform::Error> _findDevices(std::vector<platform::Ref<LXDevice>>& out);
  void _testStart();
  void _rssiAndHandleRead();
  platform::Ref<platform::Error> _hidStart();
  platform::Ref<platform::Error> _hidOpenDriver(const platform::Ref<LXDevice>& device);
  platform::Ref<platform::Error> _hidOpenManager(const platform::Ref<LXDevice>& device);
  platform::Ref<platform::Error> _expectedInterval(const platform::Ref<LXDevice>& device);
  void _timerStart();
  void _testEnd();
  void _testEnded();
  void _hidStop();
  void _dropRSSIController();
  void _harkboxStart();
  void _harkboxStop();
  void _packetReceived(const uint8_t* bytes, size_t size);
  void _invalidate();
  void _invalidated();
  static bool _isOldHID(uint32_t productID);

  std::unique_ptr<platform::Guarded<LXHIDPerformanceMonitorState>> state_;
};
