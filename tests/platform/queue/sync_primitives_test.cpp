// Semaphores and one-time initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <luxwire/platform/queue/Once.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using platform::Semaphore;

// Takes semaphores to zero and refills them, from one thread and then from several, and checks
// that a body given to a once object from many threads runs a single time.
TEST(Semaphore, CountsAndTimesOut) {
  Semaphore s(2);
  EXPECT_TRUE(s.waitFor(0ns));
  // Takes the second of the two permits. The count is now zero, so the 20ms wait has to run its
  // full time and fail.
  s.wait();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.waitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_FALSE(s.waitFor(-5ms));

  s.signal();
  s.signal();
  EXPECT_TRUE(s.waitFor(0ns));
  EXPECT_TRUE(s.waitFor(0ns));
  EXPECT_FALSE(s.waitFor(0ns));
}

TEST(Semaphore, SignalsFromOtherThreadsWakeEveryWaiter) {
  Semaphore s, done;
  constexpr int kWaiters = 6;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      s.wait();
      done.signal();
    });
  }
  std::thread signaller([&] {
    for (int i = 0; i < kWaiters; ++i) s.signal();
  });
  for (int i = 0; i < kWaiters; ++i) ASSERT_TRUE(done.waitFor(lxtest::kDeadline));
  signaller.join();
  for (auto& t : waiters) t.join();
  // Six signals met six waits, so no permit may be left over.
  EXPECT_FALSE(s.waitFor(0ns));
}

TEST(Once, RunsExactlyOnceAcrossThreads) {
  platform::Once once;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { once.run([&] { ++runs; }); });
  }
  for (auto& t : threads) t.join();
  // A late call, after the threads have joined, must skip its body too.
  once.run([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}
