#pragma once
// Serial work queues, the main queue, global concurrent queues, delayed work,
// timers, file-descriptor sources, semaphores and one-time initialisation.
//
// A serial queue runs its items one at a time, in submission order. A queue that
// targets another queue runs its items on that target, serially and interleaved in
// order with the target's own items. Untargeted serial queues run on a shared
// thread pool. The main queue is serviced by one library thread ("main thread").
//
// Items own what they capture; a queue's implementation stays alive while it has
// pending items, so releasing a Queue does not drop its work. An exception escaping
// an asynchronous item is fatal (there is no caller to report it to); sync hands it
// back to its caller. Misuse throws platform::Exception.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <string>

#include "platform/object/Ref.h"
#include "platform/thread/Mutex.h"

namespace platform {

using Work = std::function<void()>;
using Duration = std::chrono::nanoseconds;

// Advisory quality-of-service classes of the global queues.
enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  // A new serial queue; with a target it runs its items on the target.
  static Ref<Queue> makeSerial(std::string label, Ref<Queue> target = nullptr);
  // The main queue, serviced by a library thread started on first use.
  static Ref<Queue> main();
  // The global concurrent queue of a quality-of-service class.
  static Ref<Queue> global(QoS qos = QoS::Default);
  // The innermost queue whose item the calling thread is running, else null.
  static Ref<Queue> current();

  virtual ~Queue();

  const std::string& label() const;
  bool isSerial() const;

  void async(Work work);
  // Runs `work` and returns when it has finished. A sync onto the queue the caller is
  // running on (directly or through a target chain) would deadlock: it is detected and
  // throws platform::Exception("SyncOntoCurrentQueue", label). An idle untargeted
  // serial queue (and a global queue) runs the work on the calling thread, as an item
  // of the queue; otherwise it runs where the queue's items run.
  void sync(const Work& work);
  // Runs `work` on this queue after `delay` (in order among items due at the same time).
  void asyncAfter(Duration delay, Work work);

  // Changes the target of a serial queue; takes effect for items not yet started.
  // A global queue as target runs the queue on the pool at that quality of service.
  // Targets that would form a cycle, and retargeting the main or a global queue,
  // throw "InvalidTarget". Costs time in proportion to the pending items.
  void setTarget(Ref<Queue> target);
  Ref<Queue> target() const;

  // Suspension counts: pending items and items submitted while suspended wait until
  // the matching resume; a running item finishes. resume() without a matching
  // suspend() throws "InvalidResume". Global queues ignore both.
  void suspend();
  void resume();

  // True when the calling thread is running an item of this queue (directly or as target).
  bool isCurrent() const;

  struct Impl;

 protected:
  explicit Queue(std::shared_ptr<Impl> impl);

 private:
  friend struct QueueAccess;  // the library's timer and descriptor sources
  std::shared_ptr<Impl> impl_;
};

// A one-shot or repeating timer source delivering on a queue. Created suspended:
// call resume() to start. Fires that come due while the timer is suspended, or faster
// than the queue runs the handler, are delivered once. schedule() replaces any
// earlier schedule. Cancel is final; no handler runs after cancel() returns unless it
// had already started; the cancel handler then runs once on the queue, after the last
// handler. Releasing the last reference cancels the timer.
class Timer {
 public:
  static Ref<Timer> make(Ref<Queue> queue);
  ~Timer();
  // First fire after `delay`; repeating every `interval` when interval > 0.
  void schedule(Duration delay, Duration interval = Duration::zero());
  void setHandler(Work handler);
  void setCancelHandler(Work handler);
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  struct Impl;

 private:
  explicit Timer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// A read or write readiness source on a file descriptor, delivering on a queue.
// Level-triggered: while the descriptor is ready, the handler runs again after each
// return (hang-up and error count as ready). Created suspended. Handlers of one
// source never overlap, even on a global queue. The cancel handler runs once, on the
// queue, after the source has stopped watching the descriptor and its last handler
// has returned, suspended or not (the place to close it). Releasing the last
// reference cancels the source. The source does not own the descriptor.
class FdSource {
 public:
  enum class Kind { Read, Write };
  // Throws "InvalidArgument" for a descriptor that is not open or a null queue.
  static Ref<FdSource> make(int fd, Kind kind, Ref<Queue> queue);
  ~FdSource();
  void setHandler(Work handler);
  void setCancelHandler(Work handler);
  // Throws "InvalidResume" when not suspended, "FdSourceFailure" when the descriptor
  // cannot be watched (it then stays suspended).
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;
  int fd() const;

  struct Impl;

 private:
  explicit FdSource(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Counting semaphore. A pool thread blocked in wait() does not count against the
// pool, so waiting inside an item cannot starve other queues.
class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  void signal();
  void wait();
  // Waits at most `timeout`; false when it passed.
  bool waitFor(Duration timeout);

 private:
  platform::Mutex mutex_;
  std::condition_variable cv_;
  long count_ LX_GUARDED_BY(mutex_);
};

// One-time initialisation (a thin, explicit wrapper over std::call_once).
class Once {
 public:
  template <class F>
  void run(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform
