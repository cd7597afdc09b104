#include <gtest/gtest.h>

#include <vector>

#include "daemon/HarkboxRecord.h"
#include <luxwire/platform/log/Log.h>
#include "services/LXHIDPerformanceTrace.h"
#include "tests/support/Environment.h"
#include <luxwire/tolvane/LogCategory.h>

namespace {

using lxdaemon::HarkboxRecord;
using Outcome = LXHIDPerformanceTrace::Outcome;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kHandle = 0x0042;
constexpr uint64_t kT0 = 1700000000000000;

Bytes record(uint8_t type, uint64_t time, Bytes payload, uint16_t handle = kHandle) {
  HarkboxRecord r;
  r.type = type;
  r.timestampMics = time;
  r.handle = handle;
  r.payload = std::move(payload);
  return r.bytes();
}
// The host's two-byte feature report (ACL length 7).
Bytes sent(uint64_t time, uint8_t id, uint8_t value, uint16_t handle = kHandle) {
  return record(lxdaemon::kHarkboxRecordAclSent, time, {0x53, id, value}, handle);
}
// The device's one-byte answer (ACL length 5).
Bytes answer(uint64_t time) { return record(lxdaemon::kHarkboxRecordAclReceived, time, {0x03}); }
// An input report of ACL length `length`.
Bytes input(uint64_t time, uint8_t length = 7, uint16_t handle = kHandle) {
  return record(lxdaemon::kHarkboxRecordAclReceived, time, Bytes(length - 4, 0xA1), handle);
}

class TraceAnalysis : public ::testing::Test {
 protected:
  TraceAnalysis() {
    auto& s = trace.stats();
    s.hasTarget = true;
    s.statsLastConnectionHandle = kHandle;
    s.statsLastRSSI = -47;
    s.statsPacketIntervalMicsExpected = 10000;
  }
  LXHIDPerformanceTrace::Result feed(const Bytes& b) { return trace.process(b.data(), b.size()); }
  LXHIDPerformanceTrace trace;
};

TEST_F(TraceAnalysis, RecordsThatAreNotTheTestsAreIgnored) {
  trace.stats().startWait = true;
  Bytes in = input(kT0);
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"14 bytes", Bytes(in.begin(), in.begin() + 14)},
      {"15-byte received record", Bytes(in.begin(), in.begin() + 15)},
      {"another handle", input(kT0, 7, 0x0043)},
      {"handle flags are masked, not the handle", input(kT0, 7, 0x3043)},
      {"another record type", [&] {
         Bytes b = in;
         b[12] = 4;
         return b;
       }()},
      {"unknown received length", input(kT0, 9)},
      {"sent record of 23 bytes with a mode-on pair", [&] {
         Bytes b = sent(kT0, 0xD6, 0x34);
         b.pop_back();
         return b;
       }()},
      {"sent report of another length", record(lxdaemon::kHarkboxRecordAclSent, kT0, {0x53, 0xD6, 0x34, 0})},
      {"sent pair outside the table", sent(kT0, 0xD6, 0x07)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(c.bytes).outcome, Outcome::Ignored);
  }
  EXPECT_EQ(trace.stats().statsPacketCountActual, 0u);
  // A flagged handle (packet boundary bits) still names the connection.
  EXPECT_EQ(feed(input(kT0, 7, 0x2000 | kHandle)).outcome, Outcome::Counted);
  // The shortest counted record: 16 bytes with length byte 7.
  EXPECT_EQ(feed(Bytes(in.begin(), in.begin() + 16)).outcome, Outcome::Counted);
  EXPECT_EQ(trace.stats().statsPacketCountActual, 2u);
}

TEST_F(TraceAnalysis, NothingIsAnalysedWithoutTargetOrHandle) {
  trace.stats().statsLastConnectionHandle = 0;
  EXPECT_EQ(feed(input(kT0, 7, 0)).outcome, Outcome::Ignored);
  trace.stats().statsLastConnectionHandle = kHandle;
  trace.stats().hasTarget = false;
  EXPECT_EQ(feed(input(kT0)).outcome, Outcome::Ignored);
}

TEST_F(TraceAnalysis, ModeOnPairsAnswerAndGaps) {
  for (auto [id, value] : {std::pair{0xD6, 0x34}, {0xD6, 0x0A}, {0xD5, 0x07}, {0xD5, 0x0C}, {0xD5, 0x0F}}) {
    trace.stats().startWait = false;
    EXPECT_EQ(feed(sent(kT0, static_cast<uint8_t>(id), static_cast<uint8_t>(value))).outcome, Outcome::StartAwaited);
    EXPECT_TRUE(trace.stats().startWait);
  }
  feed(input(kT0 - 5000));  // counted before the answer, then reset by it
  ASSERT_EQ(trace.stats().statsPacketCountActual, 1u);
  EXPECT_EQ(feed(answer(kT0)).outcome, Outcome::Started);
  EXPECT_FALSE(trace.stats().startWait);
  EXPECT_EQ(trace.stats().statsPacketCountActual, 0u);
  EXPECT_EQ(feed(answer(kT0 + 1)).outcome, Outcome::Ignored);  // no start awaited now

  struct Step {
    uint64_t at;
    Outcome outcome;
    uint64_t gap;
  } steps[] = {
      {kT0 + 8000, Outcome::Counted, 8000},      // the first gap runs from the answer
      {kT0 + 8000, Outcome::Counted, 0},         // same time: gap 0, counted
      {kT0 + 37999, Outcome::Counted, 29999},    // below three intervals
      {kT0 + 67999, Outcome::ExcessiveGap, 30000},
      {kT0 + 60000, Outcome::BadTime, 0},        // backwards: dropped
  };
  auto excessive = 0;
  for (const auto& s : steps) {
    auto r = feed(input(s.at, 15));
    EXPECT_EQ(r.outcome, s.outcome);
    if (s.outcome != Outcome::BadTime) {
      EXPECT_EQ(r.gapMics, s.gap);
    }
    excessive += r.outcome == Outcome::ExcessiveGap;
  }
  EXPECT_EQ(excessive, 1);
  EXPECT_EQ(trace.stats().statsPacketCountActual, 4u);
  EXPECT_EQ(trace.stats().statsPacketIntervalMicsMax, 30000u);
  EXPECT_EQ(trace.stats().statsPacketMicsEnd, kT0 + 67999);
  // With an expected interval of 0 every counted report is excessive.
  trace.stats().statsPacketIntervalMicsExpected = 0;
  EXPECT_EQ(feed(input(kT0 + 68000)).outcome, Outcome::ExcessiveGap);
}

TEST_F(TraceAnalysis, FinishingTheTest) {
  struct Case {
    const char* name;
    uint64_t interval, span, actual;
    uint64_t expected;
    int64_t delta;
    double rate;
  } cases[] = {
      {"worked example", 10000, 29996000, 2950, 3001, 51, 51.0 / 3001.0},
      {"rounds halves up", 10000, 15000, 1, 3, 2, 2.0 / 3.0},
      {"rounds below a half down", 10000, 14999, 2, 2, 0, 0.0},
      {"more reports than expected", 10000, 20000, 10, 10, -7, 0.0},
      {"interval 0", 0, 20000, 0, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LXHIDPerformanceTrace t;
    auto& s = t.stats();
    s.hasTarget = true;
    s.statsLastConnectionHandle = kHandle;
    s.statsLastRSSI = -60;
    s.statsPacketIntervalMicsExpected = c.interval;
    s.statsPacketMicsStart = kT0;
    s.statsPacketMicsEnd = kT0 + c.span;
    s.statsPacketCountActual = c.actual;
    s.statsPacketIntervalMicsMax = 25000;
    s.finishWait = true;
    Bytes off = sent(kT0 + c.span + 100, 0xD6, 0x00);
    auto r = t.process(off.data(), off.size());
    ASSERT_EQ(r.outcome, Outcome::Finished);
    EXPECT_EQ(s.statsPacketCountExpected, c.expected);
    EXPECT_EQ(r.delta, c.delta);
    EXPECT_DOUBLE_EQ(r.errorRate, c.rate);
    EXPECT_FALSE(s.finishWait);  // one summary per test
    EXPECT_EQ(t.process(off.data(), off.size()).outcome, Outcome::Ignored);
    auto summary = t.summary(r, nullptr);
    EXPECT_DOUBLE_EQ(summary->errorRate(), c.rate);
    EXPECT_DOUBLE_EQ(summary->intervalSecondsExpected(), static_cast<double>(c.interval) / 1e6);
    EXPECT_DOUBLE_EQ(summary->intervalSecondsMax(), 0.025);
    EXPECT_EQ(summary->rssi(), -60);
    EXPECT_FALSE(summary->error());
  }
}

TEST_F(TraceAnalysis, ModeOffNeedsTheFinishWait) {
  EXPECT_EQ(feed(sent(kT0, 0xD5, 0x00)).outcome, Outcome::Ignored);
  trace.stats().finishWait = true;
  EXPECT_EQ(feed(sent(kT0, 0x01, 0x00)).outcome, Outcome::Finished);  // any report id ends it
}

TEST_F(TraceAnalysis, LogLines) {
  lxtest::ScopedNumericThreshold verbose(tolvane::logCategory(tolvane::kLogCategoryHIDPerf), tolvane::kLogLevelVerbose);
  platform::log::CaptureSink sink;
  trace.stats().startWait = true;
  feed(answer(0x10));
  feed(input(0x10 + 40000));
  feed(input(0x10 + 30000));
  trace.stats().finishWait = true;
  feed(sent(0x10 + 50000, 0xD6, 0));
  EXPECT_TRUE(sink.contains("Packet TS 0x0000000000000010, start"));
  EXPECT_TRUE(sink.contains("### Excessive interval: Packet TS 0x0000000000009C50, Count 1, Delta 40.000 ms (Max)"));
  EXPECT_TRUE(sink.contains("### Bad packet microseconds: delta -10000"));
  EXPECT_TRUE(sink.contains(
      "Packet TS 0x000000000000C360, Actual 1, Expected 5, Delta 4, ErrorRate 80.00%, Interval 10.000 ms, "
      "MaxInterval 40.000 ms, RSSI -47"));
}

}  // namespace
