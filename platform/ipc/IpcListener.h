#pragma once
// The server side of the IPC transport: accepts clients and hands each one over as
// a server-side IpcConnection.
//
// A service listener binds <dir>/<name>.sock (IpcConnection::socketPathForService),
// creating the directory with mode 0700 when it is missing (a directory that exists
// must belong to this user or root and not be writable by others, else the listener
// is refused with an error saying so); a stale socket file is replaced, a live one (another server answering) is an error. An anonymous listener
// has no path: clients reach it in-process through endpoint(). Either kind accepts
// endpoint connections.
//
// Each accepted client is passed to the connection handler on the target queue, not
// yet activated: the handler sets its handlers and activates it (or cancels it). The
// peer's credentials are on the connection (peerCredentials()). The listening socket
// is watched by a descriptor source on a private queue of the listener, so clients
// are accepted as soon as they connect, whatever the target queue is doing.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <luxwire/platform/ipc/IpcConnection.h>
#include <luxwire/platform/ipc/IpcEndpoint.h>
#include <luxwire/platform/object/Ref.h>
#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

class IpcListener : public std::enable_shared_from_this<IpcListener> {
 public:
  using ConnectionHandler = std::function<void(const Ref<IpcConnection>& peer)>;

  // Null on failure, with the reason in `error`.
  static Ref<IpcListener> makeForService(std::string name, std::string* error = nullptr);
  static Ref<IpcListener> makeAnonymous(std::string label = "anonymous");

  ~IpcListener();
  IpcListener(const IpcListener&) = delete;
  IpcListener& operator=(const IpcListener&) = delete;

  void setTargetQueue(Ref<Queue> queue);
  void setConnectionHandler(ConnectionHandler handler);
  // Starts accepting. Clients that connected before wait until then.
  void activate();
  // Stops accepting and removes the socket file. Connections already handed over
  // are not affected.
  void cancel();

  Ref<IpcEndpoint> endpoint();
  const std::string& name() const { return name_; }
  // Empty for an anonymous listener.
  const std::string& socketPath() const { return path_; }
  bool isCancelled() const;

 private:
  friend class IpcConnection;
  IpcListener(std::string name, std::string path);
  // A connected socket pair for an endpoint client: the server side is handed over,
  // the client side returned; -1 once cancelled.
  int connectInProcess();
  void onAcceptable();
  void handOverLocked(Ref<IpcConnection> peer) LX_REQUIRES(mutex_);

  const std::string name_;
  const std::string path_;
  Ref<Queue> queue_;        // serial, targets the target queue
  Ref<Queue> acceptQueue_;  // serial, untargeted: where the socket is read

  mutable Mutex mutex_;
  int listenFd_ LX_GUARDED_BY(mutex_) = -1;
  Ref<FdSource> acceptSource_ LX_GUARDED_BY(mutex_);  // from activate() to cancel()
  dev_t boundDevice_ LX_GUARDED_BY(mutex_) = 0;
  ino_t boundInode_ LX_GUARDED_BY(mutex_) = 0;
  bool activated_ LX_GUARDED_BY(mutex_) = false;
  bool cancelled_ LX_GUARDED_BY(mutex_) = false;
  std::shared_ptr<const ConnectionHandler> handler_ LX_GUARDED_BY(mutex_);
  std::vector<Ref<IpcConnection>> waiting_ LX_GUARDED_BY(mutex_);  // in-process clients before activate
  Ref<IpcEndpoint> endpoint_ LX_GUARDED_BY(mutex_);
};

}  // namespace platform
