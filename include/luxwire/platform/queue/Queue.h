#pragma once
// Serial work queues, the main queue and the global concurrent queues, with
// delayed work. Timers, descriptor sources, semaphores and one-time
// initialisation have a header each beside this one.
//
// A serial queue runs its items one at a time, in submission order. A queue that
// targets another queue runs its items on that target, serially and interleaved in
// order with the target's own items. Untargeted serial queues run on a shared
// thread pool. The main queue is serviced by one library thread ("main thread").
//
// Items own what they capture; a queue's implementation stays alive while it has
// pending items, so releasing a Queue does not drop its work. An exception escaping
// an asynchronous item is fatal (there is no caller to report it to); sync hands it
// back to its caller. Misuse throws platform::Exception.
#include <memory>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/Work.h>

namespace platform {

// Advisory quality-of-service classes of the global queues.
enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class LX_EXPORT Queue : public std::enable_shared_from_this<Queue> {
 public:
  // A new serial queue; with a target it runs its items on the target.
  static Ref<Queue> makeSerial(std::string label, Ref<Queue> target = nullptr);
  // The main queue, serviced by a library thread started on first use.
  static Ref<Queue> main();
  // The global concurrent queue of a quality-of-service class.
  static Ref<Queue> global(QoS qos = QoS::Default);
  // The innermost queue whose item the calling thread is running, else null.
  static Ref<Queue> current();

  virtual ~Queue();

  const std::string& label() const;
  bool isSerial() const;

  void async(Work work);
  // Runs `work` and returns when it has finished. A sync onto the queue the caller is
  // running on (directly or through a target chain) would deadlock: it is detected and
  // throws platform::Exception("SyncOntoCurrentQueue", label). An idle untargeted
  // serial queue (and a global queue) runs the work on the calling thread, as an item
  // of the queue; otherwise it runs where the queue's items run.
  void sync(const Work& work);
  // Runs `work` on this queue after `delay` (in order among items due at the same time).
  void asyncAfter(Duration delay, Work work);

  // Changes the target of a serial queue; takes effect for items not yet started.
  // A global queue as target runs the queue on the pool at that quality of service.
  // Targets that would form a cycle, and retargeting the main or a global queue,
  // throw "InvalidTarget". Costs time in proportion to the pending items.
  void setTarget(Ref<Queue> target);
  Ref<Queue> target() const;

  // Suspension counts: pending items and items submitted while suspended wait until
  // the matching resume; a running item finishes. resume() without a matching
  // suspend() throws "InvalidResume". Global queues ignore both.
  void suspend();
  void resume();

  // True when the calling thread is running an item of this queue (directly or as target).
  bool isCurrent() const;

  struct Impl;

 protected:
  explicit Queue(std::shared_ptr<Impl> impl);

 private:
  friend struct QueueAccess;  // the library's timer and descriptor sources
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
