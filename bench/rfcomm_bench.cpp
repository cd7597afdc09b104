// RFCOMM channel throughput, both ways: the channel's streams, driven by stream events on a
// caller's queue, to the classic world's sink and from its source, beside a raw socketpair
// moving the same bytes in the same chunk sizes with plain blocking calls, in the same run.
// The run ends with each figure's ratio to its raw baseline.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/classic/LXClassicManager.h>
#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXRFCOMMChannel.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/ClassicWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

using platform::Ref;
using platform::Value;

namespace {

constexpr size_t kBytesPerIteration = 8 << 20;

// Bytes per second of each measured figure, by name.
std::map<std::string, double>& figures() {
  static std::map<std::string, double> f;
  return f;
}

void record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::duration elapsed,
            size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0) figures()[name] = static_cast<double>(bytes) / seconds;
}

// A stand-in daemon with a classic world, a connected device and one channel to the world's
// sink (RFCOMM 3) and one from its source (RFCOMM 4).
struct Rig {
  std::string directory;
  Ref<lxdaemon::StandInDaemon> daemon;
  std::shared_ptr<lxdaemon::ClassicWorld> world;
  Ref<platform::Queue> queue = platform::Queue::makeSerial("rfcomm_bench.caller");
  Ref<LXClassicManager> manager;
  Ref<LXClassicPeer> peer;
  Ref<LXRFCOMMChannel> sink;
  Ref<LXRFCOMMChannel> source;

  static Rig& get() {
    static Rig* rig = new Rig();  // lives for the process: the world's threads end with it
    return *rig;
  }

  Rig() {
    ::setenv("LUXWIRE_LOG_LEVEL", "fault", 0);
    platform::log::reloadEnvironment();
    char pattern[] = "/tmp/lx-rfcomm-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({lxdaemon::kClassicService});
    auto devices = lxdaemon::ClassicWorld::defaultDevices();
    devices[0].services.push_back({platform::Data{0x11, 0x01}, std::nullopt, 4});
    lxdaemon::ClassicWorld::Options options;
    options.requiresConsent = false;
    world = lxdaemon::ClassicWorld::make(devices, options);
    daemon->setWorld(lxdaemon::kClassicService, world);
    manager = LXClassicManager::initWithQueue(queue, {{LXManagerIsPortwireShim, Value(true)}});
    peer = manager->classicPeerWithInfo({{kLXMsgArgDeviceUUID, Value(devices[0].identifier)}});
    platform::Semaphore connected;
    manager->setConnectCallback([&](const Ref<LXClassicPeer>&, int64_t) { connected.signal(); });
    manager->connectPeer(peer);
    connected.waitFor(std::chrono::seconds(10));
    sink = open(3, lxdaemon::ClassicWorld::ChannelBehaviour::Sink);
    source = open(4, lxdaemon::ClassicWorld::ChannelBehaviour::Source);
  }

  Ref<LXRFCOMMChannel> open(uint8_t id, lxdaemon::ClassicWorld::ChannelBehaviour behaviour) {
    world->setChannelBehaviour(behaviour);
    platform::Semaphore opened;
    Ref<LXRFCOMMChannel> channel;
    peer->setConnectRFCOMMCallback([&](const Ref<LXRFCOMMChannel>& c, int64_t) {
      channel = c;
      opened.signal();
    });
    peer->openRFCOMMChannel(id);
    opened.waitFor(std::chrono::seconds(10));
    peer->setConnectRFCOMMCallback(nullptr);
    if (channel) {
      channel->inputStream()->open();
      channel->outputStream()->open();
    }
    return channel;
  }
};

// Moves kBytesPerIteration bytes per iteration through `stream` in `chunk`-byte calls of
// `move` (read or write), continued by the stream's `ready` events on a caller's queue.
template <class Stream, class Move>
void pumpChannel(benchmark::State& state, const Ref<Stream>& stream, platform::StreamEvent ready, Move move,
                 const std::string& name) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk, 0xA5);
  auto events = platform::Queue::makeSerial("rfcomm_bench.events");
  size_t total = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    platform::Semaphore done;
    size_t left = kBytesPerIteration;
    auto pump = [&] {
      while (left > 0) {
        const long n = move(*stream, buffer.data(), std::min(chunk, left));
        if (n <= 0) return;  // full or empty: the next event continues
        left -= static_cast<size_t>(n);
      }
      done.signal();
    };
    stream->schedule(events, [&](platform::StreamEvent event) {
      if (event == ready && left > 0) pump();
    });
    events->async(pump);
    done.wait();
    stream->unschedule();
    events->sync([] {});
    total += kBytesPerIteration;
  }
  record(state, name + " " + std::to_string(chunk), std::chrono::steady_clock::now() - begin, total);
}

void BM_RFCOMMChannelWrite(benchmark::State& state) {
  Rig& rig = Rig::get();
  if (!rig.sink) return state.SkipWithError("no channel");
  pumpChannel(state, rig.sink->outputStream(), platform::StreamEvent::HasSpaceAvailable,
              [](platform::OutputStream& s, uint8_t* p, size_t n) { return s.write(p, n); }, "write");
}

void BM_RFCOMMChannelRead(benchmark::State& state) {
  Rig& rig = Rig::get();
  if (!rig.source) return state.SkipWithError("no channel");
  pumpChannel(state, rig.source->inputStream(), platform::StreamEvent::HasBytesAvailable,
              [](platform::InputStream& s, uint8_t* p, size_t n) { return s.read(p, n); }, "read");
}

// The baseline: a socketpair whose other end a thread sinks or sources, moved with blocking
// send and recv in the same chunks.
void rawBaseline(benchmark::State& state, bool write) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return state.SkipWithError("socketpair");
  std::thread far([fd = ends[1], write] {
    std::vector<uint8_t> buffer(64 * 1024, 0x5A);
    for (;;) {
      const ssize_t n = write ? ::recv(fd, buffer.data(), buffer.size(), 0)
                              : ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
    }
  });
  std::vector<uint8_t> buffer(chunk, 0xA5);
  size_t total = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t left = kBytesPerIteration; left > 0;) {
      const ssize_t n = write ? ::send(ends[0], buffer.data(), std::min(chunk, left), MSG_NOSIGNAL)
                              : ::recv(ends[0], buffer.data(), std::min(chunk, left), 0);
      if (n <= 0) return state.SkipWithError("socket");
      left -= static_cast<size_t>(n);
    }
    total += kBytesPerIteration;
  }
  record(state, std::string(write ? "raw write " : "raw read ") + std::to_string(chunk),
         std::chrono::steady_clock::now() - begin, total);
  ::shutdown(ends[0], SHUT_RDWR);
  far.join();
  ::close(ends[0]);
  ::close(ends[1]);
}

void BM_RawSocketpairWrite(benchmark::State& state) { rawBaseline(state, true); }
void BM_RawSocketpairRead(benchmark::State& state) { rawBaseline(state, false); }

BENCHMARK(BM_RawSocketpairWrite)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RFCOMMChannelWrite)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawSocketpairRead)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RFCOMMChannelRead)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRFCOMM channel throughput against the raw socketpair of the same run:\n");
  for (const char* way : {"write", "read"}) {
    for (int chunk : {4096, 65536}) {
      const std::string name = std::string(way) + " " + std::to_string(chunk);
      auto channel = figures().find(name);
      auto raw = figures().find("raw " + name);
      if (channel == figures().end() || raw == figures().end()) continue;
      std::printf("  %-5s %6d-byte chunks: channel %8.1f MB/s, raw %8.1f MB/s, ratio %5.1f%%\n", way, chunk,
                  channel->second / 1e6, raw->second / 1e6, 100.0 * channel->second / raw->second);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(Rig::get().directory, ignored);
  return 0;
}
