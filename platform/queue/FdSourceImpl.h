#pragma once
// State of an FdSource, shared by the FdSource, the reactor's watch and the
// deliveries on the queue. Internal to platform/queue.
//
// The reactor reports edges (Reactor.h). A source is wanted (the kernel watches its
// interest) while resumed and not cancelled, and in flight while a delivery is queued
// or running, which keeps handlers serial even on a concurrent queue. An edge that
// comes while in flight is noted and runs the handler again after it returns; without
// one the source checks readiness itself after its handler (level-triggered handlers),
// unless a draining handler said it took everything and no hang-up was reported.
#include <memory>

#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

struct FdSource::Impl : std::enable_shared_from_this<FdSource::Impl> {
  Impl(int f, Kind k, Ref<Queue> q) : fd(f), kind(k), queue(std::move(q)) {}

  // Called by the reactor on a report; with `mayRunHere` the handler runs on the
  // calling thread when the queue is idle. `hangUp`: the report carried a hang-up or
  // an error.
  void fired(bool mayRunHere, bool hangUp);
  void deliver();
  void cancel();
  // Starts watching after a resume; call with the lock held. Returns 0 or the errno
  // of a descriptor that cannot be watched.
  int startWatchingLocked() LX_REQUIRES(mutex);
  // Delivers when the descriptor is ready now; call with the lock held, not in flight.
  void deliverIfReadyLocked() LX_REQUIRES(mutex);
  // Queues a delivery; call with the lock held.
  void postDeliveryLocked() LX_REQUIRES(mutex);
  Work takeCancelHandlerLocked() LX_REQUIRES(mutex);

  const int fd;
  const Kind kind;
  const Ref<Queue> queue;

  platform::Mutex mutex;
  // Returns true when it drained the descriptor (FdSource.h); plain handlers never do.
  std::shared_ptr<std::function<bool()>> handler LX_GUARDED_BY(mutex);
  Work cancelHandler LX_GUARDED_BY(mutex);
  int suspendCount LX_GUARDED_BY(mutex) = 1;  // created suspended
  int running LX_GUARDED_BY(mutex) = 0;
  bool registered LX_GUARDED_BY(mutex) = false;  // known to the reactor
  bool alwaysReady LX_GUARDED_BY(mutex) = false;  // not pollable (a regular file)
  bool inFlight LX_GUARDED_BY(mutex) = false;
  bool edge LX_GUARDED_BY(mutex) = false;     // a report came while in flight
  bool hungUp LX_GUARDED_BY(mutex) = false;  // a report carried a hang-up or an error (for good)
  bool cancelled LX_GUARDED_BY(mutex) = false;
  bool cancelPosted LX_GUARDED_BY(mutex) = false;
};

}  // namespace platform
