#pragma once
// LXHIDPerformanceSummary: the result of one HID device's performance test. A failed start
// carries only `device` and `error`; a finished test every field but `error`.
#include <cstdint>

#include <luxwire/Export.h>

#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/records/LXDevice.h>

class LX_EXPORT LXHIDPerformanceSummary final : public platform::Object {
 public:
  static platform::Ref<LXHIDPerformanceSummary> init() {
    return platform::Ref<LXHIDPerformanceSummary>(new LXHIDPerformanceSummary());
  }
  std::string className() const override { return "LXHIDPerformanceSummary"; }

  platform::Ref<LXDevice> device() const { return device_; }
  void setDevice(platform::Ref<LXDevice> device) { device_ = std::move(device); }
  platform::Ref<platform::Error> error() const { return error_; }
  void setError(platform::Ref<platform::Error> error) { error_ = std::move(error); }
  double errorRate() const { return errorRate_; }
  void setErrorRate(double rate) { errorRate_ = rate; }
  double intervalSecondsExpected() const { return intervalSecondsExpected_; }
  void setIntervalSecondsExpected(double seconds) { intervalSecondsExpected_ = seconds; }
  double intervalSecondsMax() const { return intervalSecondsMax_; }
  void setIntervalSecondsMax(double seconds) { intervalSecondsMax_ = seconds; }
  int8_t rssi() const { return rssi_; }
  void setRssi(int8_t rssi) { rssi_ = rssi; }

 private:
  LXHIDPerformanceSummary() = default;
  platform::Ref<LXDevice> device_;
  platform::Ref<platform::Error> error_;
  double errorRate_ = 0;
  double intervalSecondsExpected_ = 0;
  double intervalSecondsMax_ = 0;
  int8_t rssi_ = 0;
};
