#pragma once
// What the delivery benchmarks share: a stand-in daemon in a private socket directory, and
// batches of frames pushed to one client, each batch waited for until delivered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon/StandInDaemon.h"
#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcValue.h>

namespace lxbench {

struct BenchDaemon {
  std::string directory;
  platform::Ref<lxdaemon::StandInDaemon> daemon;

  explicit BenchDaemon(const char* service) {
    char pattern[] = "/tmp/lx-bench-XXXXXX";
    directory = ::mkdtemp(pattern);
    ::setenv(platform::IpcConnection::kSocketDirectoryVariable, directory.c_str(), 1);
    daemon = lxdaemon::StandInDaemon::start({service});
  }
  ~BenchDaemon() {
    daemon->stop();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;
};

inline bool waitUntil(const std::atomic<uint64_t>& counter, uint64_t target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Each iteration pushes `batch` frames (cycling through `frames`) to `client` in one batch, as
// the daemon's scan rounds do, and waits until `delivered` has counted them all. Returns the delivered rate per second (0 on failure).
inline double pushBatches(benchmark::State& state, lxdaemon::StandInDaemon& daemon, uint64_t client,
                          const std::vector<platform::IpcValue>& frames, int batch,
                          const std::atomic<uint64_t>& delivered) {
  std::vector<platform::IpcValue> events;
  events.reserve(static_cast<size_t>(batch));
  for (int i = 0; i < batch; ++i) events.push_back(frames[static_cast<size_t>(i) % frames.size()]);
  uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    daemon.pushBatch(client, events);
    sent += static_cast<uint64_t>(batch);
    if (!waitUntil(delivered, sent)) {
      state.SkipWithError("frames were not delivered within 30 s");
      return 0;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? static_cast<double>(sent) / seconds : 0;
}

}  // namespace lxbench
