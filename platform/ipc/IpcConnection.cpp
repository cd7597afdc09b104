#include <luxwire/platform/ipc/IpcConnection.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/ipc/IpcFrameReader.h"
#include "platform/ipc/IpcListener.h"
#include "platform/ipc/IpcWire.h"
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/platform/object/Exception.h>
#include <luxwire/platform/queue/FdSource.h>
#include <luxwire/platform/queue/Semaphore.h>
#include <luxwire/platform/thread/Mutex.h>

namespace platform {

namespace {

// Read on every send and blocking wait, from many threads at once: plain atomics,
// no lock (each field stands alone).
const IpcConnection::Settings kDefaultSettings{};
std::atomic<long long> gReconnectInitialDelay{kDefaultSettings.reconnectInitialDelay.count()};
std::atomic<long long> gReconnectMaxDelay{kDefaultSettings.reconnectMaxDelay.count()};
std::atomic<long long> gSyncReplyTimeout{kDefaultSettings.syncReplyTimeout.count()};
std::atomic<size_t> gMaxQueuedBytes{kDefaultSettings.maxQueuedBytes};

platform::Mutex gTrustMutex;
std::vector<uid_t> gTrustedUids LX_GUARDED_BY(gTrustMutex);  // empty: root and our own user

bool isTrustedServer(uid_t uid) {
  platform::MutexLock lock(gTrustMutex);
  return IpcConnection::isTrustedServerUid(uid, ::geteuid(), gTrustedUids);
}

constexpr size_t kReadChunk = 64 * 1024;
// String and data payloads from this size on are written from the value itself, not
// copied into the frame's bytes.
constexpr size_t kSliceThreshold = 16 * 1024;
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

// Encodes a frame whose large payloads stay in their values (slices); `total` counts them in.
template <class Frame>
bool encodeOutgoing(IpcWire::FrameType type, uint64_t id, const IpcValue& message, Frame& out, std::string* why) {
  if (!IpcWire::encodeFrameSliced(type, id, message, out.bytes, out.fds, &out.slices, kSliceThreshold, why))
    return false;
  out.total = out.bytes.size();
  for (const auto& slice : out.slices) out.total += slice.size;
  return true;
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

// One connected socket. Its bytes are read by one party at a time, chosen under
// the connection's mutex: the read source on the read queue, a sender blocked on
// a thread that is not a queue's, or the stand-in source on the private queue
// while a sender blocks the read queue. The descriptor is closed once every source
// made for it has finished and no blocked sender reads it.
struct IpcConnection::Socket {
  enum class Reader { None, Source, Sync, Rescue };

  explicit Socket(int f) : fd(f) {}

  const int fd;
  // Under the connection's mutex:
  bool watched = false;  // sources made (the connection is active)
  Reader reader = Reader::None;
  Ref<FdSource> source;  // the read source, on sourceQueue
  Ref<Queue> sourceQueue;
  uint64_t sourceGen = 0;  // identifies the current read source
  bool sourceResumed = false;
  int retiring = 0;  // earlier read sources (before a retarget) not yet finished
  Ref<FdSource> rescue;  // reads on io_ for senders blocked on sourceQueue
  bool rescueResumed = false;
  bool rescueReading = false;
  int rescueWaiters = 0;
  Ref<FdSource> writer;  // waits for room on io_
  bool writerResumed = false;
  bool wantWrite = false;
  int sourcesAlive = 0;  // sources whose cancel handler has not run
  long long receiveTimeoutMs = 0;  // SO_RCVTIMEO as set (0: never); the sync reader's only
  bool closed = false;
  std::atomic<bool> detached{false};
  IpcFrameReader frames;  // the current reader's only
};

struct IpcConnection::SyncReply {
  Semaphore done;
  IpcValue reply;
  std::atomic<bool> resolved{false};
  // Under the connection's mutex: the socket made by a reconnect whose private queue reads
  // for this sender (see rescueOnConnect_).
  std::shared_ptr<Socket> rescuedOn;
};

struct IpcConnection::Pending {
  Ref<Queue> queue;
  ReplyHandler handler;
  std::shared_ptr<SyncReply> sync;
};

// A handler to run inside the read, instead of being posted.
struct IpcConnection::Inline {
  enum class What { None, Event, Request, Reply, Decoded } what = What::None;
  IpcValue value;
  DecodedMessage decoded;
  std::shared_ptr<const MessageHandler> message;
  Replier replier;
  ReplyHandler reply;
  std::shared_ptr<const EventHandler> event;
  std::shared_ptr<const RequestHandler> request;
};

// What the read source passes down: which source reads, and whether it lost the
// reader role while a handler ran.
struct IpcConnection::ReadContext {
  uint64_t generation = 0;
  bool lost = false;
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

IpcConnection::Settings IpcConnection::settings() {
  Settings out;
  out.reconnectInitialDelay = std::chrono::milliseconds(gReconnectInitialDelay.load(std::memory_order_relaxed));
  out.reconnectMaxDelay = std::chrono::milliseconds(gReconnectMaxDelay.load(std::memory_order_relaxed));
  out.syncReplyTimeout = std::chrono::milliseconds(gSyncReplyTimeout.load(std::memory_order_relaxed));
  out.maxQueuedBytes = gMaxQueuedBytes.load(std::memory_order_relaxed);
  return out;
}

void IpcConnection::setSettings(const Settings& settings) {
  gReconnectInitialDelay.store(settings.reconnectInitialDelay.count(), std::memory_order_relaxed);
  gReconnectMaxDelay.store(settings.reconnectMaxDelay.count(), std::memory_order_relaxed);
  gSyncReplyTimeout.store(settings.syncReplyTimeout.count(), std::memory_order_relaxed);
  gMaxQueuedBytes.store(settings.maxQueuedBytes, std::memory_order_relaxed);
}

std::string IpcConnection::socketDirectory() {
  const char* dir = std::getenv(kSocketDirectoryVariable);
  return dir && *dir ? std::string(dir) : std::string(kDefaultSocketDirectory);
}

std::optional<std::string> IpcConnection::socketPathForService(std::string_view name) {
  return socketPathForService(name, socketDirectory());
}

std::optional<std::string> IpcConnection::socketPathForService(std::string_view name, std::string_view directory) {
  if (!validServiceName(name) || directory.empty()) return std::nullopt;
  std::string path(directory);
  path += '/';
  path += name;
  path += ".sock";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

void IpcConnection::setTrustedServerUids(std::vector<uid_t> uids) {
  platform::MutexLock lock(gTrustMutex);
  gTrustedUids = std::move(uids);
}

std::vector<uid_t> IpcConnection::trustedServerUids() {
  platform::MutexLock lock(gTrustMutex);
  if (gTrustedUids.empty()) return defaultTrustedServerUids(::geteuid());
  return gTrustedUids;
}

std::vector<uid_t> IpcConnection::defaultTrustedServerUids(uid_t ownUid) {
  std::vector<uid_t> defaults{0};
  if (ownUid != 0) defaults.push_back(ownUid);
  return defaults;
}

bool IpcConnection::isTrustedServerUid(uid_t serverUid, uid_t ownUid, const std::vector<uid_t>& trusted) {
  const std::vector<uid_t> accepted = trusted.empty() ? defaultTrustedServerUids(ownUid) : trusted;
  return std::find(accepted.begin(), accepted.end(), serverUid) != accepted.end();
}

// ---- creation ----

IpcConnection::IpcConnection(Kind kind, std::string name, Ref<Queue> targetQueue)
    : kind_(kind),
      name_(std::move(name)),
      delivery_(Queue::makeSerial("com.vantor.ipc." + name_, targetQueue)),
      io_(Queue::makeSerial("com.vantor.ipc.io." + name_)),
      targetQueue_(std::move(targetQueue)) {}

Ref<IpcConnection> IpcConnection::makeForService(std::string name, Ref<Queue> targetQueue) {
  Ref<IpcConnection> c(new IpcConnection(Kind::Service, std::move(name), std::move(targetQueue)));
  c->path_ = socketPathForService(c->name_);
  return c;
}

Ref<IpcConnection> IpcConnection::makeForService(std::string name, Ref<Queue> targetQueue,
                                                 const ConnectOptions& options) {
  Ref<IpcConnection> c(new IpcConnection(Kind::Service, std::move(name), std::move(targetQueue)));
  c->path_ = options.socketDirectory.empty() ? socketPathForService(c->name_)
                                             : socketPathForService(c->name_, options.socketDirectory);
  c->trustedServerUids_ = options.trustedServerUids;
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
  // Held unwatched until activate().
  platform::MutexLock lock(c->mutex_);
  c->socket_ = c->newSocketLocked(fd);
  c->peerCredentials_ = creds;
  return c;
}

IpcConnection::~IpcConnection() {
  // A watched socket keeps the connection alive, so only an unwatched one (a
  // server side never activated) can be left here.
  if (socket_ && !socket_->watched && !socket_->closed) ::close(socket_->fd);
}

// ---- configuration ----

void IpcConnection::setEventHandler(EventHandler handler) {
  platform::MutexLock lock(mutex_);
  if (finalDelivered_) return;
  eventHandler_ = std::make_shared<const EventHandler>(std::move(handler));
}

void IpcConnection::setRequestHandler(RequestHandler handler) {
  platform::MutexLock lock(mutex_);
  if (finalDelivered_) return;
  requestHandler_ = std::make_shared<const RequestHandler>(std::move(handler));
}

void IpcConnection::setMessageDecoder(MessageDecoder decoder, MessageHandler handler) {
  platform::MutexLock lock(mutex_);
  if (finalDelivered_) return;
  messageDecoder_ = decoder ? std::make_shared<const MessageDecoder>(std::move(decoder)) : nullptr;
  messageHandler_ = handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
}

void IpcConnection::setTargetQueue(Ref<Queue> queue) {
  After after;
  {
    platform::MutexLock lock(mutex_);
    delivery_->setTarget(queue);  // throws on a cycle, before anything changed
    targetQueue_ = std::move(queue);
    // A handler running inside a read is not an item of delivery_: hold delivery_
    // until it returns, so nothing of it starts on the new target meanwhile.
    if (inlineActive_ && !holdForInline_) {
      delivery_->suspend();
      holdForInline_ = true;
    }
    auto s = socket_;
    if (s && s->watched && s->sourceQueue != readQueueLocked()) {
      // Read on the new queue once the old source has finished.
      ++s->retiring;
      after.push_back([old = s->source] { old->cancel(); });
      makeReadSourceLocked(s);
    }
  }
  runAll(after);
}

void IpcConnection::activate() {
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (activated_ || invalid_) return;
    activated_ = true;
    if (kind_ == Kind::Peer) {
      if (socket_) startWatchingLocked(socket_);
      flushLocked(after);
    } else if (ensureConnectedLocked(after)) {
      flushLocked(after);
    }
  }
  runAll(after);
}

std::optional<IpcPeerCredentials> IpcConnection::peerCredentials() const {
  platform::MutexLock lock(mutex_);
  return peerCredentials_;
}

bool IpcConnection::isConnected() const {
  platform::MutexLock lock(mutex_);
  return socket_ && socket_->watched;
}

bool IpcConnection::isCancelled() const {
  platform::MutexLock lock(mutex_);
  return cancelled_;
}

// ---- sending ----

void IpcConnection::send(const IpcValue& message) {
  Outgoing frame;
  std::string why;
  if (!message.isDictionary()) {
    log::ipcLog().error("Not sending to %s: a message must be a dictionary, not %s", name_,
                   IpcValue::kindName(message.kind()));
    return;
  }
  if (!encodeOutgoing(IpcWire::FrameType::Message, 0, message, frame, &why)) {
    log::ipcLog().error("Not sending to %s: %s", name_, why);
    return;
  }
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (invalid_) return;
    queueFrameLocked(std::move(frame), after);  // a refused frame is logged there
  }
  runAll(after);
}

void IpcConnection::sendAll(std::span<const IpcValue> messages) {
  std::vector<Outgoing> frames;
  frames.reserve(messages.size());
  for (const IpcValue& message : messages) {
    if (!message.isDictionary()) {
      log::ipcLog().error("Not sending to %s: a message must be a dictionary, not %s", name_,
                          IpcValue::kindName(message.kind()));
      continue;
    }
    Outgoing frame;
    std::string why;
    if (!encodeOutgoing(IpcWire::FrameType::Message, 0, message, frame, &why)) {
      log::ipcLog().error("Not sending to %s: %s", name_, why);
      continue;
    }
    frames.push_back(std::move(frame));
  }
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (invalid_) return;
    // Queued first and written once, so the frames go out gathered rather than one call each.
    for (Outgoing& frame : frames) queueFrameLocked(std::move(frame), after, false);
    if (activated_) flushLocked(after);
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
                 encodeOutgoing(IpcWire::FrameType::Request, 0, message, frame, &why);
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (!encoded) {
      log::ipcLog().error("Not sending to %s: %s", name_,
                     message.isDictionary() ? why : std::string("a message must be a dictionary"));
      resolveLocked(*pending, IpcValue());
      return;
    }
    if (invalid_) {
      resolveLocked(*pending, IpcValue::connectionInvalid());
      return;
    }
    uint64_t id = nextRequestId_++;
    patchFrameId(frame.bytes, id);
    pending_.emplace(id, std::move(pending));
    if (!queueFrameLocked(std::move(frame), after)) {
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        auto refused = std::move(it->second);
        pending_.erase(it);
        resolveLocked(*refused, IpcValue::connectionInterrupted());
      }
    }
  }
  runAll(after);
}

IpcValue IpcConnection::sendWithReplySync(const IpcValue& message, bool* timedOut) {
  if (timedOut) *timedOut = false;
  const auto timeout = settings().syncReplyTimeout;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Outgoing frame;
  std::string why;
  bool encoded = message.isDictionary() &&
                 encodeOutgoing(IpcWire::FrameType::Request, 0, message, frame, &why);
  if (!encoded) {
    log::ipcLog().error("Not sending to %s: %s", name_,
                   message.isDictionary() ? why : std::string("a message must be a dictionary"));
    return IpcValue();
  }
  auto sync = std::make_shared<SyncReply>();
  std::shared_ptr<Socket> reader;  // read on this thread
  std::shared_ptr<Socket> rescued;  // read on io_ meanwhile
  uint64_t id = 0;
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (invalid_) return IpcValue::connectionInvalid();
    if (!activated_) {
      // Nothing would ever answer: the frame waits for activate() on this thread.
      log::ipcLog().error("Blocking send to %s before the connection was activated", name_);
      return IpcValue::connectionInvalid();
    }
    id = nextRequestId_++;
    patchFrameId(frame.bytes, id);
    auto pending = std::make_unique<Pending>();
    pending->sync = sync;
    pending_.emplace(id, std::move(pending));
    if (!queueFrameLocked(std::move(frame), after)) {
      pending_.erase(id);
      return IpcValue::connectionInterrupted();
    }
    auto s = socket_;
    if (s && s->watched && !sync->resolved) {
      if (!Queue::current()) {
        // Read the reply on this thread when nobody else is reading: the blocked
        // caller wakes straight from the socket. Not on a queue's thread: there the
        // wait goes through a semaphore, which lets the worker pool know the thread
        // is blocked.
        if (s->reader == Socket::Reader::None) {
          s->reader = Socket::Reader::Sync;
          updateSourcesLocked(*s);
          reader = s;
        }
      } else if (s->sourceQueue->isCurrent() || s->retiring > 0) {
        // This thread holds the queue the socket is read on: the read source cannot
        // run until we return, so the private queue reads meanwhile.
        ++s->rescueWaiters;
        rescued = s;
        if (s->reader == Socket::Reader::None) releaseReaderLocked(s);
      }
    } else if (!s && reconnecting_ && Queue::current() && readQueueLocked()->isCurrent()) {
      // The same, for the socket a reconnect will make.
      rescueOnConnect_.push_back(sync);
    }
  }
  runAll(after);
  if (reader) readUntilResolved(reader, *sync, deadline);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!sync->done.waitFor(std::max(left, std::chrono::milliseconds(0)))) {
    platform::MutexLock lock(mutex_);
    if (pending_.erase(id) > 0) {
      // Nobody answered in time: the request is given up, and a late reply is dropped.
      log::ipcLog().error("No reply from %s to request %llu within %lld ms", name_, static_cast<unsigned long long>(id),
                          static_cast<long long>(timeout.count()));
      sync->reply = IpcValue::connectionInterrupted();
      if (timedOut) *timedOut = true;
    } else {
      // Resolved just now, under the lock we hold: its signal is already given.
      sync->done.wait();
    }
  }
  {
    platform::MutexLock lock(mutex_);
    std::erase(rescueOnConnect_, sync);
    if (!rescued) rescued = std::move(sync->rescuedOn);
    if (rescued && --rescued->rescueWaiters == 0 && rescued->reader == Socket::Reader::Rescue &&
        !rescued->rescueReading)
      releaseReaderLocked(rescued);
  }
  return std::move(sync->reply);
}

void IpcConnection::readUntilResolved(const std::shared_ptr<Socket>& s, const SyncReply& sync,
                                      std::chrono::steady_clock::time_point deadline) {
  After after;
  while (!sync.resolved && !s->detached) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The first read of each round waits in the kernel, bounded by the socket's receive
    // timeout, which is set again only when it would overshoot what is left (rounded up
    // to whole milliseconds so that the deadline is not missed by a fraction).
    const long long wait = left.count() + 1;
    if (s->receiveTimeoutMs == 0 || s->receiveTimeoutMs > wait + 2) {
      timeval tv{static_cast<time_t>(wait / 1000), static_cast<suseconds_t>((wait % 1000) * 1000)};
      if (::setsockopt(s->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) s->receiveTimeoutMs = wait;
    }
    readAvailable(s, after, nullptr, !s->frames.hasFrame() && s->receiveTimeoutMs != 0);
  }
  {
    platform::MutexLock lock(mutex_);
    releaseReaderLocked(s);
    maybeCloseLocked(*s);
  }
  runAll(after);
}

void IpcConnection::sendBarrier(std::function<void()> callback) {
  platform::MutexLock lock(mutex_);
  if (outgoing_.empty()) {
    postBarrierLocked(std::move(callback));
    return;
  }
  Outgoing barrier;
  barrier.barrier = std::move(callback);
  pushOutgoingLocked(std::move(barrier));
}

void IpcConnection::sendReply(const std::weak_ptr<Socket>& socket, uint64_t id, const IpcValue& reply) {
  Outgoing frame;
  std::string why;
  if (!reply.isDictionary() ||
      !encodeOutgoing(IpcWire::FrameType::Reply, id, reply, frame, &why)) {
    log::ipcLog().error("Not replying on %s: %s", name_,
                   reply.isDictionary() ? why : std::string("a reply must be a dictionary"));
    return;
  }
  After after;
  {
    platform::MutexLock lock(mutex_);
    // A reply belongs to the socket its request came on; never reconnect for it.
    if (!socket_ || socket_ != socket.lock()) return;
    if (!admitLocked(frame.total)) {
      log::ipcLog().error("Reply %llu on %s dropped: %zu bytes already wait for the peer", static_cast<unsigned long long>(id),
                          name_, queuedBytes_);
      return;
    }
    pushOutgoingLocked(std::move(frame));
    flushLocked(after);
  }
  runAll(after);
}

void IpcConnection::cancel() {
  After after;
  {
    platform::MutexLock lock(mutex_);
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
  if (reconnecting_) return true;
  IpcPeerCredentials creds;
  int fd = -1;
  if (kind_ == Kind::Service) {
    auto outcome = connectServiceLocked(fd, creds, false);
    if (outcome == ConnectOutcome::Missing && everConnected_) {
      // Served before: the daemon is restarting. Wait for it instead of giving up.
      scheduleReconnectLocked();
      return true;
    }
  } else if (kind_ == Kind::Endpoint) {
    auto listener = listener_.lock();
    fd = listener ? listener->connectInProcess() : -1;
    if (fd < 0) {
      log::ipcLog().info("Listener endpoint %s is gone", name_);
    } else {
      creds = credentialsOf(fd);
    }
  }
  if (fd < 0) {
    becomeInvalidLocked(after);
    return false;
  }
  attachSocketLocked(fd, creds);
  return true;
}

void IpcConnection::attachSocketLocked(int fd, const IpcPeerCredentials& creds) {
  if (kind_ == Kind::Service) everConnected_ = true;
  socket_ = newSocketLocked(fd);
  peerCredentials_ = creds;
  startWatchingLocked(socket_);
  for (auto& waiter : rescueOnConnect_) {
    ++socket_->rescueWaiters;
    waiter->rescuedOn = socket_;
  }
  rescueOnConnect_.clear();
  if (socket_->rescueWaiters > 0 && socket_->reader == Socket::Reader::None) releaseReaderLocked(socket_);
}

void IpcConnection::scheduleReconnectLocked() {
  const Settings current = settings();
  if (!reconnecting_) {
    reconnecting_ = true;
    reconnectDelay_ = current.reconnectInitialDelay;
    log::ipcLog().info("Service %s is away: reconnecting", name_);
  }
  auto delay = std::min(reconnectDelay_, current.reconnectMaxDelay);
  reconnectDelay_ = std::min(delay * 2, current.reconnectMaxDelay);
  // Weak: the owner keeps the connection; once nobody does, nobody waits for the service.
  io_->asyncAfter(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->reconnect();
  });
}

void IpcConnection::reconnect() {
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (!reconnecting_ || socket_ || invalid_) return;
    int fd = -1;
    IpcPeerCredentials creds;
    switch (connectServiceLocked(fd, creds, true)) {
      case ConnectOutcome::Missing:
        scheduleReconnectLocked();
        return;
      case ConnectOutcome::Refused:
        reconnecting_ = false;
        becomeInvalidLocked(after);
        break;
      case ConnectOutcome::Connected:
        reconnecting_ = false;
        log::ipcLog().info("Reconnected to %s", name_);
        attachSocketLocked(fd, creds);
        flushLocked(after);
        break;
    }
  }
  runAll(after);
}

IpcConnection::ConnectOutcome IpcConnection::connectServiceLocked(int& out, IpcPeerCredentials& creds, bool quiet) {
  if (!path_) {
    log::ipcLog().error("Invalid service name %s", name_);
    return ConnectOutcome::Refused;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log::ipcLog().error("Cannot create a socket for %s: %s", name_, std::strerror(errno));
    // Out of descriptors or memory: worth another try once some are back.
    return everConnected_ ? ConnectOutcome::Missing : ConnectOutcome::Refused;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_->c_str(), path_->size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    // No socket, or nobody listening on it: a server that is not (yet) there.
    const bool missing = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
    if (quiet && missing) {
      log::ipcLog().debug("Service %s still unavailable: %s", name_, std::strerror(err));
    } else if (log::firstTimeFor("ipc-unreachable:" + *path_)) {
      // Said once per socket path and process, where a user sees it: which socket was
      // tried, why it failed, and where the library looks.
      const std::string dir = std::filesystem::path(*path_).parent_path().string();
      log::ipcLog().error(
          "Cannot reach service %s at %s: %s (errno %d). Is the daemon running? "
          "%s names its socket directory (now %s).",
          name_, *path_, std::strerror(err), err, kSocketDirectoryVariable, dir);
    } else {
      log::ipcLog().debug("Service %s unavailable at %s: %s", name_, *path_, std::strerror(err));
    }
    return missing ? ConnectOutcome::Missing : ConnectOutcome::Refused;
  }
  creds = credentialsOf(fd);
  const bool trusted = trustedServerUids_.empty() ? isTrustedServer(creds.uid)
                                                  : isTrustedServerUid(creds.uid, ::geteuid(), trustedServerUids_);
  if (!trusted) {
    log::ipcLog().error("Refusing service %s: served by uid %u, which is not trusted", name_,
                   static_cast<unsigned>(creds.uid));
    ::close(fd);
    return ConnectOutcome::Refused;
  }
  out = fd;
  return ConnectOutcome::Connected;
}

std::shared_ptr<IpcConnection::Socket> IpcConnection::newSocketLocked(int fd) {
  ++unclosed_;
  return std::make_shared<Socket>(fd);
}

Ref<Queue> IpcConnection::readQueueLocked() const {
  return targetQueue_ && targetQueue_->isSerial() ? targetQueue_ : delivery_;
}

void IpcConnection::startWatchingLocked(const std::shared_ptr<Socket>& s) {
  s->watched = true;
  makeReadSourceLocked(s);
}

void IpcConnection::makeReadSourceLocked(const std::shared_ptr<Socket>& s) {
  auto queue = readQueueLocked();
  auto source = FdSource::make(s->fd, FdSource::Kind::Read, queue);
  uint64_t generation = ++s->sourceGen;
  source->setDrainingHandler(
      [self = shared_from_this(), s, generation] { return self->onSourceReadable(s, generation); });
  source->setCancelHandler([self = shared_from_this(), s, generation] { self->sourceFinished(s, generation); });
  ++s->sourcesAlive;
  s->source = std::move(source);
  s->sourceQueue = std::move(queue);
  s->sourceResumed = false;
  updateSourcesLocked(*s);
}

void IpcConnection::ensureRescueLocked(const std::shared_ptr<Socket>& s) {
  if (s->rescue) return;
  s->rescue = FdSource::make(s->fd, FdSource::Kind::Read, io_);
  s->rescue->setHandler([self = shared_from_this(), s] { self->onRescueReadable(s); });
  s->rescue->setCancelHandler([self = shared_from_this(), s] { self->sourceFinished(s, 0); });
  ++s->sourcesAlive;
}

// Resumes or suspends each source to match who may read and whether output waits.
void IpcConnection::updateSourcesLocked(Socket& s) {
  if (s.detached) return;
  auto set = [&](FdSource* source, bool& resumed, bool want) {
    if (!source || want == resumed) return;
    if (!want) {
      source->suspend();
      resumed = false;
      return;
    }
    try {
      source->resume();
      resumed = true;
    } catch (const Exception& e) {
      log::ipcLog().error("Cannot watch the socket of %s: %s", name_, std::string(e.what()));
    }
  };
  bool standIn = s.reader == Socket::Reader::Sync || s.reader == Socket::Reader::Rescue;
  set(s.source.get(), s.sourceResumed, s.retiring == 0 && !standIn);
  set(s.rescue.get(), s.rescueResumed, s.reader == Socket::Reader::Rescue);
  set(s.writer.get(), s.writerResumed, s.wantWrite);
}

// The reader lets go: to the private queue while senders block the read queue,
// else to the read source.
void IpcConnection::releaseReaderLocked(const std::shared_ptr<Socket>& s) {
  s->reader = s->rescueWaiters > 0 && !s->detached ? Socket::Reader::Rescue : Socket::Reader::None;
  if (s->reader == Socket::Reader::Rescue) ensureRescueLocked(s);
  updateSourcesLocked(*s);
  kickIfBufferedLocked(s);
}

// Complete frames left in the buffer by a reader that stopped early get read
// without waiting for more bytes. The buffer is looked at only while nobody reads.
void IpcConnection::kickIfBufferedLocked(const std::shared_ptr<Socket>& s) {
  if (s->detached) return;
  if (s->reader == Socket::Reader::None && s->retiring == 0 && !inlineActive_) {
    if (s->frames.hasFrame())
      s->sourceQueue->async(
          [self = shared_from_this(), s, generation = s->sourceGen] { (void)self->onSourceReadable(s, generation); });
  } else if (s->reader == Socket::Reader::Rescue && !s->rescueReading) {
    if (s->frames.hasFrame()) io_->async([self = shared_from_this(), s] { self->onRescueReadable(s); });
  }
}

void IpcConnection::sourceFinished(const std::shared_ptr<Socket>& s, uint64_t generation) {
  platform::MutexLock lock(mutex_);
  --s->sourcesAlive;
  if (generation != 0 && generation != s->sourceGen) {
    // A read source replaced by a retarget: its successor may read now.
    --s->retiring;
    updateSourcesLocked(*s);
    kickIfBufferedLocked(s);
  }
  maybeCloseLocked(*s);
}

void IpcConnection::maybeCloseLocked(Socket& s) {
  if (!s.detached || s.closed || s.sourcesAlive > 0 || s.reader == Socket::Reader::Sync) return;
  s.closed = true;
  ::close(s.fd);
  // Descriptors received but never claimed by a frame go too.
  s.frames = IpcFrameReader();
  --unclosed_;
  maybePostFinalLocked();
}

void IpcConnection::detachSocketLocked(After& after) {
  auto s = std::move(socket_);
  if (!s) return;
  s->detached = true;
  // Wakes a blocked sender reading this socket; the descriptor stays open until
  // every reader has let go.
  ::shutdown(s->fd, SHUT_RDWR);
  std::vector<Ref<FdSource>> sources;
  for (auto* source : {&s->writer, &s->rescue, &s->source}) {
    if (!*source) continue;
    (*source)->suspend();
    sources.push_back(std::move(*source));
  }
  // Cancelled outside the lock: their handlers own this connection.
  if (!sources.empty()) after.push_back([sources = std::move(sources)] {
    for (const auto& source : sources) source->cancel();
  });
  maybeCloseLocked(*s);
}

bool IpcConnection::queueFrameLocked(Outgoing frame, After& after, bool flush) {
  if (!admitLocked(frame.total)) {
    log::ipcLog().error("Not sending to %s: %zu bytes already wait for the peer (at most %zu)", name_, queuedBytes_,
                        settings().maxQueuedBytes);
    return false;
  }
  if (!activated_) {
    pushOutgoingLocked(std::move(frame));
    return true;
  }
  if (!ensureConnectedLocked(after)) return true;  // invalid: dropped, requests answered
  pushOutgoingLocked(std::move(frame));
  if (flush) flushLocked(after);
  return true;
}

// A frame joins the queue when the bytes waiting for the peer stay within the bound;
// the first frame always does (the wire bounds its size), so a large frame is not
// refused by an idle connection.
bool IpcConnection::admitLocked(size_t bytes) const {
  return queuedBytes_ == 0 || queuedBytes_ + bytes <= gMaxQueuedBytes.load(std::memory_order_relaxed);
}

void IpcConnection::pushOutgoingLocked(Outgoing frame) {
  queuedBytes_ += frame.total;
  outgoing_.push_back(std::move(frame));
}

void IpcConnection::popOutgoingLocked() {
  queuedBytes_ -= outgoing_.front().total;
  outgoing_.pop_front();
}

void IpcConnection::dropOutgoingLocked() {
  for (auto& o : outgoing_)
    if (o.barrier) postBarrierLocked(std::move(o.barrier));
  outgoing_.clear();
  queuedBytes_ = 0;
}

size_t IpcConnection::Outgoing::pieces(iovec* out, size_t room) const {
  size_t n = 0;
  size_t skip = offset;
  auto add = [&](const uint8_t* p, size_t length) {
    if (length == 0 || n == room) return;
    if (skip >= length) {
      skip -= length;
      return;
    }
    out[n++] = iovec{const_cast<uint8_t*>(p + skip), length - skip};
    skip = 0;
  };
  size_t from = 0;
  for (const auto& slice : slices) {
    add(bytes.data() + from, slice.at - from);
    add(slice.data, slice.size);
    from = slice.at;
  }
  add(bytes.data() + from, bytes.size() - from);
  return n;
}

int IpcConnection::writeGatheredLocked(int fd) {
  // Frames queued together go out in one call. A frame with descriptors starts a call
  // of its own, so no call carries the descriptors of two frames.
  constexpr size_t kMaxPieces = 64;
  iovec iov[kMaxPieces];
  size_t count = 0;
  bool first = true;
  for (const auto& frame : outgoing_) {
    if (frame.barrier || count == kMaxPieces) break;
    if (!first && !frame.fds.empty()) break;
    count += frame.pieces(iov + count, kMaxPieces - count);
    first = false;
  }
  Outgoing& front = outgoing_.front();
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * IpcWire::kMaxFds)];
  if (front.offset == 0 && !front.fds.empty()) {
    size_t n = front.fds.size();
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * n);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * n);
    auto data = reinterpret_cast<unsigned char*>(CMSG_DATA(cmsg));
    for (size_t i = 0; i < n; ++i) {
      int f = front.fds[i].fd();
      std::memcpy(data + i * sizeof(int), &f, sizeof(int));
    }
  }
  ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return EAGAIN;
    return errno;
  }
  // The kernel holds the descriptors now; our copies can go.
  front.fds.clear();
  auto written = static_cast<size_t>(n);
  while (written > 0) {
    Outgoing& f = outgoing_.front();
    size_t left = f.total - f.offset;
    if (written < left) {
      f.offset += written;
      break;
    }
    written -= left;
    popOutgoingLocked();
  }
  return 0;
}

void IpcConnection::flushLocked(After& after) {
  auto s = socket_;
  if (!s || !s->watched) return;
  while (!outgoing_.empty()) {
    Outgoing& front = outgoing_.front();
    if (front.barrier) {
      postBarrierLocked(std::move(front.barrier));
      popOutgoingLocked();
      continue;
    }
    int err = writeGatheredLocked(s->fd);
    if (err == 0) continue;
    if (err == EAGAIN) {
      if (!s->wantWrite) {
        s->wantWrite = true;
        if (!s->writer) {
          s->writer = FdSource::make(s->fd, FdSource::Kind::Write, io_);
          s->writer->setHandler([self = shared_from_this(), s] { self->onWritable(s); });
          s->writer->setCancelHandler([self = shared_from_this(), s] { self->sourceFinished(s, 0); });
          ++s->sourcesAlive;
        }
        updateSourcesLocked(*s);
      }
      return;
    }
    disconnectLocked(std::string("write failed: ") + std::strerror(err), after);
    return;
  }
  if (s->wantWrite) {
    s->wantWrite = false;
    updateSourcesLocked(*s);
  }
}

void IpcConnection::onWritable(const std::shared_ptr<Socket>& s) {
  After after;
  {
    platform::MutexLock lock(mutex_);
    if (socket_ == s) flushLocked(after);
  }
  runAll(after);
}

void IpcConnection::resolveLocked(Pending& p, IpcValue value) {
  if (p.sync) {
    p.sync->reply = std::move(value);
    p.sync->resolved = true;
    p.sync->done.signal();
  } else if (p.handler) {
    if (p.queue == delivery_) {
      ++posted_;
      delivery_->async([self = shared_from_this(), h = std::move(p.handler), v = std::move(value)] {
        {
          platform::MutexLock lock(self->mutex_);
          --self->posted_;
        }
        h(v);
      });
    } else {
      p.queue->async([h = std::move(p.handler), v = std::move(value)] { h(v); });
    }
  }
}

void IpcConnection::failPendingLocked(const IpcValue& value) {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, p] : pending) resolveLocked(*p, value);
}

void IpcConnection::disconnectLocked(const std::string& why, After& after) {
  if (!socket_) return;
  if (kind_ == Kind::Peer) {
    log::ipcLog().debug("Client of %s gone: %s", name_, why);
    becomeInvalidLocked(after);
    return;
  }
  log::ipcLog().info("Connection to %s interrupted: %s", name_, why);
  detachSocketLocked(after);
  failPendingLocked(IpcValue::connectionInterrupted());
  dropOutgoingLocked();
  if (!cancelled_) postEventLocked(IpcValue::connectionInterrupted());
}

void IpcConnection::becomeInvalidLocked(After& after) {
  if (invalid_) return;
  invalid_ = true;
  reconnecting_ = false;
  detachSocketLocked(after);
  failPendingLocked(IpcValue::connectionInvalid());
  dropOutgoingLocked();
  // Posted once every socket is closed: whoever sees the final event sees no
  // descriptor of this connection left open. Nothing can be posted after it.
  finalPending_ = true;
  maybePostFinalLocked();
}

void IpcConnection::maybePostFinalLocked() {
  if (!finalPending_ || unclosed_ > 0) return;
  finalPending_ = false;
  ++posted_;
  delivery_->async([self = shared_from_this()] { self->deliverFinal(); });
}

// ---- delivery (on the delivery queue) ----
// Every item posted to delivery_ is counted in posted_ until it starts: a read
// runs a handler inline only when none is waiting, which keeps one order.

void IpcConnection::postBarrierLocked(std::function<void()> callback) {
  ++posted_;
  delivery_->async([self = shared_from_this(), callback = std::move(callback)] {
    {
      platform::MutexLock lock(self->mutex_);
      --self->posted_;
    }
    callback();
  });
}

void IpcConnection::postEventLocked(IpcValue event) {
  ++posted_;
  delivery_->async([self = shared_from_this(), event = std::move(event)] { self->deliverEvent(event); });
}

void IpcConnection::postRequestLocked(IpcValue message, Replier replier) {
  ++posted_;
  delivery_->async([self = shared_from_this(), message = std::move(message), replier = std::move(replier)] {
    self->deliverRequest(message, replier);
  });
}

void IpcConnection::postDecodedLocked(DecodedMessage message) {
  ++posted_;
  delivery_->async(
      [self = shared_from_this(), message = std::move(message)]() mutable { self->deliverDecoded(message); });
}

void IpcConnection::deliverDecoded(DecodedMessage& message) {
  std::shared_ptr<const MessageHandler> handler;
  {
    platform::MutexLock lock(mutex_);
    --posted_;
    if (cancelled_ || finalDelivered_) return;
    handler = messageHandler_;
  }
  if (handler && *handler) (*handler)(message);
}

void IpcConnection::deliverEvent(const IpcValue& event) {
  std::shared_ptr<const EventHandler> handler;
  {
    platform::MutexLock lock(mutex_);
    --posted_;
    if (cancelled_ || finalDelivered_) return;
    handler = eventHandler_;
  }
  if (handler && *handler) (*handler)(event);
}

void IpcConnection::deliverRequest(const IpcValue& message, const Replier& replier) {
  std::shared_ptr<const EventHandler> handler;
  std::shared_ptr<const RequestHandler> requestHandler;
  {
    platform::MutexLock lock(mutex_);
    --posted_;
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
  std::shared_ptr<const MessageHandler> messageHandler;
  std::shared_ptr<const MessageDecoder> messageDecoder;
  {
    platform::MutexLock lock(mutex_);
    --posted_;
    if (finalDelivered_) return;
    finalDelivered_ = true;
    handler = std::move(eventHandler_);
    requestHandler = std::move(requestHandler_);
    messageHandler = std::move(messageHandler_);
    messageDecoder = std::move(messageDecoder_);
  }
  requestHandler.reset();
  messageHandler.reset();
  messageDecoder.reset();
  if (handler && *handler) (*handler)(IpcValue::connectionInvalid());
  // The handler and what it captured are released here, after the final event.
}

// ---- reading ----

bool IpcConnection::onSourceReadable(const std::shared_ptr<Socket>& s, uint64_t generation) {
  {
    platform::MutexLock lock(mutex_);
    if (socket_ != s || generation != s->sourceGen || s->reader != Socket::Reader::None) return false;
    s->reader = Socket::Reader::Source;
  }
  After after;
  ReadContext context{generation, false};
  bool drained = readAvailable(s, after, &context);
  {
    platform::MutexLock lock(mutex_);
    if (context.lost || s->reader != Socket::Reader::Source) {
      drained = false;
    } else {
      releaseReaderLocked(s);
    }
  }
  runAll(after);
  // Read until the socket had nothing more: its source need not look again.
  return drained;
}

void IpcConnection::onRescueReadable(const std::shared_ptr<Socket>& s) {
  {
    platform::MutexLock lock(mutex_);
    if (socket_ != s || s->reader != Socket::Reader::Rescue || s->rescueReading) return;
    s->rescueReading = true;
  }
  After after;
  readAvailable(s, after, nullptr);
  {
    platform::MutexLock lock(mutex_);
    s->rescueReading = false;
    if (s->rescueWaiters == 0 && s->reader == Socket::Reader::Rescue) releaseReaderLocked(s);
  }
  runAll(after);
}

bool IpcConnection::readAvailable(const std::shared_ptr<Socket>& s, After& after, ReadContext* context,
                                  bool waitFirst) {
  auto fail = [&](const std::string& why) {
    platform::MutexLock lock(mutex_);
    if (socket_ == s) disconnectLocked(why, after);
    return false;
  };
  // Frames a reader before us left complete come first.
  if (!decodeBuffered(s, after, context)) return false;
  for (int round = 0; round < kReadRounds; ++round) {
    if (s->detached) return false;
    auto room = s->frames.space(kReadChunk);
    iovec iov{room.data(), room.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * IpcWire::kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The socket itself blocks; every read but a blocked sender's first one is non-blocking.
    const int wait = waitFirst && round == 0 ? 0 : MSG_DONTWAIT;
    ssize_t n = ::recvmsg(s->fd, &msg, wait | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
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
    const bool withFds = !fds.empty();
    s->frames.commit(static_cast<size_t>(n), std::move(fds));
    if (msg.msg_flags & MSG_CTRUNC) return fail("protocol error: too many descriptors in one write");
    if (!decodeBuffered(s, after, context)) return false;
    // A short read drained the socket, unless it stopped at descriptors: the kernel
    // ends a read after the write that carried them, whatever follows.
    if (static_cast<size_t>(n) < room.size() && !withFds) return true;
  }
  return false;
}

// Decodes and dispatches the complete frames in the buffer; false when the reader
// must stop (the socket went, the stream is malformed, or the role was lost).
bool IpcConnection::decodeBuffered(const std::shared_ptr<Socket>& s, After& after, ReadContext* context) {
  struct Decoding {
    std::shared_ptr<const MessageDecoder> decoder;
    DecodedMessage message;
    bool decoded = false;
  } decoding;
  {
    platform::MutexLock lock(mutex_);
    decoding.decoder = messageDecoder_;
  }
  // Made once per call: capturing one pointer keeps it free of allocation.
  IpcFrameReader::MessageBodyDecoder decodeMessage;
  if (decoding.decoder)
    decodeMessage = [d = &decoding](std::span<const uint8_t> body, std::vector<IpcValue>& fds, std::string* error) {
      d->decoded = true;
      return (*d->decoder)(body, fds, d->message, error);
    };
  for (;;) {
    IpcFrameReader::Frame frame;
    std::string why;
    decoding.decoded = false;
    auto result = s->frames.next(frame, &why, decoding.decoder ? &decodeMessage : nullptr);
    if (result == IpcFrameReader::Result::NeedMore) return true;
    if (result == IpcFrameReader::Result::Error) {
      log::ipcLog().error("Malformed frame from %s: %s", name_, why);
      platform::MutexLock lock(mutex_);
      if (socket_ == s) disconnectLocked("protocol error: " + why, after);
      return false;
    }
    Inline work;
    if (decoding.decoded) {
      dispatchDecoded(s, std::exchange(decoding.message, DecodedMessage()), context, work);
    } else {
      dispatchFrame(s, static_cast<uint8_t>(frame.header.type), frame.header.id, std::move(frame.body), after,
                    context, work);
    }
    if (work.what != Inline::What::None) {
      runInline(s, work, *context);
      if (context->lost) return false;
    }
    if (s->detached) return false;
  }
}

void IpcConnection::dispatchFrame(const std::shared_ptr<Socket>& s, uint8_t type, uint64_t id, IpcValue body,
                                  After& after, ReadContext* context, Inline& out) {
  platform::MutexLock lock(mutex_);
  if (socket_ != s) return;
  if (!body.isDictionary()) {
    log::ipcLog().error("Malformed frame from %s: the body is a %s, not a dictionary", name_,
                   IpcValue::kindName(body.kind()));
    disconnectLocked("protocol error: the body is not a dictionary", after);
    return;
  }
  const bool here = mayRunInlineLocked(*s, context);
  switch (static_cast<IpcWire::FrameType>(type)) {
    case IpcWire::FrameType::Reply: {
      auto it = pending_.find(id);
      if (it == pending_.end()) {
        log::ipcLog().debug("Reply from %s to unknown request %llu dropped", name_, static_cast<unsigned long long>(id));
        return;
      }
      auto pending = std::move(it->second);
      pending_.erase(it);
      if (here && !pending->sync && pending->handler &&
          (pending->queue == delivery_ || pending->queue == s->sourceQueue)) {
        out.what = Inline::What::Reply;
        out.reply = std::move(pending->handler);
        out.value = std::move(body);
        break;
      }
      resolveLocked(*pending, std::move(body));
      return;
    }
    case IpcWire::FrameType::Message:
      if (cancelled_) return;
      if (here) {
        out.what = Inline::What::Event;
        out.event = eventHandler_;
        out.value = std::move(body);
        break;
      }
      postEventLocked(std::move(body));
      return;
    case IpcWire::FrameType::Request: {
      if (cancelled_) return;
      Replier replier;
      replier.state_ = std::make_shared<Replier::State>();
      replier.state_->connection = weak_from_this();
      replier.state_->socket = s;
      replier.state_->id = id;
      if (here) {
        out.what = Inline::What::Request;
        out.event = eventHandler_;
        out.request = requestHandler_;
        out.value = std::move(body);
        out.replier = std::move(replier);
        break;
      }
      postRequestLocked(std::move(body), std::move(replier));
      return;
    }
    default:
      return;
  }
  // The reader role is let go while the handler runs, so a blocking send from it
  // can have its reply read.
  inlineActive_ = true;
  s->reader = Socket::Reader::None;
}

// Run the handler here, in this item of the read queue, when that keeps the order: the
// read source reads, delivery_ runs on the same queue and nothing posted to it waits.
bool IpcConnection::mayRunInlineLocked(const Socket& s, const ReadContext* context) const {
  return context && context->generation == s.sourceGen && s.retiring == 0 && posted_ == 0 && !inlineActive_ &&
         !cancelled_ && !finalDelivered_;
}

void IpcConnection::dispatchDecoded(const std::shared_ptr<Socket>& s, DecodedMessage message, ReadContext* context,
                                    Inline& out) {
  platform::MutexLock lock(mutex_);
  if (socket_ != s || cancelled_) return;
  if (!mayRunInlineLocked(*s, context)) {
    postDecodedLocked(std::move(message));
    return;
  }
  out.what = Inline::What::Decoded;
  out.message = messageHandler_;
  out.decoded = std::move(message);
  // As for any handler run inside the read: the reader role is let go meanwhile.
  inlineActive_ = true;
  s->reader = Socket::Reader::None;
}

void IpcConnection::runInline(const std::shared_ptr<Socket>& s, Inline& work, ReadContext& context) {
  switch (work.what) {
    case Inline::What::Reply:
      work.reply(work.value);
      break;
    case Inline::What::Event:
      if (work.event && *work.event) (*work.event)(work.value);
      break;
    case Inline::What::Request:
      if (work.request && *work.request) {
        (*work.request)(work.value, work.replier);
      } else if (work.event && *work.event) {
        (*work.event)(work.value);
      }
      break;
    case Inline::What::Decoded:
      if (work.message && *work.message) (*work.message)(work.decoded);
      break;
    case Inline::What::None:
      break;
  }
  work = Inline();  // what the handler captured goes before we relock
  platform::MutexLock lock(mutex_);
  inlineActive_ = false;
  if (holdForInline_) {
    holdForInline_ = false;
    delivery_->resume();
  }
  // Take the role back unless someone else took it or the source was replaced;
  // whoever holds it next reads what is left.
  if (socket_ == s && context.generation == s->sourceGen && s->reader == Socket::Reader::None) {
    s->reader = Socket::Reader::Source;
    return;
  }
  context.lost = true;
  kickIfBufferedLocked(s);
}

}  // namespace platform
