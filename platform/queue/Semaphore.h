#pragma once
#include <condition_variable>

#include "platform/queue/Work.h"
#include "platform/thread/Mutex.h"

namespace platform {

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

}  // namespace platform
