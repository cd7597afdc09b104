#pragma once
#include <condition_variable>

#include <luxwire/Export.h>
#include <luxwire/platform/queue/Work.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

// Counting semaphore. A pool thread blocked in wait() does not count against the
// pool, so waiting inside an item cannot starve other queues.
class LX_EXPORT Semaphore {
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
