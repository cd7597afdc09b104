#include "daemon/HostLink.h"

#include <utility>

#include "daemon/StandInDaemon.h"
#include "platform/ipc/IpcListener.h"
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/records/LXDevice.h>
#include <luxwire/services/LXConnection.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;

namespace lxdaemon {

namespace {

const platform::log::Handle& linkLog() { return platform::log::standInDaemonLog(); }

std::string typeOf(const IpcValue& message) {
  const std::string* type = message[kLXSessionKeyMessageType].asString();
  return type ? *type : std::string();
}

// A reply that carries only the error of `reply` (none for success).
IpcValue errorReply(const Ref<platform::Error>& error) {
  IpcValue answer = IpcValue::makeDictionary();
  if (error) tolvane::encodeError(answer, error);
  return answer;
}

IpcValue withRelayId(IpcValue message, uint64_t relayId) {
  message.set(kHostLinkKeyRelayID, IpcValue::uint64(relayId));
  return message;
}

}  // namespace

// ---- First host ----

std::shared_ptr<HostRelay> HostRelay::make() { return std::shared_ptr<HostRelay>(new HostRelay()); }

HostRelay::HostRelay() : queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.host-relay")) {}

HostRelay::~HostRelay() {
  std::map<std::string, Link> links;
  {
    platform::MutexLock lock(mutex_);
    links.swap(links_);
  }
  for (auto& [host, link] : links) link.connection->cancel();
}

bool HostRelay::link(const std::string& hostId, const std::string& directory, std::string* failure) {
  Ref<IpcConnection> connection = IpcConnection::makeForService(kHostLinkService, queue_, {directory, {}});
  std::weak_ptr<HostRelay> weak = weak_from_this();
  const IpcConnection* raw = connection.get();
  connection->setEventHandler([weak, hostId, raw](const IpcValue& event) {
    if (auto self = weak.lock()) self->linkEvent(hostId, raw, event);
  });
  connection->activate();
  const IpcValue hello =
      IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kHostLinkMsgHello))}});
  const IpcValue reply = connection->sendWithReplySync(hello);
  const std::string* answered = reply[kHostLinkKeyHostID].asString();
  if (!answered || *answered != hostId) {
    if (failure) {
      *failure = "the link service in " + directory + " answered " + reply.description() + ", not as host " + hostId;
    }
    connection->cancel();
    return false;
  }
  Ref<IpcConnection> replaced;
  {
    platform::MutexLock lock(mutex_);
    Link& slot = links_[hostId];
    replaced = std::exchange(slot.connection, connection);
  }
  if (replaced) linkGone(hostId, nullptr);  // nothing of the old link stays carried
  if (replaced) replaced->cancel();
  linkLog().info("Linked host %s in %s", hostId, directory);
  return true;
}

void HostRelay::cut(const std::string& hostId) {
  Ref<IpcConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    auto it = links_.find(hostId);
    if (it == links_.end()) return;
    connection = it->second.connection;
  }
  linkGone(hostId, connection.get());
}

bool HostRelay::isLinked(const std::string& hostId) const {
  platform::MutexLock lock(mutex_);
  return links_.count(hostId) > 0;
}

void HostRelay::setActivationRefusal(Ref<platform::Error> error) {
  platform::MutexLock lock(mutex_);
  refusal_ = std::move(error);
}

bool HostRelay::pushForwarded(uint64_t clientId, const IpcValue& inner) {
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    if (!carried_.count(clientId)) return false;
    daemon = daemon_.lock();
  }
  if (!daemon) return false;
  IpcValue message = IpcValue::makeDictionary(
      {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXConnectionMsgForward))}, {"fwdM", inner}});
  return daemon->push(clientId, message);
}

std::vector<uint64_t> HostRelay::carriedClients(std::string_view hostId) const {
  platform::MutexLock lock(mutex_);
  std::vector<uint64_t> out;
  for (const auto& [client, host] : carried_)
    if (hostId.empty() || host == hostId) out.push_back(client);
  return out;
}

bool HostRelay::waitForFarEnd(uint64_t clientId, std::chrono::milliseconds timeout) const {
  platform::UniqueLock lock(mutex_);
  return platform::waitFor(changed_, lock, timeout,
                           [&]() LX_REQUIRES(mutex_) { return farEnded_.count(clientId) > 0; });
}

Ref<IpcConnection> HostRelay::linkFor(uint64_t clientId) const {
  platform::MutexLock lock(mutex_);
  auto carried = carried_.find(clientId);
  if (carried == carried_.end()) return nullptr;
  auto link = links_.find(carried->second);
  return link == links_.end() ? nullptr : link->second.connection;
}

bool HostRelay::handleConnectionFrame(StandInDaemon& daemon, const ReceivedFrame& frame, std::string_view type,
                                      const LXConnection* connection) {
  std::weak_ptr<StandInDaemon> weakDaemon = daemon.weak_from_this();
  {
    platform::MutexLock lock(mutex_);
    daemon_ = weakDaemon;
  }
  std::weak_ptr<HostRelay> weak = weak_from_this();
  if (type == kLXConnectionMsgActivate) {
    Ref<LXDevice> remote = connection ? connection->remoteDevice() : nullptr;
    if (!remote) return false;
    const std::string host = remote->identifier().value_or(std::string());
    Ref<platform::Error> error;
    Ref<IpcConnection> link;
    {
      platform::MutexLock lock(mutex_);
      auto it = links_.find(host);
      if (it == links_.end()) {
        // Only linked hosts are relayed to.
        error = tolvane::errorF(tolvane::kTolvaneNotFoundErr, "No linked host %s", host);
      } else if (refusal_) {
        error = refusal_;
      } else {
        link = it->second.connection;
        carried_[frame.clientId] = host;
      }
    }
    if (!link) {
      if (frame.wantsReply) daemon.reply(frame, errorReply(error));
      return true;
    }
    frame.deferReply();
    link->sendWithReply(withRelayId(frame.message, frame.clientId), queue_,
                        [weak, weakDaemon, frame](const IpcValue& reply) {
                          Ref<platform::Error> error = tolvane::decodeReplyError(reply);
                          if (auto self = weak.lock(); self && error) {
                            platform::MutexLock lock(self->mutex_);
                            self->carried_.erase(frame.clientId);
                          }
                          if (auto d = weakDaemon.lock()) {
                            if (frame.wantsReply)
                              d->reply(frame, errorReply(error));
                            else
                              d->answerIfUnanswered(frame);
                          }
                        });
    return true;
  }
  Ref<IpcConnection> link = linkFor(frame.clientId);
  if (!link) return false;
  if (type == kLXConnectionMsgForward) {
    link->send(withRelayId(frame.message, frame.clientId));
    return true;
  }
  if (type != kLXConnectionMsgDisconnect) return false;
  {
    platform::MutexLock lock(mutex_);
    carried_.erase(frame.clientId);
  }
  if (!frame.wantsReply) {
    link->send(withRelayId(frame.message, frame.clientId));
    return true;
  }
  frame.deferReply();
  link->sendWithReply(withRelayId(frame.message, frame.clientId), queue_, [weakDaemon, frame](const IpcValue& reply) {
    if (auto d = weakDaemon.lock()) d->reply(frame, errorReply(tolvane::decodeReplyError(reply)));
  });
  return true;
}

void HostRelay::clientDisconnected(uint64_t clientId) {
  Ref<IpcConnection> link = linkFor(clientId);
  {
    platform::MutexLock lock(mutex_);
    carried_.erase(clientId);
  }
  // The far connection ends with its client.
  if (link) {
    link->send(withRelayId(IpcValue::makeDictionary(
                               {{kLXSessionKeyMessageType, IpcValue::string(std::string(kLXConnectionMsgDisconnect))}}),
                           clientId));
  }
}

void HostRelay::linkEvent(const std::string& hostId, const IpcConnection* connection, const IpcValue& event) {
  if (event.isInterrupted() || event.isInvalid()) {
    linkGone(hostId, connection);
    return;
  }
  const std::string type = typeOf(event);
  const uint64_t relayId = event[kHostLinkKeyRelayID].integerAsUInt64().value_or(0);
  if (type == kHostLinkMsgEnded) {
    {
      platform::MutexLock lock(mutex_);
      farEnded_.insert(relayId);
    }
    changed_.notify_all();
    return;
  }
  if (type != kLXConnectionMsgForward) {
    linkLog().error("Host %s sent an unexpected link message %s", hostId, event.description());
    return;
  }
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    auto link = links_.find(hostId);
    auto carried = carried_.find(relayId);
    // A host reaches only the clients carried over its own link.
    if (link != links_.end() && link->second.connection.get() == connection && carried != carried_.end() &&
        carried->second == hostId)
      daemon = daemon_.lock();
  }
  if (!daemon) {
    linkLog().error("Host %s forwarded to client %llu, which it does not carry", hostId,
                    static_cast<unsigned long long>(relayId));
    return;
  }
  IpcValue message = event;
  message.remove(kHostLinkKeyRelayID);
  daemon->push(relayId, message);
}

void HostRelay::linkGone(const std::string& hostId, const IpcConnection* connection) {
  Ref<IpcConnection> gone;
  std::vector<uint64_t> clients;
  std::shared_ptr<StandInDaemon> daemon;
  {
    platform::MutexLock lock(mutex_);
    auto link = links_.find(hostId);
    // A null connection: the link was replaced, so only its clients go.
    if (connection) {
      if (link == links_.end() || link->second.connection.get() != connection) return;
      gone = std::move(link->second.connection);
      links_.erase(link);
    }
    for (auto it = carried_.begin(); it != carried_.end();) {
      if (it->second == hostId) {
        clients.push_back(it->first);
        it = carried_.erase(it);
      } else {
        ++it;
      }
    }
    daemon = daemon_.lock();
  }
  if (gone) {
    linkLog().info("Link to host %s gone", hostId);
    gone->cancel();
  }
  if (!daemon) return;
  for (uint64_t client : clients) daemon->dropClient(client);
}

// ---- Far host ----

std::shared_ptr<FarHost> FarHost::start(std::string hostId, std::string* error) {
  std::shared_ptr<FarHost> host(new FarHost(std::move(hostId)));
  Ref<platform::IpcListener> listener = platform::IpcListener::makeForService(kHostLinkService, error);
  if (!listener) return nullptr;
  std::weak_ptr<FarHost> weak = host;
  listener->setTargetQueue(host->queue_);
  listener->setConnectionHandler([weak](const Ref<IpcConnection>& link) {
    if (auto self = weak.lock())
      self->accept(link);
    else
      link->cancel();
  });
  {
    platform::MutexLock lock(host->mutex_);
    host->listener_ = listener;
  }
  listener->activate();
  return host;
}

FarHost::FarHost(std::string hostId)
    : hostId_(std::move(hostId)), queue_(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.far-host")) {}

FarHost::~FarHost() { stop(); }

void FarHost::stop() {
  Ref<platform::IpcListener> listener;
  std::vector<Ref<IpcConnection>> links;
  std::vector<Ref<LXConnection>> connections;
  {
    platform::MutexLock lock(mutex_);
    listener = std::move(listener_);
    links.swap(links_);
    for (auto& [key, connection] : carried_) connections.push_back(std::move(connection));
    carried_.clear();
  }
  if (listener) listener->cancel();
  for (const Ref<IpcConnection>& link : links) link->cancel();
  for (const Ref<LXConnection>& connection : connections) connection->invalidate();
}

size_t FarHost::connectionCount() const {
  platform::MutexLock lock(mutex_);
  return carried_.size();
}

void FarHost::accept(const Ref<IpcConnection>& link) {
  std::weak_ptr<FarHost> weak = weak_from_this();
  platform::Weak<IpcConnection> weakLink = link;
  const IpcConnection* raw = link.get();
  link->setTargetQueue(queue_);
  link->setRequestHandler([weak, weakLink](const IpcValue& message, const IpcConnection::Replier& replier) {
    auto self = weak.lock();
    auto l = weakLink.lock();
    if (self && l) self->request(l, message, replier);
  });
  link->setEventHandler([weak, weakLink, raw](const IpcValue& event) {
    auto self = weak.lock();
    if (!self) return;
    if (event.isInterrupted() || event.isInvalid()) {
      self->linkGone(raw);
    } else if (auto l = weakLink.lock()) {
      self->event(l, event);
    }
  });
  {
    platform::MutexLock lock(mutex_);
    links_.push_back(link);
  }
  link->activate();
}

void FarHost::request(const Ref<IpcConnection>& link, const IpcValue& message, const IpcConnection::Replier& replier) {
  const std::string type = typeOf(message);
  const uint64_t relayId = message[kHostLinkKeyRelayID].integerAsUInt64().value_or(0);
  if (type == kHostLinkMsgHello) {
    replier.reply(IpcValue::makeDictionary({{kHostLinkKeyHostID, IpcValue::string(hostId_)}}));
  } else if (type == kLXConnectionMsgActivate) {
    activate(link, relayId, message, replier);
  } else if (type == kLXConnectionMsgDisconnect) {
    if (Ref<LXConnection> connection = take(link.get(), relayId)) connection->invalidate();
    replier.reply(IpcValue::makeDictionary());
  } else {
    replier.reply(errorReply(tolvane::errorF(tolvane::kTolvaneUnsupportedErr, "Unknown link request %s", type)));
  }
}

void FarHost::event(const Ref<IpcConnection>& link, const IpcValue& message) {
  const std::string type = typeOf(message);
  const uint64_t relayId = message[kHostLinkKeyRelayID].integerAsUInt64().value_or(0);
  if (type == kLXConnectionMsgDisconnect) {
    if (Ref<LXConnection> connection = take(link.get(), relayId)) connection->invalidate();
    return;
  }
  Ref<LXConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    auto it = carried_.find({link.get(), relayId});
    if (it != carried_.end()) connection = it->second;
  }
  if (type != kLXConnectionMsgForward || !connection) {
    linkLog().error("Link message %s for client %llu dropped: no such connection", type,
                    static_cast<unsigned long long>(relayId));
    return;
  }
  // Delivered on the connection's queue, where its own events run.
  connection->dispatchQueue()->async([connection, message] { connection->ipcReceivedMessage(message); });
}

void FarHost::activate(const Ref<IpcConnection>& link, uint64_t relayId, const IpcValue& message,
                       const IpcConnection::Replier& replier) {
  Ref<platform::Error> error;
  Ref<LXConnection> incoming = LXConnection::initWithIPCObject(message, &error);
  Ref<LXDevice> peer = incoming ? incoming->peerDevice() : nullptr;
  if (!peer || !peer->identifier()) {
    replier.reply(errorReply(error ? error : tolvane::errorF(tolvane::kTolvaneParamErr, "No peer device")));
    return;
  }
  Ref<LXConnection> connection = LXConnection::init();
  connection->setDispatchQueue(platform::Queue::makeSerial("com.vantor.luxwired.stand-in.far-host.connection"));
  Ref<LXDevice> device = LXDevice::init();
  device->setIdentifier(*peer->identifier());
  connection->setPeerDevice(device);
  connection->setInternalFlags(connection->internalFlags() | kLXConnectionInternalForwarding);
  platform::Weak<IpcConnection> weakLink = link;
  connection->setIpcSendEventHandler([weakLink, relayId](const IpcValue& dict) {
    if (auto l = weakLink.lock()) l->send(withRelayId(dict, relayId));
  });
  connection->setInvalidationHandler([weakLink, relayId] {
    if (auto l = weakLink.lock()) {
      l->send(withRelayId(
          IpcValue::makeDictionary({{kLXSessionKeyMessageType, IpcValue::string(std::string(kHostLinkMsgEnded))}}),
          relayId));
    }
  });
  Ref<LXConnection> replaced;
  {
    platform::MutexLock lock(mutex_);
    replaced = std::exchange(carried_[{link.get(), relayId}], connection);
  }
  if (replaced) replaced->invalidate();
  std::weak_ptr<FarHost> weak = weak_from_this();
  platform::Weak<LXConnection> weakConnection = connection;
  const IpcConnection* raw = link.get();
  connection->activateWithCompletion([weak, weakConnection, raw, relayId, replier](const Ref<platform::Error>& error) {
    replier.reply(errorReply(error));
    if (!error) return;
    auto self = weak.lock();
    auto failed = weakConnection.lock();
    if (!self || !failed) return;
    {
      platform::MutexLock lock(self->mutex_);
      auto it = self->carried_.find({raw, relayId});
      if (it == self->carried_.end() || it->second != failed) return;
      self->carried_.erase(it);
    }
    failed->invalidate();
  });
}

Ref<LXConnection> FarHost::take(const IpcConnection* link, uint64_t relayId) {
  platform::MutexLock lock(mutex_);
  auto it = carried_.find({link, relayId});
  if (it == carried_.end()) return nullptr;
  Ref<LXConnection> connection = std::move(it->second);
  carried_.erase(it);
  return connection;
}

void FarHost::linkGone(const IpcConnection* link) {
  std::vector<Ref<LXConnection>> connections;
  Ref<IpcConnection> gone;
  {
    platform::MutexLock lock(mutex_);
    for (auto it = carried_.begin(); it != carried_.end();) {
      if (it->first.first == link) {
        connections.push_back(std::move(it->second));
        it = carried_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->get() == link) {
        gone = std::move(*it);
        links_.erase(it);
        break;
      }
    }
  }
  if (gone) gone->cancel();
  for (const Ref<LXConnection>& connection : connections) connection->invalidate();
}

// ---- The far host's world ----

SimulatedPeripheral FarHost::farPeripheral() {
  SimulatedPeripheral far;
  far.identifier = *platform::Uuid::parse("5F3A0C1E-7B21-4C8D-9E42-0A1B2C3D4E10");
  far.name = "Far Sensor";
  far.address = "C4:7A:10:00:00:10";
  far.rssi = -58;
  far.serviceUUIDs = {platform::Data{0x18, 0x1A}};
  far.services = {
      {platform::Data{0x18, 0x1A},
       true,
       0x0001,
       0x0004,
       {},
       {
           {platform::Data{0x2A, 0x6E},
            0x1A,
            0x0002,
            0x0003,
            platform::Data{0x10, 0x09},
            {{platform::Data{0x29, 0x02}, 0x0004, platform::Data{0x00, 0x00}}}},
       }},
  };
  return far;
}

std::vector<SimulatedPeripheral> FarHost::peripherals() {
  std::vector<SimulatedPeripheral> list = LEWorld::defaultPeripherals();
  list.push_back(farPeripheral());
  return list;
}

}  // namespace lxdaemon
