/*
 * Accepts clients on named or anonymous listeners and takes their messages down one path: accept()
 * installs the handlers, route() wraps a message as a frame, and deliver() records it and offers
 * it to the script, then to the service's world, and last to the pending list that waitForFrame()
 * takes from. Handlers run on the serial queue_ while tests wait on other threads, so shared state
 * sits under mutex_ and changed_ signals new pending frames and client changes. Replies, sends,
 * actions and world calls are made with the mutex released, because they may call back into the
 * daemon.
 */
#include "daemon/StandInDaemon.h"

#include <algorithm>

#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/platform/thread/Mutex.h>
#include <luxwire/tolvane/SecretKeys.h>

namespace lxdaemon {

using platform::IpcConnection;
using platform::IpcListener;
using platform::IpcValue;
using platform::Ref;

namespace {

// An empty wanted service stands for all of them; expectations, waits, counts and pushes filter by
// this rule.
bool onService(std::string_view wanted, const std::string& service) { return wanted.empty() || wanted == service; }

// The services whose clients are managers: they check out with message 2 and are
// finalised with message 5.
bool isManagerService(const std::string& service) {
  return service == kLEAttributeService || service == kLEPipeService || service == kClassicService;
}

}  // namespace

std::string ReceivedFrame::description() const {
  std::string out = "client " + std::to_string(clientId) + " on " + service;
  if (wantsReply) out += " (wants reply)";
  out += ": ";
  // Key material prints masked, as in the library's own logs.
  out += tolvane::maskSecretKeys(message).description();
  return out;
}

std::function<bool(const IpcValue&)> matchesExactly(IpcValue expected) {
  return [expected = std::move(expected)](const IpcValue& message) { return message == expected; };
}

// Extra entries in the message are allowed, but a nested value must be equal as a whole. A subset
// {a: 1} matches {a: 1, b: 2} and not {a: 2}; an empty dictionary matches any dictionary, and a
// subset that is no dictionary matches nothing.
std::function<bool(const IpcValue&)> matchesEntries(IpcValue subset) {
  return [subset = std::move(subset)](const IpcValue& message) {
    const auto* entries = subset.asDictionary();
    if (!entries || !message.isDictionary()) return false;
    return std::all_of(entries->begin(), entries->end(), [&](const IpcValue::Entry& e) {
      const IpcValue* have = message.get(e.first);
      return have && *have == e.second;
    });
  };
}

StandInDaemon::StandInDaemon(std::vector<std::string> services)
    : services_(std::move(services)), queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in")) {}

// The world is in place before listening starts, so the first client already meets it. lock is
// declared after d and is therefore released first; on failure d's destructor, which takes the
// same mutex, needs that order.
Ref<StandInDaemon> StandInDaemon::start(std::vector<std::string> services, std::string* error,
                                        std::shared_ptr<World> world) {
  Ref<StandInDaemon> d(new StandInDaemon(std::move(services)));
  platform::MutexLock lock(d->mutex_);
  d->world_ = std::move(world);
  if (!d->listenLocked(error)) return nullptr;
  return d;
}

// Anonymous listeners are cancelled only here, since stop() leaves them serving.
StandInDaemon::~StandInDaemon() {
  std::map<std::string, Ref<IpcListener>> anonymous;
  {
    platform::MutexLock lock(mutex_);
    anonymous = std::move(anonymousListeners_);
  }
  for (auto& [service, listener] : anonymous) listener->cancel();
  stop();
}

// Must run before the listener is activated, so that no client arrives without a handler. The
// handler holds the daemon weakly: the daemon owns the listener, and a strong reference would keep
// both alive.
void StandInDaemon::serveOn(IpcListener& listener, const std::string& service) {
  listener.setTargetQueue(queue_);
  std::weak_ptr<StandInDaemon> weak = weak_from_this();
  listener.setConnectionHandler([weak, service](const Ref<IpcConnection>& peer) {
    if (auto d = weak.lock()) {
      d->accept(service, peer);
    } else {
      peer->cancel();
    }
  });
}

// Opens all services or none, with mutex_ held by the caller. No listener is activated until each
// one has been made, so if the third of three cannot be made, the first two are cancelled before
// they serve anyone. When already listening it changes nothing and returns true.
bool StandInDaemon::listenLocked(std::string* error) {
  if (!listeners_.empty()) return true;
  std::vector<Ref<IpcListener>> made;
  for (const auto& service : services_) {
    auto listener = IpcListener::makeForService(service, error);
    if (!listener) {
      for (auto& l : made) l->cancel();
      return false;
    }
    serveOn(*listener, service);
    made.push_back(std::move(listener));
  }
  for (auto& l : made) l->activate();
  listeners_ = std::move(made);
  return true;
}

void StandInDaemon::accept(const std::string& service, const Ref<IpcConnection>& peer) {
  ClientInfo info;
  info.service = service;
  info.credentials = peer->peerCredentials().value_or(platform::IpcPeerCredentials{});
  std::shared_ptr<World> world;
  {
    platform::MutexLock lock(mutex_);
    info.id = nextClientId_++;
    // The client is registered before its connection is activated, so its first message finds an
    // entry that push() can send to.
    clients_[info.id] = Client{info, peer};
    world = worldLocked(service);
  }
  platform::log::standInDaemonLog().debug("Client %llu connected to %s (pid %d, uid %u)", static_cast<unsigned long long>(info.id), service,
                    static_cast<int>(info.credentials.pid), static_cast<unsigned>(info.credentials.uid));
  std::weak_ptr<StandInDaemon> weak = weak_from_this();
  uint64_t id = info.id;
  peer->setTargetQueue(queue_);
  peer->setEventHandler([weak, id, service](const IpcValue& event) {
    auto d = weak.lock();
    if (!d) return;
    if (event.isError()) {
      d->clientGone(id);
    } else {
      d->route(id, service, event, false, {});
    }
  });
  peer->setRequestHandler([weak, id, service](const IpcValue& message, const IpcConnection::Replier& replier) {
    if (auto d = weak.lock()) d->route(id, service, message, true, replier);
  });
  peer->activate();
  changed_.notify_all();
  if (world) world->clientConnected(*this, info);
}

// Check-out is handled after deliver() returns, so the finalised message follows whatever a
// scripted expectation or the world pushed during delivery.
void StandInDaemon::route(uint64_t clientId, const std::string& service, const IpcValue& message, bool wantsReply,
                          const IpcConnection::Replier& replier) {
  // Copies of the frame, as in history_ and pending_, share one reply plan through this pointer,
  // so a plan set on one copy is seen by the others. A plain event has none, because no answer is
  // owed.
  deliver(ReceivedFrame{clientId, service, message, wantsReply, replier,
                        wantsReply ? std::make_shared<std::atomic<ReceivedFrame::ReplyPlan>>() : nullptr});
  // A daemon finalises every manager that checks out, whoever took the frame.
  if (answersCheckOut_.load() && isManagerService(service) && message.contains(kLXMsgId) &&
      LXManagerFrame::msgId(message) == kLXMsgIdCheckOut)
    push(clientId, LXManagerFrame::make(kLXMsgIdFinalized));
}

void StandInDaemon::deliver(ReceivedFrame frame) {
  std::optional<Expectation> taken;
  std::shared_ptr<World> world;
  {
    platform::MutexLock lock(mutex_);
    // Recorded before anything can take the frame, so the history also holds frames that
    // waitForFrame() never returns.
    history_.push_back(frame);
    // Expectations are tried in the order they were added, and each takes one frame at most: two
    // identical ones take two matching frames in turn. An expectation without a matcher takes
    // nothing. Matchers run with mutex_ held, so they must not call the daemon's locking methods.
    for (auto& [expectation, consumed] : script_) {
      if (consumed || !onService(expectation.service, frame.service)) continue;
      if (expectation.matches && expectation.matches(frame.message)) {
        consumed = true;
        // Copied, because script_ may grow through expect() once the mutex is released.
        taken = expectation;
        break;
      }
    }
    if (!taken) world = worldLocked(frame.service);
  }
  if (taken) {
    platform::log::standInDaemonLog().debug("Expectation \"%s\" took %s", taken->description, frame.description());
    // Every request gets its one answer: the scripted one, else the action's, else an empty one.
    if (frame.wantsReply && (taken->reply || !taken->action))
      frame.replier.reply(taken->reply ? *taken->reply : IpcValue::makeDictionary());
    // Scripted events go out after a scripted reply and before the action, so what the action
    // sends itself comes last.
    for (const auto& event : taken->push) push(frame.clientId, event);
    if (taken->action) taken->action(frame);
    // With keepFrame the frame also goes to pending_ for waitForFrame(); the world is bypassed
    // either way.
    if (!taken->keepFrame) return;
  } else if (world && world->handleFrame(*this, frame)) {
    // Under any other plan the reply is left open for the world to send later or withhold.
    if (frame.plannedReply() == ReceivedFrame::ReplyPlan::Now) answerIfUnanswered(frame);
    return;
  }
  {
    platform::MutexLock lock(mutex_);
    pending_.push_back(std::move(frame));
  }
  changed_.notify_all();
}

// This and dropClient() both erase the entry under the mutex, and only the one that finds it tells
// the world, so a departure is not reported twice.
void StandInDaemon::clientGone(uint64_t clientId) {
  std::optional<ClientInfo> info;
  std::shared_ptr<World> world;
  {
    platform::MutexLock lock(mutex_);
    auto it = clients_.find(clientId);
    if (it == clients_.end()) return;  // dropped by the test: already accounted for
    info = it->second.info;
    clients_.erase(it);
    world = worldLocked(info->service);
  }
  changed_.notify_all();
  if (world) world->clientDisconnected(*this, *info);
}

// Takes the oldest pending frame of the service and leaves those of other services in place. The
// mutex is held from the successful check to the erase, so two waiters cannot take the same frame.
std::optional<ReceivedFrame> StandInDaemon::waitForFrame(Duration timeout, std::string* failure,
                                                         std::string_view service) {
  platform::UniqueLock lock(mutex_);
  auto find = [&]() LX_REQUIRES(mutex_) {
    return std::find_if(pending_.begin(), pending_.end(),
                        [&](const ReceivedFrame& f) { return onService(service, f.service); });
  };
  if (platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) { return find() != pending_.end(); })) {
    auto it = find();
    ReceivedFrame frame = std::move(*it);
    pending_.erase(it);
    return frame;
  }
  if (failure) {
    std::string text = "no frame from a client";
    if (!service.empty()) text += " on " + std::string(service);
    text += " within " + std::to_string(timeout.count()) + " ms";
    text += "; " + std::to_string(clients_.size()) + " client(s) connected, " + std::to_string(history_.size()) +
            " frame(s) received in all";
    // After a time-out with no service named, pending_ is empty here, since any frame would have
    // matched; the frames listed therefore belong to other services.
    if (!pending_.empty()) {
      text += "; waiting elsewhere:";
      size_t shown = 0;
      for (const auto& f : pending_) {
        // Of seven waiting frames, five are described and the sixth pass adds the dots and stops.
        if (shown++ == 5) {
          text += " ...";
          break;
        }
        text += "\n  " + f.description();
      }
    }
    *failure = std::move(text);
  }
  return std::nullopt;
}

size_t StandInDaemon::pendingFrameCount() const {
  platform::MutexLock lock(mutex_);
  return pending_.size();
}

std::vector<ReceivedFrame> StandInDaemon::history() const {
  platform::MutexLock lock(mutex_);
  return history_;
}

void StandInDaemon::clearHistory() {
  platform::MutexLock lock(mutex_);
  history_.clear();
}

// Returns false without sending for an event, for a frame without a replier, and for a request
// already answered.
bool StandInDaemon::reply(const ReceivedFrame& frame, const IpcValue& reply) {
  if (!frame.wantsReply || !frame.replier || frame.replier.replied()) return false;
  frame.replier.reply(reply);
  return true;
}

// A plan of Never suppresses the empty answer, so a request can be left hanging on purpose.
void StandInDaemon::answerIfUnanswered(const ReceivedFrame& frame) {
  if (frame.plannedReply() != ReceivedFrame::ReplyPlan::Never && reply(frame, IpcValue::makeDictionary()))
    platform::log::standInDaemonLog().debug("Answered %s with an empty reply", frame.description());
}

bool StandInDaemon::push(uint64_t clientId, const IpcValue& event) { return pushBatch(clientId, {&event, 1}); }

// The connection is copied out so that sending happens without the mutex. True means the client
// was known, not that the events arrived.
bool StandInDaemon::pushBatch(uint64_t clientId, std::span<const IpcValue> events) {
  Ref<IpcConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    auto it = clients_.find(clientId);
    if (it == clients_.end()) return false;
    connection = it->second.connection;
  }
  connection->sendAll(events);
  return true;
}

size_t StandInDaemon::pushAll(const IpcValue& event, std::string_view service) {
  std::vector<Ref<IpcConnection>> targets;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [id, c] : clients_)
      if (onService(service, c.info.service)) targets.push_back(c.connection);
  }
  for (auto& c : targets) c->send(event);
  return targets.size();
}

size_t StandInDaemon::connectionCount(std::string_view service) const {
  platform::MutexLock lock(mutex_);
  return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(),
                                           [&](const auto& entry) { return onService(service, entry.second.info.service); }));
}

// Waits for exactly this count, not at least it, so 0 waits until the service's clients have all
// left.
bool StandInDaemon::waitForConnectionCount(size_t count, Duration timeout, std::string_view service,
                                           std::string* failure) const {
  platform::UniqueLock lock(mutex_);
  auto current = [&]() LX_REQUIRES(mutex_) {
    return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const auto& entry) {
      return onService(service, entry.second.info.service);
    }));
  };
  if (platform::waitFor(changed_, lock, timeout, [&]() LX_REQUIRES(mutex_) { return current() == count; })) return true;
  if (failure) {
    *failure = "expected " + std::to_string(count) + " client(s)" +
               (service.empty() ? std::string() : " on " + std::string(service)) + " within " +
               std::to_string(timeout.count()) + " ms, have " + std::to_string(current());
  }
  return false;
}

std::vector<ClientInfo> StandInDaemon::clients(std::string_view service) const {
  platform::MutexLock lock(mutex_);
  std::vector<ClientInfo> out;
  for (const auto& [id, c] : clients_)
    if (onService(service, c.info.service)) out.push_back(c.info);
  return out;
}

std::optional<ClientInfo> StandInDaemon::client(uint64_t clientId) const {
  platform::MutexLock lock(mutex_);
  auto it = clients_.find(clientId);
  if (it == clients_.end()) return std::nullopt;
  return it->second.info;
}

// The entry is erased before the cancel, so an error event that follows finds nothing in
// clientGone() and is ignored.
bool StandInDaemon::dropClient(uint64_t clientId) {
  Client gone;
  std::shared_ptr<World> world;
  {
    platform::MutexLock lock(mutex_);
    auto it = clients_.find(clientId);
    if (it == clients_.end()) return false;
    gone = std::move(it->second);
    clients_.erase(it);
    world = worldLocked(gone.info.service);
  }
  gone.connection->cancel();
  changed_.notify_all();
  if (world) {
    // The world hears of it on the queue its other calls use, not on the caller's thread; the
    // captured references keep daemon and world alive until then.
    queue_->async([self = shared_from_this(), world, info = gone.info] { world->clientDisconnected(*self, info); });
  }
  return true;
}

// Drops the clients but keeps the listeners, so clients can reconnect at once. The ids are
// collected first because dropClient() takes the mutex and changes the map.
void StandInDaemon::restart() {
  std::vector<uint64_t> ids;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [id, c] : clients_) ids.push_back(id);
  }
  for (auto id : ids) dropClient(id);
}

// Also runs from the destructor, where shared_from_this() would throw, so it must not go through
// dropClient(). The world gets no clientDisconnected() call for clients ended here.
void StandInDaemon::stop() {
  std::vector<Ref<IpcListener>> listeners;
  {
    platform::MutexLock lock(mutex_);
    listeners = std::move(listeners_);
    listeners_.clear();
  }
  // Sockets first, so a client that reconnects at once finds no service.
  for (auto& l : listeners) l->cancel();
  // Clients are collected in a second locked step, after the listeners are cancelled, so one
  // accepted in between is swept up too.
  std::vector<Client> gone;
  {
    platform::MutexLock lock(mutex_);
    for (auto& [id, c] : clients_) gone.push_back(std::move(c));
    clients_.clear();
  }
  for (auto& c : gone) c.connection->cancel();
  changed_.notify_all();
}

bool StandInDaemon::listenAgain(std::string* error) {
  platform::MutexLock lock(mutex_);
  return listenLocked(error);
}

bool StandInDaemon::isListening() const {
  platform::MutexLock lock(mutex_);
  return !listeners_.empty();
}

void StandInDaemon::expect(Expectation expectation) {
  platform::MutexLock lock(mutex_);
  script_.emplace_back(std::move(expectation), false);
}

std::vector<std::string> StandInDaemon::unconsumedExpectations() const {
  platform::MutexLock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [e, consumed] : script_)
    if (!consumed) out.push_back(e.description);
  return out;
}

// The flag is atomic because route() reads it without the mutex.
void StandInDaemon::setAnswersCheckOut(bool answers) { answersCheckOut_.store(answers); }

void StandInDaemon::setWorld(std::shared_ptr<World> world) {
  std::shared_ptr<World> old;  // released after the unlock: a world may call back in
  platform::MutexLock lock(mutex_);
  old = std::exchange(world_, std::move(world));
}

// A null world removes the service's own entry, which returns the service to the default world
// instead of leaving it without one.
void StandInDaemon::setWorld(const std::string& service, std::shared_ptr<World> world) {
  platform::MutexLock lock(mutex_);
  if (world) serviceWorlds_[service] = std::move(world);
  else serviceWorlds_.erase(service);
}

// Looked up anew for each frame, connect and disconnect, so a replaced world takes over from the
// next one. It gets no clientConnected() call for clients that are already there.
std::shared_ptr<World> StandInDaemon::worldLocked(const std::string& service) const {
  auto it = serviceWorlds_.find(service);
  return it != serviceWorlds_.end() ? it->second : world_;
}

// The listener is made on first use and kept, so later calls for the same service return an
// endpoint of the same listener. The name need not be among services_.
Ref<platform::IpcEndpoint> StandInDaemon::listenerEndpoint(const std::string& service) {
  platform::MutexLock lock(mutex_);
  Ref<IpcListener>& listener = anonymousListeners_[service];
  if (!listener) {
    listener = IpcListener::makeAnonymous(service + " (anonymous)");
    serveOn(*listener, service);
    listener->activate();
  }
  return listener->endpoint();
}

}  // namespace lxdaemon
