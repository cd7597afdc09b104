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

#include "core/LXManagerFrame.h"
#include "core/LXManagerProtocol.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXCentralManager.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcWire.h"
#include "platform/log/Log.h"
#include "platform/queue/Queue.h"

namespace {

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

constexpr int kBatch = 2000;

// A private socket directory and a stand-in daemon serving the LE attribute service.
struct Daemon {
  std::string directory;
  Ref<lxdaemon::StandInDaemon> daemon;

  Daemon() {
    char pattern[] = "/tmp/lx-adv-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService});
  }
  ~Daemon() {
    daemon->stop();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  // The id of the one client once it has sent a frame.
  uint64_t waitForClient() {
    auto frame = daemon->waitForFrame(std::chrono::seconds(10));
    return frame ? frame->clientId : 0;
  }
};

// The reports of the simulated world's four peripherals, as the daemon sends them.
std::vector<IpcValue> reportFrames() {
  std::vector<IpcValue> frames;
  for (const auto& p : lxdaemon::LEWorld::defaultPeripherals())
    frames.push_back(lxdaemon::LEWorld::advertisementReport(p, p.rssi));
  return frames;
}

bool waitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void pushBatches(benchmark::State& state, Daemon& d, uint64_t client, const std::atomic<uint64_t>& delivered) {
  const auto frames = reportFrames();
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) d.daemon->push(client, frames[static_cast<size_t>(i) % frames.size()]);
    sent += kBatch;
    if (!waitUntil(delivered, sent)) {
      state.SkipWithError("frames were not delivered within 30 s");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

// The transport alone: a bare connection whose event handler counts each message.
void BM_RawIpcReportFrames(benchmark::State& state) {
  Daemon d;
  std::atomic<uint64_t> received{0};
  auto connection = IpcConnection::makeForService(lxdaemon::kLEAttributeService,
                                                  platform::Queue::makeSerial("bench.raw.client"));
  connection->setEventHandler([&received](const IpcValue& event) {
    if (event.isDictionary()) received.fetch_add(1, std::memory_order_release);
  });
  connection->activate();
  connection->send(LXManagerFrame::make(kLXMsgIdCheckIn));
  const uint64_t client = d.waitForClient();
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  pushBatches(state, d, client, received);
  connection->cancel();
}
BENCHMARK(BM_RawIpcReportFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole road: decode, peripheral lookup, advertisement conversion and the delegate call on
// the caller's queue. The delegate keeps the peripherals, as an application that uses them does.
void BM_AdvertisementReportsDelivered(benchmark::State& state) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  Daemon d;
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
  const uint64_t client = d.waitForClient();
  d.daemon->push(client, LXManagerFrame::make(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(5)}})));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!poweredOn.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  central->scanForPeripheralsWithServices();
  if (!poweredOn.load() || !central->isScanning()) {
    state.SkipWithError("the central manager did not start scanning");
    return;
  }
  pushBatches(state, d, client, delivered);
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
  Daemon d;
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
  d.waitForClient();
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
