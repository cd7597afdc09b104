#pragma once
// The transport's reactor: one thread waiting on the listening sockets of the
// process and accepting clients as soon as they connect. (Connections read their
// sockets with descriptor sources on their own queues.)
//
// Handlers run on the reactor thread and must be short and never block: they read
// and decode, then hand results to work queues or wake a waiting sender. No code
// outside the transport ever runs here.
#include <cstdint>
#include <functional>

namespace platform {

class IpcReactor {
 public:
  using Handler = std::function<void(uint32_t events)>;

  // The process-wide reactor, started on first use and never stopped.
  static IpcReactor& shared();

  // Watches `fd` for the epoll `events`; returns the registration's id (never 0).
  uint64_t add(int fd, uint32_t events, Handler handler);
  // Changes the watched events (e.g. adds EPOLLOUT while output is queued).
  void setEvents(uint64_t id, uint32_t events);
  // Stops watching. On return the handler is not running and never runs again,
  // except when called from that handler itself. The caller closes the descriptor
  // afterwards. Must not be called while holding a lock the handler takes.
  void remove(uint64_t id);

  bool isReactorThread() const;

  struct Impl;

 private:
  IpcReactor();
  Impl* impl_;
};

}  // namespace platform
