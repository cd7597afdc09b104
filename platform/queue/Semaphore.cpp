/*
 * A counting semaphore on a mutex and condition variable; a caller that finds no unit available
 * enters a BlockingScope before it sleeps, and takes one unit after waking.
 */
#include "platform/queue/Executor.h"
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

Semaphore::Semaphore(long initial) : count_(initial) {}

void Semaphore::signal() {
  platform::MutexLock lk(mutex_);
  ++count_;
  cv_.notify_one();  // under the lock: a waiter may destroy the semaphore once it wakes
}

void Semaphore::wait() {
  platform::UniqueLock lk(mutex_);
  if (count_ <= 0) {
    queue_detail::BlockingScope blocking;
    while (count_ <= 0) cv_.wait(lk.native());
  }
  --count_;
}

bool Semaphore::waitFor(Duration timeout) {
  platform::UniqueLock lk(mutex_);
  if (count_ <= 0) {
    queue_detail::BlockingScope blocking;
    // A timeout returns before the decrement below, so a failed wait takes no unit.
    if (!platform::waitFor(cv_, lk, timeout, [&]() LX_REQUIRES(mutex_) { return count_ > 0; })) return false;
  }
  --count_;
  return true;
}

}  // namespace platform
