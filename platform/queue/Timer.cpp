#include <optional>

#include "platform/object/Exception.h"
#include "platform/queue/Queue.h"
#include "platform/queue/Timer.h"
#include "platform/queue/TimerThread.h"

namespace platform {

// State shared by the Timer, its pending deadline on the timer thread and its
// deliveries on the queue. A fire sets `pending`; at most one delivery is queued at a
// time, so fires that come faster than the queue runs them coalesce.
struct Timer::Impl : std::enable_shared_from_this<Timer::Impl> {
  using Clock = TimerThread::Clock;

  explicit Impl(Ref<Queue> q) : queue(std::move(q)) {}

  void armLocked() {
    key = TimerThread::instance().add(next, [self = shared_from_this(), g = armGen] { self->fire(g); });
  }

  void disarmLocked() {
    if (key) TimerThread::instance().remove(*key);
    key.reset();
  }

  // The cancel handler, once no handler runs any more; call with the lock held.
  Work takeCancelHandlerLocked() {
    if (!cancelled || running != 0 || cancelPosted) return {};
    cancelPosted = true;
    return std::move(cancelHandler);
  }

  void postDelivery() {
    queue->async([self = shared_from_this()] { self->deliver(); });
  }

  void fire(std::uint64_t g) {
    bool post = false;
    {
      std::lock_guard lk(mutex);
      if (cancelled || g != armGen) return;
      key.reset();
      pending = true;
      if (interval > Duration::zero() && next < Clock::time_point::max() - interval) {
        next += interval;
        auto now = Clock::now();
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
      std::lock_guard lk(mutex);
      deliveryPosted = false;
      if (cancelled || suspendCount > 0 || !pending) return;
      pending = false;
      ++running;
      h = handler;
    }
    if (h && *h) (*h)();
    Work fin;
    {
      std::lock_guard lk(mutex);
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
      std::lock_guard lk(mutex);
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
  std::mutex mutex;
  std::shared_ptr<Work> handler;
  Work cancelHandler;
  Duration interval{0};
  Clock::time_point next;
  std::optional<TimerThread::Key> key;
  std::uint64_t armGen = 0;  // fires of an older schedule are ignored
  int suspendCount = 1;      // created suspended
  int running = 0;
  bool pending = false;
  bool deliveryPosted = false;
  bool cancelled = false;
  bool cancelPosted = false;
};

Timer::Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Timer::~Timer() { impl_->cancel(); }

Ref<Timer> Timer::make(Ref<Queue> queue) {
  if (!queue) throw Exception("InvalidArgument", "a timer needs a queue");
  return Ref<Timer>(new Timer(std::make_shared<Impl>(std::move(queue))));
}

void Timer::schedule(Duration delay, Duration interval) {
  std::lock_guard lk(impl_->mutex);
  if (impl_->cancelled) return;
  impl_->disarmLocked();
  ++impl_->armGen;
  impl_->pending = false;
  impl_->interval = std::max(interval, Duration::zero());
  impl_->next = TimerThread::deadline(delay);
  impl_->armLocked();
}

void Timer::setHandler(Work handler) {
  auto h = std::make_shared<Work>(std::move(handler));
  std::lock_guard lk(impl_->mutex);
  if (impl_->cancelled) return;
  std::swap(impl_->handler, h);  // the old one is released after the lock
}

void Timer::setCancelHandler(Work handler) {
  std::lock_guard lk(impl_->mutex);
  if (impl_->cancelPosted) return;
  std::swap(impl_->cancelHandler, handler);
}

void Timer::resume() {
  bool post = false;
  {
    std::lock_guard lk(impl_->mutex);
    if (impl_->cancelled) return;
    if (impl_->suspendCount == 0) throw Exception("InvalidResume", "timer is not suspended");
    if (--impl_->suspendCount == 0 && impl_->pending && !impl_->deliveryPosted) post = impl_->deliveryPosted = true;
  }
  if (post) impl_->postDelivery();
}

void Timer::suspend() {
  std::lock_guard lk(impl_->mutex);
  if (!impl_->cancelled) ++impl_->suspendCount;
}

void Timer::cancel() { impl_->cancel(); }

bool Timer::isCancelled() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace platform
