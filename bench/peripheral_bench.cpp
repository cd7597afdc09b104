// Peripheral-role figures against the stand-in daemon and its LE world, beside the IPC round
// trip of the same run (a request with reply to the same daemon):
// - value updates through the token: update -> 46 -> daemon -> 62 -> ready callback -> next
//   update, counted as updates delivered per second, driven from the benchmark thread and,
//   separately, from the ready callback on the caller's queue;
// - read requests answered: 58 from a simulated central -> the delegate answers -> 45 back at
//   the daemon, per second.
// After the run each figure is printed as a ratio to the round trip (target: at most 1.5x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/core/LXManagerFrame.h>
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Guarded.h>

namespace {

using platform::Data;
using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

constexpr auto kDeadline = std::chrono::seconds(10);

// Nanoseconds per item of each benchmark, for the ratios printed at the end.
platform::Guarded<std::map<std::string, double>> gNanosecondsPerItem;

void record(const char* name, std::chrono::steady_clock::duration elapsed, uint64_t items) {
  if (items == 0) return;
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / static_cast<double>(items);
  gNanosecondsPerItem.update([&](auto& figures) { figures[name] = ns; });
}

// A private socket directory, a stand-in daemon with an LE world whose token comes back at once.
struct Daemon {
  std::string directory;
  Ref<lxdaemon::StandInDaemon> daemon;
  std::shared_ptr<lxdaemon::LEWorld> world;

  Daemon() {
    char pattern[] = "/tmp/lx-peripheral-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService});
    lxdaemon::LEWorld::Options options;
    options.updateTransmitTime = std::chrono::milliseconds(0);
    world = lxdaemon::LEWorld::make({}, options);
    daemon->setWorld(world);
  }
  ~Daemon() {
    daemon->stop();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

// A powered-on peripheral manager with one published read/notify characteristic (ID 2), whose
// delegate answers reads with one byte and signals every ready callback.
struct Peripheral {
  Ref<platform::Queue> queue = platform::Queue::makeSerial("bench.peripheral");
  Ref<LXPeripheralManagerDelegate> delegate = std::make_shared<LXPeripheralManagerDelegate>();
  platform::Semaphore poweredOn;
  platform::Semaphore added;
  platform::Semaphore ready;
  Ref<LXPeripheralManager> manager;
  Ref<LXMutableCharacteristic> characteristic;
  uint64_t client = 0;

  explicit Peripheral(lxdaemon::LEWorld& world) {
    delegate->peripheralManagerDidUpdateState = [this](const Ref<LXPeripheralManager>& m) {
      if (m->state() == LXManagerStatePoweredOn) poweredOn.signal();
    };
    delegate->didAddService = [this](auto&, auto&, auto&) { added.signal(); };
    delegate->didReceiveReadRequest = [](const Ref<LXPeripheralManager>& m, const Ref<LXATTRequest>& request) {
      request->setValue(Value(Data{0x5A}));
      m->respondToRequest(request, LXATTErrorSuccess);
    };
    delegate->peripheralManagerIsReadyToUpdateSubscribers = [this](auto&) { ready.signal(); };
    manager = LXPeripheralManager::initWithDelegate(delegate, queue, {});
    client = world.waitForPeripheralClient(kDeadline).value_or(0);
    poweredOn.waitFor(kDeadline);
    auto service = LXMutableService::initWithType(LXUUID::UUIDWithString("180F"), true);
    characteristic = LXMutableCharacteristic::initWithType(LXUUID::UUIDWithString("2A19"), 0x12, Value(), 0x01);
    service->setCharacteristics(std::vector<Ref<LXCharacteristic>>{characteristic});
    manager->addService(service);
    added.waitFor(kDeadline);
  }
};

void BM_IpcRoundTripToTheDaemon(benchmark::State& state) {
  Daemon d;
  auto connection = IpcConnection::makeForService(lxdaemon::kLEAttributeService, platform::Queue::makeSerial("bench.link"));
  connection->setEventHandler([](const IpcValue&) {});
  connection->activate();
  const IpcValue request = LXManagerFrame::make(kLXMsgIdUsageStatistics, Value::Dictionary{{kLXMsgArgState, Value(true)}});
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    IpcValue reply = connection->sendWithReplySync(request);
    if (!reply.isDictionary()) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
  }
  record("round trip", std::chrono::steady_clock::now() - start, state.iterations());
  connection->cancel();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IpcRoundTripToTheDaemon)->UseRealTime();

// Each iteration sends until the token is taken; the update that finds it taken brings the
// ready callback, which ends the iteration.
void BM_PeripheralValueUpdatesThroughTheToken(benchmark::State& state) {
  Daemon d;
  Peripheral p(*d.world);
  const Value value(Data{0x64});
  uint64_t updates = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    while (p.manager->updateValue(value, p.characteristic)) ++updates;
    if (!p.ready.waitFor(kDeadline)) state.SkipWithError("the token never came back");
  }
  record("value updates", std::chrono::steady_clock::now() - start, updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_PeripheralValueUpdatesThroughTheToken)->UseRealTime();

// The same road driven by the caller's queue: each ready callback sends the next updates, and
// the benchmark thread waits only for a run of kRun of them.
constexpr uint64_t kRun = 200;

void BM_PeripheralValueUpdatesFromTheReadyCallback(benchmark::State& state) {
  Daemon d;
  Peripheral p(*d.world);
  const Value value(Data{0x64});
  std::atomic<uint64_t> updates{0};
  std::atomic<uint64_t> goal{0};
  platform::Semaphore runDone;
  auto pump = [&] {
    while (updates.load() < goal.load()) {
      if (!p.manager->updateValue(value, p.characteristic)) return;  // the ready callback follows
      if (updates.fetch_add(1) + 1 == goal.load()) runDone.signal();
    }
  };
  p.delegate->peripheralManagerIsReadyToUpdateSubscribers = [&](auto&) { pump(); };
  p.manager->setDelegate(p.delegate);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    goal.fetch_add(kRun);
    p.queue->async(pump);
    if (!runDone.waitFor(kDeadline)) state.SkipWithError("the token never came back");
  }
  record("value updates from the ready callback", std::chrono::steady_clock::now() - start, updates.load());
  p.queue->sync([] {});
  state.SetItemsProcessed(static_cast<int64_t>(updates.load()));
}
BENCHMARK(BM_PeripheralValueUpdatesFromTheReadyCallback)->UseRealTime();

// Each iteration is one read of a simulated central, answered by the delegate.
void BM_PeripheralReadRequestsAnswered(benchmark::State& state) {
  Daemon d;
  Peripheral p(*d.world);
  const lxdaemon::SimulatedCentral central{*platform::Uuid::parse("6C1B7E2A-0D4F-4E8B-A1C3-5D6E7F809102"), 185};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto answer = d.world->readValue(p.client, central, 2, 0, kDeadline);
    if (!answer.answered) state.SkipWithError("a read was not answered");
  }
  record("read requests", std::chrono::steady_clock::now() - start, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeripheralReadRequestsAnswered)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto figures = gNanosecondsPerItem.read();
  auto baseline = figures.find("round trip");
  if (baseline == figures.end()) return 0;
  for (const auto& [name, ns] : figures) {
    if (name == baseline->first) continue;
    std::printf("%s: %.1f us each, %.2fx the IPC round trip (%.1f us; target at most 1.5x)\n", name.c_str(), ns / 1000.0,
                ns / baseline->second, baseline->second / 1000.0);
  }
  return 0;
}
