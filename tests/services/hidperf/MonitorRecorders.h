#pragma once
// What the HID performance monitor's tests record of its handlers, and the summaries' lines.
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace lxtest
