// Advertisement reports delivered per second: message 91 sent as fast as the sender can, and a
// central manager decoding each one and handing it to its delegate on the caller's queue. Beside
// it, in the same run, the rate of the very same frames to a bare IPC connection that only
// counts them. Two senders: the stand-in daemon, and a plain socket writing many frames per
// write. Allocations per delivered report come from the benchmark binary's counting allocator.
//
// Each iteration sends a batch of frames and waits until all of them have arrived, so the
// figures are delivery rates (items_per_second), not send rates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "core/LXIpcValueConversion.h"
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
  lxbench::record("reports bare daemon", lxbench::pushBatches(state, *d.daemon, client, reportFrames(), kBatch, received));
  connection->cancel();
}
BENCHMARK(BM_RawIpcReportFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// A central manager on a caller's queue whose delegate counts the reports it is handed and
// keeps the peripherals, as an application that uses them does.
struct ScanningCentral {
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> poweredOn{false};
  std::set<Ref<LXPeripheral>> kept;  // touched on the caller's queue only
  Ref<platform::Queue> queue = platform::Queue::makeSerial("bench.caller");
  std::shared_ptr<LXCentralManagerDelegate> delegate = std::make_shared<LXCentralManagerDelegate>();
  Ref<LXCentralManager> central;

  ScanningCentral() {
    ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
    platform::log::reloadEnvironment();
    delegate->centralManagerDidUpdateState = [this](const Ref<LXCentralManager>& m) {
      poweredOn.store(m->state() == LXManagerStatePoweredOn);
    };
    delegate->didDiscoverPeripheral = [this](const Ref<LXCentralManager>&, const Ref<LXPeripheral>& p,
                                             const Value::Dictionary& adv, const Value& rssi) {
      benchmark::DoNotOptimize(adv);
      benchmark::DoNotOptimize(rssi);
      kept.insert(p);
      delivered.fetch_add(1, std::memory_order_release);
    };
    central = LXCentralManager::initWithDelegate(delegate, queue, {});
  }
  ~ScanningCentral() {
    central.reset();
    queue->sync([this] { kept.clear(); });
  }
  // Waits for the powered-on state `sendPoweredOn` makes the daemon report, then scans.
  bool startScanning(const std::function<void()>& sendPoweredOn) {
    sendPoweredOn();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!poweredOn.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    central->scanForPeripheralsWithServices();
    return poweredOn.load() && central->isScanning();
  }
};

IpcValue poweredOnFrame() {
  return LXManagerFrame::make(kLXMsgIdStateUpdated, Value(Value::Dictionary{{kLXMsgArgState, Value(5)}}));
}

// The whole road: decode, peripheral lookup, advertisement conversion and the delegate call on
// the caller's queue.
void BM_AdvertisementReportsDelivered(benchmark::State& state) {
  lxbench::BenchDaemon d(lxdaemon::kLEAttributeService);
  ScanningCentral c;
  const uint64_t client = waitForClient(d);
  if (!c.startScanning([&] { d.daemon->push(client, poweredOnFrame()); })) {
    state.SkipWithError("the central manager did not start scanning");
    return;
  }
  lxbench::record("reports delivered daemon",
                  lxbench::pushBatches(state, *d.daemon, client, reportFrames(), kBatch, c.delivered));
  // Counted in one more batch, apart from the timed ones; the in-process daemon's own
  // allocations for sending it count too.
  const auto frames = reportFrames();
  std::vector<IpcValue> events;
  for (int i = 0; i < kBatch; ++i) events.push_back(frames[static_cast<size_t>(i) % frames.size()]);
  lxbench::AllocationCounter allocations;
  const uint64_t before = c.delivered.load();
  d.daemon->pushBatch(client, events);
  if (lxbench::waitUntil(c.delivered, before + kBatch))
    lxbench::record("alloc per delivered report (daemon)", static_cast<double>(allocations.count()) / kBatch);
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
  lxbench::AllocationCounter allocations;
  for (auto _ : state) {
    // As the link does: decoded straight into values, the arguments handed over.
    std::vector<IpcValue> fds;
    Value::Dictionary frame;
    LXIpcDecodeObDictionary(wire[i++ % wire.size()], fds, frame);
    const uint16_t msgId = LXManagerFrame::msgId(frame);
    central->ipcConnectionDidReceiveOwnedMsg(msgId, LXManagerFrame::takeArgs(frame));
  }
  if (state.iterations())
    lxbench::record("alloc per report (one core)",
                    static_cast<double>(allocations.count()) / static_cast<double>(state.iterations()));
  if (delivered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("reports were lost");
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  central.reset();
}
BENCHMARK(BM_ReportDecodeAndDeliverOneCore);

// A sender that is a plain socket at the LE attribute service's path: it takes one client,
// ignores what the client sends, and writes pre-encoded frames many per write.
struct BurstSender {
  std::string directory;
  int listenFd = -1;
  int clientFd = -1;
  std::thread drain;

  BurstSender() {
    char pattern[] = "/tmp/lx-bench-burst-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    auto path = IpcConnection::socketPathForService(lxdaemon::kLEAttributeService);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd, 4);
  }
  ~BurstSender() {
    if (clientFd >= 0) ::shutdown(clientFd, SHUT_RDWR);
    if (drain.joinable()) drain.join();
    if (clientFd >= 0) ::close(clientFd);
    ::close(listenFd);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  // Takes the client that connects next; false when none came.
  bool accept() {
    clientFd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (clientFd < 0) return false;
    drain = std::thread([fd = clientFd] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
    });
    return true;
  }
  void write(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(clientFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

std::vector<uint8_t> encodedFrames(const std::vector<IpcValue>& frames, int count) {
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  for (int i = 0; i < count; ++i)
    platform::IpcWire::encodeFrame(platform::IpcWire::FrameType::Message, 0, frames[static_cast<size_t>(i) % frames.size()], bytes, fds);
  return bytes;
}

double burstBatches(benchmark::State& state, const BurstSender& sender, const std::vector<uint8_t>& batch,
                    const std::atomic<uint64_t>& counter) {
  uint64_t sent = 0;
  const uint64_t base = counter.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sender.write(batch);
    sent += kBatch;
    if (!lxbench::waitUntil(counter, base + sent)) {
      state.SkipWithError("frames were not delivered within 30 s");
      return 0;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(sent) / seconds : 0;
}

void BM_RawIpcReportFramesFromBurstWriter(benchmark::State& state) {
  BurstSender sender;
  std::atomic<uint64_t> received{0};
  auto connection = IpcConnection::makeForService(lxdaemon::kLEAttributeService,
                                                  platform::Queue::makeSerial("bench.raw.client"));
  connection->setEventHandler([&received](const IpcValue& event) {
    if (event.isDictionary()) received.fetch_add(1, std::memory_order_release);
  });
  connection->activate();
  connection->send(LXManagerFrame::make(kLXMsgIdCheckIn));
  if (!sender.accept()) {
    state.SkipWithError("no client");
    return;
  }
  lxbench::record("reports bare burst", burstBatches(state, sender, encodedFrames(reportFrames(), kBatch), received));
  connection->cancel();
}
BENCHMARK(BM_RawIpcReportFramesFromBurstWriter)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AdvertisementReportsDeliveredFromBurstWriter(benchmark::State& state) {
  BurstSender sender;
  ScanningCentral c;
  if (!sender.accept()) {
    state.SkipWithError("no client");
    return;
  }
  if (!c.startScanning([&] { sender.write(encodedFrames({poweredOnFrame()}, 1)); })) {
    state.SkipWithError("the central manager did not start scanning");
    return;
  }
  const auto batch = encodedFrames(reportFrames(), kBatch);
  lxbench::record("reports delivered burst", burstBatches(state, sender, batch, c.delivered));
  // Counted in one more batch, apart from the timed ones.
  lxbench::AllocationCounter allocations;
  const uint64_t before = c.delivered.load();
  sender.write(batch);
  if (lxbench::waitUntil(c.delivered, before + kBatch))
    lxbench::record("alloc per delivered report (burst)", static_cast<double>(allocations.count()) / kBatch);
}
BENCHMARK(BM_AdvertisementReportsDeliveredFromBurstWriter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return lxbench::runAndPrint(
      argc, argv,
      {{"reports delivered, burst writer", "reports delivered burst", "reports bare burst", ">= 0.7 and >= 500k/s"},
       {"reports delivered, stand-in daemon", "reports delivered daemon", "reports bare daemon", ">= 0.9"}});
}
