// Serial queues, targets, sync, suspension, delayed work, main and global queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include "tests/support/Wait.h"

using namespace std::chrono_literals;
using platform::Queue;
using platform::Ref;
using platform::Semaphore;

namespace {

using lxtest::kDeadline;

// Runs `fn` as an item of `q` and waits for it.
void runOn(const Ref<Queue>& q, std::function<void()> fn) {
  // `done` and `fn` are captured by reference, which works because this frame waits for the item.
  // Calling this from an item of the same serial queue would only block until the deadline.
  Semaphore done;
  q->async([&] {
    fn();
    done.signal();
  });
  ASSERT_TRUE(done.waitFor(kDeadline)) << "item on " << q->label() << " did not run";
}

// Detects two items of one serial hierarchy running at once.
struct Exclusive {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  void enter() {
    // fetch_add returns the count before the increment: 0 for an item that is alone, 1 or more if
    // another has entered and not left. The flag is never cleared, so one overlap anywhere in a
    // run is still visible at the end.
    if (inside.fetch_add(1) != 0) overlapped = true;
  }
  void leave() { inside.fetch_sub(1); }
};

}  // namespace

// Four queues end in one root, so their items must behave like those of a single serial queue.
// Eight threads submit 24000 items in total, and each thread's own items must run in the order it
// submitted them, even when consecutive ones go to different queues.
TEST(SerialQueue, HierarchyKeepsPerProducerOrderAndNeverOverlaps) {
  auto root = Queue::makeSerial("root");
  std::vector<Ref<Queue>> queues{root, Queue::makeSerial("child.a", root), Queue::makeSerial("child.b", root)};
  queues.push_back(Queue::makeSerial("grandchild", queues[1]));

  constexpr int kProducers = 8;
  constexpr int kItems = 3000;
  Exclusive ex;
  std::vector<std::vector<int>> seen(kProducers);  // touched only by the hierarchy's items
  Semaphore done;
  std::atomic<int> remaining{kProducers * kItems};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // The index steps by 7 modulo 4 queues, so producer 0 visits queues 0, 3, 2, 1 and starts
      // over, while the other producers begin at a different offset. Neighbouring items of a
      // producer therefore never share a queue.
      for (int i = 0; i < kItems; ++i) {
        // Each producer spreads its items over the root and the queues running on it.
        queues[(i * 7 + p) % queues.size()]->async([&, p, i] {
          ex.enter();
          // A plain vector without a lock: it relies on the exclusion under test, which `ex`
          // checks separately.
          seen[p].push_back(i);
          ex.leave();
          // fetch_sub returns the old value, so 1 marks the last item of all, whichever producer
          // it came from.
          if (remaining.fetch_sub(1) == 1) done.signal();
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(done.waitFor(kDeadline));
  EXPECT_FALSE(ex.overlapped);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kItems));
    // Comparing each position with its index catches reordering as well as lost or doubled items.
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(SerialQueue, ItemsOfAChildInterleaveWithTheTargetsInSubmissionOrder) {
  auto target = Queue::makeSerial("target");
  auto child = Queue::makeSerial("child", target);
  std::vector<std::string> order;
  target->suspend();  // queue everything up first
  // An item given to the child takes its place in the target's order at submission, so c1 stays
  // ahead of t1 although the target is suspended and nothing can run yet.
  child->async([&] { order.push_back("c1"); });
  target->async([&] { order.push_back("t1"); });
  child->async([&] { order.push_back("c2"); });
  child->async([&] { order.push_back("c3"); });
  target->async([&] { order.push_back("t2"); });
  target->resume();
  // Acts as a barrier: it returns only after the items submitted before it, after which `order`
  // can be read without a lock.
  target->sync([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "t1", "c2", "c3", "t2"}));
}

TEST(SerialQueue, SyncFromAnotherThreadRunsAfterEarlierItemsAndPropagatesExceptions) {
  auto q = Queue::makeSerial("sync");
  auto child = Queue::makeSerial("sync.child", q);
  // Covers a queue without a target and one that runs on another serial queue.
  for (const auto& dest : {q, child}) {
    std::vector<int> order;
    Semaphore gate;
    dest->async([&] {
      gate.wait();
      order.push_back(1);
    });
    std::thread opener([&] { gate.signal(); });
    bool wasCurrent = false;
    // Whether the opener has signalled by now or not, the first item was submitted earlier, so 1
    // must precede 2.
    dest->sync([&] {
      order.push_back(2);
      wasCurrent = dest->isCurrent();
    });
    opener.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << dest->label();
    EXPECT_TRUE(wasCurrent);

    // Idle and busy queues both hand the exception back to the caller.
    EXPECT_THROW(dest->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // Occupies the queue until opener2 signals, so the throwing sync can find an item ahead of it
    // and have to wait its turn.
    dest->async([&] { gate.wait(); });
    std::thread opener2([&] { gate.signal(); });
    EXPECT_THROW(dest->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    opener2.join();
    // An exception from earlier work must not leave the queue stuck or marked as busy.
    dest->sync([] {});  // still usable
  }
}

// Each case calls sync from an item whose serial hierarchy already contains the destination's
// root, so waiting could never end. The check must therefore look at the whole target chain and at
// enclosing syncs, not only at the innermost queue.
TEST(SerialQueue, SyncThatWouldDeadlockThrows) {
  auto root = Queue::makeSerial("root");
  auto child = Queue::makeSerial("child", root);
  auto sibling = Queue::makeSerial("sibling", root);
  auto grandchild = Queue::makeSerial("grandchild", child);
  auto other = Queue::makeSerial("other");
  auto onMain = Queue::makeSerial("on.main", Queue::main());

  struct Case {
    const char* name;
    Ref<Queue> from;
    std::function<void()> syncCall;
  };
  const Case cases[] = {
      {"onto itself", root, [&] { root->sync([] {}); }},
      {"onto its target", child, [&] { root->sync([] {}); }},
      {"onto the target's target", grandchild, [&] { root->sync([] {}); }},
      {"onto a child from the target", root, [&] { child->sync([] {}); }},
      {"onto a sibling sharing the target", child, [&] { sibling->sync([] {}); }},
      {"onto the main queue from main", Queue::main(), [&] { Queue::main()->sync([] {}); }},
      {"onto main from a queue on main", onMain, [&] { Queue::main()->sync([] {}); }},
      // `other` is idle, so its sync runs on this thread, inside root's item.
      {"back through a nested sync", root, [&] { other->sync([&] { root->sync([] {}); }); }},
  };
  for (const auto& c : cases) {
    std::string name;
    runOn(c.from, [&] {
      // Caught inside the item, so that the exception's name can be carried out to the test
      // thread; runOn's wait makes the later read of `name` well ordered.
      try {
        c.syncCall();
      } catch (const platform::Exception& e) {
        name = e.name();
      }
    });
    // A sync that failed to detect the cycle would hang, and runOn would report it at the
    // deadline; an empty name means the call returned without throwing.
    EXPECT_EQ(name, "SyncOntoCurrentQueue") << c.name;
  }

  // Not deadlocks: an unrelated queue, and a global queue from its own item.
  bool ran = false;
  // `other` shares no target with `child`, so nothing it waits for depends on the item that is
  // waiting.
  runOn(child, [&] { other->sync([&] { ran = true; }); });
  EXPECT_TRUE(ran);
  ran = false;
  // A global queue is concurrent: an item waiting on it does not keep another one from running.
  runOn(Queue::global(), [&] { Queue::global()->sync([&] { ran = true; }); });
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, CurrentQueueThroughATargetChain) {
  auto a = Queue::makeSerial("a");
  auto b = Queue::makeSerial("b", a);
  auto c = Queue::makeSerial("c", b);
  auto unrelated = Queue::makeSerial("unrelated");
  // The test thread is not running a queue's item, so there is no current queue.
  EXPECT_EQ(Queue::current(), nullptr);
  EXPECT_FALSE(a->isCurrent());

  runOn(c, [&] {
    // current() names the queue the item was submitted to, while isCurrent() also holds for the
    // queues it runs on: here c, then b, then a.
    EXPECT_EQ(Queue::current(), c);
    EXPECT_TRUE(c->isCurrent());
    EXPECT_TRUE(b->isCurrent());
    EXPECT_TRUE(a->isCurrent());
    EXPECT_FALSE(unrelated->isCurrent());
  });
  runOn(a, [&] {
    EXPECT_EQ(Queue::current(), a);
    // The relation goes only from a queue to its targets. An item of `a` is not an item of the
    // queues that run on it.
    EXPECT_FALSE(b->isCurrent());
    EXPECT_FALSE(c->isCurrent());
  });
  runOn(Queue::global(platform::QoS::Utility), [&] {
    EXPECT_EQ(Queue::current(), Queue::global(platform::QoS::Utility));
    EXPECT_FALSE(Queue::current()->isSerial());
  });
}

TEST(SerialQueue, SuspendCountsHoldItemsUntilTheMatchingResume) {
  // The child runs on `target`, so a sync on the target is a barrier: an item of the
  // child that could run would have run before it.
  auto target = Queue::makeSerial("target");
  auto child = Queue::makeSerial("child", target);
  std::atomic<int> ran{0};
  child->async([&] { ++ran; });
  target->sync([] {});
  EXPECT_EQ(ran, 1);
  child->suspend();
  child->suspend();
  child->async([&] { ++ran; });
  // Returns although the child holds an item: suspending the child does not stop its target.
  target->sync([] {});
  EXPECT_EQ(ran, 1);
  child->resume();
  target->sync([] {});
  EXPECT_EQ(ran, 1) << "still suspended once";
  child->resume();
  // The child is running again, so a sync on the child itself now waits for the held item.
  child->sync([] {});
  EXPECT_EQ(ran, 2);

  // A suspended target holds its children too.
  target->suspend();
  child->async([&] { ++ran; });
  Semaphore done;
  // The sync needs a thread of its own, because on this thread it could block before the resume
  // below is reached. It is correct in either order: the item it waits behind was submitted
  // earlier.
  std::thread waiter([&] {
    child->sync([] {});
    done.signal();
  });
  target->resume();
  ASSERT_TRUE(done.waitFor(kDeadline));
  waiter.join();
  EXPECT_EQ(ran, 3);

  try {
    // Both suspends have been matched, so the count is zero and another resume must throw instead
    // of going below it.
    child->resume();
    FAIL() << "resume without suspend";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "InvalidResume");
  }
}

TEST(SerialQueue, SetTargetMovesItemsNotYetStarted) {
  auto first = Queue::makeSerial("first");
  auto second = Queue::makeSerial("second");
  auto q = Queue::makeSerial("moving", first);
  std::vector<std::string> where;
  // Keeps the three items from starting on `first`, so the retarget below has to carry all of them
  // along.
  q->suspend();
  for (int i = 0; i < 3; ++i) {
    q->async([&] { where.push_back(first->isCurrent() ? "first" : second->isCurrent() ? "second" : "none"); });
  }
  q->setTarget(second);
  // From here the items race with the next setTarget, so each may report "second" or "none". That
  // is why the check below only rules out "first".
  q->resume();
  q->setTarget(nullptr);  // items already covered on `second` follow too
  // Submitted after the target was cleared, so this one has a single valid answer.
  q->async([&] { where.push_back(first->isCurrent() || second->isCurrent() ? "targeted" : "root"); });
  q->sync([] {});
  EXPECT_EQ(q->target(), nullptr);
  ASSERT_EQ(where.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(where[i], "first");
  EXPECT_EQ(where[3], "root");
}

TEST(SerialQueue, RetargetingUnderLoadKeepsOrderAndExclusion) {
  // Two serial queues, no target at all, and a concurrent global queue. The last two give no
  // ordering of their own, so order and exclusion must come from `q` itself while it moves between
  // them.
  std::vector<Ref<Queue>> targets{Queue::makeSerial("t1"), Queue::makeSerial("t2"), nullptr,
                                  Queue::global(platform::QoS::UserInitiated)};
  auto q = Queue::makeSerial("flipping");
  constexpr int kItems = 4000;
  Exclusive ex;
  std::vector<int> seen;
  Semaphore done;
  std::atomic<bool> stop{false};

  // Each retarget re-issues the pending items on the new target, so flip often
  // enough to hit running items, not in a tight loop.
  std::thread flipper([&] {
    for (size_t i = 0; !stop; ++i) {
      q->setTarget(targets[i % targets.size()]);
      std::this_thread::sleep_for(50us);  // provokes races only; nothing waits on it
    }
  });
  // The targets also run their own items meanwhile.
  std::thread noise([&] {
    // Only the first two entries get items; the third is null.
    for (int i = 0; i < 2000; ++i) targets[i % 2]->async([] {});
  });
  for (int i = 0; i < kItems; ++i) {
    q->async([&, i] {
      ex.enter();
      seen.push_back(i);
      ex.leave();
      // Order makes the last index a sign that all earlier items have run. Should order break, the
      // size and sequence checks below show it.
      if (i == kItems - 1) done.signal();
    });
  }
  ASSERT_TRUE(done.waitFor(kDeadline));
  // The flipper has to end before `q` and `targets` go out of scope, since it uses both by
  // reference.
  stop = true;
  flipper.join();
  noise.join();
  EXPECT_FALSE(ex.overlapped);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i], i);
}

// Each misuse must be reported under its own exception name and change nothing. The queues form
// the chain c, b, a, so pointing `a` at `c` would close a loop.
TEST(SerialQueue, MisuseThrows) {
  auto a = Queue::makeSerial("a");
  auto b = Queue::makeSerial("b", a);
  auto c = Queue::makeSerial("c", b);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* name;
  };
  const Case cases[] = {
      {"target cycle", [&] { a->setTarget(c); }, "InvalidTarget"},
      {"target itself", [&] { a->setTarget(a); }, "InvalidTarget"},
      {"retarget main", [&] { Queue::main()->setTarget(a); }, "InvalidTarget"},
      {"retarget a global", [&] { Queue::global()->setTarget(a); }, "InvalidTarget"},
      {"empty work", [&] { a->async(platform::Work{}); }, "InvalidArgument"},
      {"empty sync work", [&] { a->sync(platform::Work{}); }, "InvalidArgument"},
      {"resume unsuspended", [&] { a->resume(); }, "InvalidResume"},
  };
  // The loop variable hides the queue `c`; after the loop the name means the queue again.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), c.name) << c.what;
    }
  }
  // The failed setTarget left the hierarchy intact.
  EXPECT_EQ(a->target(), nullptr);
  EXPECT_TRUE(a->isSerial());
  EXPECT_EQ(c->label(), "c");
  // An item of `c` still reaches `a` through `b`, so the links between them survived too.
  runOn(c, [&] { EXPECT_TRUE(a->isCurrent()); });
}

// Pending work must keep its queue alive. Both queues lose their last named reference at the end
// of the inner block, while one is blocked on the gate and the other is held by its suspended
// target.
TEST(SerialQueue, ReleasedQueueStillRunsItsPendingItems) {
  Semaphore gate, done;
  std::vector<std::string> labels;
  auto target = Queue::makeSerial("kept.target");
  {
    auto q = Queue::makeSerial("released");
    auto child = Queue::makeSerial("released.child", target);
    q->async([&] { gate.wait(); });
    q->async([&] { labels.push_back(Queue::current() ? Queue::current()->label() : "none"); });
    // The delayed item must hold the queue as well: its deadline may pass long after the handle is
    // gone.
    q->asyncAfter(5ms, [&] {
      labels.push_back(Queue::current()->label());
      done.signal();
    });
    target->suspend();
    child->async([&] {
      labels.push_back(Queue::current()->label());
      done.signal();
    });
  }
  gate.signal();
  // Can only come from the delayed item, as the target is still suspended. Resuming it afterwards
  // fixes the order of the labels and keeps the two queues from appending at once.
  ASSERT_TRUE(done.waitFor(kDeadline));
  target->resume();
  ASSERT_TRUE(done.waitFor(kDeadline));
  EXPECT_EQ(labels, (std::vector<std::string>{"released", "released", "released.child"}));

  // Work that drops the last reference to its own queue, idle (runs here) and busy.
  for (bool busy : {false, true}) {
    Ref<Queue> holder = Queue::makeSerial("self.release");
    Semaphore opened;
    if (busy) holder->async([&] { opened.wait(); });
    std::thread opener([&] { opened.signal(); });
    Queue* raw = holder.get();
    // The work clears `holder` while sync is still running on that queue, so sync has to finish
    // without relying on the caller's reference.
    raw->sync([&] { holder.reset(); });
    opener.join();
    EXPECT_EQ(holder, nullptr);
  }
}

TEST(DelayedWork, RunsByDeadlineThenSubmissionOrder) {
  auto q = Queue::makeSerial("delayed");
  // The deadlines lie 60 ms apart, so that the order holds even when a loaded or
  // instrumented run takes its time between two submissions.
  const std::pair<int, std::chrono::milliseconds> items[] = {
      {1, 180ms}, {2, 60ms}, {3, 120ms}, {4, 60ms}, {5, 180ms}, {6, 120ms}, {7, 60ms}, {8, 0ms}};
  std::vector<int> order;
  std::vector<bool> early;
  Semaphore done;
  // Taken before the first submission, so time measured from here is at least an item's delay if
  // it did not run early.
  auto start = std::chrono::steady_clock::now();
  for (const auto& [id, delay] : items) {
    // The init-captures copy the structured bindings, which C++17 does not let a lambda capture
    // directly.
    q->asyncAfter(delay, [&, id = id, delay = delay] {
      order.push_back(id);
      early.push_back(std::chrono::steady_clock::now() - start < delay);
      if (order.size() == std::size(items)) done.signal();
    });
  }
  ASSERT_TRUE(done.waitFor(kDeadline));
  // Grouped by delay: 8 at 0 ms; 2, 4, 7 at 60 ms; 3, 6 at 120 ms; 1, 5 at 180 ms. Inside a group
  // the submission order decides.
  EXPECT_EQ(order, (std::vector<int>{8, 2, 4, 7, 3, 6, 1, 5}));
  for (size_t i = 0; i < early.size(); ++i) EXPECT_FALSE(early[i]) << "item " << order[i] << " ran early";
}

TEST(DelayedWork, SameDelayKeepsSubmissionOrderOnAConcurrentQueueTarget) {
  // Many items due at practically the same time, on a queue that runs on a global queue.
  auto q = Queue::makeSerial("delayed.same", Queue::global(platform::QoS::Background));
  constexpr int kItems = 500;
  std::vector<int> order;
  Semaphore done;
  for (int i = 0; i < kItems; ++i) {
    q->asyncAfter(15ms, [&, i] {
      order.push_back(i);
      if (i == kItems - 1) done.signal();
    });
  }
  ASSERT_TRUE(done.waitFor(kDeadline));
  ASSERT_EQ(order.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(order[i], i);
}

// Three sources feed the main queue: direct items, items of a queue that targets it, and delayed
// items. All must run on one and the same thread, which is not the test's.
TEST(MainQueue, RunsEverythingOnOneLibraryThread) {
  auto main = Queue::main();
  EXPECT_EQ(main, Queue::main());
  EXPECT_EQ(main->label(), "main");
  auto onMain = Queue::makeSerial("on.main", main);
  std::mutex m;
  std::vector<std::thread::id> threads;
  auto record = [&] {
    // The test thread takes this lock too when it reads the list at the end.
    std::lock_guard lk(m);
    threads.push_back(std::this_thread::get_id());
    EXPECT_TRUE(Queue::main()->isCurrent());
  };
  constexpr int kPerSource = 200;
  Semaphore done;
  std::atomic<int> remaining{3 * kPerSource};
  auto item = [&] {
    record();
    if (remaining.fetch_sub(1) == 1) done.signal();
  };
  std::thread a([&] {
    for (int i = 0; i < kPerSource; ++i) main->async(item);
  });
  std::thread b([&] {
    for (int i = 0; i < kPerSource; ++i) onMain->async(item);
  });
  // The delays grow from 0 to 1990 microseconds, so timers expire while the two threads are still
  // submitting.
  for (int i = 0; i < kPerSource; ++i) main->asyncAfter(std::chrono::microseconds(i * 10), item);
  a.join();
  b.join();
  ASSERT_TRUE(done.waitFor(kDeadline));
  // A sync onto an idle queue may run on the caller's thread; for the main queue, and for one that
  // targets it, it must not.
  main->sync(record);
  onMain->sync(record);

  std::lock_guard lk(m);
  // 600 items from the three sources and the two syncs.
  ASSERT_EQ(threads.size(), static_cast<size_t>(3 * kPerSource + 2));
  for (auto id : threads) ASSERT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(GlobalQueue, ItemsRunInParallelAndBlockedItemsDoNotStarveThePool) {
  // Each item waits until all of them are running, which needs as many threads as
  // items: more than the CPUs, so the pool must grow past blocked workers.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) * 2 + 2;
  // With 8 CPUs n is 18. hardware_concurrency() may report 0, and the lower bound of 2 then gives
  // 6.
  Semaphore arrived, gate, finished;
  auto g = Queue::global(platform::QoS::UserInitiated);
  EXPECT_FALSE(g->isSerial());
  for (int i = 0; i < n; ++i) {
    g->async([&] {
      arrived.signal();
      gate.wait();
      finished.signal();
    });
  }
  // No gate signal has been sent yet, so n arrivals mean n items are started and not finished at
  // the same time.
  for (int i = 0; i < n; ++i) ASSERT_TRUE(arrived.waitFor(kDeadline)) << "only " << i << " of " << n << " started";
  for (int i = 0; i < n; ++i) gate.signal();
  for (int i = 0; i < n; ++i) ASSERT_TRUE(finished.waitFor(kDeadline));

  // Serial queues whose items block in sync onto busy queues: the waiting workers
  // do not count against the pool either.
  std::vector<Ref<Queue>> waiting, busy;
  for (int i = 0; i < n; ++i) {
    waiting.push_back(Queue::makeSerial("waiting." + std::to_string(i)));
    busy.push_back(Queue::makeSerial("busy." + std::to_string(i)));
    // The earlier n signals were used up by n waits, so the gate is closed again and each of these
    // items blocks a worker.
    busy[i]->async([&] { gate.wait(); });
  }
  for (int i = 0; i < n; ++i) {
    waiting[i]->async([&, i] {
      // Signalled before the sync, so the wait below proves that every waiting item got a worker
      // while the busy ones may still hold theirs: up to 2n blocked at once, 36 for n = 18.
      arrived.signal();
      busy[i]->sync([] {});
      finished.signal();
    });
  }
  for (int i = 0; i < n; ++i) ASSERT_TRUE(arrived.waitFor(kDeadline)) << "only " << i << " of " << n << " started";
  // Opened only after all have arrived. Each signal lets one busy item end, which in turn lets the
  // sync queued behind it return.
  for (int i = 0; i < n; ++i) gate.signal();
  for (int i = 0; i < n; ++i) ASSERT_TRUE(finished.waitFor(kDeadline));
}
