#include "platform/queue/Executor.h"
#include "platform/queue/Semaphore.h"

namespace platform {

Semaphore::Semaphore(long initial) : count_(initial) {}

void Semaphore::signal() {
  std::lock_guard lk(mutex_);
  ++count_;
  cv_.notify_one();  // under the lock: a waiter may destroy the semaphore once it wakes
}

void Semaphore::wait() {
  std::unique_lock lk(mutex_);
  if (count_ <= 0) {
    queue_detail::BlockingScope blocking;
    cv_.wait(lk, [&] { return count_ > 0; });
  }
  --count_;
}

bool Semaphore::waitFor(Duration timeout) {
  std::unique_lock lk(mutex_);
  if (count_ <= 0) {
    queue_detail::BlockingScope blocking;
    if (!cv_.wait_for(lk, timeout, [&] { return count_ > 0; })) return false;
  }
  --count_;
  return true;
}

}  // namespace platform
