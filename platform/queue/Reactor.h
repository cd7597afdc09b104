#pragma once
// The threads that watch descriptors for FdSource. One epoll set; each watched
// descriptor is registered once, with the read and write interests of its sources
// merged, in one-shot mode: a readiness report disarms it, and the source re-arms
// from whichever thread finished its handler, without waking the reactor.
//
// One reactor thread at a time waits in epoll (the leader). On a report it passes
// the lead to a follower and then runs one ready handler itself when that source's
// queue is an idle root queue, so readiness costs one thread wake-up rather than two
// (reactor, then pool worker). Other ready sources go to their queues as usual.
// Internal to platform/queue.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class Reactor {
 public:
  static Reactor& instance();

  // Watches `source` for one readiness report (then calls its fired()). Call with the
  // source's lock held. Returns 0, or the errno when the descriptor cannot be watched
  // (EPERM: a regular file, which is always ready; the caller delivers directly).
  int arm(const std::shared_ptr<FdSource::Impl>& source);
  // Stops watching `source`: once this returns the descriptor is out of the epoll set
  // (unless another source watches it) and no new report for `source` is taken. Call
  // with the source's lock held.
  void remove(const FdSource::Impl* source);

 private:
  struct Watch {
    std::shared_ptr<FdSource::Impl> source;
    bool armed = false;
  };
  struct Entry {
    std::uint64_t id = 0;  // identifies the registration in epoll reports
    bool added = false;
    std::vector<Watch> watches;
  };

  Reactor();
  void loop();
  void spawn();
  // Tells epoll the entry's armed interests; returns 0 or the errno.
  int updateLocked(int fd, Entry& entry) LX_REQUIRES(mutex_);

  int epfd_ = -1;
  platform::Mutex mutex_;
  std::unordered_map<int, Entry> entries_ LX_GUARDED_BY(mutex_);
  std::uint32_t nextSerial_ LX_GUARDED_BY(mutex_) = 1;

  // Leader and followers; a thread that runs a handler is neither meanwhile.
  static constexpr unsigned kMaxThreads = 4;
  platform::Mutex roleMutex_;
  std::condition_variable roleCv_;
  bool leading_ LX_GUARDED_BY(roleMutex_) = false;
  unsigned followers_ LX_GUARDED_BY(roleMutex_) = 0;
  unsigned threads_ LX_GUARDED_BY(roleMutex_) = 1;
};

}  // namespace platform
