#pragma once
#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Work.h>

namespace platform {

// A one-shot or repeating timer source delivering on a queue. Created suspended:
// call resume() to start. Fires that come due while the timer is suspended, or faster
// than the queue runs the handler, are delivered once. schedule() replaces any
// earlier schedule. Cancel is final; no handler runs after cancel() returns unless it
// had already started; the cancel handler then runs once on the queue, after the last
// handler. Releasing the last reference cancels the timer.
class LX_EXPORT Timer {
 public:
  static Ref<Timer> make(Ref<Queue> queue);
  ~Timer();
  // First fire after `delay`; repeating every `interval` when interval > 0.
  void schedule(Duration delay, Duration interval = Duration::zero());
  void setHandler(Work handler);
  void setCancelHandler(Work handler);
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  struct Impl;

 private:
  explicit Timer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
