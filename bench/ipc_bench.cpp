// IPC transport figures: a request/reply round trip of a manager message frame with nine
// arguments between two threads, beside a raw socketpair ping-pong of the same byte count,
// and the one-way rate of small messages with and without a descriptor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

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

size_t frameSize(const IpcValue& v) {
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  IpcWire::encodeFrame(IpcWire::FrameType::Request, 1, v, bytes, fds);
  return bytes.size();
}

bool readExactly(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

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
  uint32_t len;
  if (!readExactly(fd, reinterpret_cast<uint8_t*>(&len), 4)) return false;
  buf.resize(len);
  return readExactly(fd, buf.data(), len);
}

void BM_RawSocketpairPingPong(benchmark::State& state) {
  const size_t total = frameSize(managerFrame());
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread echo([fd = sv[1]] {
    std::vector<uint8_t> buf;
    std::vector<uint8_t> out;
    while (readMessage(fd, buf)) {
      uint32_t len = static_cast<uint32_t>(buf.size());
      out.resize(4 + len);
      std::memcpy(out.data(), &len, 4);
      std::memcpy(out.data() + 4, buf.data(), len);
      if (!writeExactly(fd, out.data(), out.size())) break;
    }
  });
  std::vector<uint8_t> message(total, 0x42);
  uint32_t len = static_cast<uint32_t>(total - 4);
  std::memcpy(message.data(), &len, 4);
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    writeExactly(sv[0], message.data(), message.size());
    readMessage(sv[0], reply);
    benchmark::DoNotOptimize(reply.data());
  }
  ::shutdown(sv[0], SHUT_RDWR);
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  state.counters["bytes_each_way"] = static_cast<double>(total);
}
BENCHMARK(BM_RawSocketpairPingPong)->UseRealTime();

// A server on its own queue answering every request with the same manager frame,
// and counting one-way messages.
struct Server {
  Ref<Queue> queue = Queue::makeSerial("bench.server");
  Ref<IpcListener> listener = IpcListener::makeAnonymous("bench");
  std::vector<Ref<IpcConnection>> peers;
  std::atomic<uint64_t> received{0};
  IpcValue reply = managerFrame();

  Server() {
    listener->setTargetQueue(queue);
    listener->setConnectionHandler([this](const Ref<IpcConnection>& peer) {
      peers.push_back(peer);
      peer->setTargetQueue(queue);
      peer->setEventHandler([this](const IpcValue& e) {
        if (e.isDictionary()) received.fetch_add(1, std::memory_order_relaxed);
      });
      peer->setRequestHandler([this](const IpcValue&, const IpcConnection::Replier& r) { r.reply(reply); });
      peer->activate();
    });
    listener->activate();
  }
  ~Server() {
    listener->cancel();
    queue->sync([this] {
      for (auto& p : peers) p->cancel();
    });
  }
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
  for (auto _ : state) {
    auto reply = client->sendWithReplySync(request);
    benchmark::DoNotOptimize(reply);
  }
  client->cancel();
  state.counters["bytes_each_way"] = static_cast<double>(frameSize(request));
}
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

void oneWay(benchmark::State& state, bool withFd) {
  Server server;
  auto client = server.connect();
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto message = IpcValue::makeDictionary(
      {{"mTyp", IpcValue::string("DvFo")}, {"cid", IpcValue::uint64(3)}, {"rssi", IpcValue::int64(-50)}});
  if (withFd) message.set("fd", IpcValue::adoptFd(devNull));
  uint64_t sent = 0;
  for (auto _ : state) {
    client->send(message);
    ++sent;
  }
  // Count the rate up to delivery, not only up to the socket.
  Semaphore done;
  client->sendBarrier([&] { done.signal(); });
  done.wait();
  while (server.received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
  client->cancel();
  if (!withFd) ::close(devNull);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void BM_IpcOneWaySmallDictionary(benchmark::State& state) { oneWay(state, false); }
BENCHMARK(BM_IpcOneWaySmallDictionary)->UseRealTime();

void BM_IpcOneWayWithDescriptor(benchmark::State& state) { oneWay(state, true); }
BENCHMARK(BM_IpcOneWayWithDescriptor)->UseRealTime();

void BM_WireEncodeDecodeManagerFrame(benchmark::State& state) {
  auto v = managerFrame();
  std::vector<uint8_t> bytes;
  std::vector<IpcValue> fds;
  for (auto _ : state) {
    bytes.clear();
    IpcWire::encodeValue(v, bytes, fds);
    IpcValue back;
    IpcWire::decodeValue(bytes, {}, back);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_WireEncodeDecodeManagerFrame);

}  // namespace

BENCHMARK_MAIN();
