#pragma once
// The threads that watch descriptors for FdSource.
//
// Several independent epoll loops; a descriptor belongs to one of them (by its number),
// so connections spread over the loops and no single thread funnels them all. Each
// descriptor is registered once, edge-triggered, with the interests of the sources
// that want reports now; the registration changes only when a source is suspended,
// resumed or cancelled, never per report. A source that is busy when a report comes
// notes it and runs again after its handler (FdSourceImpl.h). A report says whether it
// carried a hang-up, so that a draining handler's source still looks for the end.
//
// One thread of a loop at a time waits in epoll (the leader). On its reports it runs the
// ready handlers itself, one after another, each whose source's queue is an idle root
// queue (the others go to their queues), so readiness costs one thread wake-up, and goes
// back to epoll without any hand-over. Only when a handler blocks (a sync, a semaphore
// wait: queue_detail::BlockingScope) does the lead pass to a follower thread, started on
// demand, and the reports not run yet go to their queues, so a blocked handler stalls no
// other descriptor of its loop; reports left when the handlers of one wait have taken
// more than a millisecond go to their queues too.
// Internal to platform/queue.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class Reactor {
 public:
  static Reactor& instance();

  // Tells the reactor whether `source` wants reports (resumed and not cancelled). Call
  // with the source's lock held. Returns 0, or the errno when the descriptor cannot be
  // watched (EPERM: a regular file, which is always ready; the caller delivers
  // directly). `*reported` is set when the kernel registration changed: the kernel then
  // reports the descriptor's current readiness by itself.
  int setWanted(const std::shared_ptr<FdSource::Impl>& source, bool wanted, bool* reported);
  // Stops watching `source`: once this returns the descriptor is out of the epoll set
  // (unless another source watches it) and no new report for `source` is taken. Call
  // with the source's lock held.
  void remove(const FdSource::Impl* source);

  // Called on any thread about to block; a loop's leader running a handler passes the
  // lead on first.
  static void threadWillBlock();

  struct Loop;

 private:
  Reactor();
  Loop& loopFor(int fd);
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace platform
