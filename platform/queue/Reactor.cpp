#include "platform/queue/Reactor.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <luxwire/platform/object/Exception.h>
#include "platform/queue/FdSourceImpl.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {
namespace {

std::uint32_t interestOf(FdSource::Kind k) { return k == FdSource::Kind::Read ? EPOLLIN : EPOLLOUT; }

// Reports that wake a source of this kind; hang-up and error wake both kinds, so
// the handler sees the condition through its next read or write.
std::uint32_t wakesOf(FdSource::Kind k) { return interestOf(k) | EPOLLHUP | EPOLLERR; }

}  // namespace

Reactor& Reactor::instance() {
  static Reactor* const instance = new Reactor;
  return *instance;
}

Reactor::Reactor() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epfd_ < 0) throw Exception("ReactorFailure", std::string("epoll_create1: ") + std::strerror(errno));
  spawn();
}

void Reactor::spawn() {
  std::thread([this] {
    pthread_setname_np(pthread_self(), "lx-reactor");
    loop();
  }).detach();
}

int Reactor::arm(const std::shared_ptr<FdSource::Impl>& source) {
  platform::MutexLock lk(mutex_);
  Entry& e = entries_[source->fd];
  if (e.id == 0) e.id = (std::uint64_t{nextSerial_++} << 32) | static_cast<std::uint32_t>(source->fd);
  Watch* w = nullptr;
  for (auto& x : e.watches) {
    if (x.source == source) w = &x;
  }
  if (!w) w = &e.watches.emplace_back(Watch{source, false});
  w->armed = true;
  int err = updateLocked(source->fd, e);
  if (err != 0) w->armed = false;
  return err;
}

void Reactor::remove(const FdSource::Impl* source) {
  platform::MutexLock lk(mutex_);
  auto it = entries_.find(source->fd);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  std::erase_if(e.watches, [&](const Watch& w) { return w.source.get() == source; });
  if (!e.watches.empty()) {
    updateLocked(source->fd, e);
    return;
  }
  if (e.added) epoll_ctl(epfd_, EPOLL_CTL_DEL, source->fd, nullptr);  // fails harmlessly if already closed
  entries_.erase(it);
}

int Reactor::updateLocked(int fd, Entry& e) {
  epoll_event ev{};
  for (const auto& w : e.watches) {
    if (w.armed) ev.events |= interestOf(w.source->kind);
  }
  ev.events |= EPOLLONESHOT;
  ev.data.u64 = e.id;
  if (e.added) {
    if (epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0) return 0;
    if (errno != ENOENT) return errno;  // EBADF: closed under us; it never reports again
    e.added = false;              // closed and the number reused: register the new one
  }
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0 ||
      (errno == EEXIST && epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0)) {
    e.added = true;
    return 0;
  }
  return errno;
}

void Reactor::loop() {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  std::vector<std::shared_ptr<FdSource::Impl>> ready;
  for (;;) {
    {
      platform::UniqueLock lk(roleMutex_);
      ++followers_;
      while (leading_) roleCv_.wait(lk.native());
      --followers_;
      leading_ = true;
    }
    int n = epoll_wait(epfd_, events, kBatch, -1);
    {
      platform::MutexLock lk(mutex_);
      for (int i = 0; i < n; ++i) {
        std::uint64_t id = events[i].data.u64;
        int fd = static_cast<int>(static_cast<std::uint32_t>(id));
        auto it = entries_.find(fd);
        if (it == entries_.end() || it->second.id != id) continue;  // removed meanwhile
        Entry& e = it->second;
        bool stillArmed = false;
        for (auto& w : e.watches) {
          if (w.armed && (events[i].events & wakesOf(w.source->kind))) {
            w.armed = false;
            ready.push_back(w.source);
          }
          stillArmed = stillArmed || w.armed;
        }
        // The one-shot report disabled the descriptor: re-enable what is still armed.
        if (stillArmed) updateLocked(fd, e);
      }
    }
    // Pass the lead on before running a handler here, which may take long or block.
    // Without a thread to take over, everything goes to the queues.
    bool runHere = false;
    bool start = false;
    {
      platform::MutexLock lk(roleMutex_);
      leading_ = false;
      if (!ready.empty()) {
        if (followers_ > 0) {
          runHere = true;
        } else if (threads_ < kMaxThreads) {
          ++threads_;
          runHere = start = true;
        }
      }
    }
    roleCv_.notify_one();
    if (start) spawn();
    for (std::size_t i = 0; i < ready.size(); ++i) ready[i]->fired(runHere && i + 1 == ready.size());
    ready.clear();
  }
}

}  // namespace platform
