#pragma once
// State of an FdSource, shared by the FdSource, the reactor's watch and the
// deliveries on the queue. Internal to platform/queue.
//
// States: armed (the reactor watches it), in flight (a delivery is queued or
// running; not watched, which makes handlers on a concurrent queue serial too), or
// idle (suspended, or cancelled). After its handler a source checks readiness
// itself and, when still ready, queues the next delivery without the reactor.
#include <memory>

#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

struct FdSource::Impl : std::enable_shared_from_this<FdSource::Impl> {
  Impl(int f, Kind k, Ref<Queue> q) : fd(f), kind(k), queue(std::move(q)) {}

  // Called by the reactor after a readiness report; with `mayRunHere` the handler
  // runs on the calling thread when the queue is idle.
  void fired(bool mayRunHere);
  void deliver();
  void cancel();
  // Arms the source if it should be watched; call with the lock held. Returns 0 or
  // the errno of a descriptor that cannot be watched.
  int maybeArmLocked() LX_REQUIRES(mutex);
  // Queues a delivery; call with the lock held.
  void postDeliveryLocked() LX_REQUIRES(mutex);
  Work takeCancelHandlerLocked() LX_REQUIRES(mutex);

  const int fd;
  const Kind kind;
  const Ref<Queue> queue;

  platform::Mutex mutex;
  std::shared_ptr<Work> handler LX_GUARDED_BY(mutex);
  Work cancelHandler LX_GUARDED_BY(mutex);
  int suspendCount LX_GUARDED_BY(mutex) = 1;  // created suspended
  int running LX_GUARDED_BY(mutex) = 0;
  bool armed LX_GUARDED_BY(mutex) = false;
  bool registered LX_GUARDED_BY(mutex) = false;  // known to the reactor
  bool inFlight LX_GUARDED_BY(mutex) = false;
  bool cancelled LX_GUARDED_BY(mutex) = false;
  bool cancelPosted LX_GUARDED_BY(mutex) = false;
};

}  // namespace platform
