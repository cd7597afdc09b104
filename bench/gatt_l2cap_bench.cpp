// GATT and L2CAP figures against the stand-in daemon's LE world, each beside its raw baseline
// in the same run:
//   - GATT read round trips: read request (198) -> stand-in daemon -> value (203) -> delegate
//     on the caller's queue -> next read; beside an IPC request with reply carrying a
//     dictionary of the same size (target: at most 1.5x the IPC round trip);
//   - L2CAP byte-stream throughput both ways between the channel's streams and the world's
//     end (a sink and a source); beside a raw socketpair moving the same chunks (target: at
//     least 80% of the raw stream);
//   - packet mode between two clients: packets per second from a central's channel through
//     31 -> world -> 32 to the publisher's waiting reader; beside the one-way IPC rate of the
//     same 31 frame (target: at least a third, since a packet costs three frames).
// After the run the ratios are printed.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/LXIpcValueConversion.h"
#include <luxwire/core/LXL2CAPChannel.h>
#include <luxwire/core/LXManagerFrame.h>
#include "bench/RawBaselines.h"
#include "daemon/StandInDaemon.h"
#include "daemon/world/LEWorld.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManager.h>
#include <luxwire/le/LXCharacteristic.h>
#include <luxwire/le/LXPeripheralManager.h>
#include <luxwire/le/LXService.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

namespace {

using platform::Data;
using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;
using platform::Value;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBytesPerIteration = 8 * 1024 * 1024;
constexpr auto kStepTimeout = std::chrono::seconds(10);

// Figures of this run, by benchmark: nanoseconds per round trip, or bytes per second.
std::mutex gFiguresMutex;
std::map<std::string, double> gFigures;
void record(const std::string& name, double value) {
  std::lock_guard lock(gFiguresMutex);
  gFigures[name] = value;
}

double nsPerIteration(std::chrono::steady_clock::duration elapsed, int64_t iterations) {
  return iterations ? std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(iterations) : 0;
}

// A private socket directory and the stand-in daemon with its LE world.
struct World {
  std::string directory;
  Ref<lxdaemon::StandInDaemon> daemon;
  std::shared_ptr<lxdaemon::LEWorld> world = lxdaemon::LEWorld::make();

  World() {
    char pattern[] = "/tmp/lx-gatt-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEAttributeService});
    daemon->setWorld(world);
  }
  ~World() {
    daemon->stop();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

// A central manager connected to the world's heart-rate strap, its services discovered.
struct Connected {
  Ref<platform::Queue> queue = platform::Queue::makeSerial("bench.caller");
  Ref<LXCentralManagerDelegate> centralDelegate = std::make_shared<LXCentralManagerDelegate>();
  Ref<LXPeripheralDelegate> delegate = std::make_shared<LXPeripheralDelegate>();
  platform::Semaphore step, value, opened;
  Ref<LXL2CAPChannel> channel;
  Ref<LXCentralManager> central;
  Ref<LXPeripheral> peripheral;
  bool ok = false;

  explicit Connected(World& w) {
    centralDelegate->centralManagerDidUpdateState = [this](const Ref<LXCentralManager>& c) {
      if (c->state() == LXManagerStatePoweredOn) step.signal();
    };
    centralDelegate->didConnectPeripheral = [this](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&) { step.signal(); };
    delegate->didDiscoverServices = [this](const Ref<LXPeripheral>&, const Ref<platform::Error>&) { step.signal(); };
    delegate->didDiscoverCharacteristicsForService = [this](const Ref<LXPeripheral>&, const Ref<LXService>&,
                                                            const Ref<platform::Error>&) { step.signal(); };
    delegate->didUpdateValueForCharacteristic = [this](const Ref<LXPeripheral>&, const Ref<LXCharacteristic>&,
                                                       const Ref<platform::Error>&) { value.signal(); };
    delegate->didOpenL2CAPChannel = [this](const Ref<LXPeripheral>&, const Ref<LXL2CAPChannel>& c,
                                           const Ref<platform::Error>&) {
      channel = c;
      opened.signal();
    };
    central = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
    if (!step.waitFor(kStepTimeout)) return;
    auto found = central->retrievePeripheralsWithIdentifiers({w.world->peripherals()[0].identifier});
    if (found.empty()) return;
    peripheral = found[0];
    peripheral->setDelegate(delegate);
    central->connectPeripheral(peripheral);
    if (!step.waitFor(kStepTimeout)) return;
    peripheral->discoverServices();
    if (!step.waitFor(kStepTimeout)) return;
    peripheral->discoverCharacteristics(Value(), peripheral->services()->at(0));
    ok = step.waitFor(kStepTimeout);
  }
  ~Connected() {
    channel.reset();
    if (peripheral) {
      central->cancelPeripheralConnection(peripheral);
      peripheral->invalidateAllAttributes();
    }
    peripheral.reset();
    central.reset();
  }
  Ref<LXL2CAPChannel> open(uint16_t psm) {
    peripheral->openL2CAPChannel(psm);
    if (!opened.waitFor(kStepTimeout)) return nullptr;
    return channel;
  }
};

// ---- GATT read round trips ----------------------------------------------------------------

void BM_GattReadRoundTrip(benchmark::State& state) {
  World w;
  Connected c(w);
  if (!c.ok) {
    state.SkipWithError("no connection to the world");
    return;
  }
  Ref<LXCharacteristic> location;
  const auto characteristics = c.peripheral->services()->at(0)->characteristics().value_or(
      std::vector<Ref<LXCharacteristic>>{});
  for (const auto& ch : characteristics)
    if (ch->properties() & 0x02) location = ch;
  // The delegate issues the next read from the caller's queue as soon as a value is in; an
  // iteration is a run of kReads round trips.
  constexpr int kReads = 100;
  std::atomic<int> remaining{0};
  Ref<LXPeripheral> peripheral = c.peripheral;
  c.delegate->didUpdateValueForCharacteristic = [&](const Ref<LXPeripheral>&, const Ref<LXCharacteristic>&,
                                                    const Ref<platform::Error>&) {
    if (remaining.fetch_sub(1) > 1) peripheral->readValueForCharacteristic(location);
    else c.value.signal();
  };
  c.peripheral->setDelegate(c.delegate);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    w.daemon->clearHistory();  // the stand-in daemon records every frame; keep that bounded
    remaining.store(kReads);
    c.peripheral->readValueForCharacteristic(location);
    if (!c.value.waitFor(kStepTimeout)) {
      state.SkipWithError("a read was not answered");
      break;
    }
  }
  record("gatt", nsPerIteration(std::chrono::steady_clock::now() - start, state.iterations() * kReads));
  state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_GattReadRoundTrip)->UseRealTime();

// The baseline: an IPC request with reply whose request and reply are the frames of the
// read request and of its answer.
void BM_IpcRoundTripSameSize(benchmark::State& state) {
  World w;
  const platform::Uuid device = w.world->peripherals()[0].identifier;
  IpcValue request = LXManagerFrame::make(kLXMsgIdReadCharacteristicValue,
                                          Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(device)},
                                                                  {kLXMsgArgCharacteristicHandle, Value(5)},
                                                                  {kLXMsgArgCharacteristicValueHandle, Value(6)}}));
  IpcValue reply = LXManagerFrame::make(kLXMsgIdCharacteristicValueUpdated,
                                        Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(device)},
                                                                {kLXMsgArgCharacteristicHandle, Value(5)},
                                                                {kLXMsgArgData, Value(Data{0x01})},
                                                                {kLXMsgArgTimestamp, Value(1)},
                                                                {kLXMsgArgResult, Value(0)}}));
  record("ipc", lxbench::ipcRoundTripNs(state, request, reply));
}
BENCHMARK(BM_IpcRoundTripSameSize)->UseRealTime();

// ---- L2CAP byte streams ---------------------------------------------------------------------

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 10000) == 1;
}

// Writes kBytesPerIteration through `output` per iteration in chunks, waiting on `fd` while the
// socket is full; the bytes written in all.
template <class Stream>
uint64_t writeEachIteration(benchmark::State& state, Stream& output, const std::vector<uint8_t>& chunk, int fd) {
  uint64_t total = 0;
  for (auto _ : state) {
    for (size_t moved = 0; moved < kBytesPerIteration;) {
      long n = output.write(chunk.data(), std::min(kChunk, kBytesPerIteration - moved));
      if (n < 0) break;
      if (n == 0 && !waitFor(fd, POLLOUT)) break;
      moved += static_cast<size_t>(n);
    }
    total += kBytesPerIteration;
  }
  return total;
}

void BM_L2CAPStreamToWorld(benchmark::State& state) {
  World w;
  Connected c(w);
  Ref<LXL2CAPChannel> channel = c.ok ? c.open(0x0081) : nullptr;  // the sink
  if (!channel) {
    state.SkipWithError("no channel");
    return;
  }
  auto output = channel->outputStream();
  output->open();
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  const uint64_t total = writeEachIteration(state, *output, chunk, channel->socketFD());
  // Counted up to the world's end, not only into the socket.
  while (w.world->sinkBytes() < total) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("l2cap-out", static_cast<double>(total) / seconds);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_L2CAPStreamToWorld)->UseRealTime();

void BM_L2CAPStreamFromWorld(benchmark::State& state) {
  World w;
  Connected c(w);
  Ref<LXL2CAPChannel> channel = c.ok ? c.open(0x0082) : nullptr;  // the source
  if (!channel) {
    state.SkipWithError("no channel");
    return;
  }
  auto input = channel->inputStream();
  input->open();
  std::vector<uint8_t> buffer(kChunk);
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t moved = 0; moved < kBytesPerIteration;) {
      long n = input->read(buffer.data(), buffer.size());
      if (n < 0) break;
      if (n == 0 && !waitFor(channel->socketFD(), POLLIN)) break;
      moved += static_cast<size_t>(n);
    }
    total += kBytesPerIteration;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("l2cap-in", static_cast<double>(total) / seconds);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_L2CAPStreamFromWorld)->UseRealTime();


// A channel a central opened to a PSM the peripheral manager published: the manager's channel
// (from message 27, its socket passed as a descriptor) writes into its output stream, and the
// central's end, also this library's streams, reads it; the world publishes the PSM (23 -> 25).
void BM_PublishedChannelStream(benchmark::State& state) {
  World w;
  auto queue = platform::Queue::makeSerial("bench.host");
  auto delegate = std::make_shared<LXPeripheralManagerDelegate>();
  platform::Semaphore poweredOn, published, opened;
  Ref<LXL2CAPChannel> channel;
  delegate->peripheralManagerDidUpdateState = [&](const Ref<LXPeripheralManager>& m) {
    if (m->state() == LXManagerStatePoweredOn) poweredOn.signal();
  };
  uint16_t psm = 0;
  delegate->didPublishL2CAPChannel = [&](auto&, uint16_t p, const Ref<platform::Error>& e) {
    if (!e) psm = p;
    published.signal();
  };
  delegate->didOpenL2CAPChannel = [&](auto&, const Ref<LXL2CAPChannel>& c, auto&) {
    channel = c;
    opened.signal();
  };
  auto host = LXPeripheralManager::initWithDelegate(delegate, queue, {});
  const uint64_t client = w.world->waitForPeripheralClient(kStepTimeout).value_or(0);
  poweredOn.waitFor(kStepTimeout);
  host->publishL2CAPChannel(0, false);
  if (!client || !published.waitFor(kStepTimeout) || psm == 0) {
    state.SkipWithError("the PSM was not published");
    return;
  }
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  IpcValue message = LXManagerFrame::make(
      kLXMsgIdL2CAPChannelOpened,
      Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(*platform::Uuid::parse("6C1B7E2A-0D4F-4E8B-A1C3-5D6E7F809102"))},
                              {kLXMsgArgPSM, Value(psm)},
                              {kLXMsgArgCID, Value(0x40)},
                              {kLXMsgArgResult, Value(0)}}));
  message.getMutable(kLXMsgArgs)->set(kLXMsgArgSocket, IpcValue::adoptFd(sv[1]));
  w.daemon->push(client, message);
  if (!opened.waitFor(kStepTimeout) || !channel) {
    state.SkipWithError("no channel");
    ::close(sv[0]);
    return;
  }
  // The central's end: the library's input stream on the other descriptor, drained by a thread.
  platform::StreamPair central = platform::makeStreamPairWithSocket(sv[0]);
  central.input->open();
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kChunk);
    while (!stop.load(std::memory_order_relaxed)) {
      long n = central.input->read(buffer.data(), buffer.size());
      if (n < 0) break;
      if (n == 0) {
        pollfd p{sv[0], POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
    }
  });
  auto output = channel->outputStream();
  output->open();
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  const uint64_t total = writeEachIteration(state, *output, chunk, channel->socketFD());
  while (received.load(std::memory_order_acquire) < total) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("published-out", static_cast<double>(total) / seconds);
  state.SetBytesProcessed(static_cast<int64_t>(total));
  stop.store(true);
  reader.join();
  central.input->close();
  central.output->close();
  ::close(sv[0]);
  output.reset();
  channel.reset();
  host.reset();
  queue->sync([] {});
}
BENCHMARK(BM_PublishedChannelStream)->UseRealTime();

// ---- Packet mode between two clients ---------------------------------------------------------

constexpr size_t kPacketSize = 64;
constexpr int64_t kPacketsPerIteration = 2000;
constexpr int64_t kPacketWindow = 256;  // sends in flight

// The packet benchmark's counters, window of sends in flight and the publisher's channel.
struct PacketRelay {
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> awaited{0};
  std::atomic<bool> stopping{false};
  platform::Semaphore all{0};
  platform::Semaphore window{kPacketWindow};
  Ref<LXL2CAPChannel> served;  // set before the first read, reset once the host queue is idle
};

// The publisher's reader: counts every batch and waits again at once; signals `all` when the
// count reaches what the iteration awaits.
void armPacketReader(const std::shared_ptr<PacketRelay>& relay) {
  relay->served->readPacketsWithCompletionHandler(
      [relay](const LXL2CAPChannel::PacketList& packets, const Ref<platform::Error>&) {
        if (packets.empty() || relay->stopping.load()) return;  // closed, or the run is over
        const auto n = static_cast<int64_t>(packets.size());
        const int64_t now = relay->received.fetch_add(n) + n;
        const int64_t want = relay->awaited.load();
        if (now >= want && now - n < want) relay->all.signal();
        armPacketReader(relay);
      });
}

// Packets per second from a central's packet channel through 31 -> world -> 32 to the
// publisher's waiting reader: a peripheral manager advertises and publishes a PSM, a central
// manager of this process finds it by scanning, connects and opens the PSM in packet mode; the
// central keeps a window of sends in flight, the host's reader takes each batch and waits again.
void BM_PacketRelayToPublisher(benchmark::State& state) {
  World w;
  auto hostQueue = platform::Queue::makeSerial("bench.host");
  auto hostDelegate = std::make_shared<LXPeripheralManagerDelegate>();
  platform::Semaphore hostOn, published, hostOpened;
  uint16_t psm = 0;
  Ref<LXL2CAPChannel> served;
  hostDelegate->peripheralManagerDidUpdateState = [&](const Ref<LXPeripheralManager>& m) {
    if (m->state() == LXManagerStatePoweredOn) hostOn.signal();
  };
  hostDelegate->didPublishL2CAPChannel = [&](auto&, uint16_t p, const Ref<platform::Error>& e) {
    if (!e) psm = p;
    published.signal();
  };
  hostDelegate->didOpenL2CAPChannel = [&](auto&, const Ref<LXL2CAPChannel>& c, auto&) {
    served = c;
    hostOpened.signal();
  };
  auto host = LXPeripheralManager::initWithDelegate(hostDelegate, hostQueue, {});
  if (!hostOn.waitFor(kStepTimeout)) return state.SkipWithError("the host never powered on");
  const Value::Dictionary advertisement{{LXAdvertisementDataLocalNameKey, Value("bench host")}};
  host->startAdvertising(&advertisement);
  host->publishL2CAPChannel(0, false);
  if (!published.waitFor(kStepTimeout) || psm == 0) return state.SkipWithError("the PSM was not published");

  auto queue = platform::Queue::makeSerial("bench.caller");
  auto centralDelegate = std::make_shared<LXCentralManagerDelegate>();
  auto linkDelegate = std::make_shared<LXPeripheralDelegate>();
  platform::Semaphore step, opened;
  Ref<LXPeripheral> peripheral;
  Ref<LXL2CAPChannel> channel;
  centralDelegate->centralManagerDidUpdateState = [&](const Ref<LXCentralManager>& c) {
    if (c->state() == LXManagerStatePoweredOn) step.signal();
  };
  centralDelegate->didDiscoverPeripheral = [&](const Ref<LXCentralManager>& m, const Ref<LXPeripheral>& p,
                                               const Value::Dictionary& adv, auto&) {
    // The world's own devices advertise too: only the host is wanted.
    if (peripheral || LXArg(adv, LXAdvertisementDataLocalNameKey) != Value("bench host")) return;
    m->stopScan();
    peripheral = p;
    step.signal();
  };
  centralDelegate->didConnectPeripheral = [&](const Ref<LXCentralManager>&, const Ref<LXPeripheral>&) {
    step.signal();
  };
  linkDelegate->didOpenL2CAPChannel = [&](const Ref<LXPeripheral>&, const Ref<LXL2CAPChannel>& c, auto&) {
    channel = c;
    opened.signal();
  };
  auto central = LXCentralManager::initWithDelegate(centralDelegate, queue, {});
  if (!step.waitFor(kStepTimeout)) return state.SkipWithError("the central never powered on");
  central->scanForPeripheralsWithServices();
  if (!step.waitFor(kStepTimeout)) return state.SkipWithError("the host was not found");
  peripheral->setDelegate(linkDelegate);
  central->connectPeripheral(peripheral);
  if (!step.waitFor(kStepTimeout)) return state.SkipWithError("no connection");
  peripheral->openPacketL2CAPChannel(psm, kPacketSize, {});
  if (!opened.waitFor(kStepTimeout) || !hostOpened.waitFor(kStepTimeout) || !channel || !served)
    return state.SkipWithError("no packet channel");

  // What the callbacks share: they may outlive an early return of this function.
  auto relay = std::make_shared<PacketRelay>();
  relay->served = served;
  armPacketReader(relay);
  const Data packet(kPacketSize, 0x3E);
  int64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    relay->awaited.store(sent + kPacketsPerIteration);
    for (int64_t i = 0; i < kPacketsPerIteration; ++i) {
      if (!relay->window.waitFor(kStepTimeout)) return state.SkipWithError("a send was never answered");
      channel->sendData(packet, [relay](const Ref<platform::Error>&, uint16_t, uint16_t) { relay->window.signal(); });
    }
    sent += kPacketsPerIteration;
    if (!relay->all.waitFor(kStepTimeout)) return state.SkipWithError("the publisher missed packets");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record("packet-relay", static_cast<double>(relay->received.load()) / seconds);
  state.SetItemsProcessed(sent);
  for (int64_t i = 0; i < kPacketWindow; ++i) relay->window.waitFor(kStepTimeout);  // the last replies
  relay->stopping.store(true);
  hostQueue->sync([] {});
  relay->served.reset();
  channel.reset();
  central->cancelPeripheralConnection(peripheral);
  peripheral.reset();
  central.reset();
  queue->sync([] {});
  served.reset();
  host.reset();
  hostQueue->sync([] {});
}
BENCHMARK(BM_PacketRelayToPublisher)->UseRealTime();

// The baseline: the frame of one such packet (31) sent one way over a plain connection.
void BM_IpcOneWaySamePacketFrame(benchmark::State& state) {
  const IpcValue frame = LXManagerFrame::make(
      kLXMsgIdL2CAPSendData, Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(lxdaemon::LEWorld::hostIdentifier(1))},
                                                     {kLXMsgArgPSM, Value(0x80)},
                                                     {kLXMsgArgData, Value(Data(kPacketSize, 0x3E))}}));
  record("ipc-one-way", lxbench::ipcOneWayRate(state, frame, kPacketsPerIteration));
}
BENCHMARK(BM_IpcOneWaySamePacketFrame)->UseRealTime();

// The baseline: a socketpair whose other end a thread drains (or fills) in the same chunks.
void BM_RawSocketpairStreamOut(benchmark::State& state) {
  record("raw-out", lxbench::rawSocketpairRate(state, true, kChunk, kBytesPerIteration));
}
BENCHMARK(BM_RawSocketpairStreamOut)->UseRealTime();

void BM_RawSocketpairStreamIn(benchmark::State& state) {
  record("raw-in", lxbench::rawSocketpairRate(state, false, kChunk, kBytesPerIteration));
}
BENCHMARK(BM_RawSocketpairStreamIn)->UseRealTime();

void printRatios() {
  std::lock_guard lock(gFiguresMutex);
  auto have = [](const char* k) { return gFigures.count(k) && gFigures[k] > 0; };
  if (have("gatt") && have("ipc"))
    std::printf("GATT read round trip: %.1f us, IPC round trip of the same size: %.1f us, ratio %.2fx (target <= 1.5x)\n",
                gFigures["gatt"] / 1000, gFigures["ipc"] / 1000, gFigures["gatt"] / gFigures["ipc"]);
  if (have("l2cap-out") && have("raw-out"))
    std::printf("L2CAP stream to the world: %.0f MB/s, raw socketpair: %.0f MB/s, %.0f%% (target >= 80%%)\n",
                gFigures["l2cap-out"] / 1e6, gFigures["raw-out"] / 1e6, 100 * gFigures["l2cap-out"] / gFigures["raw-out"]);
  if (have("published-out") && have("raw-out"))
    std::printf("Published-PSM channel, host to central: %.0f MB/s, raw socketpair: %.0f MB/s, %.0f%% (target >= 80%%)\n",
                gFigures["published-out"] / 1e6, gFigures["raw-out"] / 1e6,
                100 * gFigures["published-out"] / gFigures["raw-out"]);
  if (have("packet-relay") && have("ipc-one-way"))
    std::printf(
        "Packets central -> world -> publisher: %.0f/s, one-way IPC of the same frame: %.0f/s, ratio %.2f "
        "(target >= 0.33)\n",
        gFigures["packet-relay"], gFigures["ipc-one-way"], gFigures["packet-relay"] / gFigures["ipc-one-way"]);
  if (have("l2cap-in") && have("raw-in"))
    std::printf("L2CAP stream from the world: %.0f MB/s, raw socketpair: %.0f MB/s, %.0f%% (target >= 80%%)\n",
                gFigures["l2cap-in"] / 1e6, gFigures["raw-in"] / 1e6, 100 * gFigures["l2cap-in"] / gFigures["raw-in"]);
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
