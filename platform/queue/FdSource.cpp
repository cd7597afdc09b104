#include <luxwire/platform/queue/FdSource.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <luxwire/platform/object/Exception.h>
#include "platform/queue/Executor.h"
#include "platform/queue/FdSourceImpl.h"
#include "platform/queue/QueueImpl.h"
#include "platform/queue/Reactor.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

void FdSource::Impl::postDeliveryLocked() {
  queue->async([self = shared_from_this()] { self->deliver(); });
}

int FdSource::Impl::maybeArmLocked() {
  if (cancelled || suspendCount > 0 || inFlight || armed) return 0;
  armed = true;
  registered = true;
  int err = Reactor::instance().arm(shared_from_this());
  if (err == 0) return 0;
  armed = false;
  if (err == EPERM) {  // not pollable (a regular file): always ready
    inFlight = true;
    postDeliveryLocked();
    return 0;
  }
  return err;
}

Work FdSource::Impl::takeCancelHandlerLocked() {
  if (!cancelled || running != 0 || cancelPosted) return {};
  cancelPosted = true;
  return std::move(cancelHandler);
}

void FdSource::Impl::fired(bool mayRunHere) {
  {
    platform::MutexLock lk(mutex);
    armed = false;
    if (cancelled || suspendCount > 0 || inFlight) return;  // resume() arms again
    inFlight = true;
    if (!mayRunHere) {
      postDeliveryLocked();
      return;
    }
  }
  auto self = shared_from_this();
  auto run = [self] { self->deliver(); };
  auto& q = QueueAccess::impl(*queue);
  if (!q.tryRunHere([&] { queue_detail::runItem(run, q.label); })) queue->async(run);
}

void FdSource::Impl::deliver() {
  std::shared_ptr<Work> h;
  {
    platform::MutexLock lk(mutex);
    if (cancelled || suspendCount > 0) {
      inFlight = false;
      return;
    }
    ++running;
    h = handler;
  }
  if (h && *h) (*h)();
  Work fin;
  {
    platform::MutexLock lk(mutex);
    --running;
    if (cancelled) {
      inFlight = false;
      fin = takeCancelHandlerLocked();
    } else if (suspendCount > 0) {
      inFlight = false;
    } else {
      // Level-triggered: still ready means run again, after what else is queued.
      pollfd p{fd, static_cast<short>(kind == Kind::Read ? POLLIN : POLLOUT), 0};
      if (poll(&p, 1, 0) == 1 && !(p.revents & POLLNVAL)) {
        postDeliveryLocked();
      } else {
        inFlight = false;
        maybeArmLocked();
      }
    }
  }
  h.reset();
  if (fin) queue->async(std::move(fin));
}

void FdSource::Impl::cancel() {
  std::shared_ptr<Work> h;
  Work fin;
  {
    platform::MutexLock lk(mutex);
    if (cancelled) return;
    cancelled = true;
    h = std::move(handler);
    if (registered) Reactor::instance().remove(this);
    registered = false;
    armed = false;
    fin = takeCancelHandlerLocked();
  }
  h.reset();
  if (fin) queue->async(std::move(fin));
}

FdSource::FdSource(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

FdSource::~FdSource() { impl_->cancel(); }

Ref<FdSource> FdSource::make(int fd, Kind kind, Ref<Queue> queue) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) throw Exception("InvalidArgument", "not an open file descriptor");
  if (!queue) throw Exception("InvalidArgument", "a descriptor source needs a queue");
  return Ref<FdSource>(new FdSource(std::make_shared<Impl>(fd, kind, std::move(queue))));
}

void FdSource::setHandler(Work handler) {
  auto h = std::make_shared<Work>(std::move(handler));
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelled) return;
  std::swap(impl_->handler, h);
}

void FdSource::setCancelHandler(Work handler) {
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelPosted) return;
  std::swap(impl_->cancelHandler, handler);
}

void FdSource::resume() {
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelled) return;
  if (impl_->suspendCount == 0) throw Exception("InvalidResume", "descriptor source is not suspended");
  if (--impl_->suspendCount != 0) return;
  if (int err = impl_->maybeArmLocked()) {
    ++impl_->suspendCount;  // stays suspended
    throw Exception("FdSourceFailure", std::string("cannot watch descriptor: ") + std::strerror(err));
  }
}

void FdSource::suspend() {
  platform::MutexLock lk(impl_->mutex);
  if (!impl_->cancelled) ++impl_->suspendCount;
}

void FdSource::cancel() { impl_->cancel(); }

bool FdSource::isCancelled() const {
  platform::MutexLock lk(impl_->mutex);
  return impl_->cancelled;
}

int FdSource::fd() const { return impl_->fd; }

}  // namespace platform
