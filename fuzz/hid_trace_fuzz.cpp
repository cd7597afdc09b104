// The HID performance monitor's trace analysis: the input is a sequence of packet-logger
// records, each prefixed by one length byte, fed to an analysis whose test is under way (both
// waits cycling). No record may be read past its end.
#include <cstdint>
#include <vector>

#include <luxwire/platform/log/Log.h>
#include "services/LXHIDPerformanceTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](const platform::log::Record&) {});
    return true;
  }();
  (void)quiet;
  LXHIDPerformanceTrace trace;
  auto& s = trace.stats();
  s.hasTarget = true;
  s.statsLastConnectionHandle = 0x0042;
  s.statsPacketIntervalMicsExpected = 10000;
  size_t i = 0;
  while (i < size) {
    const size_t length = data[i++];
    const size_t take = length < size - i ? length : size - i;
    // A copy of exactly the record's bytes, so a read past it is a heap overflow the fuzzer sees.
    std::vector<uint8_t> record(data + i, data + i + take);
    s.finishWait = (i & 1) != 0;
    (void)trace.process(record.data(), record.size());
    i += take;
  }
  return 0;
}
