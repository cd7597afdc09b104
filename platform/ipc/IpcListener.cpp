#include "platform/ipc/IpcListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <luxwire/platform/log/Log.h>
#include <luxwire/platform/log/LogHandles.h>

namespace platform {

namespace {

bool fail(std::string* error, std::string text) {
  log::ipcLog().error("%s", text);
  if (error) *error = std::move(text);
  return false;
}

// Creates the socket directory, private to its owner, when it is missing. One that exists
// is used only when it belongs to us (or root) and others cannot write to it: whoever can
// write there can put a socket of their own in place of ours.
bool ensureDirectory(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return fail(error, "Cannot create the socket directory " + dir + ": " + std::strerror(errno));
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(error, "The socket directory " + dir + " is not a directory");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return fail(error, "Not listening in the socket directory " + dir + ": it belongs to uid " +
                           std::to_string(st.st_uid) + ", not to this user or root");
  if (st.st_mode & S_IWOTH)
    return fail(error, "Not listening in the socket directory " + dir + ": it is writable by others");
  return true;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Whether a server answers on `path` now.
bool someoneListens(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto addr = addressOf(path);
  bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

}  // namespace

IpcListener::IpcListener(std::string name, std::string path)
    : name_(std::move(name)),
      path_(std::move(path)),
      queue_(Queue::makeSerial("com.vantor.ipc.listener." + name_)),
      acceptQueue_(Queue::makeSerial("com.vantor.ipc.listener." + name_ + ".accept")) {}

Ref<IpcListener> IpcListener::makeForService(std::string name, std::string* error) {
  auto path = IpcConnection::socketPathForService(name);
  if (!path) {
    fail(error, "Invalid service name or socket path too long: " + name);
    return nullptr;
  }
  if (!ensureDirectory(IpcConnection::socketDirectory(), error)) return nullptr;

  struct stat existing{};
  if (::lstat(path->c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      fail(error, "Not replacing " + *path + ": it is not a socket");
      return nullptr;
    }
    if (someoneListens(*path)) {
      fail(error, "Service " + name + " is already served at " + *path);
      return nullptr;
    }
    ::unlink(path->c_str());  // stale socket of a server that went away
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fail(error, std::string("Cannot create a socket: ") + std::strerror(errno));
    return nullptr;
  }
  auto addr = addressOf(*path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    fail(error, "Cannot listen on " + *path + ": " + std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  struct stat bound{};
  ::stat(path->c_str(), &bound);

  Ref<IpcListener> listener(new IpcListener(std::move(name), *path));
  MutexLock lock(listener->mutex_);
  listener->listenFd_ = fd;
  listener->boundDevice_ = bound.st_dev;
  listener->boundInode_ = bound.st_ino;
  return listener;
}

Ref<IpcListener> IpcListener::makeAnonymous(std::string label) {
  return Ref<IpcListener>(new IpcListener(std::move(label), std::string()));
}

IpcListener::~IpcListener() {
  // An active listener is kept alive by its accept source's handler until cancel(),
  // so the socket is unwatched here.
  MutexLock lock(mutex_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

void IpcListener::setTargetQueue(Ref<Queue> queue) { queue_->setTarget(std::move(queue)); }

void IpcListener::setConnectionHandler(ConnectionHandler handler) {
  MutexLock lock(mutex_);
  handler_ = std::make_shared<const ConnectionHandler>(std::move(handler));
}

void IpcListener::activate() {
  MutexLock lock(mutex_);
  if (activated_ || cancelled_) return;
  activated_ = true;
  if (listenFd_ >= 0) {
    acceptSource_ = FdSource::make(listenFd_, FdSource::Kind::Read, acceptQueue_);
    acceptSource_->setHandler([self = shared_from_this()] { self->onAcceptable(); });
    acceptSource_->resume();
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& peer : waiting) handOverLocked(std::move(peer));
}

void IpcListener::cancel() {
  Ref<FdSource> acceptSource;
  int fd = -1;
  std::vector<Ref<IpcConnection>> waiting;
  {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    acceptSource = std::move(acceptSource_);
    fd = std::exchange(listenFd_, -1);
    waiting = std::move(waiting_);
    waiting_.clear();
    handler_.reset();
    // Remove the socket file only while it is still the one we bound.
    struct stat st{};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == boundDevice_ &&
        st.st_ino == boundInode_)
      ::unlink(path_.c_str());
  }
  // Once cancel() returns the source no longer touches the descriptor, and a handler
  // still running sees cancelled_ before it accepts, so the socket can be closed now.
  if (acceptSource) acceptSource->cancel();
  if (fd >= 0) ::close(fd);
  for (auto& peer : waiting) peer->cancel();
}

Ref<IpcEndpoint> IpcListener::endpoint() {
  MutexLock lock(mutex_);
  if (!endpoint_) endpoint_ = Ref<IpcEndpoint>(new IpcEndpoint(weak_from_this()));
  return endpoint_;
}

bool IpcListener::isCancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

int IpcListener::connectInProcess() {
  MutexLock lock(mutex_);
  if (cancelled_) return -1;
  int pair[2];
  // Connection sockets block; the transport reads and writes them with MSG_DONTWAIT, and
  // only a blocked sender's read waits in the kernel.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    log::ipcLog().error("Cannot make a socket pair for %s: %s", name_, std::strerror(errno));
    return -1;
  }
  handOverLocked(IpcConnection::makePeer(pair[0], IpcConnection::credentialsOf(pair[0]), name_));
  return pair[1];
}

void IpcListener::onAcceptable() {
  for (;;) {
    int fd;
    {
      MutexLock lock(mutex_);
      if (cancelled_ || listenFd_ < 0) return;
      fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
          log::ipcLog().error("Accept on %s failed: %s", name_, std::strerror(errno));
        return;
      }
      handOverLocked(IpcConnection::makePeer(fd, IpcConnection::credentialsOf(fd), name_));
    }
  }
}

void IpcListener::handOverLocked(Ref<IpcConnection> peer) {
  if (!activated_) {
    waiting_.push_back(std::move(peer));
    return;
  }
  queue_->async([self = shared_from_this(), peer = std::move(peer)] {
    std::shared_ptr<const ConnectionHandler> handler;
    {
      MutexLock lock(self->mutex_);
      if (!self->cancelled_) handler = self->handler_;
    }
    if (handler && *handler) {
      (*handler)(peer);
    } else {
      peer->cancel();
    }
  });
}

}  // namespace platform
