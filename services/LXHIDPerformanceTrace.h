#pragma once
// The HID performance monitor's analysis of the packet-logger trace: a small value type over the
// test's statistics, fed one record at a time (the record's bytes, never copied) and answering
// what the record meant. It keeps only the records of the device's ACL connection, recognises
// the host's mode-on report and the device's answer to it, counts the device's input reports
// and their gaps, and computes the error rate when it sees the mode-off report.
//
// Records are untrusted input: every field is read at an offset its length check covers.
// The owner (the monitor) keeps the analysis in its guarded state and calls the handlers with
// what process() returns, outside any lock.
#include <cstddef>
#include <cstdint>

#include <luxwire/platform/object/Ref.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXHIDPerformanceSummary.h>
#include <luxwire/services/LXHarkboxClient.h>


// The statistics of the device under test (the monitor's fields of the same names).
struct LXHIDPerformanceStats {
  bool hasTarget = false;                    // a device is under test (targetDevice)
  uint16_t statsLastConnectionHandle = 0;    // 0: unknown, nothing is analysed
  int8_t statsLastRSSI = 0;
  bool startWait = false;
  bool finishWait = false;
  uint64_t statsPacketMicsStart = 0;
  uint64_t statsPacketMicsEnd = 0;
  uint64_t statsPacketMicsPrevious = 0;
  uint64_t statsPacketCountActual = 0;
  uint64_t statsPacketCountExpected = 0;
  uint64_t statsPacketIntervalMicsExpected = 0;
  uint64_t statsPacketIntervalMicsMax = 0;
};

class LXHIDPerformanceTrace {
 public:
  enum class Outcome : uint8_t {
    Ignored,       // not a record of the test
    StartAwaited,  // the host's mode-on report
    Started,       // the device's answer: counting starts
    Counted,       // an input report with a normal gap
    ExcessiveGap,  // an input report after a gap of three expected intervals or more
    BadTime,       // an input report earlier than the previous one (dropped)
    Finished,      // the mode-off report: the summary's values are in the result
  };
  struct Result {
    Outcome outcome = Outcome::Ignored;
    uint64_t timestampMics = 0;
    uint64_t gapMics = 0;      // Counted, ExcessiveGap
    double errorRate = 0;      // Finished
    int64_t delta = 0;         // Finished: expected minus actual
  };

  LXHIDPerformanceStats& stats() { return stats_; }
  const LXHIDPerformanceStats& stats() const { return stats_; }

  // Analyses one record (and logs as the monitor does).
  Result process(const uint8_t* record, size_t size);

  // The summary of a Finished result for `device`.
  platform::Ref<LXHIDPerformanceSummary> summary(const Result& finished, platform::Ref<LXDevice> device) const;

 private:
  Result count(uint64_t time);
  Result finish(uint64_t time);

  LXHIDPerformanceStats stats_;
};
