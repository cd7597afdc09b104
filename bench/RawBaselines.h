#pragma once
// The raw baselines the benchmarks print their ratios to, measured in the same run: a
// socketpair moving chunks between two threads, an IPC request with reply, and frames sent one
// way, on a plain listener, with no library object in the way.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>
#include "platform/ipc/IpcListener.h"
#include <luxwire/platform/ipc/IpcValue.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

namespace lxbench {

// Bytes per second through a socketpair whose other end a thread drains (towardsPeer) or
// fills, `bytesPerIteration` per iteration in `chunk`-sized calls.
inline double rawSocketpairRate(benchmark::State& state, bool towardsPeer, size_t chunk, size_t bytesPerIteration) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread peer([&] {
    std::vector<uint8_t> buffer(chunk, 0x5A);
    for (;;) {
      ssize_t n = towardsPeer ? ::read(sv[1], buffer.data(), buffer.size())
                              : ::send(sv[1], buffer.data(), buffer.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
    }
  });
  std::vector<uint8_t> data(chunk, 0x5A);
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t moved = 0; moved < bytesPerIteration;) {
      ssize_t n = towardsPeer ? ::send(sv[0], data.data(), std::min(chunk, bytesPerIteration - moved), MSG_NOSIGNAL)
                              : ::read(sv[0], data.data(), data.size());
      if (n <= 0) break;
      moved += static_cast<size_t>(n);
    }
    total += bytesPerIteration;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(total));
  ::shutdown(sv[0], SHUT_RDWR);
  peer.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return static_cast<double>(total) / seconds;
}

// Nanoseconds per synchronous IPC request with reply (`request` answered with `reply`).
inline double ipcRoundTripNs(benchmark::State& state, const platform::IpcValue& request,
                             const platform::IpcValue& reply) {
  using platform::IpcConnection;
  auto serverQueue = platform::Queue::makeSerial("bench.server");
  auto listener = platform::IpcListener::makeAnonymous("bench");
  std::vector<platform::Ref<IpcConnection>> peers;
  listener->setTargetQueue(serverQueue);
  listener->setConnectionHandler([&](const platform::Ref<IpcConnection>& peer) {
    peers.push_back(peer);
    peer->setTargetQueue(serverQueue);
    peer->setEventHandler([](const platform::IpcValue&) {});
    peer->setRequestHandler([&reply](const platform::IpcValue&, const IpcConnection::Replier& r) { r.reply(reply); });
    peer->activate();
  });
  listener->activate();
  auto client = IpcConnection::makeWithEndpoint(listener->endpoint(), platform::Queue::makeSerial("bench.client"));
  client->setEventHandler([](const platform::IpcValue&) {});
  client->activate();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(client->sendWithReplySync(request));
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  client->cancel();
  listener->cancel();
  serverQueue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
  return state.iterations() ? elapsed / static_cast<double>(state.iterations()) : 0;
}

// Frames per second sent one way (`frame` as a plain send, no reply) to a plain listener
// whose handler counts them; `perIteration` frames per iteration, each iteration ending when
// the listener has them all.
inline double ipcOneWayRate(benchmark::State& state, const platform::IpcValue& frame, int64_t perIteration) {
  using platform::IpcConnection;
  auto serverQueue = platform::Queue::makeSerial("bench.server");
  auto listener = platform::IpcListener::makeAnonymous("bench");
  std::vector<platform::Ref<IpcConnection>> peers;
  std::atomic<int64_t> received{0};
  platform::Semaphore all(0);
  std::atomic<int64_t> awaited{0};
  listener->setTargetQueue(serverQueue);
  listener->setConnectionHandler([&](const platform::Ref<IpcConnection>& peer) {
    peers.push_back(peer);
    peer->setTargetQueue(serverQueue);
    peer->setEventHandler([&](const platform::IpcValue&) {
      if (received.fetch_add(1) + 1 == awaited.load()) all.signal();
    });
    peer->activate();
  });
  listener->activate();
  auto client = IpcConnection::makeWithEndpoint(listener->endpoint(), platform::Queue::makeSerial("bench.client"));
  client->setEventHandler([](const platform::IpcValue&) {});
  client->activate();
  int64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    awaited.store(sent + perIteration);
    for (int64_t i = 0; i < perIteration; ++i) client->send(frame);
    sent += perIteration;
    // Signalled exactly once per iteration, when the count reaches what this one awaits.
    if (!all.waitFor(std::chrono::seconds(30))) {
      state.SkipWithError("the listener did not get every frame");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(sent);
  client->cancel();
  listener->cancel();
  serverQueue->sync([&] {
    for (auto& p : peers) p->cancel();
  });
  return seconds > 0 ? static_cast<double>(received.load()) / seconds : 0;
}

}  // namespace lxbench
