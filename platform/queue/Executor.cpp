/*
 * Runs posted tasks on detached worker threads, started on demand and counted under one mutex. A
 * post queues its task by level, then wakes an idle worker or starts a new one if the limits
 * allow. Code about to block holds a BlockingScope, which takes its worker out of the active count
 * so that another can run queued tasks meanwhile.
 */
#include "platform/queue/Executor.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/queue/QueueImpl.h"
#include "platform/queue/Reactor.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {
namespace {

thread_local Executor* tlsExecutor = nullptr;

// Extra workers (started while others were blocked) leave after this long idle.
constexpr auto kIdleExit = std::chrono::seconds(20);

std::size_t level(QoS qos) { return static_cast<std::size_t>(qos); }

}  // namespace

Executor::Executor(std::string name, unsigned maxActive, unsigned maxThreads)
    : name_(std::move(name)), maxActive_(maxActive), maxThreads_(maxThreads) {}

// Never deleted, since detached workers may still use it during process exit. hardware_concurrency
// may return 0, hence the minimum of 2. With 8 CPUs the limits are 8 active workers and 136
// threads.
Executor& Executor::pool() {
  static Executor* const instance = [] {
    unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) cpus = 2;
    return new Executor("lx-pool", cpus, cpus + 128);
  }();
  return *instance;
}

// With both limits at 1, a blocked worker gets no substitute, so tasks never overlap.
Executor& Executor::mainThread() {
  static Executor* const instance = new Executor("lx-main", 1, 1);
  return *instance;
}

bool Executor::hasTasksLocked() const { return queued_ != 0; }

bool Executor::needWorkerLocked() {
  // wakesPending_ counts workers notified but not yet awake. With 2 idle and 2 pending, a third
  // post can't rely on either.
  if (idle_ > wakesPending_) {
    ++wakesPending_;
    cv_.notify_one();
    return false;
  }
  // With maxActive_ 8, 8 threads and 1 blocked, 7 are active and a ninth may start. It is counted
  // here, under the lock, so concurrent posts can't exceed the limit; the caller must then call
  // spawn.
  if (threads_ < maxThreads_ && threads_ - blocked_ < maxActive_) {
    ++threads_;
    return true;
  }
  return false;  // a busy worker takes it when it finishes
}

void Executor::post(Task task, QoS qos) {
  bool start;
  {
    platform::MutexLock lk(mutex_);
    tasks_[level(qos)].push_back(std::move(task));
    ++queued_;
    start = needWorkerLocked();
  }
  if (start) spawn();
}

void Executor::spawn() {
  std::thread([this] {
    // Linux limits thread names to 15 characters plus the NUL; snprintf cuts longer ones, which
    // would otherwise be rejected.
    char name[16];
    std::snprintf(name, sizeof name, "%s", name_.c_str());
    pthread_setname_np(pthread_self(), name);
    workerLoop();
  }).detach();
}

void Executor::blockBegin() {
  bool start = false;
  {
    platform::MutexLock lk(mutex_);
    ++blocked_;
    if (hasTasksLocked()) start = needWorkerLocked();
  }
  if (start) spawn();
}

// Stops no thread, so more than maxActive_ may run for a while; the surplus leaves through the
// idle timeout.
void Executor::blockEnd() {
  platform::MutexLock lk(mutex_);
  --blocked_;
}

void Executor::workerLoop() {
  tlsExecutor = this;
  platform::UniqueLock lk(mutex_);
  for (;;) {
    if (queued_ != 0) {
      Task task;
      // Scans from the highest level down, first in first out within a level, so lower levels wait
      // while higher ones have tasks.
      for (std::size_t i = kLevels; i-- > 0;) {
        if (!tasks_[i].empty()) {
          task = std::move(tasks_[i].front());
          tasks_[i].pop_front();
          break;
        }
      }
      --queued_;
      lk.unlock();
      if (task.drain) {
        task.drain->drain();
      } else {
        queue_detail::RunningScope scope(task.concurrent);
        queue_detail::runItem(task.fn, task.concurrent->label);
      }
      // A capture's destructor may itself post, which takes mutex_.
      task = Task{};  // release captures outside the lock
      lk.lock();
      continue;
    }
    ++idle_;
    bool timedOut = cv_.wait_for(lk.native(), kIdleExit) == std::cv_status::timeout;
    --idle_;
    if (wakesPending_ != 0) --wakesPending_;
    // With 9 threads, none blocked and maxActive_ 8, one leaves and the other 8 stay.
    if (timedOut && queued_ == 0 && threads_ - blocked_ > maxActive_) {
      --threads_;
      return;
    }
  }
}

namespace queue_detail {

std::vector<Queue::Impl*>& runningStack() {
  thread_local std::vector<Queue::Impl*> stack;
  return stack;
}

// On a thread that isn't a worker, executor_ is null and nothing is counted.
BlockingScope::BlockingScope() : executor_(tlsExecutor) {
  Reactor::threadWillBlock();  // a reactor thread running a handler passes its lead on
  if (executor_) executor_->blockBegin();
}

BlockingScope::~BlockingScope() {
  if (executor_) executor_->blockEnd();
}

void runItem(const Work& fn, const std::string& label) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Uncaught exception in an item of queue \"%s\": %s\n", label.c_str(), e.what());
    std::terminate();
  } catch (...) {
    std::fprintf(stderr, "Uncaught exception in an item of queue \"%s\"\n", label.c_str());
    std::terminate();
  }
}

}  // namespace queue_detail
}  // namespace platform
