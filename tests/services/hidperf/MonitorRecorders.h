#pragma once
// What the HID performance monitor's tests record of its handlers, and the summaries' lines.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <luxwire/platform/queue/Queue.h>
#include <luxwire/services/LXHIDPerformanceMonitor.h>
#include <luxwire/tolvane/TolvaneError.h>
#include "tests/support/Wait.h"

namespace lxtest {

// "<code> <message>", or "ok" without an error.
inline std::string hidErrorText(const platform::Ref<platform::Error>& e) {
  return e ? std::to_string(e->code()) + " " + tolvane::errorMessage(e) : std::string("ok");
}

struct MonitorDelivered {
  std::shared_ptr<EventRecorder<platform::Ref<LXHIDPerformanceSummary>>> summaries =
      std::make_shared<EventRecorder<platform::Ref<LXHIDPerformanceSummary>>>();
  std::shared_ptr<EventRecorder<std::pair<std::string, double>>> gaps =
      std::make_shared<EventRecorder<std::pair<std::string, double>>>();
  std::shared_ptr<EventRecorder<platform::Ref<platform::Error>>> completions =
      std::make_shared<EventRecorder<platform::Ref<platform::Error>>>();
  std::shared_ptr<EventRecorder<int>> invalidations = std::make_shared<EventRecorder<int>>();

  // "<device name>: <error text>" per summary, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& s : summaries->values())
      out.push_back(s->device()->name().value_or("") + ": " + hidErrorText(s->error()));
    return out;
  }
};

// A monitor on `dispatch` and `work` whose handlers record into `d`, each checking its queue: a
// finished test's summary, the gaps and the invalidation on the dispatch queue, a summary with
// an error (a failed start, no trace of the end) on the work queue or the dispatch queue.
inline platform::Ref<LXHIDPerformanceMonitor> recordingMonitor(MonitorDelivered& d, platform::Ref<platform::Queue> dispatch,
                                                               platform::Ref<platform::Queue> work, double testSeconds,
                                                               double finishWaitSeconds, double replyWaitSeconds = 5) {
  auto m = LXHIDPerformanceMonitor::init();
  m->setDispatchQueue(dispatch);
  m->setWorkQueue(work);
  m->setTestSeconds(testSeconds);
  m->setWaitSecondsForTesting(0.01, finishWaitSeconds, replyWaitSeconds);
  m->setSummaryHandler([d, q = dispatch, w = work](platform::Ref<LXHIDPerformanceSummary> s) {
    EXPECT_TRUE(s->error() ? w->isCurrent() || q->isCurrent() : q->isCurrent());
    d.summaries->add(s);
  });
  m->setExcessiveIntervalHandler([d, q = dispatch](platform::Ref<LXDevice> device, double seconds) {
    EXPECT_TRUE(q->isCurrent());
    d.gaps->add({device->name().value_or(""), seconds});
  });
  m->setInvalidationHandler([d, q = dispatch] {
    EXPECT_TRUE(q->isCurrent());
    d.invalidations->add(1);
  });
  return m;
}

}  // namespace lxtest
