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
#include <memory>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXHIDPerformanceSummary.h>
#include <luxwire/sessions/LXSessionBase.h>

struct LXHIDPerformanceMonitorState;

// A session of the session base that opens no connection: activation chooses the devices in
// process (the base's in-process mode), invalidation completes at once, and the second
// activation and an activation after invalidate fail in the platform's status-code domain
// (-6721, -71148). The dispatch queue, the invalidation handler, activation and invalidation
// are the base's.
class LX_EXPORT LXHIDPerformanceMonitor final : public LXSessionBase {
 public:
  using Completion = LXSessionCompletion;
  using Handler = LXSessionHandler;
  using ExcessiveIntervalHandler = std::function<void(platform::Ref<LXDevice>, double seconds)>;
  using SummaryHandler = std::function<void(platform::Ref<LXHIDPerformanceSummary>)>;

  static platform::Ref<LXHIDPerformanceMonitor> init();
  ~LXHIDPerformanceMonitor() override;
  std::string className() const override { return "LXHIDPerformanceMonitor"; }
  std::string description() const override { return "LXHIDPerformanceMonitor"; }

  platform::Ref<platform::Queue> workQueue() const;
  void setWorkQueue(platform::Ref<platform::Queue> queue);
  std::vector<platform::Ref<LXDevice>> devices() const;
  void setDevices(std::vector<platform::Ref<LXDevice>> devices);
  double intervalMs() const;
  void setIntervalMs(double ms);
  double testSeconds() const;
  void setTestSeconds(double seconds);
  ExcessiveIntervalHandler excessiveIntervalHandler() const { return excessiveIntervalHandler_.read(); }
  void setExcessiveIntervalHandler(ExcessiveIntervalHandler h) { excessiveIntervalHandler_.write(std::move(h)); }
  SummaryHandler summaryHandler() const { return summaryHandler_.read(); }
  void setSummaryHandler(SummaryHandler h) { summaryHandler_.write(std::move(h)); }

  // Test seam: the 5-second sleeps between attempts (default 5 s), the mode-off summary wait
  // (2 s) and the RSSI read's reply wait (5 s; a reply ends it early, so tests keep it long
  // unless they withhold the reply).
  void setWaitSecondsForTesting(double waitSeconds, double finishWaitSeconds, double replyWaitSeconds = 5);

 private:
  static const LXSessionTraits kTraits;

  LXHIDPerformanceMonitor();
  platform::Ref<LXHIDPerformanceMonitor> me();

  // ---- Variation points of the session base ----
  std::string _logIdentity() const override { return {}; }
  void _logStep(LXSessionLogStep step, const char* mode, const platform::Ref<platform::Error>& error) const override;
  void _encodeSession(platform::IpcValue&) const override {}
  bool _directChosen() const override { return false; }
  bool _choosesInProcess() override { return true; }
  void _activateInProcess() override;
  void _invalidateExtra() override;
  void _clearHandlers() override;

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
  static bool _isOldHID(uint32_t productID);

  // Configuration, set before activation.
  platform::Ref<platform::Queue> workQueue_ LX_GUARDED_BY(sessionLock_);
  std::vector<platform::Ref<LXDevice>> devices_ LX_GUARDED_BY(sessionLock_);
  double intervalMs_ LX_GUARDED_BY(sessionLock_) = 0;
  double testSeconds_ LX_GUARDED_BY(sessionLock_) = 0;

  platform::Guarded<ExcessiveIntervalHandler> excessiveIntervalHandler_;
  platform::Guarded<SummaryHandler> summaryHandler_;
  // What the work queue and the dispatch queue share.
  std::unique_ptr<platform::Guarded<LXHIDPerformanceMonitorState>> state_;
};
