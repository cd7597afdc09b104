#include "platform/queue/Reactor.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <luxwire/platform/object/Exception.h>
#include "platform/queue/FdSourceImpl.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {
namespace {

// A read interest asks for the peer's half close too, so that a report says when the
// end is pending behind the bytes (FdSource's draining handlers rely on it).
std::uint32_t interestOf(FdSource::Kind k) { return k == FdSource::Kind::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT; }

constexpr std::uint32_t kHangUp = EPOLLHUP | EPOLLERR | EPOLLRDHUP;

// Reports that wake a source of this kind; hang-up and error wake both kinds, so
// the handler sees the condition through its next read or write.
std::uint32_t wakesOf(FdSource::Kind k) { return interestOf(k) | EPOLLHUP | EPOLLERR; }

// Threads a loop may grow to when its leaders block in handlers; blocked ones count.
constexpr unsigned kMaxThreadsPerLoop = 32;

unsigned loopCount() {
  unsigned cpus = std::thread::hardware_concurrency();
  return std::clamp(cpus / 2, 1u, 8u);
}

}  // namespace

struct Reactor::Loop {
  // A report of the last wait: the source and whether it carried a hang-up.
  struct Ready {
    std::shared_ptr<FdSource::Impl> source;
    bool hangUp;
  };
  struct Watch {
    std::shared_ptr<FdSource::Impl> source;
    bool wanted = false;
  };
  struct Entry {
    std::uint64_t id = 0;  // identifies the registration in epoll reports
    bool added = false;
    std::uint32_t events = 0;  // the interests registered now
    std::vector<Watch> watches;
  };

  explicit Loop(unsigned index) : index_(index), epfd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epfd_ < 0) throw Exception("ReactorFailure", std::string("epoll_create1: ") + std::strerror(errno));
  }

  int setWanted(const std::shared_ptr<FdSource::Impl>& source, bool wanted, bool* reported);
  void remove(const FdSource::Impl* source);
  void run();
  void spawn();
  // The lead goes to a follower (started when there is none) while this thread blocks.
  void handOff();
  // Registers the union of the wanted interests when it changed; 0 or the errno.
  // With `force` the kernel is told even when nothing changed.
  int updateLocked(int fd, Entry& entry, bool* reported, bool force = false) LX_REQUIRES(mutex_);

  const unsigned index_;
  const int epfd_;
  platform::Mutex mutex_;
  std::unordered_map<int, Entry> entries_ LX_GUARDED_BY(mutex_);
  std::uint32_t nextSerial_ LX_GUARDED_BY(mutex_) = 1;

  platform::Mutex roleMutex_;
  std::condition_variable roleCv_;
  bool leading_ LX_GUARDED_BY(roleMutex_) = false;
  unsigned followers_ LX_GUARDED_BY(roleMutex_) = 0;
  unsigned threads_ LX_GUARDED_BY(roleMutex_) = 0;
};

namespace {
// The loop whose lead this thread holds while it runs handlers, if any, and the reports
// of its last wait from `tNext` on, which it has not handed out yet.
thread_local Reactor::Loop* tLeading = nullptr;
thread_local std::vector<Reactor::Loop::Ready>* tReady = nullptr;
thread_local std::size_t tNext = 0;

// Handlers of one wait run on the loop's thread one after another until they have taken
// this long in all; the rest then go to their queues, so that a long run of handlers does
// not keep the last ones waiting.
constexpr auto kInlineBudget = std::chrono::milliseconds(1);

// Hands the reports not run yet to their queues.
void postRemaining() {
  while (tReady && tNext < tReady->size()) {
    auto& r = (*tReady)[tNext++];
    r.source->fired(false, r.hangUp);
  }
}
}  // namespace

Reactor& Reactor::instance() {
  static Reactor* const instance = new Reactor;
  return *instance;
}

Reactor::Reactor() {
  unsigned n = loopCount();
  for (unsigned i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>(i));
}

Reactor::Loop& Reactor::loopFor(int fd) { return *loops_[static_cast<unsigned>(fd) % loops_.size()]; }

int Reactor::setWanted(const std::shared_ptr<FdSource::Impl>& source, bool wanted, bool* reported) {
  return loopFor(source->fd).setWanted(source, wanted, reported);
}

void Reactor::remove(const FdSource::Impl* source) { loopFor(source->fd).remove(source); }

void Reactor::threadWillBlock() {
  if (Loop* loop = tLeading) {
    tLeading = nullptr;
    postRemaining();  // nothing waits behind a blocked handler
    loop->handOff();
  }
}

void Reactor::Loop::spawn() {
  std::thread([this] {
    pthread_setname_np(pthread_self(), "lx-reactor");
    run();
  }).detach();
}

int Reactor::Loop::setWanted(const std::shared_ptr<FdSource::Impl>& source, bool wanted, bool* reported) {
  if (reported) *reported = false;
  {
    platform::MutexLock lk(roleMutex_);
    if (threads_ == 0) {
      threads_ = 1;
      spawn();
    }
  }
  platform::MutexLock lk(mutex_);
  Entry& e = entries_[source->fd];
  if (e.id == 0)
    e.id = (std::uint64_t{nextSerial_++} << 32) | static_cast<std::uint32_t>(source->fd);
  Watch* w = nullptr;
  for (auto& x : e.watches) {
    if (x.source == source) w = &x;
  }
  // A source new to the entry always goes to the kernel: the descriptor may be a new one
  // under a number whose old registration an owner left behind (closed before cancelled).
  const bool joined = !w;
  if (!w) w = &e.watches.emplace_back(Watch{source, false});
  const bool before = w->wanted;
  w->wanted = wanted;
  int err = updateLocked(source->fd, e, reported, joined);
  if (err != 0) w->wanted = before;  // remove() forgets the watch when the source is cancelled
  return err;
}

void Reactor::Loop::remove(const FdSource::Impl* source) {
  platform::MutexLock lk(mutex_);
  auto it = entries_.find(source->fd);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  std::erase_if(e.watches, [&](const Watch& w) { return w.source.get() == source; });
  if (!e.watches.empty()) {
    updateLocked(source->fd, e, nullptr);
    return;
  }
  if (e.added) epoll_ctl(epfd_, EPOLL_CTL_DEL, source->fd, nullptr);  // fails harmlessly if already closed
  entries_.erase(it);
}

int Reactor::Loop::updateLocked(int fd, Entry& e, bool* reported, bool force) {
  std::uint32_t events = 0;
  for (const auto& w : e.watches) {
    if (w.wanted) events |= interestOf(w.source->kind);
  }
  if (e.added && events == e.events && !force) return 0;
  epoll_event ev{};
  ev.events = events | EPOLLET;
  ev.data.u64 = e.id;
  if (e.added) {
    if (epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0) {
      e.events = events;
      if (reported) *reported = true;
      return 0;
    }
    if (errno != ENOENT) return errno;  // EBADF: closed under us; it never reports again
    e.added = false;              // closed and the number reused: register the new one
  }
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0 ||
      (errno == EEXIST && epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0)) {
    e.added = true;
    e.events = events;
    if (reported) *reported = true;
    return 0;
  }
  return errno;
}

void Reactor::Loop::handOff() {
  bool start = false;
  {
    platform::MutexLock lk(roleMutex_);
    leading_ = false;
    if (followers_ == 0 && threads_ < kMaxThreadsPerLoop) {
      ++threads_;
      start = true;
    }
  }
  roleCv_.notify_one();
  if (start) spawn();
}

void Reactor::Loop::run() {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  std::vector<Ready> ready;
  bool lead = false;
  for (;;) {
    if (!lead) {
      platform::UniqueLock lk(roleMutex_);
      ++followers_;
      while (leading_) roleCv_.wait(lk.native());
      --followers_;
      leading_ = true;
      lead = true;
    }
    int n = epoll_wait(epfd_, events, kBatch, -1);
    {
      platform::MutexLock lk(mutex_);
      for (int i = 0; i < n; ++i) {
        std::uint64_t id = events[i].data.u64;
        int fd = static_cast<int>(static_cast<std::uint32_t>(id));
        auto it = entries_.find(fd);
        if (it == entries_.end() || it->second.id != id) continue;  // removed meanwhile
        for (auto& w : it->second.watches) {
          if (w.wanted && (events[i].events & wakesOf(w.source->kind)))
            ready.push_back(Ready{w.source, (events[i].events & kHangUp) != 0});
        }
      }
    }
    // The handlers run here one after another (each where its queue is idle, else on the
    // queue), with no hand-over. A handler that blocks (threadWillBlock) passes the lead on
    // and sends the reports not run yet to their queues; so does a batch past its budget.
    if (!ready.empty()) {
      tLeading = this;
      tReady = &ready;
      tNext = 0;
      const bool timed = ready.size() > 1;
      const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      while (tNext < ready.size()) {
        auto& r = ready[tNext++];
        r.source->fired(true, r.hangUp);
        if (tLeading != this) break;
        if (timed && tNext < ready.size() && std::chrono::steady_clock::now() - start > kInlineBudget) {
          postRemaining();
          break;
        }
      }
      if (tLeading != this) lead = false;
      tLeading = nullptr;
      tReady = nullptr;
    }
    ready.clear();
  }
}

}  // namespace platform
