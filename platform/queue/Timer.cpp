/*
 * Turns deadlines on the timer thread into handler runs on a queue, through an Impl that outlives
 * its Timer while callbacks are in flight. schedule() arms an entry; when it is due, fire() marks
 * the timer pending, re-arms a repeating one and posts deliver(), which runs the handler outside
 * the lock. The callbacks hold the Impl and not the Timer, so destroying the Timer can still
 * cancel it. The cancel handler is queued at most once, after cancellation and when no handler is
 * running.
 */
#include <optional>

#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>
#include "platform/queue/TimerThread.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

// State shared by the Timer, its pending deadline on the timer thread and its
// deliveries on the queue. A fire sets `pending`; at most one delivery is queued at a
// time, so fires that come faster than the queue runs them coalesce.
struct Timer::Impl : std::enable_shared_from_this<Timer::Impl> {
  using Clock = TimerThread::Clock;

  explicit Impl(Ref<Queue> q) : queue(std::move(q)) {}

  void armLocked() LX_REQUIRES(mutex) {
    key = TimerThread::instance().add(next, [self = shared_from_this(), g = armGen] { self->fire(g); });
  }

  void disarmLocked() LX_REQUIRES(mutex) {
    if (key) TimerThread::instance().remove(*key);
    key.reset();
  }

  // The cancel handler, once no handler runs any more; call with the lock held.
  Work takeCancelHandlerLocked() LX_REQUIRES(mutex) {
    if (!cancelled || running != 0 || cancelPosted) return {};
    // Set even when no cancel handler is present, so setCancelHandler() ignores one that comes
    // after this point.
    cancelPosted = true;
    return std::move(cancelHandler);
  }

  void postDelivery() {
    queue->async([self = shared_from_this()] { self->deliver(); });
  }

  void fire(std::uint64_t g) {
    bool post = false;
    {
      platform::MutexLock lk(mutex);
      // remove() cannot stop a callback the timer thread has already taken, so one may still
      // arrive after cancel() or a new schedule(); these checks drop it.
      if (cancelled || g != armGen) return;
      key.reset();
      pending = true;
      // The bound keeps next + interval from overflowing; a deadline that close to the maximum is
      // not repeated.
      if (interval > Duration::zero() && next < Clock::time_point::max() - interval) {
        next += interval;
        auto now = Clock::now();
        // With next at 100, an interval of 10 and now at 135, the addition gives 110, then (135 -
        // 110) / 10 + 1 = 3 more periods give 140, the first multiple after now.
        if (next <= now) next += ((now - next) / interval + 1) * interval;  // skip missed periods
        armLocked();
      }
      if (suspendCount == 0 && !deliveryPosted) post = deliveryPosted = true;
    }
    if (post) postDelivery();
  }

  void deliver() {
    std::shared_ptr<Work> h;
    {
      platform::MutexLock lk(mutex);
      deliveryPosted = false;
      if (cancelled || suspendCount > 0 || !pending) return;
      pending = false;
      ++running;
      // Sharing ownership keeps the handler alive through the call even if it cancels the timer or
      // replaces itself.
      h = handler;
    }
    if (h && *h) (*h)();
    Work fin;
    {
      platform::MutexLock lk(mutex);
      --running;
      fin = takeCancelHandlerLocked();
    }
    h.reset();
    if (fin) queue->async(std::move(fin));
  }

  void cancel() {
    std::shared_ptr<Work> h;
    Work fin;
    {
      platform::MutexLock lk(mutex);
      if (cancelled) return;
      cancelled = true;
      disarmLocked();
      h = std::move(handler);
      fin = takeCancelHandlerLocked();
    }
    h.reset();
    if (fin) queue->async(std::move(fin));
  }

  const Ref<Queue> queue;
  platform::Mutex mutex;
  std::shared_ptr<Work> handler LX_GUARDED_BY(mutex);
  Work cancelHandler LX_GUARDED_BY(mutex);
  Duration interval LX_GUARDED_BY(mutex){0};
  Clock::time_point next LX_GUARDED_BY(mutex);
  std::optional<TimerThread::Key> key LX_GUARDED_BY(mutex);
  std::uint64_t armGen LX_GUARDED_BY(mutex) = 0;  // fires of an older schedule are ignored
  int suspendCount LX_GUARDED_BY(mutex) = 1;      // created suspended
  int running LX_GUARDED_BY(mutex) = 0;
  bool pending LX_GUARDED_BY(mutex) = false;
  bool deliveryPosted LX_GUARDED_BY(mutex) = false;
  bool cancelled LX_GUARDED_BY(mutex) = false;
  bool cancelPosted LX_GUARDED_BY(mutex) = false;
};

Timer::Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Timer::~Timer() { impl_->cancel(); }

Ref<Timer> Timer::make(Ref<Queue> queue) {
  if (!queue) throw Exception("InvalidArgument", "a timer needs a queue");
  return Ref<Timer>(new Timer(std::make_shared<Impl>(std::move(queue))));
}

void Timer::schedule(Duration delay, Duration interval) {
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelled) return;
  impl_->disarmLocked();
  ++impl_->armGen;
  // Drops a fire of the old schedule that has not been delivered; a delivery already queued for it
  // finds nothing pending and returns, unless the new schedule fires first.
  impl_->pending = false;
  impl_->interval = std::max(interval, Duration::zero());
  impl_->next = TimerThread::deadline(delay);
  impl_->armLocked();
}

void Timer::setHandler(Work handler) {
  auto h = std::make_shared<Work>(std::move(handler));
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelled) return;
  std::swap(impl_->handler, h);  // the old one is released after the lock
}

void Timer::setCancelHandler(Work handler) {
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelPosted) return;
  std::swap(impl_->cancelHandler, handler);
}

void Timer::resume() {
  bool post = false;
  {
    platform::MutexLock lk(impl_->mutex);
    if (impl_->cancelled) return;
    if (impl_->suspendCount == 0) throw Exception("InvalidResume", "timer is not suspended");
    // Fires during a suspension only set pending, so the last resume posts one delivery however
    // many periods passed.
    if (--impl_->suspendCount == 0 && impl_->pending && !impl_->deliveryPosted) post = impl_->deliveryPosted = true;
  }
  if (post) impl_->postDelivery();
}

void Timer::suspend() {
  platform::MutexLock lk(impl_->mutex);
  if (!impl_->cancelled) ++impl_->suspendCount;
}

void Timer::cancel() { impl_->cancel(); }

bool Timer::isCancelled() const {
  platform::MutexLock lk(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace platform
