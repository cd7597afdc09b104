// A characteristic read through the relay beside the same read of a local peripheral, in the
// same run. The relayed read goes out through this host's session service and the host link
// to the far host (luxwire-standin --far-host, a child process), into its daemon and back the
// same way; the local read goes to this host's daemon. Each read is timed alone, from the call
// to the delegate's value report; the figure is the median. Target: at most 4x the local read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include <luxwire/core/LXManagerProtocol.h>
#include "daemon/StandInProcess.h"
#include "daemon/HostLink.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "daemon/world/SessionWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

namespace {

using platform::IpcConnection;
using platform::Ref;
using platform::Value;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(10);
constexpr const char* kFarHostId = "5F3A0C1E-0000-4000-8000-00000000F001";
constexpr const char* kStableId = "far-sensor";
constexpr const char* kLocalId = "7A61C0DE-0000-4000-8000-0000000000A1";
constexpr const char* kHeart = "5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E01";

std::string makeDirectory(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

// This host's stand-in daemon with its LE and session worlds, the far host, and the link.
struct Hosts {
  std::string directory = makeDirectory("lx-relay-bench");
  std::string farDirectory = makeDirectory("lx-relay-far");
  Ref<lxdaemon::StandInDaemon> daemon;
  std::shared_ptr<lxdaemon::LEWorld> leWorld = lxdaemon::LEWorld::make();
  std::shared_ptr<lxdaemon::SessionWorld> sessionWorld = lxdaemon::SessionWorld::make();
  std::shared_ptr<lxdaemon::HostRelay> relay = lxdaemon::HostRelay::make();
  lxdaemon::StandInProcess far;
  std::string failure;

  Hosts() {
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start(lxdaemon::allServices(), &failure, leWorld);
    if (!daemon) return;
    sessionWorld->setHostRelay(relay);
    daemon->setWorld(lxdaemon::kSessionService, sessionWorld);
    leWorld->setWhbRoute(kStableId, lxdaemon::LEWorld::WhbRoute::remote(
                                        kFarHostId, lxdaemon::FarHost::farPeripheral().identifier.string()));
    if (far.start({LX_STANDIN_PROGRAM, "--far-host", kFarHostId}, farDirectory, kDeadline, &failure))
      relay->link(kFarHostId, farDirectory, &failure);
  }
  bool ready() const { return daemon && relay->isLinked(kFarHostId); }
  ~Hosts() {
    relay->cut(kFarHostId);
    far.kill();
    if (daemon) daemon->stop();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    std::filesystem::remove_all(farDirectory, ignored);
  }
};

// A caller's central manager connected to one peripheral, with the characteristic to read.
struct Reader {
  Ref<platform::Queue> queue = platform::Queue::makeSerial("bench.relay.caller");
  Ref<LXCentralManagerDelegate> delegate = std::make_shared<LXCentralManagerDelegate>();
  Ref<LXPeripheralDelegate> peripheralDelegate = std::make_shared<LXPeripheralDelegate>();
  platform::Semaphore poweredOn, connected, discovered, value;
  Ref<LXCentralManager> central;
  Ref<LXPeripheral> peripheral;
  Ref<LXCharacteristic> characteristic;

  Reader() {
    delegate->centralManagerDidUpdateState = [this](const Ref<LXCentralManager>& m) {
      if (m->state() == LXManagerStatePoweredOn) poweredOn.signal();
    };
    delegate->didConnectPeripheral = [this](auto&, auto&) { connected.signal(); };
    peripheralDelegate->didDiscoverServices = [this](auto&, auto&) { discovered.signal(); };
    peripheralDelegate->didDiscoverCharacteristicsForService = [this](auto&, auto&, auto&) { discovered.signal(); };
    peripheralDelegate->didUpdateValueForCharacteristic = [this](auto&, auto&, auto&) { value.signal(); };
    central = LXCentralManager::initWithDelegate(delegate, queue);
  }
  ~Reader() {
    if (peripheral) central->cancelPeripheralConnection(peripheral);
    central->setDelegate(nullptr);
  }
  // Connects (through the relay when `relayed`) and finds the first characteristic of the
  // service `serviceIndex`; false when a step does not happen in time.
  bool connect(bool relayed, size_t serviceIndex) {
    if (!poweredOn.waitFor(kDeadline)) return false;
    if (relayed) {
      peripheral =
          central->retrieveWhbLXPeripheralWithInfo({{kLXMsgArgDeviceUUID, Value(*platform::Uuid::parse(kLocalId))},
                                                    {kLXMsgArgWhbStableIdentifier, Value(std::string(kStableId))}});
    } else {
      auto found = central->retrievePeripheralsWithIdentifiers({*platform::Uuid::parse(kHeart)});
      if (!found.empty()) peripheral = found.front();
    }
    if (!peripheral) return false;
    peripheral->setDelegate(peripheralDelegate);
    Value::Dictionary options;
    if (relayed) options.emplace(LXConnectPeripheralOptionUseWHB, Value(true));
    central->connectPeripheral(peripheral, options);
    if (!connected.waitFor(kDeadline)) return false;
    peripheral->discoverServices();
    if (!discovered.waitFor(kDeadline)) return false;
    auto services = peripheral->services();
    if (!services || services->size() <= serviceIndex) return false;
    peripheral->discoverCharacteristics(Value(), (*services)[serviceIndex]);
    if (!discovered.waitFor(kDeadline)) return false;
    auto characteristics = (*services)[serviceIndex]->characteristics();
    if (!characteristics || characteristics->empty()) return false;
    characteristic = characteristics->front();
    return true;
  }
};

Hosts* gHosts = nullptr;

void readLoop(benchmark::State& state, bool relayed, size_t serviceIndex, const char* figure) {
  if (!gHosts || !gHosts->ready()) {
    state.SkipWithError(("the two hosts are not up: " + (gHosts ? gHosts->failure : std::string())).c_str());
    return;
  }
  Reader reader;
  if (!reader.connect(relayed, serviceIndex)) {
    state.SkipWithError("the peripheral did not connect and discover in time");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    reader.peripheral->readValueForCharacteristic(reader.characteristic);
    if (!reader.value.waitFor(kDeadline)) {
      state.SkipWithError("no value");
      break;
    }
    samples.push_back(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
  }
  if (samples.empty()) return;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
  const double median = samples[samples.size() / 2];
  lxbench::record(figure, median);
  state.counters["median_us"] = median / 1000.0;
  state.SetItemsProcessed(state.iterations());
}

// The heart strap's battery service (its second) has the readable battery level first.
void BM_LocalCharacteristicRead(benchmark::State& state) { readLoop(state, false, 1, "local read"); }
BENCHMARK(BM_LocalCharacteristicRead)->UseRealTime();

void BM_RelayedCharacteristicRead(benchmark::State& state) { readLoop(state, true, 0, "relayed read"); }
BENCHMARK(BM_RelayedCharacteristicRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The relay logs every relayed message; printing them would be measured with the reads (the
  // far host inherits the level).
  ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
  platform::log::reloadEnvironment();
  Hosts hosts;
  gHosts = &hosts;
  const int rc =
      lxbench::runAndPrint(argc, argv, {{"relayed read vs local read", "relayed read", "local read", "<= 4"}});
  gHosts = nullptr;
  return rc;
}
