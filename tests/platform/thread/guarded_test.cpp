// Guarded<T> and the annotated mutex: values change only under the lock, old values are
// released after the unlock, and concurrent use is race-free (this binary runs under TSan
// in CI).
#include "platform/thread/Guarded.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Guarded;
using namespace std::chrono_literals;

TEST(Guarded, ReadWriteExchangeUpdate) {
  Guarded<std::string> g("a");
  EXPECT_EQ(g.read(), "a");
  g.write("b");
  EXPECT_EQ(g.read(), "b");
  EXPECT_EQ(g.exchange("c"), "b");
  EXPECT_EQ(g.read([](const std::string& s) { return s.size(); }), 1u);
  EXPECT_EQ(g.update([](std::string& s) {
    s += "d";
    return s.size();
  }),
            2u);
  EXPECT_EQ(g.read(), "cd");

  Guarded<std::unique_ptr<int>> moveOnly;
  EXPECT_EQ(moveOnly.read([](const auto& p) { return p.get(); }), nullptr);
  moveOnly.write(std::make_unique<int>(7));
  EXPECT_EQ(*moveOnly.exchange(nullptr), 7);
}

// A value whose destructor checks, from another thread, that the guard is free.
struct Probe {
  std::function<void()> onDestroy;
  ~Probe() {
    if (onDestroy) onDestroy();
  }
};

TEST(Guarded, OldValueIsReleasedAfterTheUnlock) {
  Guarded<std::shared_ptr<Probe>> g;
  std::future<void> reader;  // outlives the probe, so a failing check cannot block on it
  bool unlockedAtRelease = false;
  auto probe = std::make_shared<Probe>();
  probe->onDestroy = [&] {
    reader = std::async(std::launch::async, [&] { (void)g.read(); });
    unlockedAtRelease = reader.wait_for(10s) == std::future_status::ready;
  };
  g.write(std::move(probe));
  g.write(nullptr);  // drops the last reference to the probe
  EXPECT_TRUE(unlockedAtRelease);

  unlockedAtRelease = false;
  probe = std::make_shared<Probe>();
  probe->onDestroy = [&] {
    reader = std::async(std::launch::async, [&] { (void)g.read(); });
    unlockedAtRelease = reader.wait_for(10s) == std::future_status::ready;
  };
  g.write(std::move(probe));
  g.exchange(nullptr);  // the returned old value dies in this statement, after the unlock
  EXPECT_TRUE(unlockedAtRelease);
}

// Fields that change together stay consistent for concurrent readers.
TEST(Guarded, ConcurrentUpdatesAndReadsSeeWholeValues) {
  struct Pair {
    long a = 0;
    long b = 0;
  };
  Guarded<Pair> g;
  Guarded<std::shared_ptr<const std::vector<int>>> list(std::make_shared<const std::vector<int>>());
  constexpr int kWriters = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        g.update([](Pair& p) {
          ++p.a;
          ++p.b;
        });
        list.write(std::make_shared<const std::vector<int>>(static_cast<size_t>(i % 8), w));
      }
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const Pair p = g.read();
        if (p.a != p.b) torn = true;
        const auto snapshot = list.read();
        for (int v : *snapshot)
          if (v != snapshot->front()) torn = true;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(g.read().a, kWriters * kRounds);
}

TEST(Mutex, UniqueLockWaitsOnAConditionVariable) {
  platform::Mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread t([&] {
    platform::MutexLock lock(mutex);
    ready = true;
    cv.notify_all();
  });
  {
    platform::UniqueLock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready && cv.wait_until(lock.native(), deadline) != std::cv_status::timeout) {
    }
    EXPECT_TRUE(ready);
    lock.unlock();
    lock.lock();
  }
  t.join();
}

}  // namespace
