// Packet-logger records delivered per second: the stand-in daemon pushes HCI trace records
// (40 to 100 bytes, cycling sizes and handles) as fast as it can to one activated packet-logger
// client, whose rawPacketHandler counts them on its queue. Beside it, in the same run, the raw
// IPC rate of the very same frames to a bare connection that only counts them, and the same
// delivery with the HID performance monitor's trace analysis attached (each record analysed
// under a guarded state, as the monitor does). The run ends with the ratios of the delivered
// rate to the raw rate and of the analysed rate to delivery alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/BenchDaemon.h"
#include "daemon/HarkboxRecord.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/services/LXHarkboxClient.h>
#include "services/LXHIDPerformanceTrace.h"

namespace {

using platform::IpcConnection;
using platform::IpcValue;

constexpr int kBatch = 2000;
std::atomic<double> gRawRate{0}, gDeliveredRate{0}, gAnalysedRate{0};

// Records of 40 to 100 bytes in all (the 21-byte header and the payload).
std::vector<IpcValue> recordFrames() {
  std::vector<IpcValue> frames;
  for (size_t total = 40; total <= 100; total += 4) {
    lxdaemon::HarkboxRecord record;
    record.handle = static_cast<uint16_t>(0x40 + frames.size() % 3);
    record.type = frames.size() % 2 ? lxdaemon::kHarkboxRecordAclSent : lxdaemon::kHarkboxRecordAclReceived;
    record.timestampMics = 1700000000000000 + frames.size();
    record.payload.assign(total - 21, static_cast<uint8_t>(frames.size()));
    frames.push_back(record.event());
  }
  return frames;
}

void BM_RawIpcRecordFrames(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kHarkboxService);
  std::atomic<uint64_t> received{0};
  auto connection = IpcConnection::makeForService(lxdaemon::kHarkboxService,
                                                  platform::Queue::makeSerial("bench.raw.client"));
  connection->setEventHandler([&received](const IpcValue& event) {
    if (event.isDictionary()) received.fetch_add(1, std::memory_order_release);
  });
  connection->activate();
  connection->send(IpcValue::makeDictionary());
  auto frame = d.daemon->waitForFrame(std::chrono::seconds(10));
  if (!frame) {
    state.SkipWithError("no client");
    return;
  }
  gRawRate.store(lxbench::pushBatches(state, *d.daemon, frame->clientId, recordFrames(), kBatch, received));
  connection->cancel();
}
BENCHMARK(BM_RawIpcRecordFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// The delivered rate of the record frames to an activated packet-logger client whose
// rawPacketHandler runs `look` on each record before counting it (0 on failure).
double clientRate(benchmark::State& state, const char* label, const std::function<void(const IpcValue&)>& look) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  lxbench::BenchDaemon d(lxdaemon::kHarkboxService);
  std::atomic<uint64_t> delivered{0};
  auto client = LXHarkboxClient::init();
  client->setDispatchQueue(platform::Queue::makeSerial(label));
  client->setRawPacketHandler([&delivered, &look](const IpcValue& packet) {
    look(packet);
    delivered.fetch_add(1, std::memory_order_release);
  });
  client->activateWithCompletion(nullptr);
  auto activation = d.daemon->waitForFrame(std::chrono::seconds(10));
  if (!activation) {
    state.SkipWithError("no activation");
    return 0;
  }
  d.daemon->reply(*activation, IpcValue::makeDictionary());
  const double rate = lxbench::pushBatches(state, *d.daemon, activation->clientId, recordFrames(), kBatch, delivered);
  platform::Semaphore done;
  client->setInvalidationHandler([&done] { done.signal(); });
  client->invalidate();
  done.waitFor(std::chrono::seconds(10));
  return rate;
}

void BM_PacketLoggerRecordsDelivered(benchmark::State& state) {
  gDeliveredRate.store(clientRate(state, "bench.harkbox", [](const IpcValue& packet) { benchmark::DoNotOptimize(packet.asData()); }));
}
BENCHMARK(BM_PacketLoggerRecordsDelivered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PacketLoggerRecordsAnalysed(benchmark::State& state) {
  // A test under way on one of the records' handles, as the monitor keeps it.
  platform::Guarded<LXHIDPerformanceTrace> trace;
  trace.update([](LXHIDPerformanceTrace& t) {
    t.stats().hasTarget = true;
    t.stats().statsLastConnectionHandle = 0x41;
    t.stats().statsPacketIntervalMicsExpected = 10000;
  });
  gAnalysedRate.store(clientRate(state, "bench.harkbox.analysed", [&trace](const IpcValue& packet) {
    if (const platform::Data* data = packet.asData()) {
      auto outcome = trace.update([&](LXHIDPerformanceTrace& t) { return t.process(data->data(), data->size()).outcome; });
      benchmark::DoNotOptimize(outcome);
    }
  }));
}
BENCHMARK(BM_PacketLoggerRecordsAnalysed)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double raw = gRawRate.load(), delivered = gDeliveredRate.load(), analysed = gAnalysedRate.load();
  if (raw > 0 && delivered > 0)
    std::printf("packet-logger records delivered %.0f/s, raw IPC %.0f/s: %.2f of the raw rate\n", delivered, raw,
                delivered / raw);
  if (delivered > 0 && analysed > 0)
    std::printf("packet-logger records with the HID trace analysis %.0f/s, delivery alone %.0f/s: %.2f (target 0.90)\n",
                analysed, delivered, analysed / delivered);
  return 0;
}
