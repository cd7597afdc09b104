#pragma once
#include <functional>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Work.h>

namespace platform {

// A read or write readiness source on a file descriptor, delivering on a queue.
// Level-triggered: while the descriptor is ready, the handler runs again after each
// return (hang-up and error count as ready). Created suspended. Handlers of one
// source never overlap, even on a global queue. The cancel handler runs once, on the
// queue, after the source has stopped watching the descriptor and its last handler
// has returned, suspended or not (the place to close it). Releasing the last
// reference cancels the source. The source does not own the descriptor.
//
// A draining handler (setDrainingHandler) says by its result that it took everything
// the descriptor had (it read until EAGAIN, or a stream read came back short): the
// source then skips its own readiness check after it, since the kernel reports the
// next bytes by itself. From a hang-up or error report on, it checks after every run.
class LX_EXPORT FdSource {
 public:
  enum class Kind { Read, Write };
  // Throws "InvalidArgument" for a descriptor that is not open or a null queue.
  static Ref<FdSource> make(int fd, Kind kind, Ref<Queue> queue);
  ~FdSource();
  void setHandler(Work handler);
  // The handler returns true when it drained the descriptor (see above).
  void setDrainingHandler(std::function<bool()> handler);
  void setCancelHandler(Work handler);
  // Throws "InvalidResume" when not suspended, "FdSourceFailure" when the descriptor
  // cannot be watched (it then stays suspended).
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;
  int fd() const;

  struct Impl;

 private:
  explicit FdSource(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
