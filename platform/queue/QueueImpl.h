#pragma once
// Internal state of a queue. Internal to platform/queue.
//
// A serial queue either is a root (no serial target: it runs on an executor, with at
// most one drain task in flight) or runs on a serial target. In the second case every
// pending item is matched by one token in the target's list; running a token runs the
// next item of the child. Tokens therefore interleave with the target's own items in
// submission order, and the target's serial execution makes the whole hierarchy serial.
// Tokens carry the target generation: after setTarget, tokens left on the old target
// are stale and only re-issue themselves on the new one.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/queue/Executor.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

struct Queue::Impl : std::enable_shared_from_this<Queue::Impl> {
  enum class Kind { Serial, Main, Concurrent };

  struct Entry {
    Work fn;                      // an item of this queue, or
    std::shared_ptr<Impl> child;  // a token: run the next item of `child`
    std::uint64_t gen = 0;        // the child's target generation when issued
  };

  Impl(Kind k, std::string l, QoS q, Executor* ex) : kind(k), label(std::move(l)), qos(q), executor(ex) {}

  // Appends an item (or token) and schedules whatever is needed to run it.
  void enqueue(Entry e);
  // Runs one token of this queue issued under `gen` (on the target's thread).
  void runToken(std::uint64_t tokenGen);
  // Drains a root queue on its executor.
  void drain();
  // Issues tokens on the target or posts a drain, as the state needs; call with
  // `mutex` held. Tokens are issued under the lock (taking the target's lock inside:
  // locks nest from child to target only), so items and their tokens keep one order.
  void kickLocked() LX_REQUIRES(mutex);
  // Runs an entry taken from this queue's list.
  void runEntry(Entry& e);
  // Runs `work` as an item on the calling thread when this is an idle root serial
  // queue (not the main queue); false, without running it, otherwise.
  bool tryRunHere(const Work& work);
  // A new outer object when the user's one is gone (for Queue::current()).
  Ref<Queue> outer();

  const Kind kind;
  const std::string label;

  platform::Mutex mutex;
  Weak<Queue> self;
  std::deque<Entry> items LX_GUARDED_BY(mutex);
  Ref<Queue> target LX_GUARDED_BY(mutex);                 // as set by the user (may be a global queue)
  std::shared_ptr<Impl> serialTarget LX_GUARDED_BY(mutex);  // null for a root queue
  // A concurrent queue's qos and executor never change and are read without the lock;
  // a serial queue changes them under `mutex` when retargeted.
  QoS qos;            // of a concurrent queue, or a root's drains
  Executor* executor;  // where a root queue drains
  std::uint64_t gen LX_GUARDED_BY(mutex) = 0;
  std::size_t covered LX_GUARDED_BY(mutex) = 0;  // items with a live token on the target
  int suspendCount LX_GUARDED_BY(mutex) = 0;
  bool scheduled LX_GUARDED_BY(mutex) = false;  // a root's drain is posted or running
  bool running LX_GUARDED_BY(mutex) = false;    // an item of this queue is in progress
};

struct QueueAccess {
  static Queue::Impl& impl(const Queue& q) { return *q.impl_; }
};

}  // namespace platform
