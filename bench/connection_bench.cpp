// In-process connection figures against the stand-in daemon's LE world, each beside its raw
// baseline in the same run:
//   - byte-stream throughput both ways: write requests of 16 x 4 KiB (one gather write each, a
//     few queued) into the world's sink end, and read requests of up to 64 KiB from its source
//     end; beside a raw socketpair moving the same chunks between two threads (target: at
//     least 80% of the raw rate each way);
//   - connect/disconnect cycles: activate to Ready on the echo PSM, echo one byte, invalidate
//     until the invalidation handler runs; beside the same run's IPC round trip (target: a
//     cycle costs at most 10 round trips), and the descriptor count before and after the loop.
// After the run the ratios are printed.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDaemon.h"
#include "bench/RawBaselines.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/services/LXConnection.h>

namespace {

using platform::Data;
using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;

constexpr size_t kElement = 4 * 1024;
constexpr size_t kElements = 16;
constexpr size_t kChunk = kElement * kElements;  // 64 KiB per request
constexpr size_t kBytesPerIteration = 8 * 1024 * 1024;
constexpr int kInFlight = 4;
constexpr auto kStepTimeout = std::chrono::seconds(10);
constexpr uint16_t kEchoPSM = 0x80, kSinkPSM = 0x81, kSourcePSM = 0x82;

std::mutex gFiguresMutex;
std::map<std::string, double> gFigures;
void record(const std::string& name, double value) {
  std::lock_guard lock(gFiguresMutex);
  gFigures[name] = value;
}

int openDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

// The stand-in daemon (bench/BenchDaemon.h) with its LE world.
struct World {
  lxbench::BenchDaemon bench{lxdaemon::kLEAttributeService};
  Ref<lxdaemon::StandInDaemon>& daemon = bench.daemon;
  std::shared_ptr<lxdaemon::LEWorld> world = lxdaemon::LEWorld::make();

  World() { daemon->setWorld(world); }
};

// An in-process connection to the world's heart-rate strap on `psm`, activated to Ready.
struct Connection {
  Ref<platform::Queue> queue = platform::Queue::makeSerial("bench.connection");
  Ref<LXConnection> connection = LXConnection::init();
  platform::Semaphore activated, invalidated;
  bool ok = false;

  Connection(World& w, uint16_t psm) {
    connection->setDispatchQueue(queue);
    auto device = LXDevice::init();
    device->setIdentifier(w.world->peripherals()[0].identifier.string());
    connection->setPeerDevice(device);
    connection->setBlePSM(psm);
    connection->setInvalidationHandler([this] { invalidated.signal(); });
    std::atomic<bool> good{false};
    connection->activateWithCompletion([this, &good](const Ref<platform::Error>& e) {
      good.store(!e);
      activated.signal();
    });
    ok = activated.waitFor(kStepTimeout) && good.load();
  }
  ~Connection() {
    connection->invalidate();
    invalidated.waitFor(kStepTimeout);
  }
};

void BM_ConnectionWriteToSink(benchmark::State& state) {
  World w;
  Connection c(w, kSinkPSM);
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  const std::vector<Data> elements(kElements, Data(kElement, 0x5A));
  platform::Semaphore slots(kInFlight);
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t moved = 0; moved < kBytesPerIteration; moved += kChunk) {
      slots.wait();
      auto request = LXWriteRequest::make();
      request->setDataArray(elements);
      request->setCompletion([&slots] { slots.signal(); });
      c.connection->writeWithLXWriteRequest(request);
    }
    total += kBytesPerIteration;
  }
  for (int i = 0; i < kInFlight; ++i) slots.wait();
  // Counted up to the world's end, not only into the socket.
  while (w.world->sinkBytes() < total) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("out", static_cast<double>(total) / seconds);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ConnectionWriteToSink)->UseRealTime();

void BM_ConnectionReadFromSource(benchmark::State& state) {
  World w;
  Connection c(w, kSourcePSM);
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  platform::Semaphore slots(kInFlight);
  std::atomic<uint64_t> received{0};
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const uint64_t target = total + kBytesPerIteration;
    while (received.load() < target) {
      slots.wait();
      auto request = LXReadRequest::make();
      request->setMinLength(1);
      request->setMaxLength(kChunk);
      LXReadRequest* raw = request.get();
      request->setCompletion([raw, &slots, &received] {
        received += raw->length();
        slots.signal();
      });
      c.connection->readWithLXReadRequest(request);
    }
    total = received.load();
  }
  for (int i = 0; i < kInFlight; ++i) slots.wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("in", static_cast<double>(received.load()) / seconds);
  state.SetBytesProcessed(static_cast<int64_t>(received.load()));
}
BENCHMARK(BM_ConnectionReadFromSource)->UseRealTime();

// The baseline: a socketpair moving the same chunks between two threads.
void BM_RawSocketpairOut(benchmark::State& state) {
  record("raw-out", lxbench::rawSocketpairRate(state, true, kChunk, kBytesPerIteration));
}
BENCHMARK(BM_RawSocketpairOut)->UseRealTime();
void BM_RawSocketpairIn(benchmark::State& state) {
  record("raw-in", lxbench::rawSocketpairRate(state, false, kChunk, kBytesPerIteration));
}
BENCHMARK(BM_RawSocketpairIn)->UseRealTime();

// ---- Connect/disconnect cycles -------------------------------------------------------------

void BM_ConnectCycle(benchmark::State& state) {
  World w;
  { Connection warm(w, kEchoPSM); }  // the library's threads start on first use
  w.daemon->waitForConnectionCount(0, std::chrono::seconds(10), lxdaemon::kLEAttributeService);
  const int before = openDescriptors();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Connection c(w, kEchoPSM);
    if (!c.ok) {
      state.SkipWithError("no connection");
      return;
    }
    platform::Semaphore echoed;
    auto write = LXWriteRequest::make();
    write->setDataArray({Data{1}});
    c.connection->writeWithLXWriteRequest(write);
    auto read = LXReadRequest::make();
    read->setMinLength(1);
    read->setMaxLength(1);
    read->setCompletion([&echoed] { echoed.signal(); });
    c.connection->readWithLXReadRequest(read);
    if (!echoed.waitFor(kStepTimeout)) {
      state.SkipWithError("no echo");
      return;
    }
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  record("cycle", ns);
  // The world closes its ends when the clients leave: wait for that before counting.
  w.daemon->waitForConnectionCount(0, std::chrono::seconds(10), lxdaemon::kLEAttributeService);
  record("fd-before", before);
  record("fd-after", openDescriptors());
}
BENCHMARK(BM_ConnectCycle)->UseRealTime();

// The baseline: an IPC request with reply of a small dictionary.
void BM_IpcRoundTrip(benchmark::State& state) {
  IpcValue message = IpcValue::makeDictionary();
  message.set("kLXMsgId", IpcValue::uint64(1));
  record("ipc", lxbench::ipcRoundTripNs(state, message, message));
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

void printRatios() {
  std::lock_guard lock(gFiguresMutex);
  auto have = [](const char* k) { return gFigures.count(k) && gFigures[k] > 0; };
  if (have("out") && have("raw-out"))
    std::printf("Connection writes to the sink: %.0f MB/s, raw socketpair: %.0f MB/s, %.0f%% (target >= 80%%)\n",
                gFigures["out"] / 1e6, gFigures["raw-out"] / 1e6, 100 * gFigures["out"] / gFigures["raw-out"]);
  if (have("in") && have("raw-in"))
    std::printf("Connection reads from the source: %.0f MB/s, raw socketpair: %.0f MB/s, %.0f%% (target >= 80%%)\n",
                gFigures["in"] / 1e6, gFigures["raw-in"] / 1e6, 100 * gFigures["in"] / gFigures["raw-in"]);
  if (have("cycle") && have("ipc"))
    std::printf("Connect cycle: %.1f us, IPC round trip: %.1f us, %.1f round trips (target <= 10); descriptors "
                "%.0f before, %.0f after\n",
                gFigures["cycle"] / 1000, gFigures["ipc"] / 1000, gFigures["cycle"] / gFigures["ipc"],
                gFigures["fd-before"], gFigures["fd-after"]);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
