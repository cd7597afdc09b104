// Trace records analysed per second on one core: pre-built packet-logger records (the target's
// input reports among other handles' traffic and the host's sent reports) fed straight to the
// HID performance monitor's analysis, beside a plain walk over the same records that reads
// their handle and type (the raw baseline).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "daemon/HarkboxRecord.h"
#include <luxwire/platform/log/Log.h>
#include "services/LXHIDPerformanceTrace.h"

namespace {

std::atomic<double> gRaw{0}, gAnalysed{0};

std::vector<platform::Data> records() {
  std::vector<platform::Data> out;
  uint64_t t = 1700000000000000;
  for (int i = 0; i < 4096; ++i) {
    lxdaemon::HarkboxRecord r;
    r.timestampMics = (t += 2500);
    const int kind = i % 4;
    r.handle = kind == 0 || kind == 1 ? 0x0042 : static_cast<uint16_t>(0x0040 + kind);
    r.type = kind == 3 ? lxdaemon::kHarkboxRecordAclSent : lxdaemon::kHarkboxRecordAclReceived;
    r.payload.assign(kind == 1 ? 11 : 3 + static_cast<size_t>(i % 40), 0xA1);
    out.push_back(r.bytes());
  }
  return out;
}

// Items per second of a benchmark's loop, measured around it.
struct Rate {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void store(std::atomic<double>& into, const benchmark::State& state) const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s > 0) into.store(static_cast<double>(state.iterations()) / s);
  }
};

void BM_RawRecordWalk(benchmark::State& state) {
  const auto recs = records();
  Rate rate;
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    const auto& r = recs[i++ % recs.size()];
    if (r.size() >= 16) sum += r[12] + (r[13] | (r[14] << 8)) + r[15];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  rate.store(gRaw, state);
}
BENCHMARK(BM_RawRecordWalk);

void BM_TraceRecordsAnalysed(benchmark::State& state) {
  platform::log::setSink([](const platform::log::Record&) {});
  const auto recs = records();
  LXHIDPerformanceTrace trace;
  auto& s = trace.stats();
  s.hasTarget = true;
  s.statsLastConnectionHandle = 0x0042;
  s.statsPacketIntervalMicsExpected = 10000;
  size_t i = 0;
  Rate rate;
  for (auto _ : state) {
    const auto& r = recs[i++ % recs.size()];
    benchmark::DoNotOptimize(trace.process(r.data(), r.size()));
    if (i % recs.size() == 0) s.statsPacketMicsPrevious = 0;  // the trace starts over
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  rate.store(gAnalysed, state);
  platform::log::setSink(nullptr);
}
BENCHMARK(BM_TraceRecordsAnalysed);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double raw = gRaw.load(), analysed = gAnalysed.load();
  if (raw > 0 && analysed > 0)
    std::printf("trace records analysed %.0f/s, raw walk %.0f/s: %.3f of the raw rate\n", analysed, raw, analysed / raw);
  return 0;
}
