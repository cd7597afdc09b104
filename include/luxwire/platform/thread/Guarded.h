#pragma once
// Guarded<T>: a value that is only touched under its own mutex.
//
// For a field written on one thread and read on others, in place of a mutex beside the
// field and a hand-written locked getter and setter:
//   platform::Guarded<std::optional<std::string>> name_;
//   std::optional<std::string> name() const { return name_.read(); }
//   void setName(std::optional<std::string> v) { name_.write(std::move(v)); }
//
// read() copies the value out; read(f) and update(f) run f on the value under the lock
// (f must not call out to code that may take other locks or re-enter this object).
// write() and exchange() replace the value; the old value is destroyed after the unlock
// (write) or handed back (exchange), so releasing the last reference to an object never
// runs its destructor under the lock. Fields that must change together belong in one
// struct inside one Guarded.
#include <type_traits>
#include <utility>

#include <luxwire/platform/thread/Mutex.h>

namespace platform {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value.
  T read() const {
    MutexLock lock(mutex_);
    return value_;
  }

  // f(const T&) under the lock; returns what f returns.
  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F, const T&> {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

  // Replaces the value; the old one is released after the unlock.
  void write(T value) {
    {
      MutexLock lock(mutex_);
      swap(value);
    }
  }

  // Replaces the value and returns the old one.
  T exchange(T value) {
    MutexLock lock(mutex_);
    swap(value);
    return value;
  }

  // f(T&) under the lock; returns what f returns. To release something after the unlock,
  // move it out of the value and return it.
  template <class F>
  auto update(F&& f) -> std::invoke_result_t<F, T&> {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  void swap(T& other) LX_REQUIRES(mutex_) {
    using std::swap;
    swap(value_, other);
  }

  mutable Mutex mutex_;
  T value_ LX_GUARDED_BY(mutex_){};
};

}  // namespace platform
