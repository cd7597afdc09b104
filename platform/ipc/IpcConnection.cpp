#include "platform/ipc/IpcConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/ipc/IpcFrameReader.h"
#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcReactor.h"
#include "platform/ipc/IpcWire.h"
#include "platform/log/Log.h"

namespace platform {

namespace {

const log::Handle& ipcLog() {
  static const log::Handle& handle = log::Handle::get("com.vantor.bluetooth", "IPC");
  return handle;
}

std::mutex gTrustMutex;
std::vector<uid_t> gTrustedUids;  // empty: root and our own user

bool isTrustedServer(uid_t uid) {
  std::lock_guard lock(gTrustMutex);
  if (gTrustedUids.empty()) return uid == 0 || uid == ::geteuid();
  return std::find(gTrustedUids.begin(), gTrustedUids.end(), uid) != gTrustedUids.end();
}

constexpr size_t kReadChunk = 64 * 1024;
// Reads per readiness event before other sockets get their turn.
constexpr int kReadRounds = 16;

void patchFrameId(std::vector<uint8_t>& bytes, uint64_t id) {
  for (int i = 0; i < 8; ++i) bytes[12 + i] = static_cast<uint8_t>(id >> (8 * i));
}

bool validServiceName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

void runAll(std::vector<std::function<void()>>& after) {
  for (auto& fn : after) fn();
  after.clear();
}

}  // namespace

IpcPeerCredentials IpcConnection::credentialsOf(int fd) {
  IpcPeerCredentials out;
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) {
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
  }
  return out;
}

// One connected socket. Reading is done by one party at a time, chosen under the
// connection's mutex: the reactor, or a blocked sender waiting for its reply.
struct IpcConnection::Socket {
  int fd = -1;
  uint64_t reactorId = 0;
  // Under the connection's mutex:
  bool watchingWrite = false;
  bool reactorReading = false;
  bool syncReading = false;
  std::atomic<bool> detached{false};
  IpcFrameReader reader;  // the current reader's only
};

struct IpcConnection::SyncReply {
  Semaphore done;
  IpcValue reply;
  std::atomic<bool> resolved{false};
};

struct IpcConnection::Pending {
  Ref<Queue> queue;
  ReplyHandler handler;
  std::shared_ptr<SyncReply> sync;

  // Answers the request: wakes the blocked sender or posts the handler.
  void resolve(IpcValue value) {
    if (sync) {
      sync->reply = std::move(value);
      sync->resolved = true;
      sync->done.signal();
    } else if (handler) {
      queue->async([h = std::move(handler), v = std::move(value)] { h(v); });
    }
  }
};

struct IpcConnection::Replier::State {
  Weak<IpcConnection> connection;
  std::weak_ptr<Socket> socket;
  uint64_t id = 0;
  std::atomic<bool> used{false};
};

void IpcConnection::Replier::reply(const IpcValue& message) const {
  if (!state_ || state_->used.exchange(true)) return;
  if (auto connection = state_->connection.lock()) connection->sendReply(state_->socket, state_->id, message);
}

bool IpcConnection::Replier::replied() const { return state_ && state_->used.load(); }

// ---- settings and names ----

std::string IpcConnection::socketDirectory() {
  const char* dir = std::getenv(kSocketDirectoryVariable);
  return dir && *dir ? std::string(dir) : std::string(kDefaultSocketDirectory);
}

std::optional<std::string> IpcConnection::socketPathForService(std::string_view name) {
  if (!validServiceName(name)) return std::nullopt;
  std::string path = socketDirectory();
  path += '/';
  path += name;
  path += ".sock";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

void IpcConnection::setTrustedServerUids(std::vector<uid_t> uids) {
  std::lock_guard lock(gTrustMutex);
  gTrustedUids = std::move(uids);
}

std::vector<uid_t> IpcConnection::trustedServerUids() {
  std::lock_guard lock(gTrustMutex);
  if (gTrustedUids.empty()) {
    std::vector<uid_t> defaults{0};
    if (::geteuid() != 0) defaults.push_back(::geteuid());
    return defaults;
  }
  return gTrustedUids;
}

// ---- creation ----

IpcConnection::IpcConnection(Kind kind, std::string name, Ref<Queue> targetQueue)
    : kind_(kind), name_(std::move(name)), delivery_(Queue::makeSerial("com.vantor.ipc." + name_, std::move(targetQueue))) {}

Ref<IpcConnection> IpcConnection::makeForService(std::string name, Ref<Queue> targetQueue) {
  Ref<IpcConnection> c(new IpcConnection(Kind::Service, std::move(name), std::move(targetQueue)));
  c->path_ = socketPathForService(c->name_);
  return c;
}

Ref<IpcConnection> IpcConnection::makeWithEndpoint(const Ref<IpcEndpoint>& endpoint, Ref<Queue> targetQueue) {
  auto listener = endpoint ? endpoint->listener() : nullptr;
  Ref<IpcConnection> c(
      new IpcConnection(Kind::Endpoint, listener ? listener->name() : std::string("endpoint"), std::move(targetQueue)));
  if (endpoint) c->listener_ = endpoint->listener_;
  return c;
}

Ref<IpcConnection> IpcConnection::makePeer(int fd, const IpcPeerCredentials& creds, std::string name) {
  Ref<IpcConnection> c(new IpcConnection(Kind::Peer, std::move(name), nullptr));
  // Held unregistered until activate().
  auto s = std::make_shared<Socket>();
  s->fd = fd;
  c->socket_ = std::move(s);
  c->peerCredentials_ = creds;
  return c;
}

IpcConnection::~IpcConnection() {
  // A registered socket keeps the connection alive, so only an unregistered one
  // (a server side never activated) can be left here.
  if (socket_ && socket_->reactorId == 0) ::close(socket_->fd);
}

// ---- configuration ----

void IpcConnection::setEventHandler(EventHandler handler) {
  std::lock_guard lock(mutex_);
  if (finalDelivered_) return;
  eventHandler_ = std::make_shared<const EventHandler>(std::move(handler));
}

void IpcConnection::setRequestHandler(RequestHandler handler) {
  std::lock_guard lock(mutex_);
  if (finalDelivered_) return;
  requestHandler_ = std::make_shared<const RequestHandler>(std::move(handler));
}

void IpcConnection::setTargetQueue(Ref<Queue> queue) { delivery_->setTarget(std::move(queue)); }

void IpcConnection::activate() {
  After after;
  {
    std::lock_guard lock(mutex_);
    if (activated_ || invalid_) return;
    activated_ = true;
    if (kind_ == Kind::Peer) {
      if (socket_) registerSocketLocked();
      flushLocked(after);
    } else if (ensureConnectedLocked(after)) {
      flushLocked(after);
    }
  }
  runAll(after);
}

std::optional<IpcPeerCredentials> IpcConnection::peerCredentials() const {
  std::lock_guard lock(mutex_);
  return peerCredentials_;
}

bool IpcConnection::isConnected() const {
  std::lock_guard lock(mutex_);
  return socket_ && socket_->reactorId != 0;
}

bool IpcConnection::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// ---- sending ----

void IpcConnection::send(const IpcValue& message) {
  Outgoing frame;
  std::string why;
  if (!message.isDictionary()) {
    ipcLog().error("Not sending to %s: a message must be a dictionary, not %s", name_,
                   IpcValue::kindName(message.kind()));
    return;
  }
  if (!IpcWire::encodeFrame(IpcWire::FrameType::Message, 0, message, frame.bytes, frame.fds, &why)) {
    ipcLog().error("Not sending to %s: %s", name_, why);
    return;
  }
  After after;
  {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    queueFrameLocked(std::move(frame), after);
  }
  runAll(after);
}

void IpcConnection::sendWithReply(const IpcValue& message, Ref<Queue> replyQueue, ReplyHandler handler) {
  auto pending = std::make_unique<Pending>();
  pending->queue = replyQueue ? std::move(replyQueue) : delivery_;
  pending->handler = std::move(handler);
  Outgoing frame;
  std::string why;
  bool encoded = message.isDictionary() &&
                 IpcWire::encodeFrame(IpcWire::FrameType::Request, 0, message, frame.bytes, frame.fds, &why);
  if (!encoded) {
    ipcLog().error("Not sending to %s: %s", name_,
                   message.isDictionary() ? why : std::string("a message must be a dictionary"));
    pending->resolve(IpcValue());
    return;
  }
  After after;
  {
    std::lock_guard lock(mutex_);
    if (invalid_) {
      pending->resolve(IpcValue::connectionInvalid());
      return;
    }
    uint64_t id = nextRequestId_++;
    patchFrameId(frame.bytes, id);
    pending_.emplace(id, std::move(pending));
    queueFrameLocked(std::move(frame), after);
  }
  runAll(after);
}

IpcValue IpcConnection::sendWithReplySync(const IpcValue& message) {
  Outgoing frame;
  std::string why;
  bool encoded = message.isDictionary() &&
                 IpcWire::encodeFrame(IpcWire::FrameType::Request, 0, message, frame.bytes, frame.fds, &why);
  if (!encoded) {
    ipcLog().error("Not sending to %s: %s", name_,
                   message.isDictionary() ? why : std::string("a message must be a dictionary"));
    return IpcValue();
  }
  auto sync = std::make_shared<SyncReply>();
  std::shared_ptr<Socket> reader;
  After after;
  {
    std::lock_guard lock(mutex_);
    if (invalid_) return IpcValue::connectionInvalid();
    if (!activated_) {
      // Nothing would ever answer: the frame waits for activate() on this thread.
      ipcLog().error("Blocking send to %s before the connection was activated", name_);
      return IpcValue::connectionInvalid();
    }
    uint64_t id = nextRequestId_++;
    patchFrameId(frame.bytes, id);
    auto pending = std::make_unique<Pending>();
    pending->sync = sync;
    pending_.emplace(id, std::move(pending));
    queueFrameLocked(std::move(frame), after);
    // Read the reply on this thread when nobody else is reading: the blocked
    // caller wakes straight from the socket instead of through the reactor. Not on
    // a queue's thread: there the wait goes through a semaphore, which lets the
    // worker pool know the thread is blocked.
    if (socket_ && socket_->reactorId && !socket_->reactorReading && !socket_->syncReading && !Queue::current()) {
      reader = socket_;
      reader->syncReading = true;
      armLocked(*reader);
    }
  }
  runAll(after);
  if (reader) readUntilResolved(reader, *sync);
  sync->done.wait();
  return std::move(sync->reply);
}

void IpcConnection::readUntilResolved(const std::shared_ptr<Socket>& s, const SyncReply& sync) {
  After after;
  while (!sync.resolved && !s->detached) {
    pollfd p{s->fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    if (s->detached) break;
    readAvailable(s, after);
  }
  {
    std::lock_guard lock(mutex_);
    s->syncReading = false;
    if (socket_ == s) armLocked(*s);
  }
  readerIdle_.notify_all();
  runAll(after);
}

void IpcConnection::sendBarrier(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  if (outgoing_.empty()) {
    delivery_->async(std::move(callback));
    return;
  }
  Outgoing barrier;
  barrier.barrier = std::move(callback);
  outgoing_.push_back(std::move(barrier));
}

void IpcConnection::sendReply(const std::weak_ptr<Socket>& socket, uint64_t id, const IpcValue& reply) {
  Outgoing frame;
  std::string why;
  if (!reply.isDictionary() ||
      !IpcWire::encodeFrame(IpcWire::FrameType::Reply, id, reply, frame.bytes, frame.fds, &why)) {
    ipcLog().error("Not replying on %s: %s", name_,
                   reply.isDictionary() ? why : std::string("a reply must be a dictionary"));
    return;
  }
  After after;
  {
    std::lock_guard lock(mutex_);
    // A reply belongs to the socket its request came on; never reconnect for it.
    if (!socket_ || socket_ != socket.lock()) return;
    outgoing_.push_back(std::move(frame));
    flushLocked(after);
  }
  runAll(after);
}

void IpcConnection::cancel() {
  After after;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    becomeInvalidLocked(after);
  }
  runAll(after);
}

// ---- socket management (all under mutex_) ----

bool IpcConnection::ensureConnectedLocked(After& after) {
  if (socket_) return true;
  if (invalid_) return false;
  IpcPeerCredentials creds;
  int fd = -1;
  if (kind_ == Kind::Service) {
    fd = connectServiceLocked(creds);
  } else if (kind_ == Kind::Endpoint) {
    auto listener = listener_.lock();
    fd = listener ? listener->connectInProcess() : -1;
    if (fd < 0) {
      ipcLog().info("Listener endpoint %s is gone", name_);
    } else {
      creds = credentialsOf(fd);
    }
  }
  if (fd < 0) {
    becomeInvalidLocked(after);
    return false;
  }
  auto s = std::make_shared<Socket>();
  s->fd = fd;
  socket_ = std::move(s);
  peerCredentials_ = creds;
  registerSocketLocked();
  return true;
}

int IpcConnection::connectServiceLocked(IpcPeerCredentials& creds) {
  if (!path_) {
    ipcLog().error("Invalid service name %s", name_);
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ipcLog().error("Cannot create a socket for %s: %s", name_, std::strerror(errno));
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_->c_str(), path_->size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ipcLog().info("Service %s unavailable: %s", name_, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  creds = credentialsOf(fd);
  if (!isTrustedServer(creds.uid)) {
    ipcLog().error("Refusing service %s: served by uid %u, which is not trusted", name_,
                   static_cast<unsigned>(creds.uid));
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void IpcConnection::registerSocketLocked() {
  auto s = socket_;
  s->reactorId = IpcReactor::shared().add(
      s->fd, EPOLLIN, [self = shared_from_this(), s](uint32_t events) { self->onReactorEvent(s, events); });
}

// What the reactor watches: input unless a blocked sender reads the socket itself,
// output while frames wait for room.
void IpcConnection::armLocked(Socket& s) {
  uint32_t events = 0;
  if (!s.syncReading) events |= EPOLLIN;
  if (s.watchingWrite) events |= EPOLLOUT;
  IpcReactor::shared().setEvents(s.reactorId, events);
}

void IpcConnection::detachSocketLocked(After& after) {
  auto s = std::move(socket_);
  if (!s) return;
  s->detached = true;
  after.push_back([this, s] {
    if (s->reactorId) IpcReactor::shared().remove(s->reactorId);
    // Wake a blocked sender reading this socket, and close only once it let go.
    ::shutdown(s->fd, SHUT_RDWR);
    {
      std::unique_lock lock(mutex_);
      readerIdle_.wait(lock, [&] { return !s->syncReading; });
    }
    ::close(s->fd);
    // Descriptors received but never claimed by a frame go too.
    s->reader = IpcFrameReader();
  });
}

void IpcConnection::queueFrameLocked(Outgoing frame, After& after) {
  if (!activated_) {
    outgoing_.push_back(std::move(frame));
    return;
  }
  if (!ensureConnectedLocked(after)) return;
  outgoing_.push_back(std::move(frame));
  flushLocked(after);
}

int IpcConnection::writeSome(int fd, Outgoing& frame) {
  while (frame.offset < frame.bytes.size()) {
    iovec iov{frame.bytes.data() + frame.offset, frame.bytes.size() - frame.offset};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * IpcWire::kMaxFds)];
    if (frame.offset == 0 && !frame.fds.empty()) {
      size_t n = frame.fds.size();
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
      cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int) * n);
      auto data = reinterpret_cast<unsigned char*>(CMSG_DATA(cmsg));
      for (size_t i = 0; i < n; ++i) {
        int f = frame.fds[i].fd();
        std::memcpy(data + i * sizeof(int), &f, sizeof(int));
      }
    }
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return EAGAIN;
      return errno;
    }
    // The kernel holds the descriptors now; our copies can go.
    if (frame.offset == 0) frame.fds.clear();
    frame.offset += static_cast<size_t>(n);
  }
  return 0;
}

void IpcConnection::flushLocked(After& after) {
  auto s = socket_;
  if (!s || s->reactorId == 0) return;
  while (!outgoing_.empty()) {
    Outgoing& front = outgoing_.front();
    if (front.barrier) {
      delivery_->async(std::move(front.barrier));
      outgoing_.pop_front();
      continue;
    }
    int err = writeSome(s->fd, front);
    if (err == 0) {
      outgoing_.pop_front();
      continue;
    }
    if (err == EAGAIN) {
      if (!s->watchingWrite) {
        s->watchingWrite = true;
        armLocked(*s);
      }
      return;
    }
    disconnectLocked(std::string("write failed: ") + std::strerror(err), after);
    return;
  }
  if (s->watchingWrite) {
    s->watchingWrite = false;
    armLocked(*s);
  }
}

void IpcConnection::failPendingLocked(const IpcValue& value) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : pending) p->resolve(value);
}

void IpcConnection::disconnectLocked(const std::string& why, After& after) {
  if (!socket_) return;
  if (kind_ == Kind::Peer) {
    ipcLog().debug("Client of %s gone: %s", name_, why);
    becomeInvalidLocked(after);
    return;
  }
  ipcLog().info("Connection to %s interrupted: %s", name_, why);
  detachSocketLocked(after);
  failPendingLocked(IpcValue::connectionInterrupted());
  // Frames for the lost connection are dropped; their barriers still run.
  for (auto& o : outgoing_)
    if (o.barrier) delivery_->async(std::move(o.barrier));
  outgoing_.clear();
  if (!cancelled_) postEventLocked(IpcValue::connectionInterrupted());
}

void IpcConnection::becomeInvalidLocked(After& after) {
  if (invalid_) return;
  invalid_ = true;
  detachSocketLocked(after);
  failPendingLocked(IpcValue::connectionInvalid());
  for (auto& o : outgoing_)
    if (o.barrier) delivery_->async(std::move(o.barrier));
  outgoing_.clear();
  // Posted once the socket is closed: whoever sees the final event sees no
  // descriptor of this connection left open. Nothing can be posted after it.
  after.push_back([self = shared_from_this()] {
    self->delivery_->async([self] { self->deliverFinal(); });
  });
}

// ---- delivery (on the delivery queue) ----

void IpcConnection::postEventLocked(IpcValue event) {
  delivery_->async([self = shared_from_this(), event = std::move(event)] { self->deliverEvent(event); });
}

void IpcConnection::postRequestLocked(IpcValue message, Replier replier) {
  delivery_->async([self = shared_from_this(), message = std::move(message), replier = std::move(replier)] {
    self->deliverRequest(message, replier);
  });
}

void IpcConnection::deliverEvent(const IpcValue& event) {
  std::shared_ptr<const EventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || finalDelivered_) return;
    handler = eventHandler_;
  }
  if (handler && *handler) (*handler)(event);
}

void IpcConnection::deliverRequest(const IpcValue& message, const Replier& replier) {
  std::shared_ptr<const EventHandler> handler;
  std::shared_ptr<const RequestHandler> requestHandler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || finalDelivered_) return;
    handler = eventHandler_;
    requestHandler = requestHandler_;
  }
  if (requestHandler && *requestHandler) {
    (*requestHandler)(message, replier);
  } else if (handler && *handler) {
    (*handler)(message);
  }
}

void IpcConnection::deliverFinal() {
  std::shared_ptr<const EventHandler> handler;
  std::shared_ptr<const RequestHandler> requestHandler;
  {
    std::lock_guard lock(mutex_);
    if (finalDelivered_) return;
    finalDelivered_ = true;
    handler = std::move(eventHandler_);
    requestHandler = std::move(requestHandler_);
  }
  requestHandler.reset();
  if (handler && *handler) (*handler)(IpcValue::connectionInvalid());
  // The handler and what it captured are released here, after the final event.
}

// ---- reading (on the reactor thread) ----

void IpcConnection::onReactorEvent(const std::shared_ptr<Socket>& socket, uint32_t events) {
  After after;
  bool read = false;
  {
    std::lock_guard lock(mutex_);
    if (socket_ != socket) return;
    if (events & EPOLLOUT) flushLocked(after);
    // While a blocked sender reads, it owns the socket: this readiness was
    // reported before it took over.
    read = (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !socket->syncReading;
    if (read) socket->reactorReading = true;
  }
  if (read) {
    readAvailable(socket, after);
    std::lock_guard lock(mutex_);
    socket->reactorReading = false;
  }
  runAll(after);
}

void IpcConnection::readAvailable(const std::shared_ptr<Socket>& s, After& after) {
  auto fail = [&](const std::string& why) {
    std::lock_guard lock(mutex_);
    if (socket_ == s) disconnectLocked(why, after);
  };
  for (int round = 0; round < kReadRounds; ++round) {
    if (s->detached) return;
    auto room = s->reader.space(kReadChunk);
    iovec iov{room.data(), room.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * IpcWire::kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(s->fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return fail(std::string("read failed: ") + std::strerror(errno));
    }
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      auto data = reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
      for (size_t i = 0; i < count; ++i) {
        int f;
        std::memcpy(&f, data + i * sizeof(int), sizeof(int));
        fds.push_back(f);
      }
    }
    if (n == 0 && fds.empty()) return fail("closed by the peer");
    s->reader.commit(static_cast<size_t>(n), std::move(fds));
    if (msg.msg_flags & MSG_CTRUNC) return fail("protocol error: too many descriptors in one write");
    for (;;) {
      IpcFrameReader::Frame frame;
      std::string why;
      auto result = s->reader.next(frame, &why);
      if (result == IpcFrameReader::Result::NeedMore) break;
      if (result == IpcFrameReader::Result::Error) {
        ipcLog().error("Malformed frame from %s: %s", name_, why);
        return fail("protocol error: " + why);
      }
      dispatchFrame(s, static_cast<uint8_t>(frame.header.type), frame.header.id, std::move(frame.body), after);
      if (s->detached) return;
    }
    // A short read drained the socket; readiness brings us back for more.
    if (static_cast<size_t>(n) < room.size()) return;
  }
}

void IpcConnection::dispatchFrame(const std::shared_ptr<Socket>& s, uint8_t type, uint64_t id, IpcValue body,
                                  After& after) {
  std::lock_guard lock(mutex_);
  if (socket_ != s) return;
  if (!body.isDictionary()) {
    ipcLog().error("Malformed frame from %s: the body is a %s, not a dictionary", name_,
                   IpcValue::kindName(body.kind()));
    disconnectLocked("protocol error: the body is not a dictionary", after);
    return;
  }
  switch (static_cast<IpcWire::FrameType>(type)) {
    case IpcWire::FrameType::Reply: {
      auto it = pending_.find(id);
      if (it == pending_.end()) {
        ipcLog().debug("Reply from %s to unknown request %llu dropped", name_, static_cast<unsigned long long>(id));
        return;
      }
      auto pending = std::move(it->second);
      pending_.erase(it);
      pending->resolve(std::move(body));
      return;
    }
    case IpcWire::FrameType::Message:
      if (!cancelled_) postEventLocked(std::move(body));
      return;
    case IpcWire::FrameType::Request: {
      if (cancelled_) return;
      Replier replier;
      replier.state_ = std::make_shared<Replier::State>();
      replier.state_->connection = weak_from_this();
      replier.state_->socket = s;
      replier.state_->id = id;
      postRequestLocked(std::move(body), std::move(replier));
      return;
    }
  }
}

}  // namespace platform
