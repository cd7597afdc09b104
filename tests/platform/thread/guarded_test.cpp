// Guarded<T> and the annotated mutex: values change only under the lock, old values are
// released after the unlock, and concurrent use is race-free (this binary runs under TSan
// in CI).
#include <luxwire/platform/thread/Guarded.h>

#include <gtest/gtest.h>

#include <atomic>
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

TEST(Mutex, ARecursiveMutexIsReenteredByItsHolderAndExcludesOtherThreads) {
  platform::RecursiveMutex mutex;
  // Whether another thread can take the mutex now.
  auto freeForOthers = [&] {
    bool got = false;
    std::thread other([&] {
      if (mutex.try_lock()) {
        got = true;
        mutex.unlock();
      }
    });
    other.join();
    return got;
  };
  // Taken again by the thread that holds it, as a delegate call made under the lock does (in
  // a function of its own: the analysis checks each function alone).
  auto reenter = [&] {
    platform::RecursiveMutexLock inner(mutex);
    return freeForOthers();
  };
  {
    platform::RecursiveMutexLock outer(mutex);
    EXPECT_FALSE(reenter()) << "held twice by this thread";
    EXPECT_FALSE(freeForOthers()) << "still held once by this thread";
  }
  EXPECT_TRUE(freeForOthers());
}

}  // namespace

namespace {

// The recursive mutex lets its holder lock again (a table made under its lock calling back
// into itself) and still excludes other threads until the outermost unlock.
struct RecursiveTable {
  platform::RecursiveMutex mutex;
  int entries LX_GUARDED_BY(mutex) = 0;

  int addNested(int depth) {
    platform::RecursiveMutexLock lock(mutex);
    ++entries;
    return depth == 0 ? entries : addNested(depth - 1);
  }
};

TEST(RecursiveMutex, ReentersOnOneThreadAndExcludesOthers) {
  RecursiveTable table;
  EXPECT_EQ(table.addNested(3), 4);

  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    platform::RecursiveMutexLock lock(table.mutex);
    table.addNested(0);  // takes the mutex again on this thread
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto other = std::async(std::launch::async, [&] { return table.addNested(0); });
  EXPECT_EQ(other.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  holder.join();
  EXPECT_EQ(other.get(), 6);
}

}  // namespace
