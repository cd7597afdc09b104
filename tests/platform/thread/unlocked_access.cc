// Compiled by CMake with clang's -Wthread-safety -Werror: touching a guarded field without its
// lock must fail to build, and with LX_TAKE_LOCK the same code must build.
#include <luxwire/platform/thread/Guarded.h>

namespace {

class Counter {
 public:
  void increment() {
#ifdef LX_TAKE_LOCK
    platform::MutexLock lock(mutex_);
#endif
    ++count_;
  }

 private:
  platform::Mutex mutex_;
  int count_ LX_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
  Counter c;
  c.increment();
  return 0;
}
