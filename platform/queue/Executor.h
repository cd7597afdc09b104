#pragma once
// Threads that run queue work: the shared worker pool and the main thread.
//
// An executor runs tasks: either "drain this serial queue" or one item of a
// concurrent queue. The pool starts workers lazily, up to the number of CPUs that
// are actually running work; a worker that blocks (sync, semaphore wait) does not
// count, so blocking callers cannot starve the pool. Idle extra workers exit.
// Internal to platform/queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class Executor {
 public:
  struct Task {
    std::shared_ptr<Queue::Impl> drain;  // a serial queue to drain, or
    Work fn;                             // one item of...
    Queue::Impl* concurrent = nullptr;   // ...this (immortal) concurrent queue
  };

  // `maxActive` workers run at once; at most `maxThreads` exist (blocked ones included).
  Executor(std::string name, unsigned maxActive, unsigned maxThreads);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void post(Task task, QoS qos);

  // The shared pool and the main thread's executor; both live for the whole process.
  static Executor& pool();
  static Executor& mainThread();

  // Called around a blocking wait on a thread of this executor.
  void blockBegin();
  void blockEnd();

 private:
  static constexpr std::size_t kLevels = 5;
  void workerLoop();
  bool hasTasksLocked() const LX_REQUIRES(mutex_);
  // Starts a worker when work waits and none is free; returns whether to spawn.
  bool needWorkerLocked() LX_REQUIRES(mutex_);
  void spawn();

  std::string name_;
  unsigned maxActive_;
  unsigned maxThreads_;
  platform::Mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_[kLevels] LX_GUARDED_BY(mutex_);  // by QoS, highest served first
  std::size_t queued_ LX_GUARDED_BY(mutex_) = 0;
  unsigned threads_ LX_GUARDED_BY(mutex_) = 0;
  unsigned idle_ LX_GUARDED_BY(mutex_) = 0;
  unsigned wakesPending_ LX_GUARDED_BY(mutex_) = 0;  // idle workers already notified but not yet running
  unsigned blocked_ LX_GUARDED_BY(mutex_) = 0;
};

// What the calling thread is running: a stack of the queues whose items are in
// progress on it, innermost last (a target below the queues that run on it).
namespace queue_detail {

std::vector<Queue::Impl*>& runningStack();

class RunningScope {
 public:
  explicit RunningScope(Queue::Impl* q) : q_(q) {
    if (q_) runningStack().push_back(q_);
  }
  ~RunningScope() {
    if (q_) runningStack().pop_back();
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  Queue::Impl* q_;
};

// Marks the calling thread as blocked for the executor it belongs to (if any).
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  Executor* executor_;
};

// Runs a queue item; an exception escaping an asynchronous item is a fatal
// programming error (there is no caller to report it to).
void runItem(const Work& fn, const std::string& label) noexcept;

}  // namespace queue_detail
}  // namespace platform
