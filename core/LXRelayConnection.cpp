#include <luxwire/core/LXRelayConnection.h>

#include <luxwire/platform/thread/Mutex.h>

namespace {

platform::Mutex& factoryMutex() {
  static platform::Mutex mutex;
  return mutex;
}

// Function-local so that a registration from another file's static initialiser finds it made.
LXRelayConnectionFactory& factorySlot() {
  static LXRelayConnectionFactory factory;
  return factory;
}

}  // namespace

LXRelayConnectionFactory LXSetRelayConnectionFactory(LXRelayConnectionFactory factory) {
  platform::MutexLock lock(factoryMutex());
  std::swap(factorySlot(), factory);
  return factory;
}

platform::Ref<LXRelayConnection> LXMakeRelayConnection() {
  LXRelayConnectionFactory factory;
  {
    platform::MutexLock lock(factoryMutex());
    factory = factorySlot();
  }
  // Called outside the lock: a factory may take locks of its own.
  return factory ? factory() : nullptr;
}
