#pragma once
// The library's mutex and its scoped locks, annotated for clang's thread-safety analysis.
//
// platform::Mutex is a std::mutex the analysis knows as a capability. Lock it with MutexLock
// (a scope) or UniqueLock (a scope that can unlock early, relock, and wait on a
// std::condition_variable through native()). Fields it guards carry LX_GUARDED_BY.
//
// Waiting: write the condition as a loop in the function that holds the lock, so the
// analysis sees the guarded reads under it, or give waitFor a predicate annotated with the
// mutex it reads under:
//   platform::UniqueLock lock(mutex_);
//   while (!ready_) cv_.wait(lock.native());
//   bool ok = platform::waitFor(cv_, lock, timeout, [&]() LX_REQUIRES(mutex_) { return ready_; });
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <luxwire/platform/thread/ThreadAnnotations.h>

namespace platform {

class LX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() LX_ACQUIRE() { m_.lock(); }
  void unlock() LX_RELEASE() { m_.unlock(); }
  bool try_lock() LX_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // The underlying mutex, for std::unique_lock and condition variables.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// A re-entrant mutex: the thread that holds it may lock it again (each lock has its unlock).
// For a lock that must be held while calling code that may come back to the same object on
// the same thread; the analysis checks it like Mutex within each function.
class LX_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() LX_ACQUIRE() { m_.lock(); }
  void unlock() LX_RELEASE() { m_.unlock(); }
  bool try_lock() LX_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Holds the re-entrant mutex for the scope.
class LX_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& m) LX_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~RecursiveMutexLock() LX_RELEASE() { m_.unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& m_;
};

// Holds the mutex for the scope.
class LX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) LX_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() LX_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// Holds the mutex for the scope unless unlocked early; waits on condition variables.
class LX_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) LX_ACQUIRE(m) : lock_(m.native()) {}
  ~UniqueLock() LX_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() LX_ACQUIRE() { lock_.lock(); }
  void unlock() LX_RELEASE() { lock_.unlock(); }

  // For std::condition_variable::wait / wait_until / wait_for (without a predicate: loop on
  // the condition in the caller, see the header comment).
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Waits on `cv` with `lock` held until `ready()` or until `timeout` has passed; returns
// ready(). The analysis checks `ready` where it is written (annotated LX_REQUIRES), not here.
template <class Rep, class Period, class Ready>
bool waitFor(std::condition_variable& cv, UniqueLock& lock, std::chrono::duration<Rep, Period> timeout,
             Ready&& ready) LX_NO_THREAD_SAFETY_ANALYSIS {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready())
    if (cv.wait_until(lock.native(), deadline) == std::cv_status::timeout) return ready();
  return true;
}

}  // namespace platform
