// State restoration figures: the time from a restoration frame's arrival to the delegate's
// willRestoreState, beside the time a bare IPC connection takes to receive and convert the very
// same frame alone, measured in the same run (medians of every iteration).
// - 99 for a central manager: 20 connected peripherals x 10 services x 10 characteristics x 2
//   descriptors;
// - 63 for a peripheral manager: 50 services x 10 characteristics.
// After the run each restoration is printed as a ratio to its raw baseline (target: at most 3x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchDaemon.h"
#include "core/LXIpcValueConversion.h"
#include "daemon/world/RestoreForms.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Guarded.h>
#include "le/LXAttProtocol.h"

namespace {

using platform::Data;
using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;
using platform::Value;
using Dict = Value::Dictionary;
using Clock = std::chrono::steady_clock;
namespace restore = lxdaemon::restore;

constexpr auto kDeadline = std::chrono::seconds(10);

// Median nanoseconds per restoration of each benchmark, for the ratios printed at the end.
platform::Guarded<std::map<std::string, double>> gMedians;

void recordMedian(const char* name, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
  const double median = samples[samples.size() / 2];
  gMedians.update([&](auto& m) { m[name] = median; });
}

platform::Uuid numbered(uint32_t n) {
  platform::Uuid::Bytes b{0xB0, 0x5E, 0x11, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00};
  b[12] = static_cast<uint8_t>(n >> 24);
  b[13] = static_cast<uint8_t>(n >> 16);
  b[14] = static_cast<uint8_t>(n >> 8);
  b[15] = static_cast<uint8_t>(n);
  return platform::Uuid(b);
}

Data uuid16(uint16_t v) { return Data{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// 20 devices x 10 services x 10 characteristics x 2 descriptors, handles laid out as discovery
// would find them.
Dict centralRestoration() {
  std::vector<Dict> devices;
  for (uint32_t d = 0; d < 20; ++d) {
    std::vector<Dict> services;
    uint64_t handle = 1;
    std::vector<uint64_t> notifying;
    for (uint16_t s = 0; s < 10; ++s) {
      const uint64_t start = handle++;
      std::vector<Dict> characteristics;
      for (uint16_t c = 0; c < 10; ++c) {
        const uint64_t declaration = handle++;
        const uint64_t value = handle++;
        std::vector<Dict> descriptors{restore::descriptor(uuid16(0x2902), handle), restore::descriptor(uuid16(0x2901), handle + 1)};
        handle += 2;
        characteristics.push_back(restore::characteristic(uuid16(static_cast<uint16_t>(0x2A00 + c)), 0x12, declaration,
                                                          value, std::move(descriptors)));
        if (c % 2 == 0) notifying.push_back(declaration);
      }
      services.push_back(restore::service(uuid16(static_cast<uint16_t>(0x1800 + s)), true, start, handle - 1,
                                          std::move(characteristics)));
    }
    devices.push_back(restore::device(numbered(d), true, std::move(services), std::move(notifying)));
  }
  return restore::centralState(restore::scan({uuid16(0x180D)}), std::move(devices));
}

// 50 services x 10 characteristics with IDs from `base`.
Dict peripheralRestoration(uint64_t base) {
  std::vector<Dict> services;
  uint64_t id = base;
  for (uint16_t s = 0; s < 50; ++s) {
    const uint64_t serviceID = id++;
    std::vector<Dict> characteristics;
    for (uint16_t c = 0; c < 10; ++c)
      characteristics.push_back(restore::localCharacteristic(uuid16(static_cast<uint16_t>(0x2A00 + c)), 0x12, 0x01,
                                                             Value(Data{1, 2, 3, 4}), id++));
    services.push_back(restore::localService(uuid16(static_cast<uint16_t>(0x1800 + s)), true, serviceID,
                                             std::move(characteristics)));
  }
  return restore::peripheralState(std::nullopt, std::move(services));
}

uint64_t waitForClient(lxbench::BenchDaemon& d) {
  auto frame = d.daemon->waitForFrame(kDeadline);
  return frame ? frame->clientId : 0;
}

// The transport alone: a bare connection that receives the frame and converts its arguments.
void rawBaseline(benchmark::State& state, const IpcValue& frame, const char* name) {
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  platform::Semaphore converted;
  auto connection = IpcConnection::makeForService(lxdaemon::kLEAttributeService, platform::Queue::makeSerial("bench.raw"));
  connection->setEventHandler([&converted](const IpcValue& event) {
    if (!event.isDictionary()) return;
    Dict args = LXIpcCreateObDictionaryWithIpcDictionary(event[kLXMsgArgs]);
    benchmark::DoNotOptimize(args);
    converted.signal();
  });
  connection->activate();
  connection->send(LXManagerFrame::make(kLXMsgIdCheckIn));
  const uint64_t client = waitForClient(d);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    d.daemon->push(client, frame);
    if (!converted.waitFor(kDeadline)) state.SkipWithError("the frame never arrived");
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  recordMedian(name, samples);
  connection->cancel();
}

void BM_RawCentralRestorationFrame(benchmark::State& state) {
  rawBaseline(state, LXManagerFrame::make(kLXMsgIdRestoringState, Value(centralRestoration())), "raw 99");
}
BENCHMARK(BM_RawCentralRestorationFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CentralRestoration(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  platform::Semaphore restored;
  auto delegate = std::make_shared<LXCentralManagerDelegate>();
  delegate->willRestoreState = [&restored](const Ref<LXCentralManager>&, const Dict& s) {
    benchmark::DoNotOptimize(s);
    restored.signal();
  };
  auto queue = platform::Queue::makeSerial("bench.central");
  auto central = LXCentralManager::initWithDelegate(delegate, queue,
                                                    {{LXCentralManagerOptionRestoreIdentifierKey, Value("bench")}});
  const uint64_t client = waitForClient(d);
  const IpcValue frame = LXManagerFrame::make(kLXMsgIdRestoringState, Value(centralRestoration()));
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    d.daemon->push(client, frame);
    if (!restored.waitFor(kDeadline)) state.SkipWithError("willRestoreState never came");
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  recordMedian("99", samples);
  central.reset();
  queue->sync([] {});
}
BENCHMARK(BM_CentralRestoration)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawPeripheralRestorationFrame(benchmark::State& state) {
  rawBaseline(state, LXManagerFrame::make(kLXMsgIdRestoreState, Value(peripheralRestoration(1))), "raw 63");
}
BENCHMARK(BM_RawPeripheralRestorationFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each iteration restores a database of fresh IDs (a published ID is never restored twice);
// the frames are built before the clock starts.
void BM_PeripheralRestoration(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  platform::Semaphore restored;
  platform::Semaphore poweredOn;
  auto delegate = std::make_shared<LXPeripheralManagerDelegate>();
  delegate->willRestoreState = [&restored](const Ref<LXPeripheralManager>&, const Dict& s) {
    benchmark::DoNotOptimize(s);
    restored.signal();
  };
  delegate->peripheralManagerDidUpdateState = [&poweredOn](const Ref<LXPeripheralManager>& m) {
    if (m->state() == LXManagerStatePoweredOn) poweredOn.signal();
  };
  auto queue = platform::Queue::makeSerial("bench.peripheral");
  auto peripheral = LXPeripheralManager::initWithDelegate(delegate, queue,
                                                          {{LXPeripheralManagerOptionRestoreIdentifierKey, Value("bench")}});
  const uint64_t client = waitForClient(d);
  d.daemon->push(client, LXManagerFrame::make(kLXMsgIdStateUpdated, Value(Dict{{kLXMsgArgState, Value(5)}})));
  if (!poweredOn.waitFor(kDeadline)) state.SkipWithError("the peripheral manager never powered on");
  std::vector<double> samples;
  uint64_t base = 1;
  for (auto _ : state) {
    state.PauseTiming();
    peripheral->removeAllServices();  // the next database restores into an empty one
    const IpcValue frame = LXManagerFrame::make(kLXMsgIdRestoreState, Value(peripheralRestoration(base)));
    base += 1000;
    state.ResumeTiming();
    const auto start = Clock::now();
    d.daemon->push(client, frame);
    if (!restored.waitFor(kDeadline)) state.SkipWithError("willRestoreState never came");
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  recordMedian("63", samples);
  peripheral.reset();
  queue->sync([] {});
}
BENCHMARK(BM_PeripheralRestoration)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto medians = gMedians.read();
  for (const auto& [name, raw] : {std::pair<const char*, const char*>{"99", "raw 99"}, {"63", "raw 63"}}) {
    auto r = medians.find(name);
    auto b = medians.find(raw);
    if (r == medians.end() || b == medians.end() || b->second <= 0) continue;
    std::printf("restoration %s: median %.2f ms, raw frame %.2f ms, ratio %.2fx (target: at most 3x)\n", name,
                r->second / 1e6, b->second / 1e6, r->second / b->second);
  }
  return 0;
}
