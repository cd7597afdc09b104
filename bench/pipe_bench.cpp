// Scalable-pipe throughput both ways: a pipe's streams, driven by their events on a caller's
// queue, against the stand-in pipe world's source and sink ends; beside a raw socketpair with
// the same chunk sizes, the same peer loops and plain blocking reads and writes. After the
// run each pipe figure is printed as a ratio of its raw figure.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/classic/LXScalablePipeManager.h>
#include "daemon/StandInDaemon.h"
#include "daemon/world/PipeWorld.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

using namespace platform;
using lxdaemon::PipeWorld;

namespace {

constexpr size_t kBytesPerIteration = 8 << 20;
constexpr size_t kPeerChunk = 64 * 1024;  // what the peer loops move at a time (as the world's ends)

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The raw peer: a source writing chunks until the socket closes, or a sink counting what it
// reads; the same loops as the world's ends.
struct RawPeer {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<uint64_t> received{0};
  std::thread thread;
  int fd = -1;

  void source() {
    thread = std::thread([this] {
      std::vector<uint8_t> chunk(kPeerChunk, 0x5A);
      while (sendAll(fd, chunk.data(), chunk.size())) {
      }
    });
  }
  void sink() {
    thread = std::thread([this] {
      std::vector<uint8_t> chunk(kPeerChunk);
      for (;;) {
        ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        received.fetch_add(static_cast<uint64_t>(n));
        std::lock_guard lock(mutex);
        changed.notify_all();
      }
    });
  }
  void waitForReceived(uint64_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return received.load() >= count; });
  }
  void stop() {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

// One stand-in daemon with a pipe world and one manager with an endpoint, for the process.
struct PipeBench {
  PipeBench() {
    char pattern[] = "/tmp/lxpipe-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({lxdaemon::kLEPipeService});
    world = PipeWorld::make();
    daemon->setWorld(lxdaemon::kLEPipeService, world);
    delegate = std::make_shared<LXScalablePipeManagerDelegate>();
    delegate->scalablePipeManagerDidUpdateState = [this](const Ref<LXScalablePipeManager>& m) {
      if (m->state() == LXManagerStatePoweredOn) poweredOn.signal();
    };
    delegate->didRegisterEndpoint = [this](auto&, auto&, auto&) { registered.signal(); };
    delegate->pipeDidConnect = [this](auto&, const Ref<LXScalablePipe>& pipe) {
      std::lock_guard lock(mutex);
      last = pipe;
      connected.signal();
    };
    manager = LXScalablePipeManager::initWithDelegate(delegate, Queue::makeSerial("bench.pipe.events"));
    poweredOn.wait();
    manager->registerEndpoint("bench", LXScalablePipeTypeServer, LXScalablePipePriorityHigh);
    registered.wait();
  }
  ~PipeBench() {
    manager.reset();
    daemon->stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  Ref<LXScalablePipe> connect(uint8_t device, PipeWorld::EndMode mode) {
    PipeWorld::Connection c;
    Uuid::Bytes bytes{0xBE, 0x9C, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, device};
    c.device = Uuid(bytes);
    c.endpoint = "bench";
    c.mode = mode;
    world->connectDevice(c);
    connected.wait();
    std::lock_guard lock(mutex);
    return std::exchange(last, nullptr);
  }
  static PipeBench& shared() {
    static PipeBench bench;
    return bench;
  }

  std::string directory;
  Ref<lxdaemon::StandInDaemon> daemon;
  std::shared_ptr<PipeWorld> world;
  Ref<LXScalablePipeManagerDelegate> delegate;
  Ref<LXScalablePipeManager> manager;
  Semaphore poweredOn, registered, connected;
  std::mutex mutex;
  Ref<LXScalablePipe> last;
};

// Reads `want` bytes per round from a pipe's input stream, on the caller's queue.
struct StreamReader {
  Ref<InputStream> input;
  std::vector<uint8_t> buffer;
  size_t want = 0, got = 0;
  Semaphore done;

  void drain() {
    for (;;) {
      long n = input->read(buffer.data(), buffer.size());
      if (n <= 0) return;
      got += static_cast<size_t>(n);
      if (got >= want && want) {
        want = 0;
        done.signal();
        return;
      }
    }
  }
};

uint8_t nextDevice() {
  static uint8_t n = 0;
  return ++n;
}

void BM_PipeReceive(benchmark::State& state) {
  auto& bench = PipeBench::shared();
  auto pipe = bench.connect(nextDevice(), PipeWorld::EndMode::Source);
  auto queue = Queue::makeSerial("bench.pipe.caller");
  auto reader = std::make_shared<StreamReader>();
  reader->input = pipe->input();
  reader->buffer.resize(static_cast<size_t>(state.range(0)));
  std::weak_ptr<StreamReader> weak = reader;
  pipe->input()->schedule(queue, [weak](StreamEvent e) {
    if (auto r = weak.lock(); r && e == StreamEvent::HasBytesAvailable) r->drain();
  });
  pipe->input()->open();
  for (auto _ : state) {
    queue->async([reader] {
      reader->got = 0;
      reader->want = kBytesPerIteration;
      reader->drain();
    });
    reader->done.wait();
  }
  pipe->input()->close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}
BENCHMARK(BM_PipeReceive)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_RawReceive(benchmark::State& state) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  RawPeer peer;
  peer.fd = sv[1];
  peer.source();
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBytesPerIteration) {
      ssize_t n = ::recv(sv[0], buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(sv[0]);
  peer.stop();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}
BENCHMARK(BM_RawReceive)->Arg(4096)->Arg(65536)->UseRealTime();

// Writes `total` bytes per round through a pipe's output stream, on the caller's queue.
struct StreamWriter {
  Ref<OutputStream> output;
  std::vector<uint8_t> chunk;
  size_t left = 0;

  void fill() {
    while (left) {
      const size_t want = std::min(left, chunk.size());
      long n = output->write(chunk.data(), want);
      if (n <= 0) return;
      left -= static_cast<size_t>(n);
      if (static_cast<size_t>(n) < want) return;  // full: the stream watches for space again
    }
  }
};

void BM_PipeSend(benchmark::State& state) {
  auto& bench = PipeBench::shared();
  const uint8_t device = nextDevice();
  auto pipe = bench.connect(device, PipeWorld::EndMode::Sink);
  auto queue = Queue::makeSerial("bench.pipe.caller");
  auto writer = std::make_shared<StreamWriter>();
  writer->output = pipe->output();
  writer->chunk.assign(static_cast<size_t>(state.range(0)), 0xA5);
  std::weak_ptr<StreamWriter> weak = writer;
  pipe->output()->schedule(queue, [weak](StreamEvent e) {
    if (auto w = weak.lock(); w && e == StreamEvent::HasSpaceAvailable) w->fill();
  });
  pipe->output()->open();
  uint64_t target = 0;
  const Uuid id = pipe->peer()->identifier();
  for (auto _ : state) {
    target += kBytesPerIteration;
    queue->async([writer] {
      writer->left += kBytesPerIteration;
      writer->fill();
    });
    bench.world->waitForBytesReceived(id, "bench", target, std::chrono::minutes(1));
  }
  pipe->output()->close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}
BENCHMARK(BM_PipeSend)->Arg(4096)->Arg(65536)->UseRealTime();

void BM_RawSend(benchmark::State& state) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  RawPeer peer;
  peer.fd = sv[1];
  peer.sink();
  std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 0xA5);
  uint64_t target = 0;
  for (auto _ : state) {
    target += kBytesPerIteration;
    for (size_t sent = 0; sent < kBytesPerIteration; sent += chunk.size()) sendAll(sv[0], chunk.data(), chunk.size());
    peer.waitForReceived(target);
  }
  ::close(sv[0]);
  peer.stop();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}
BENCHMARK(BM_RawSend)->Arg(4096)->Arg(65536)->UseRealTime();

// Keeps each run's byte rate for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      rates[run.run_name.str()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  platform::log::setSink([](const platform::log::Record&) {});  // the pipes' logs are not the figure
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* direction : {"Receive", "Send"}) {
    for (const char* chunk : {"4096", "65536"}) {
      auto pipe = reporter.rates.find(std::string("BM_Pipe") + direction + "/" + chunk + "/real_time");
      auto raw = reporter.rates.find(std::string("BM_Raw") + direction + "/" + chunk + "/real_time");
      if (pipe == reporter.rates.end() || raw == reporter.rates.end() || raw->second <= 0) continue;
      std::printf("pipe %s, %s-byte chunks: %.2f GB/s, raw %.2f GB/s, ratio %.0f%%\n", direction, chunk,
                  pipe->second / 1e9, raw->second / 1e9, 100.0 * pipe->second / raw->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
