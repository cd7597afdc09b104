/*
 * Watches file descriptors with epoll on one detached thread and calls a handler for each
 * descriptor that becomes ready. Registrations live in a map keyed by id, which the loop and the
 * calling threads share under one mutex; epoll events carry the id, not a pointer. Handlers run
 * without that mutex, so they may add, change or remove registrations themselves. Removal from
 * another thread waits for a running handler to finish.
 */
#include "platform/ipc/IpcReactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {
thread_local bool tlsOnReactorThread = false;
}

struct IpcReactor::Impl {
  struct Registration {
    int fd;
    std::shared_ptr<Handler> handler;
  };

  int epollFd = -1;
  std::mutex mutex;
  std::condition_variable idle;
  std::unordered_map<uint64_t, Registration> registrations;
  // Ids count up and are not reused, so a late event for a removed registration finds nothing,
  // even if its descriptor number is in use again. Starting at 1 leaves 0 to mean that no handler
  // runs.
  uint64_t nextId = 1;
  uint64_t running = 0;  // id whose handler runs now

  void loop() {
    tlsOnReactorThread = true;
    epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(epollFd, events, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("ipc reactor: epoll_wait");
        std::abort();
      }
      for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        std::shared_ptr<Handler> handler;
        {
          std::lock_guard lock(mutex);
          auto it = registrations.find(id);
          // Removed after this batch was collected.
          if (it == registrations.end()) continue;
          // This second reference keeps the callable alive if remove() erases the entry while it
          // runs.
          handler = it->second.handler;
          running = id;
        }
        (*handler)(events[i].events);
        // Drop the handler's captures here, outside the lock: they may own the
        // connection whose destruction takes other locks.
        handler.reset();
        {
          std::lock_guard lock(mutex);
          running = 0;
        }
        idle.notify_all();
      }
    }
  }
};

IpcReactor::IpcReactor() : impl_(new Impl) {
  impl_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl_->epollFd < 0) {
    std::perror("ipc reactor: epoll_create1");
    std::abort();
  }
  std::thread([impl = impl_] { impl->loop(); }).detach();
}

IpcReactor& IpcReactor::shared() {
  // Never destroyed: connections may outlive static destruction.
  static IpcReactor* reactor = new IpcReactor;
  return *reactor;
}

uint64_t IpcReactor::add(int fd, uint32_t events, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  uint64_t id = impl_->nextId++;
  // The entry goes in before epoll knows the descriptor, and the loop's lookup needs this mutex,
  // so an early event still finds it. The handler may run before the caller has the id.
  impl_->registrations.emplace(id, Impl::Registration{fd, std::make_shared<Handler>(std::move(handler))});
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  if (::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    std::perror("ipc reactor: epoll_ctl add");
    std::abort();
  }
  return id;
}

void IpcReactor::setEvents(uint64_t id, uint32_t events) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->registrations.find(id);
  if (it == impl_->registrations.end()) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  ::epoll_ctl(impl_->epollFd, EPOLL_CTL_MOD, it->second.fd, &ev);
}

void IpcReactor::remove(uint64_t id) {
  std::shared_ptr<Handler> handler;  // released after the lock
  std::unique_lock lock(impl_->mutex);
  auto it = impl_->registrations.find(id);
  if (it == impl_->registrations.end()) return;
  ::epoll_ctl(impl_->epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  handler = std::move(it->second.handler);
  impl_->registrations.erase(it);
  // A handler removing itself would wait forever for its own return, so the reactor thread skips
  // the wait. Other callers must not hold a lock the handler needs.
  if (!isReactorThread()) impl_->idle.wait(lock, [&] { return impl_->running != id; });
  lock.unlock();
}

bool IpcReactor::isReactorThread() const { return tlsOnReactorThread; }

}  // namespace platform
