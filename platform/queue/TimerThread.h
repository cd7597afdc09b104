#pragma once
// The one thread that waits for deadlines: delayed queue items and timers.
// Callbacks run on this thread in deadline order (submission order for equal
// deadlines); they only hand work to queues, so they are short. Internal to
// platform/queue.
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>

#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class TimerThread {
 public:
  using Clock = std::chrono::steady_clock;
  struct Key {
    Clock::time_point when;
    std::uint64_t seq;
    auto operator<=>(const Key&) const = default;
  };

  static TimerThread& instance();
  // now + delay, saturating instead of overflowing for huge delays.
  static Clock::time_point deadline(std::chrono::nanoseconds delay);

  Key add(Clock::time_point when, std::function<void()> fn);
  // False when the callback already ran or is running.
  bool remove(const Key& key);

 private:
  TimerThread();
  void loop();

  platform::Mutex mutex_;
  std::condition_variable cv_;
  std::map<Key, std::function<void()>> entries_ LX_GUARDED_BY(mutex_);
  std::uint64_t seq_ LX_GUARDED_BY(mutex_) = 0;
};

}  // namespace platform
