// IPC transport figures, each beside its raw baseline in the same run: a request/reply round
// trip of a manager message frame with nine arguments between two threads (raw: a socketpair
// ping-pong of the same byte count); round trips over 1, 10 and 100 connections at once (raw:
// as many socketpairs); one-way throughput of 64 KiB and 1 MiB data values (raw: a socketpair
// byte stream); allocations per round trip; and the one-way rate of small messages with and
// without a descriptor. The ratios are printed after the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcListener.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

using namespace platform;

namespace {

// A manager message frame (message 77) carrying nine arguments of the common kinds.
IpcValue managerFrame() {
  // The arguments mix value types on purpose to match real traffic in encoding cost. The UUID text
  // is dereferenced straight after parsing, so it must stay well formed. The flags constant has
  // its top bit set and would not fit a signed 64-bit integer, so it has to stay a uint64_t.
  return LXManagerFrame::make(
      77, Value(Value::Dictionary{
              {"kLXMsgArgDeviceUUID", Value(*Uuid::parse("6F1A2B3C-4D5E-4F60-8172-8394A5B6C7D8"))},
              {"kLXMsgArgName", Value("Living room speaker")},
              {"kLXMsgArgRSSI", Value(-61)},
              {"kLXMsgArgState", Value(5)},
              {"kLXMsgArgData", Value(Data{0x02, 0x01, 0x06, 0x03, 0x03, 0x0f, 0x18, 0x09, 0x09, 0x4c, 0x58})},
              {"kLXMsgArgConnectable", Value(true)},
              {"kLXMsgArgTimestamp", Value(1700000000.125)},
              {"kLXMsgArgFlags", Value(uint64_t{0x8000000000000011ull})},
              {"kLXMsgArgAddressString", Value("C0:FF:EE:12:34:56")},
          }));
}

// Encodes the value as a request frame and measures the result, so the raw peers move the same
// byte count even when the encoding changes. Descriptors land in a separate list and add nothing
// to the size by themselves.
size_t frameSize(const IpcValue& v) {
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  IpcWire::encodeFrame(IpcWire::FrameType::Request, 1, v, bytes, fds);
  return bytes.size();
}

// Reads the clock on entry, so call it right after the loop and before any teardown. With no
// iterations it gives 0 instead of dividing by zero.
double nsPerIteration(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
}

// A stream socket may hand over fewer bytes than asked for, so this loops until n bytes are in.
// End of stream and errors both give false, possibly with part of the buffer filled; n of 0
// succeeds without a read.
bool readExactly(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Same loop as readExactly for the sending side: a partial write moves p forward and the rest is
// tried again.
bool writeExactly(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Length-prefixed message of `total` bytes (prefix included), read as header then body.
bool readMessage(int fd, std::vector<uint8_t>& buf) {
  // The prefix is in host byte order, which works because both ends run in this process. It counts
  // only the body, so a 300-byte message carries 296 here. A length of 0 leaves buf empty and
  // still succeeds.
  uint32_t len;
  if (!readExactly(fd, reinterpret_cast<uint8_t*>(&len), 4)) return false;
  buf.resize(len);
  return readExactly(fd, buf.data(), len);
}

// The raw peer: sends every length-prefixed message back until the socket closes.
void echoMessages(int fd) {
  std::vector<uint8_t> buf;
  std::vector<uint8_t> out;
  while (readMessage(fd, buf)) {
    uint32_t len = static_cast<uint32_t>(buf.size());
    // Prefix and body are joined in one buffer so that the answer goes out in a single write where
    // the socket takes it whole. Both vectors live across messages and stop allocating once they
    // have grown to the message size.
    out.resize(4 + len);
    std::memcpy(out.data(), &len, 4);
    std::memcpy(out.data() + 4, buf.data(), len);
    if (!writeExactly(fd, out.data(), out.size())) break;
  }
}

// Plays the client against echoMessages on a second thread, with one message in flight at a time.
// The size comes from frameSize, so the result can be set against BM_IpcRoundTrip.
void BM_RawSocketpairPingPong(benchmark::State& state) {
  const size_t total = frameSize(managerFrame());
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread echo(echoMessages, sv[1]);
  std::vector<uint8_t> message(total, 0x42);
  // The first four filler bytes are overwritten with the body length, so total must be at least 4
  // and the message is exactly total bytes on the wire.
  uint32_t len = static_cast<uint32_t>(total - 4);
  std::memcpy(message.data(), &len, 4);
  std::vector<uint8_t> reply;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    writeExactly(sv[0], message.data(), message.size());
    readMessage(sv[0], reply);
    benchmark::DoNotOptimize(reply.data());
  }
  lxbench::record("rt raw", nsPerIteration(state, start));
  ::shutdown(sv[0], SHUT_RDWR);
  // After the shutdown the echo thread's read reports end of stream and its loop ends. The
  // descriptors are closed only after the join, so the thread cannot touch a number that has been
  // reused.
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  state.counters["bytes_each_way"] = static_cast<double>(total);
}
// Part of the work happens on another thread, so wall time is the measure; the CPU time of the
// calling thread would leave that part out.
BENCHMARK(BM_RawSocketpairPingPong)->UseRealTime();

// A server on its own queue answering every request with the same manager frame,
// and counting one-way messages.
// With `queuePerPeer` each accepted client is served on a queue of its own, as a daemon
// serves its clients side by side.
struct Server {
  Ref<Queue> queue = Queue::makeSerial("bench.server");
  Ref<IpcListener> listener = IpcListener::makeAnonymous("bench");
  // Filled by the connection handler and walked by the destructor, both on queue, so it needs no
  // lock.
  std::vector<Ref<IpcConnection>> peers;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> receivedBytes{0};
  // Built once, so answering a request does not include the cost of building a frame. The request
  // handlers of several peer queues may read it at the same time; nothing changes it after
  // construction.
  IpcValue reply = managerFrame();

  explicit Server(bool queuePerPeer = false) {
    listener->setTargetQueue(queue);
    listener->setConnectionHandler([this, queuePerPeer](const Ref<IpcConnection>& peer) {
      peers.push_back(peer);
      // Sharing the server queue serialises the peers, which is enough for one client. With a
      // queue for each peer, the load of many clients is not held up behind a single queue.
      peer->setTargetQueue(queuePerPeer ? Queue::makeSerial("bench.server.peer") : queue);
      peer->setEventHandler([this](const IpcValue& e) {
        if (!e.isDictionary()) return;
        // The bytes are added before the release increment of received. A thread that has seen the
        // message count with an acquire load therefore also sees the matching byte total, so
        // relaxed order is enough here.
        if (const auto* d = e.get("d"); d && d->asData()) receivedBytes.fetch_add(d->asData()->size(), std::memory_order_relaxed);
        received.fetch_add(1, std::memory_order_release);
      });
      peer->setRequestHandler([this](const IpcValue&, const IpcConnection::Replier& r) { r.reply(reply); });
      // Activation comes last, once the queue and both handlers are in place.
      peer->activate();
    });
    listener->activate();
  }
  ~Server() {
    listener->cancel();
    // Runs on the queue that also serves the connection handler, so the walk over peers cannot
    // overlap a push_back. The listener is cancelled first.
    queue->sync([this] {
      for (auto& p : peers) p->cancel();
    });
  }
  // Gives the client a queue of its own, apart from the server's. Its event handler does nothing
  // because the benchmarks use only replies and the server's counters. The caller cancels the
  // connection.
  Ref<IpcConnection> connect() {
    auto c = IpcConnection::makeWithEndpoint(listener->endpoint(), Queue::makeSerial("bench.client"));
    c->setEventHandler([](const IpcValue&) {});
    c->activate();
    return c;
  }
};

void BM_IpcRoundTrip(benchmark::State& state) {
  Server server;
  auto client = server.connect();
  auto request = managerFrame();
  // Keeps connection setup and the first exchange out of the measured time.
  client->sendWithReplySync(request);  // connected and warm
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = client->sendWithReplySync(request);
    benchmark::DoNotOptimize(reply);
  }
  lxbench::record("rt ipc", nsPerIteration(state, start));
  {
    constexpr int kCounted = 1000;  // counted apart from the timed calls
    // The counter lives only in this block, after the timing has been recorded. The total is
    // divided by the number of calls: 12000 allocations over 1000 calls would be recorded as 12.
    lxbench::AllocationCounter allocations;
    for (int i = 0; i < kCounted; ++i) benchmark::DoNotOptimize(client->sendWithReplySync(request));
    lxbench::record("alloc per round trip", static_cast<double>(allocations.count()) / kCounted);
  }
  client->cancel();
  state.counters["bytes_each_way"] = static_cast<double>(frameSize(request));
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

// Round trips per second over N connections at once, N client threads each doing
// kCallsPerThread calls per iteration.
constexpr int kCallsPerThread = 200;

void BM_RawSocketpairsAtOnce(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const size_t total = frameSize(managerFrame());
  std::vector<std::array<int, 2>> pairs(static_cast<size_t>(n));
  std::vector<std::thread> echoes;
  for (auto& sv : pairs) {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv.data());
    // The echo threads last for the whole run; only the client threads are started anew in each
    // iteration.
    echoes.emplace_back(echoMessages, sv[1]);
  }
  uint64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Starting and joining the client threads falls inside the timed loop. BM_IpcConnectionsAtOnce
    // does the same, so the cost weighs on both sides of the ratio.
    std::vector<std::thread> clients;
    for (auto& sv : pairs) {
      clients.emplace_back([fd = sv[0], total] {
        std::vector<uint8_t> message(total, 0x42);
        uint32_t len = static_cast<uint32_t>(total - 4);
        std::memcpy(message.data(), &len, 4);
        std::vector<uint8_t> reply;
        for (int i = 0; i < kCallsPerThread; ++i) {
          writeExactly(fd, message.data(), message.size());
          readMessage(fd, reply);
        }
      });
    }
    for (auto& t : clients) t.join();
    // With 10 pairs an iteration adds 10 * 200 = 2000 calls.
    calls += static_cast<uint64_t>(n) * kCallsPerThread;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lxbench::record("conns raw " + std::to_string(n), static_cast<double>(calls) / seconds);
  // All sockets are shut down first, then the threads joined, then the descriptors closed, so no
  // join waits on an echo thread still blocked in a read.
  for (auto& sv : pairs) ::shutdown(sv[0], SHUT_RDWR);
  for (auto& t : echoes) t.join();
  for (auto& sv : pairs) {
    ::close(sv[0]);
    ::close(sv[1]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}
BENCHMARK(BM_RawSocketpairsAtOnce)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IpcConnectionsAtOnce(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Asks for a queue per peer; on one shared queue the server would answer the clients one after
  // another and the figure would not show how connections scale.
  Server server(true);
  std::vector<Ref<IpcConnection>> clients;
  auto request = managerFrame();
  for (int i = 0; i < n; ++i) {
    clients.push_back(server.connect());
    // One round trip on each connection before the clock starts, so that setup is not counted.
    clients.back()->sendWithReplySync(request);
  }
  uint64_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      // The connection reference is copied into the thread, while the request is shared by
      // reference and only read. The join below keeps the request alive for long enough.
      threads.emplace_back([c, &request] {
        for (int i = 0; i < kCallsPerThread; ++i) benchmark::DoNotOptimize(c->sendWithReplySync(request));
      });
    }
    for (auto& t : threads) t.join();
    calls += static_cast<uint64_t>(n) * kCallsPerThread;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lxbench::record("conns ipc " + std::to_string(n), static_cast<double>(calls) / seconds);
  for (auto& c : clients) c->cancel();
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}
BENCHMARK(BM_IpcConnectionsAtOnce)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// One-way throughput of large values. Raw: a socketpair byte stream written in chunks of
// the value's size and read as fast as possible. An iteration sends at most 16 MiB, well
// within what a connection keeps for a slow peer (IpcConnection::Settings::maxQueuedBytes):
// past that bound sends are dropped by design.
constexpr size_t kBytesPerIteration = size_t{16} << 20;
// The cap of 64 decides for small values: 64 KiB would allow 256, so 64 are sent, 4 MiB in all. At
// 1 MiB the byte limit decides: 16 values, 16 MiB. A size above 16 MiB would give 0, and a size of
// 0 would divide by zero.
int valuesPerIteration(size_t size) { return static_cast<int>(std::min<size_t>(64, kBytesPerIteration / size)); }

void BM_RawStreamOneWay(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::atomic<uint64_t> got{0};
  std::thread reader([fd = sv[1], &got] {
    // The read buffer has a fixed size, so the reader takes whatever has arrived without regard to
    // where a chunk ends.
    std::vector<uint8_t> buf(256 * 1024);
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r <= 0) break;
      got.fetch_add(static_cast<uint64_t>(r), std::memory_order_release);
    }
  });
  std::vector<uint8_t> chunk(size, 0x5a);
  uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < valuesPerIteration(size); ++i) writeExactly(sv[0], chunk.data(), chunk.size());
    // A running total over all iterations, as got is. The wait below ends the iteration only when
    // the reader has drained everything, so the rate covers delivery and not just the writes.
    sent += static_cast<uint64_t>(valuesPerIteration(size)) * size;
    while (got.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lxbench::record("oneway raw " + std::to_string(size), static_cast<double>(sent) / seconds);
  ::shutdown(sv[0], SHUT_RDWR);
  reader.join();
  ::close(sv[0]);
  ::close(sv[1]);
  state.SetBytesProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_RawStreamOneWay)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IpcDataValueOneWay(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Server server;
  auto client = server.connect();
  // Built once and sent again and again, so filling the data is not timed. The key must be the one
  // the server's event handler looks up to count bytes.
  auto message = IpcValue::makeDictionary({{"d", IpcValue::data(Data(size, 0x5a))}});
  uint64_t sent = 0;
  uint64_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < valuesPerIteration(size); ++i) client->send(message);
    sent += static_cast<uint64_t>(valuesPerIteration(size)) * size;
    // Messages are tallied apart from bytes because the wait below goes by message count. It also
    // means that no more than one iteration's values are outstanding at a time.
    count += static_cast<uint64_t>(valuesPerIteration(size));
    while (server.received.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lxbench::record("oneway ipc " + std::to_string(size), static_cast<double>(sent) / seconds);
  // The wait has only proved the number of messages; this compares their total payload with what
  // was sent.
  if (server.receivedBytes.load() != sent) state.SkipWithError("bytes were lost");
  client->cancel();
  state.SetBytesProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_IpcDataValueOneWay)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void oneWay(benchmark::State& state, bool withFd) {
  Server server;
  auto client = server.connect();
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto message = IpcValue::makeDictionary(
      {{"mTyp", IpcValue::string("DvFo")}, {"cid", IpcValue::uint64(3)}, {"rssi", IpcValue::int64(-50)}});
  // The message takes over the descriptor here, so the close at the end is only for the run
  // without one.
  if (withFd) message.set("fd", IpcValue::adoptFd(devNull));
  uint64_t sent = 0;
  for (auto _ : state) {
    client->send(message);
    ++sent;
  }
  // Count the rate up to delivery, not only up to the socket.
  Semaphore done;
  // The block refers to the local semaphore, so the wait must stay in this scope.
  client->sendBarrier([&] { done.signal(); });
  done.wait();
  while (server.received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
  client->cancel();
  if (!withFd) ::close(devNull);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void BM_IpcOneWaySmallDictionary(benchmark::State& state) { oneWay(state, false); }
BENCHMARK(BM_IpcOneWaySmallDictionary)->UseRealTime();

// The same message, and with it the same descriptor value, is sent in every iteration; opening the
// file is not part of the loop.
void BM_IpcOneWayWithDescriptor(benchmark::State& state) { oneWay(state, true); }
BENCHMARK(BM_IpcOneWayWithDescriptor)->UseRealTime();

void BM_WireEncodeDecodeManagerFrame(benchmark::State& state) {
  auto v = managerFrame();
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations encode without growing the buffer.
    bytes.clear();
    IpcWire::encodeValue(v, bytes, fds);
    IpcValue back;
    // The descriptor list is empty because the manager frame carries none; a value with
    // descriptors would need the ones collected by encodeValue.
    IpcWire::decodeValue(bytes, {}, back);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_WireEncodeDecodeManagerFrame);

}  // namespace

int main(int argc, char** argv) {
  // The second and third strings must match the keys passed to lxbench::record. Those end in the
  // benchmark argument in decimal, so 64 << 10 becomes 65536, and a changed Arg needs a changed
  // row here. Round trips are recorded as times, where lower is better; the other rows are rates,
  // where higher is better.
  return lxbench::runAndPrint(
      argc, argv,
      {{"round trip", "rt ipc", "rt raw", "<= 1.3"},
       {"1 connection", "conns ipc 1", "conns raw 1", ">= 0.5"},
       {"10 connections", "conns ipc 10", "conns raw 10", ">= 0.5"},
       {"100 connections", "conns ipc 100", "conns raw 100", ">= 0.5"},
       {"one-way 64 KiB", "oneway ipc 65536", "oneway raw 65536", ">= 0.9"},
       {"one-way 1 MiB", "oneway ipc 1048576", "oneway raw 1048576", ">= 0.8"}});
}
