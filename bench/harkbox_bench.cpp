// Packet-logger records delivered per second: the stand-in daemon pushes HCI trace records
// (40 to 100 bytes, cycling sizes and handles) as fast as it can to one activated packet-logger
// client, whose rawPacketHandler counts them on its queue. Beside it, in the same run, the raw
// IPC rate of the very same frames to a bare connection that only counts them. The run ends
// with the ratio of the delivered rate to the raw rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchDaemon.h"
#include "daemon/HarkboxRecord.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/services/LXHarkboxClient.h>

namespace {

using platform::IpcConnection;
using platform::IpcValue;

constexpr int kBatch = 2000;
std::atomic<double> gRawRate{0}, gDeliveredRate{0};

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

void BM_PacketLoggerRecordsDelivered(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  lxbench::BenchDaemon d(lxdaemon::kHarkboxService);
  std::atomic<uint64_t> delivered{0};
  auto client = LXHarkboxClient::init();
  client->setDispatchQueue(platform::Queue::makeSerial("bench.harkbox"));
  client->setRawPacketHandler([&delivered](const IpcValue& packet) {
    benchmark::DoNotOptimize(packet.asData());
    delivered.fetch_add(1, std::memory_order_release);
  });
  client->activateWithCompletion(nullptr);
  auto activation = d.daemon->waitForFrame(std::chrono::seconds(10));
  if (!activation) {
    state.SkipWithError("no activation");
    return;
  }
  d.daemon->reply(*activation, IpcValue::makeDictionary());
  gDeliveredRate.store(lxbench::pushBatches(state, *d.daemon, activation->clientId, recordFrames(), kBatch, delivered));
  platform::Semaphore done;
  client->setInvalidationHandler([&done] { done.signal(); });
  client->invalidate();
  done.waitFor(std::chrono::seconds(10));
}
BENCHMARK(BM_PacketLoggerRecordsDelivered)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double raw = gRawRate.load(), delivered = gDeliveredRate.load();
  if (raw > 0 && delivered > 0)
    std::printf("packet-logger records delivered %.0f/s, raw IPC %.0f/s: %.2f of the raw rate\n", delivered, raw,
                delivered / raw);
  return 0;
}
