#include "services/LXHIDPerformanceTrace.h"

#include <luxwire/tolvane/LogCategory.h>

namespace {

using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelVerbose;

// Offsets of the fields the analysis reads.
constexpr size_t kOffsetSeconds = 4;
constexpr size_t kOffsetMicroseconds = 8;
constexpr size_t kOffsetType = 12;
constexpr size_t kOffsetHandle = 13;
constexpr size_t kOffsetLength = 15;
constexpr size_t kOffsetReportID = 22;
constexpr size_t kOffsetReportValue = 23;
constexpr size_t kMinRecord = 15;          // up to the handle
constexpr size_t kMinReceived = 16;        // up to the length byte
constexpr size_t kMinSent = 24;            // up to the report value

constexpr uint8_t kLengthFeatureReport = 7;
constexpr uint8_t kLengthAnswer = 5;

// The mode-on pairs (report id, value) of the error-rate table.
bool isModeOn(uint8_t reportID, uint8_t value) {
  return (reportID == 0xD6 && (value == 0x34 || value == 0x0A)) ||
         (reportID == 0xD5 && (value == 0x07 || value == 0x0C || value == 0x0F));
}

bool isInputReportLength(uint8_t length) {
  switch (length) {
    case 7: case 15: case 51: case 54: case 57: case 81: return true;
    default: return false;
  }
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

const tolvane::LogCategory& log() { return tolvane::logCategory(tolvane::kLogCategoryHIDPerf); }

}  // namespace

LXHIDPerformanceTrace::Result LXHIDPerformanceTrace::process(const uint8_t* r, size_t size) {
  if (!stats_.hasTarget || size < kMinRecord || stats_.statsLastConnectionHandle == 0) return {};
  const uint16_t handle = static_cast<uint16_t>((r[kOffsetHandle] | (r[kOffsetHandle + 1] << 8)) & 0x0FFF);
  if (handle != stats_.statsLastConnectionHandle) return {};
  const uint64_t time = uint64_t{be32(r + kOffsetSeconds)} * 1000000 + be32(r + kOffsetMicroseconds);
  // The length byte sits past the shortest record: read it only after the type's own check.
  switch (r[kOffsetType]) {
    case kLXHarkboxRecordAclSent: {
      if (size < kMinSent || r[kOffsetLength] != kLengthFeatureReport) return {};
      const uint8_t reportID = r[kOffsetReportID], value = r[kOffsetReportValue];
      if (stats_.finishWait && value == 0) return finish(time);
      if (isModeOn(reportID, value)) {
        stats_.startWait = true;
        return {Outcome::StartAwaited, time};
      }
      return {};
    }
    case kLXHarkboxRecordAclReceived: {
      if (size < kMinReceived) return {};
      const uint8_t length = r[kOffsetLength];
      if (stats_.startWait && length == kLengthAnswer) {
        stats_.statsPacketIntervalMicsMax = 0;
        stats_.statsPacketMicsStart = stats_.statsPacketMicsEnd = stats_.statsPacketMicsPrevious = time;
        stats_.statsPacketCountActual = 0;
        stats_.startWait = false;
        log().ulog(kLogLevelVerbose, "Packet TS 0x%016llX, start", static_cast<unsigned long long>(time));
        return {Outcome::Started, time};
      }
      if (isInputReportLength(length)) return count(time);
      return {};
    }
    default: return {};
  }
}

LXHIDPerformanceTrace::Result LXHIDPerformanceTrace::count(uint64_t time) {
  LXHIDPerformanceStats& s = stats_;
  if (s.statsPacketMicsStart == 0) s.statsPacketMicsStart = time;
  if (s.statsPacketMicsPrevious != 0 && time < s.statsPacketMicsPrevious) {
    log().ulog(kLogLevelError, "### Bad packet microseconds: delta %lld",
               static_cast<long long>(time) - static_cast<long long>(s.statsPacketMicsPrevious));
    return {Outcome::BadTime, time};
  }
  const uint64_t gap = s.statsPacketMicsPrevious != 0 ? time - s.statsPacketMicsPrevious : 0;
  const bool newMax = gap > s.statsPacketIntervalMicsMax;
  if (newMax) s.statsPacketIntervalMicsMax = gap;
  s.statsPacketMicsEnd = s.statsPacketMicsPrevious = time;
  ++s.statsPacketCountActual;
  const auto& l = log();
  if (gap < 3 * s.statsPacketIntervalMicsExpected) {
    if (l.numericEnabled(kLogLevelVerbose)) {
      l.ulog(kLogLevelVerbose, "Packet TS 0x%016llX, Count %llu, Delta %.3f ms %s", static_cast<unsigned long long>(time),
             static_cast<unsigned long long>(s.statsPacketCountActual), static_cast<double>(gap) / 1000.0,
             newMax ? "(Max)" : "");
    }
    return {Outcome::Counted, time, gap};
  }
  l.ulog(kLogLevelInfo, "### Excessive interval: Packet TS 0x%016llX, Count %llu, Delta %.3f ms %s",
         static_cast<unsigned long long>(time), static_cast<unsigned long long>(s.statsPacketCountActual),
         static_cast<double>(gap) / 1000.0, newMax ? "(Max)" : "");
  return {Outcome::ExcessiveGap, time, gap};
}

LXHIDPerformanceTrace::Result LXHIDPerformanceTrace::finish(uint64_t time) {
  LXHIDPerformanceStats& s = stats_;
  const uint64_t interval = s.statsPacketIntervalMicsExpected;
  uint64_t expected = 0;
  if (interval != 0) expected = ((s.statsPacketMicsEnd - s.statsPacketMicsStart) * 10 / interval + 5) / 10 + 1;
  const int64_t delta = static_cast<int64_t>(expected) - static_cast<int64_t>(s.statsPacketCountActual);
  if (delta < 0) expected = s.statsPacketCountActual;
  s.statsPacketCountExpected = expected;
  const double rate = delta > 0 && expected != 0 ? static_cast<double>(delta) / static_cast<double>(expected) : 0.0;
  // One summary per test: a repeated mode-off report makes no second one.
  s.finishWait = false;
  log().ulog(kLogLevelInfo,
             "Packet TS 0x%016llX, Actual %llu, Expected %llu, Delta %lld, ErrorRate %.2f%%, Interval %.3f ms, "
             "MaxInterval %.3f ms, RSSI %d",
             static_cast<unsigned long long>(time), static_cast<unsigned long long>(s.statsPacketCountActual),
             static_cast<unsigned long long>(expected), static_cast<long long>(delta), rate * 100.0,
             static_cast<double>(interval) / 1000.0, static_cast<double>(s.statsPacketIntervalMicsMax) / 1000.0,
             static_cast<int>(s.statsLastRSSI));
  Result r{Outcome::Finished, time};
  r.errorRate = rate;
  r.delta = delta;
  return r;
}

platform::Ref<LXHIDPerformanceSummary> LXHIDPerformanceTrace::summary(const Result& finished,
                                                                      platform::Ref<LXDevice> device) const {
  auto s = LXHIDPerformanceSummary::init();
  s->setDevice(std::move(device));
  s->setErrorRate(finished.errorRate);
  s->setIntervalSecondsExpected(static_cast<double>(stats_.statsPacketIntervalMicsExpected) / 1000000.0);
  s->setIntervalSecondsMax(static_cast<double>(stats_.statsPacketIntervalMicsMax) / 1000000.0);
  s->setRssi(stats_.statsLastRSSI);
  return s;
}
