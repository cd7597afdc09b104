/*
 * Keeps callbacks in a map ordered by deadline and sequence number, while one detached thread
 * sleeps until the first is due, takes it out and runs it with the lock released. An entry leaves
 * the map before its callback starts, so remove() can stop only callbacks that have not been taken
 * yet.
 */
#include "platform/queue/TimerThread.h"
#include <luxwire/platform/thread/Mutex.h>

#include <pthread.h>

#include <thread>

namespace platform {

TimerThread& TimerThread::instance() {
  // Never deleted, because the detached thread keeps using it until the process ends.
  static TimerThread* const instance = new TimerThread;
  return *instance;
}

TimerThread::Clock::time_point TimerThread::deadline(std::chrono::nanoseconds delay) {
  auto now = Clock::now();
  if (delay <= std::chrono::nanoseconds::zero()) return now;
  if (delay >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + delay;
}

TimerThread::TimerThread() {
  std::thread([this] {
    pthread_setname_np(pthread_self(), "lx-timer");
    loop();
  }).detach();
}

TimerThread::Key TimerThread::add(Clock::time_point when, std::function<void()> fn) {
  platform::MutexLock lk(mutex_);
  Key key{when, seq_++};
  auto it = entries_.emplace(key, std::move(fn)).first;
  if (it == entries_.begin()) cv_.notify_one();  // a new earliest deadline
  return key;
}

bool TimerThread::remove(const Key& key) {
  std::function<void()> dropped;  // destroyed outside the lock
  platform::MutexLock lk(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  dropped = std::move(it->second);
  entries_.erase(it);
  return true;
}

void TimerThread::loop() {
  platform::UniqueLock lk(mutex_);
  for (;;) {
    if (entries_.empty()) {
      cv_.wait(lk.native());
      continue;
    }
    auto it = entries_.begin();
    const Clock::time_point when = it->first.when;  // a copy: the entry may go while we wait
    if (when > Clock::now()) {
      cv_.wait_until(lk.native(), when);
      continue;
    }
    std::function<void()> fn = std::move(it->second);
    entries_.erase(it);
    lk.unlock();
    fn();
    // Destroys the captures before relocking, so a destructor that calls add() or remove() does
    // not deadlock on mutex_.
    fn = nullptr;
    lk.lock();
  }
}

}  // namespace platform
