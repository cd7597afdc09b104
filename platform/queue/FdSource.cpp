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

void FdSource::Impl::deliverIfReadyLocked() {
  if (!alwaysReady) {
    pollfd p{fd, static_cast<short>(kind == Kind::Read ? POLLIN : POLLOUT), 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLNVAL)) return;
  }
  inFlight = true;
  postDeliveryLocked();
}

int FdSource::Impl::startWatchingLocked() {
  if (cancelled || suspendCount > 0) return 0;
  registered = true;
  bool reported = false;
  int err = alwaysReady ? EPERM : Reactor::instance().setWanted(shared_from_this(), true, &reported);
  if (err == EPERM) {  // not pollable (a regular file): always ready
    alwaysReady = true;
    reported = false;
    err = 0;
  }
  if (err != 0) return err;
  // A changed registration makes the kernel report what is ready now; else look.
  if (!reported && !inFlight) deliverIfReadyLocked();
  return 0;
}

Work FdSource::Impl::takeCancelHandlerLocked() {
  if (!cancelled || running != 0 || cancelPosted) return {};
  cancelPosted = true;
  return std::move(cancelHandler);
}

void FdSource::Impl::fired(bool mayRunHere, bool hangUp) {
  {
    platform::MutexLock lk(mutex);
    if (cancelled || suspendCount > 0) return;  // resume() looks again
    if (hangUp) hungUp = true;
    if (inFlight) {
      edge = true;  // the handler runs again once it returns
      return;
    }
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
  std::shared_ptr<std::function<bool()>> h;
  {
    platform::MutexLock lk(mutex);
    if (cancelled || suspendCount > 0) {
      inFlight = false;
      return;
    }
    ++running;
    // A report noted before this run still counts after it: the run may stop early and
    // not see what that report was about.
    h = handler;
  }
  const bool drained = h && *h && (*h)();
  Work fin;
  {
    platform::MutexLock lk(mutex);
    --running;
    if (cancelled) {
      inFlight = false;
      fin = takeCancelHandlerLocked();
    } else if (suspendCount > 0) {
      inFlight = false;
    } else if (edge) {
      // Reported while the handler ran: run again, after what else is queued.
      edge = false;
      postDeliveryLocked();
    } else if (drained && !hungUp) {
      // Nothing left: the kernel reports the next bytes as a new edge.
      inFlight = false;
    } else {
      // Level-triggered for the handler: still ready means run again. After a hang-up
      // report the source keeps looking after every run, drained or not, until the
      // handler has seen the end (a short read may leave it behind the last bytes).
      inFlight = false;
      deliverIfReadyLocked();
    }
  }
  h.reset();
  if (fin) queue->async(std::move(fin));
}

void FdSource::Impl::cancel() {
  std::shared_ptr<std::function<bool()>> h;
  Work fin;
  {
    platform::MutexLock lk(mutex);
    if (cancelled) return;
    cancelled = true;
    h = std::move(handler);
    if (registered) Reactor::instance().remove(this);
    registered = false;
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
  std::function<bool()> plain;
  if (handler)
    plain = [h = std::move(handler)] {
      h();
      return false;
    };
  setDrainingHandler(std::move(plain));
}

void FdSource::setDrainingHandler(std::function<bool()> handler) {
  auto h = std::make_shared<std::function<bool()>>(std::move(handler));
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
  if (int err = impl_->startWatchingLocked()) {
    ++impl_->suspendCount;  // stays suspended
    throw Exception("FdSourceFailure", std::string("cannot watch descriptor: ") + std::strerror(err));
  }
}

void FdSource::suspend() {
  platform::MutexLock lk(impl_->mutex);
  if (impl_->cancelled) return;
  // The kernel stops reporting for it, so a suspended source costs no wake-ups.
  if (++impl_->suspendCount == 1 && impl_->registered && !impl_->alwaysReady)
    Reactor::instance().setWanted(impl_->shared_from_this(), false, nullptr);
}

void FdSource::cancel() { impl_->cancel(); }

bool FdSource::isCancelled() const {
  platform::MutexLock lk(impl_->mutex);
  return impl_->cancelled;
}

int FdSource::fd() const { return impl_->fd; }

}  // namespace platform
