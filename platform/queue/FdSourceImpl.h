#pragma once
// State of an FdSource, shared by the FdSource, the reactor's watch and the
// deliveries on the queue. Internal to platform/queue.
//
// States: armed (the reactor watches it), in flight (a delivery is queued or
// running; not watched, which makes handlers on a concurrent queue serial too), or
// idle (suspended, or cancelled). After its handler a source checks readiness
// itself and, when still ready, queues the next delivery without the reactor.
#include <memory>
#include <mutex>

#include "platform/queue/FdSource.h"
#include "platform/queue/Queue.h"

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
  int maybeArmLocked();
  // Queues a delivery; call with the lock held.
  void postDeliveryLocked();
  Work takeCancelHandlerLocked();

  const int fd;
  const Kind kind;
  const Ref<Queue> queue;

  std::mutex mutex;
  std::shared_ptr<Work> handler;
  Work cancelHandler;
  int suspendCount = 1;  // created suspended
  int running = 0;
  bool armed = false;
  bool registered = false;  // known to the reactor
  bool inFlight = false;
  bool cancelled = false;
  bool cancelPosted = false;
};

}  // namespace platform
