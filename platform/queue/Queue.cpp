#include <luxwire/platform/queue/Queue.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>

#include <luxwire/platform/object/Exception.h>
#include "platform/queue/Executor.h"
#include "platform/queue/QueueImpl.h"
#include "platform/queue/TimerThread.h"
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

using Impl = Queue::Impl;
using queue_detail::RunningScope;

namespace {

// Drain tasks hand the pool back after this many items so other queues get a turn.
constexpr int kDrainBudget = 64;

bool runningHere(const Impl* q) {
  const auto& stack = queue_detail::runningStack();
  return std::find(stack.begin(), stack.end(), q) != stack.end();
}

// The serial target of `q`, read under its lock (assigned only after unlocking, so
// the walk never drops the last reference to a queue whose mutex it holds).
std::shared_ptr<Impl> nextInChain(Impl& q) {
  platform::MutexLock lk(q.mutex);
  return q.serialTarget;
}

// True when a blocking sync onto `q` from this thread could never finish: this
// thread is running an item of `q` or of a serial queue `q` runs on.
bool syncWouldDeadlock(std::shared_ptr<Impl> q) {
  if (queue_detail::runningStack().empty()) return false;
  while (q && q->kind != Impl::Kind::Concurrent) {
    if (runningHere(q.get())) return true;
    q = nextInChain(*q);
  }
  return false;
}

}  // namespace

// ---- Impl ---------------------------------------------------------------

void Impl::kickLocked() {
  if (suspendCount > 0) return;
  if (serialTarget) {
    // Tokens are issued even while an item runs, so they keep submission order
    // relative to the target's own items.
    std::size_t n = items.size() - covered;
    if (n == 0) return;
    covered += n;
    auto self = shared_from_this();
    platform::MutexLock lk(serialTarget->mutex);
    for (std::size_t i = 0; i < n; ++i) serialTarget->items.push_back(Entry{Work{}, self, gen});
    serialTarget->kickLocked();
  } else if (!scheduled && !running && !items.empty()) {
    scheduled = true;
    executor->post(Executor::Task{shared_from_this(), Work{}, nullptr}, qos);
  }
}

void Impl::enqueue(Entry e) {
  platform::MutexLock lk(mutex);
  items.push_back(std::move(e));
  kickLocked();
}

void Impl::runEntry(Entry& e) {
  if (e.child) {
    e.child->runToken(e.gen);
  } else {
    queue_detail::runItem(e.fn, label);
  }
  e = Entry{};  // release captures before the caller relocks
}

void Impl::runToken(std::uint64_t tokenGen) {
  platform::UniqueLock lk(mutex);
  if (tokenGen != gen) {
    // Issued before a setTarget: make sure the items are covered on the new target.
    kickLocked();
    return;
  }
  --covered;
  // Suspended, or an item is still running from before a retarget: the item stays
  // uncovered and resume() or the end of that item issues a new token.
  if (suspendCount > 0 || running || items.empty()) return;
  Entry e = std::move(items.front());
  items.pop_front();
  running = true;
  lk.unlock();
  {
    RunningScope scope(this);
    runEntry(e);
  }
  lk.lock();
  running = false;
  kickLocked();
}

void Impl::drain() {
  RunningScope scope(this);
  int budget = kDrainBudget;
  platform::UniqueLock lk(mutex);
  for (;;) {
    if (serialTarget || suspendCount > 0 || items.empty()) {
      scheduled = false;
      kickLocked();  // issues tokens when the queue was retargeted meanwhile
      return;
    }
    if (budget-- == 0) {
      Executor* ex = executor;
      QoS q = qos;
      lk.unlock();
      ex->post(Executor::Task{shared_from_this(), Work{}, nullptr}, q);
      return;
    }
    Entry e = std::move(items.front());
    items.pop_front();
    running = true;
    lk.unlock();
    runEntry(e);
    lk.lock();
    running = false;
  }
}

bool Impl::tryRunHere(const Work& work) {
  // An idle root queue runs the work on the calling thread: nothing else can run on
  // it meanwhile (it is marked scheduled and running), and no thread hand-off is paid.
  if (kind != Kind::Serial) return false;
  auto keep = shared_from_this();  // the work may drop the last Queue referring to us
  {
    platform::MutexLock lk(mutex);
    if (serialTarget || scheduled || running || suspendCount > 0 || !items.empty()) return false;
    scheduled = true;
    running = true;
  }
  struct Release {
    Impl& q;
    ~Release() {
      platform::MutexLock lk(q.mutex);
      q.running = false;
      q.scheduled = false;
      q.kickLocked();
    }
  } release{*this};
  RunningScope scope(this);
  work();
  return true;
}

Ref<Queue> Impl::outer() {
  platform::MutexLock lk(mutex);
  Ref<Queue> q = self.lock();
  if (!q) {
    q = Ref<Queue>(new Queue(shared_from_this()));
    self = q;
  }
  return q;
}

// ---- Queue --------------------------------------------------------------

Queue::Queue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Queue::~Queue() = default;

Ref<Queue> Queue::makeSerial(std::string label, Ref<Queue> target) {
  auto impl = std::make_shared<Impl>(Impl::Kind::Serial, std::move(label), QoS::Default, &Executor::pool());
  Ref<Queue> q(new Queue(impl));
  impl->self = q;
  if (target) q->setTarget(std::move(target));
  return q;
}

Ref<Queue> Queue::main() {
  static const Ref<Queue>* const instance = [] {
    auto impl = std::make_shared<Impl>(Impl::Kind::Main, "main", QoS::UserInteractive, &Executor::mainThread());
    auto* q = new Ref<Queue>(new Queue(impl));
    impl->self = *q;
    return q;
  }();
  return *instance;
}

Ref<Queue> Queue::global(QoS qos) {
  static const std::array<Ref<Queue>, 5>* const instances = [] {
    static constexpr const char* kLabels[] = {"global.background", "global.utility", "global.default",
                                              "global.user-initiated", "global.user-interactive"};
    auto* all = new std::array<Ref<Queue>, 5>;
    for (std::size_t i = 0; i < all->size(); ++i) {
      auto impl = std::make_shared<Impl>(Impl::Kind::Concurrent, kLabels[i], static_cast<QoS>(i), &Executor::pool());
      (*all)[i] = Ref<Queue>(new Queue(impl));
      impl->self = (*all)[i];
    }
    return all;
  }();
  return (*instances)[static_cast<std::size_t>(qos)];
}

Ref<Queue> Queue::current() {
  const auto& stack = queue_detail::runningStack();
  if (stack.empty()) return nullptr;
  return stack.back()->outer();
}

const std::string& Queue::label() const { return impl_->label; }
bool Queue::isSerial() const { return impl_->kind != Impl::Kind::Concurrent; }
bool Queue::isCurrent() const { return runningHere(impl_.get()); }

void Queue::async(Work work) {
  if (!work) throw Exception("InvalidArgument", "empty work submitted to queue " + impl_->label);
  if (impl_->kind == Impl::Kind::Concurrent) {
    impl_->executor->post(Executor::Task{nullptr, std::move(work), impl_.get()}, impl_->qos);
  } else {
    impl_->enqueue(Impl::Entry{std::move(work), nullptr, 0});
  }
}

void Queue::sync(const Work& work) {
  if (!work) throw Exception("InvalidArgument", "empty work submitted to queue " + impl_->label);
  Impl& q = *impl_;
  if (syncWouldDeadlock(impl_)) throw Exception("SyncOntoCurrentQueue", q.label);

  if (q.kind == Impl::Kind::Concurrent) {
    RunningScope scope(&q);
    work();
    return;
  }

  if (q.tryRunHere(work)) return;

  struct State {
    platform::Mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  } st;
  q.enqueue(Impl::Entry{[&st, &work] {
                          try {
                            work();
                          } catch (...) {
                            st.error = std::current_exception();
                          }
                          platform::MutexLock lk(st.mutex);
                          st.done = true;
                          st.cv.notify_one();  // under the lock: `st` dies once the waiter wakes
                        },
                        nullptr, 0});
  {
    queue_detail::BlockingScope blocking;
    platform::UniqueLock lk(st.mutex);
    while (!st.done) st.cv.wait(lk.native());
  }
  if (st.error) std::rethrow_exception(st.error);
}

void Queue::asyncAfter(Duration delay, Work work) {
  if (!work) throw Exception("InvalidArgument", "empty work submitted to queue " + impl_->label);
  if (delay <= Duration::zero()) {
    async(std::move(work));
    return;
  }
  TimerThread::instance().add(TimerThread::deadline(delay), [impl = impl_, w = std::move(work)]() mutable {
    if (impl->kind == Impl::Kind::Concurrent) {
      impl->executor->post(Executor::Task{nullptr, std::move(w), impl.get()}, impl->qos);
    } else {
      impl->enqueue(Impl::Entry{std::move(w), nullptr, 0});
    }
  });
}

void Queue::setTarget(Ref<Queue> target) {
  Impl& q = *impl_;
  if (q.kind != Impl::Kind::Serial) throw Exception("InvalidTarget", "queue " + q.label + " cannot be retargeted");
  std::shared_ptr<Impl> serial;
  QoS qos = QoS::Default;
  if (target) {
    const auto& t = target->impl_;
    if (t->kind == Impl::Kind::Concurrent) {
      qos = t->qos;
    } else {
      for (std::shared_ptr<Impl> cur = t; cur; cur = nextInChain(*cur)) {
        if (cur.get() == &q) throw Exception("InvalidTarget", "targeting " + t->label + " would make a cycle");
      }
      serial = t;
    }
  }
  Ref<Queue> old;  // released after the lock
  platform::MutexLock lk(q.mutex);
  old = std::move(q.target);
  q.target = std::move(target);
  q.serialTarget = std::move(serial);
  q.qos = qos;
  ++q.gen;
  q.covered = 0;  // tokens on the old target are stale now
  q.kickLocked();
}

Ref<Queue> Queue::target() const {
  platform::MutexLock lk(impl_->mutex);
  return impl_->target;
}

void Queue::suspend() {
  if (impl_->kind == Impl::Kind::Concurrent) return;  // global queues cannot be suspended
  platform::MutexLock lk(impl_->mutex);
  ++impl_->suspendCount;
}

void Queue::resume() {
  if (impl_->kind == Impl::Kind::Concurrent) return;
  platform::MutexLock lk(impl_->mutex);
  if (impl_->suspendCount == 0) throw Exception("InvalidResume", "queue " + impl_->label + " is not suspended");
  if (--impl_->suspendCount == 0) impl_->kickLocked();
}

}  // namespace platform
