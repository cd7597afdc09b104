// Timers: one-shot, repeating, suspension, cancellation and lifetimes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/queue/Timer.h>
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using platform::Queue;
using platform::Ref;
using platform::Semaphore;
using platform::Timer;

namespace {

using lxtest::kDeadline;

// Waits until an item queued on `q` after `delay` has run: every fire that was due
// before then and had been handed to the queue has run by that time.
}  // namespace

TEST(Timer, OneShotFiresOnceOnItsQueueAfterTheDelay) {
  auto q = Queue::makeSerial("timer.q");
  auto t = Timer::make(q);
  std::atomic<int> fires{0};
  Semaphore fired;
  bool onQueue = false;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{};
  t->setHandler([&] {
    onQueue = q->isCurrent();
    elapsed = std::chrono::steady_clock::now() - start;
    ++fires;
    fired.signal();
  });
  t->schedule(15ms);
  t->resume();
  ASSERT_TRUE(fired.waitFor(kDeadline));
  ASSERT_TRUE(lxtest::settle(q, 30ms));
  EXPECT_EQ(fires, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_GE(elapsed, 15ms);

  // Rescheduling arms it again.
  t->schedule(1ms);
  ASSERT_TRUE(fired.waitFor(kDeadline));
  EXPECT_EQ(fires, 2);
}

TEST(Timer, CreatedSuspendedAndHoldsAFireUntilResumed) {
  auto target = Queue::makeSerial("timer.target");
  auto q = Queue::makeSerial("timer.held", target);
  auto t = Timer::make(q);
  std::atomic<int> fires{0};
  Semaphore fired;
  t->setHandler([&] {
    ++fires;
    fired.signal();
  });
  t->schedule(0ms);
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(fires, 0) << "not resumed yet";
  t->resume();
  ASSERT_TRUE(fired.waitFor(kDeadline));

  t->suspend();
  t->schedule(0ms);
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(fires, 1);
  t->resume();  // the fire that came due while suspended is delivered once
  ASSERT_TRUE(fired.waitFor(kDeadline));
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(fires, 2);

  try {
    t->resume();
    FAIL() << "resume without suspend";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "InvalidResume");
  }
}

TEST(Timer, RepeatsUntilCancelledFromItsHandlerThenRunsTheCancelHandlerOnce) {
  auto q = Queue::makeSerial("timer.repeat");
  auto t = Timer::make(q);
  std::atomic<int> fires{0}, cancels{0};
  Semaphore cancelled;
  t->setHandler([&] {
    if (++fires == 5) t->cancel();
  });
  t->setCancelHandler([&] {
    EXPECT_TRUE(q->isCurrent());
    ++cancels;
    cancelled.signal();
  });
  t->schedule(1ms, 2ms);
  t->resume();
  ASSERT_TRUE(cancelled.waitFor(kDeadline));
  EXPECT_TRUE(t->isCancelled());
  ASSERT_TRUE(lxtest::settle(q, 20ms));
  EXPECT_EQ(fires, 5);
  EXPECT_EQ(cancels, 1);
  // Cancel is final.
  t->cancel();
  t->schedule(0ms);
  t->suspend();
  t->resume();
  ASSERT_TRUE(lxtest::settle(q, 10ms));
  EXPECT_EQ(fires, 5);
  EXPECT_EQ(cancels, 1);
}

TEST(Timer, NoHandlerStartsAfterCancelReturns) {
  // A fast repeating timer on a busy queue always has a delivery queued; cancelling
  // from another thread must stop it. Repeated to hit the different interleavings.
  for (int round = 0; round < 50; ++round) {
    auto q = Queue::makeSerial("timer.race");
    auto t = Timer::make(q);
    std::atomic<bool> barrierPassed{false}, late{false};
    Semaphore firstFire, cancelled;
    std::atomic<int> fires{0};
    t->setHandler([&] {
      if (barrierPassed) late = true;
      if (++fires == 1) firstFire.signal();
    });
    t->setCancelHandler([&] { cancelled.signal(); });
    t->schedule(0ms, 50us);
    t->resume();
    ASSERT_TRUE(firstFire.waitFor(kDeadline));
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round * 7));  // vary the race
    t->cancel();
    // Any handler that had started before cancel() returned finishes before this sync.
    q->sync([] {});
    barrierPassed = true;
    ASSERT_TRUE(cancelled.waitFor(kDeadline));
    ASSERT_TRUE(lxtest::settle(q, 2ms));
    ASSERT_FALSE(late) << "round " << round;
  }
}

TEST(Timer, ReleasedWithoutCancelIsCancelledAndMayBeDroppedInItsHandler) {
  auto q = Queue::makeSerial("timer.lifetime");
  Semaphore cancelled, fired;
  std::atomic<int> fires{0};
  {
    auto t = Timer::make(q);
    t->setHandler([&] { ++fires; });
    t->setCancelHandler([&] { cancelled.signal(); });
    t->schedule(1ms, 1ms);
    t->resume();
  }
  ASSERT_TRUE(cancelled.waitFor(kDeadline));
  int seen = fires;
  ASSERT_TRUE(lxtest::settle(q, 10ms));
  EXPECT_EQ(fires, seen);

  // The handler drops the last reference to its own timer.
  Ref<Timer> holder = Timer::make(q);
  holder->setHandler([&] {
    holder.reset();
    fired.signal();
  });
  holder->setCancelHandler([&] { cancelled.signal(); });
  holder->schedule(0ms, 1ms);
  holder->resume();
  ASSERT_TRUE(fired.waitFor(kDeadline));
  ASSERT_TRUE(cancelled.waitFor(kDeadline));
  q->sync([&] { EXPECT_EQ(holder, nullptr); });
}

TEST(Timer, HugeDelaysAndIntervalsNeverFire) {
  auto q = Queue::makeSerial("timer.forever");
  std::atomic<int> fires{0};
  auto t = Timer::make(q);
  t->setHandler([&] { ++fires; });
  t->schedule(platform::Duration::max(), platform::Duration::max());
  t->resume();
  q->asyncAfter(platform::Duration::max(), [&] { ++fires; });
  // A near-term timer still fires while the far ones wait.
  auto near = Timer::make(q);
  Semaphore fired;
  near->setHandler([&] { fired.signal(); });
  near->schedule(1ms);
  near->resume();
  ASSERT_TRUE(fired.waitFor(kDeadline));
  ASSERT_TRUE(lxtest::settle(q, 5ms));
  EXPECT_EQ(fires, 0);
  t->cancel();
}

TEST(Timer, MakeNeedsAQueue) {
  EXPECT_THROW(Timer::make(nullptr), platform::Exception);
}
