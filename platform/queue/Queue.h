#pragma once
// Serial work queues, the main queue, global concurrent queues, delayed work,
// timers, file-descriptor sources, semaphores and one-time initialisation.
//
// A serial queue runs its items one at a time, in submission order. A queue that
// targets another queue runs its items on that target, serially and interleaved in
// order with the target's own items. Untargeted serial queues run on a shared
// thread pool. The main queue is serviced by one library thread ("main thread").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/object/Ref.h"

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
  // throws platform::Exception("SyncOntoCurrentQueue", label).
  void sync(const Work& work);
  // Runs `work` on this queue after `delay` (in order among items due at the same time).
  void asyncAfter(Duration delay, Work work);

  // Changes the target of a serial queue; takes effect for items not yet started.
  void setTarget(Ref<Queue> target);
  Ref<Queue> target() const;

  // Suspension counts: items submitted while suspended wait until the matching resume.
  void suspend();
  void resume();

  // True when the calling thread is running an item of this queue (directly or as target).
  bool isCurrent() const;

  struct Impl;

 protected:
  explicit Queue(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// A one-shot or repeating timer source delivering on a queue. Created suspended:
// call resume() to start. Cancel is final; no handler runs after cancel() returns
// unless it had already started.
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
// return. Created suspended. The cancel handler runs once, on the queue, after the
// source has stopped watching the descriptor (the place to close it).
class FdSource {
 public:
  enum class Kind { Read, Write };
  static Ref<FdSource> make(int fd, Kind kind, Ref<Queue> queue);
  ~FdSource();
  void setHandler(Work handler);
  void setCancelHandler(Work handler);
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

// Counting semaphore.
class Semaphore {
 public:
  explicit Semaphore(long initial = 0);
  void signal();
  void wait();
  // Waits at most `timeout`; false when it passed.
  bool waitFor(Duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_;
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
