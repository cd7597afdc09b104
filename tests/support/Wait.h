#pragma once
// Waiting helpers of every test: one deadline, and waits on semaphores, futures, queues,
// recorded callback values and log lines that fail with a message naming what was awaited.
//
// Header-only, over the platform layer alone, so the platform tests use it too. Tests never
// sleep to wait for asynchronous work: they wait on one of these.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Semaphore.h>

namespace lxtest {

// How long any test waits for asynchronous work before it fails. Generous: it only passes
// when something is broken, and a loaded CI machine must never reach it.
inline constexpr std::chrono::milliseconds kDeadline{20000};

inline ::testing::AssertionResult timedOut(std::chrono::milliseconds timeout, std::string_view what) {
  return ::testing::AssertionFailure() << "timed out after " << timeout.count() << " ms waiting for " << what;
}

// Values a callback delivers, for a test to wait on. Hold it in a shared_ptr and capture
// that in handlers: they may run after the test body has returned.
template <class T>
class EventRecorder {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();  // under the lock: a waiter may destroy us once it wakes
  }
  // Success once at least `count` values arrived, else a failure naming `what`.
  ::testing::AssertionResult waitForCount(size_t count, std::string_view what,
                                          std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, timeout, [&] { return values_.size() >= count; }))
      return ::testing::AssertionSuccess();
    return timedOut(timeout, what) << ": " << values_.size() << " of " << count << " arrived";
  }
  // Success once a recorded value satisfies `match`, else a failure naming `what`.
  ::testing::AssertionResult waitForMatch(const std::function<bool(const T&)>& match, std::string_view what,
                                          std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock lock(mutex_);
    auto found = [&] {
      for (const T& v : values_)
        if (match(v)) return true;
      return false;
    };
    if (changed_.wait_for(lock, timeout, found)) return ::testing::AssertionSuccess();
    return timedOut(timeout, what) << ": none of " << values_.size() << " value(s) matched";
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// Waits for one signal; a failure naming `what` at the deadline.
inline ::testing::AssertionResult waitForSignal(platform::Semaphore& semaphore, std::string_view what,
                                                std::chrono::milliseconds timeout = kDeadline) {
  if (semaphore.waitFor(timeout)) return ::testing::AssertionSuccess();
  return timedOut(timeout, what);
}

// Waits for a future; a failure naming `what` at the deadline.
template <class T>
::testing::AssertionResult waitForFuture(const std::future<T>& future, std::string_view what,
                                         std::chrono::milliseconds timeout = kDeadline) {
  if (future.wait_for(timeout) == std::future_status::ready) return ::testing::AssertionSuccess();
  return timedOut(timeout, what);
}

// Runs an empty item on `queue` and waits for it: everything queued before has run.
inline ::testing::AssertionResult drainQueue(const platform::Ref<platform::Queue>& queue,
                                             std::chrono::milliseconds timeout = kDeadline) {
  auto done = std::make_shared<platform::Semaphore>();
  queue->async([done] { done->signal(); });
  if (done->waitFor(timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "queue " << queue->label() << " did not drain within " << timeout.count()
                                       << " ms";
}

// Waits for an empty item run on `queue` after `delay`: time for work that must not happen
// (a timer that was cancelled, an event that was suppressed) to show itself.
inline ::testing::AssertionResult settle(const platform::Ref<platform::Queue>& queue, std::chrono::milliseconds delay,
                                         std::chrono::milliseconds timeout = kDeadline) {
  auto done = std::make_shared<platform::Semaphore>();
  queue->asyncAfter(delay, [done] { done->signal(); });
  if (done->waitFor(delay + timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "queue " << queue->label() << " did not run an item due in " << delay.count()
                                       << " ms within " << timeout.count() << " ms more";
}

// Waits until a captured log message contains `text`.
inline ::testing::AssertionResult waitForLog(const platform::log::CaptureSink& capture, std::string_view text,
                                             std::chrono::milliseconds timeout = kDeadline) {
  if (capture.waitFor(text, timeout)) return ::testing::AssertionSuccess();
  return timedOut(timeout, "a log message containing \"" + std::string(text) + "\"");
}

}  // namespace lxtest
