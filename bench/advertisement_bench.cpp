// Advertisement reports delivered per second: the stand-in daemon sends message 91 as fast as
// it can and a central manager decodes each one and hands it to its delegate on the caller's
// queue. Beside it, in the same run, the raw IPC message rate of the very same frames to a bare
// IPC connection that only counts them.
//
// Each iteration sends a batch of frames and waits until all of them have arrived, so the
// figures are delivery rates (items_per_second), not send rates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "bench/BenchDaemon.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>

namespace {

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

constexpr int kBatch = 2000;

// The id of the one client once it has sent a frame.
uint64_t waitForClient(lxbench::BenchDaemon& d) {
  auto frame = d.daemon->waitForFrame(std::chrono::seconds(10));
  return frame ? frame->clientId : 0;
}

// The reports of the simulated world's four peripherals, as the daemon sends them.
std::vector<IpcValue> reportFrames() {
  std::vector<IpcValue> frames;
  for (const auto& p : lxdaemon::LEWorld::defaultPeripherals())
    frames.push_back(lxdaemon::LEWorld::advertisementReport(p, p.rssi));
  return frames;
}

// The transport alone: a bare connection whose event handler counts each message.
void BM_RawIpcReportFrames(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  std::atomic<uint64_t> received{0};
  auto connection = IpcConnection::makeForService(lxdaemon::kLEAttributeService,
                                                  platform::Queue::makeSerial("bench.raw.client"));
  connection->setEventHandler([&received](const IpcValue& event) {
    if (event.isDictionary()) received.fetch_add(1, std::memory_order_release);
  });
  connection->activate();
  connection->send(LXManagerFrame::make(kLXMsgIdCheckIn));
  const uint64_t client = waitForClient(d);
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  lxbench::pushBatches(state, *d.daemon, client, reportFrames(), kBatch, received);
  connection->cancel();
}
BENCHMARK(BM_RawIpcReportFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole road: decode, peripheral lookup, advertisement conversion and the delegate call on
// the caller's queue. The delegate keeps the peripherals, as an application that uses them does.
void BM_AdvertisementReportsDelivered(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> poweredOn{false};
  std::set<Ref<LXPeripheral>> kept;  // touched on the caller's queue only
  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->centralManagerDidUpdateState = [&poweredOn](const Ref<LXCentralManager>& m) {
    poweredOn.store(m->state() == LXManagerStatePoweredOn);
  };
  delegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                        const Value::Dictionary& adv, const Value& rssi) {
    benchmark::DoNotOptimize(adv);
    benchmark::DoNotOptimize(rssi);
    kept.insert(p);
    delivered.fetch_add(1, std::memory_order_release);
  };
  auto queue = platform::Queue::makeSerial("bench.caller");
  auto central = LXCentralManager::initWithDelegate(delegate, queue, {});
  const uint64_t client = waitForClient(d);
  d.daemon->push(client, LXManagerFrame::make(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(5)}})));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!poweredOn.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  central->scanForPeripheralsWithServices();
  if (!poweredOn.load() || !central->isScanning()) {
    state.SkipWithError("the central manager did not start scanning");
    return;
  }
  lxbench::pushBatches(state, *d.daemon, client, reportFrames(), kBatch, delivered);
  central.reset();
  queue->sync([&kept] { kept.clear(); });
}
BENCHMARK(BM_AdvertisementReportsDelivered)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library's own share of the road on one core, without the socket and the queue hops: wire
// decoding, conversion to values, routing, advertisement conversion and the delegate call, all
// on the benchmark's thread.
void BM_ReportDecodeAndDeliverOneCore(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  uint64_t delivered = 0;
  std::set<Ref<LXPeripheral>> kept;
  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                        const Value::Dictionary& adv, const Value& rssi) {
    benchmark::DoNotOptimize(adv);
    benchmark::DoNotOptimize(rssi);
    kept.insert(p);
    ++delivered;
  };
  auto queue = platform::Queue::makeSerial("bench.caller");
  auto central = LXCentralManager::initWithDelegate(delegate, queue, {});
  waitForClient(d);
  central->ipcConnectionDidReceiveMsg(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(5)}}));
  central->scanForPeripheralsWithServices();
  std::vector<std::vector<uint8_t>> wire;
  for (const auto& frame : reportFrames()) {
    std::vector<IpcValue> fds;
    wire.emplace_back();
    platform::IpcWire::encodeValue(frame, wire.back(), fds);
  }
  size_t i = 0;
  for (auto _ : state) {
    IpcValue frame;
    platform::IpcWire::decodeValue(wire[i++ % wire.size()], {}, frame);
    central->ipcConnectionDidReceiveMsg(LXManagerFrame::msgId(frame), LXManagerFrame::args(frame));
  }
  if (delivered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("reports were lost");
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  central.reset();
}
BENCHMARK(BM_ReportDecodeAndDeliverOneCore);

}  // namespace

BENCHMARK_MAIN();
