// The base manager's relay: relay connections by device, the relay branch of the gated send,
// and the entry points of the receiving host.
#include <luxwire/core/LXManager.h>

#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using platform::Ref;
using platform::Uuid;
using platform::Value;

namespace {

// An identifier given as text (or as a UUID, printed as text).
std::optional<std::string> textOf(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  if (const Uuid* uuid = value.uuid()) return uuid->string();
  return std::nullopt;
}

}  // namespace

// ---- Receiving host ---------------------------------------------------------------------

void LXManager::setWHBMsgReplyHandler(LXIpcConnection::WhbReplyHandler handler, const Uuid& peer) {
  if (auto link = connection()) link->setWhbReplyHandler(std::move(handler), peer);
}

void LXManager::didReceiveForwardedMessageForLXManager(const IpcValue& message, const Uuid& peer) {
  if (auto link = connection()) link->didReceiveForwardedMessage(message, peer);
}

// ---- Initiating host --------------------------------------------------------------------

Ref<LXRelayConnection> LXManager::createCnxWithInfo(const Value::Dictionary& info) {
  const auto& log = LXLogComponent();
  const Value& deviceValue = LXArg(info, kLXMsgArgDeviceUUID);
  const Uuid* device = deviceValue.uuid();
  if (!device) {
    log.error("WHB cnx needs a device UUID, got %@", deviceValue);
    return nullptr;
  }
  const Uuid localId = *device;
  if (Ref<LXRelayConnection> cached = getCnxInstanceForIdentifier(localId)) return cached;

  Ref<LXRelayConnection> cnx = LXMakeRelayConnection();
  if (!cnx) {
    log.error("WHB cnx for %@ cannot be made: no relay connection in this program", localId);
    return nullptr;
  }
  cnx->setDispatchQueue(getCurrentQueue());
  const std::optional<std::string> remoteDevice = textOf(LXArg(info, kLXMsgArgWhbRemoteDeviceUUID));
  cnx->setPeerDeviceIdentifier(remoteDevice ? remoteDevice : std::optional<std::string>(localId.string()));
  cnx->setRemoteDeviceIdentifier(textOf(LXArg(info, kLXMsgArgWhbRemoteControllerId)));
  const std::string remoteId = cnx->peerDeviceIdentifier().value_or(std::string());

  // The handlers hold the manager and the connection weakly: the manager holds the connection,
  // and the connection holds its handlers until it is invalidated.
  platform::Weak<LXManager> weakSelf = this->weakSelf<LXManager>();
  std::weak_ptr<LXRelayConnection> weakCnx = cnx;
  auto end = [weakSelf, weakCnx, localId, remoteId] {
    auto self = weakSelf.lock();
    auto current = weakCnx.lock();
    if (!self || !current) return;
    if (self->_removeCnxInstance(localId, current)) self->removeWhbRemoteId(remoteId);
  };
  cnx->setInvalidationHandler(
      [localId] { LXLogComponent().notice("WHB cnx instance for localId %@ invalidated", localId); });
  cnx->setErrorHandler([end](const Ref<platform::Error>& error) {
    LXLogComponent().error("LXCentralManager->WHB shim error %@", error);
    end();
  });
  cnx->setInterruptionHandler([end] {
    LXLogComponent().error("LXCentralManager->WHB shim interrupted");
    end();
  });
  cnx->setForwardReceiveHandler([weakSelf, weakCnx](const IpcValue& message) {
    auto self = weakSelf.lock();
    auto current = weakCnx.lock();
    if (!self || !current) return;
    if (auto link = self->connection()) link->didReceiveForwardedDelegateCallbackMessage(message, current);
  });

  Ref<LXRelayConnection> winner;
  {
    platform::MutexLock lock(mutex_);
    winner = cnxDict_.try_emplace(localId, cnx).first->second;
  }
  // Another thread cached one first: ours was never activated and goes away unused.
  if (winner != cnx) cnx->invalidate();
  return winner;
}

Ref<LXRelayConnection> LXManager::getCnxInstanceForIdentifier(const Uuid& identifier) const {
  platform::MutexLock lock(mutex_);
  auto it = cnxDict_.find(identifier);
  return it == cnxDict_.end() ? nullptr : it->second;
}

void LXManager::removeCnxInstanceForIdentifier(const Uuid& identifier) {
  Ref<LXRelayConnection> cnx;
  {
    platform::MutexLock lock(mutex_);
    auto it = cnxDict_.find(identifier);
    if (it == cnxDict_.end()) return;
    cnx = std::move(it->second);
    cnxDict_.erase(it);
  }
  cnx->invalidate();
}

bool LXManager::_removeCnxInstance(const Uuid& identifier, const Ref<LXRelayConnection>& cnx) {
  {
    platform::MutexLock lock(mutex_);
    auto it = cnxDict_.find(identifier);
    if (it == cnxDict_.end() || it->second != cnx) return false;
    cnxDict_.erase(it);
  }
  cnx->invalidate();
  return true;
}

void LXManager::_invalidateRelays() {
  std::map<Uuid, Ref<LXRelayConnection>> relays;
  Ref<LXIpcConnection> link;
  {
    platform::MutexLock lock(mutex_);
    relays.swap(cnxDict_);
    link = connection_;
  }
  for (auto& [identifier, cnx] : relays) {
    if (link)
      if (std::optional<std::string> remoteId = cnx->peerDeviceIdentifier()) link->removeWhbRemoteId(*remoteId);
    cnx->invalidate();
  }
}

void LXManager::setWhbLocalId(const std::optional<Uuid>& localId, const std::string& remoteId) {
  if (auto link = connection()) link->setWhbLocalId(localId, remoteId);
}

std::optional<Uuid> LXManager::getWhbLocalIdForRemoteId(const std::string& remoteId) const {
  auto link = connection();
  return link ? link->getWhbLocalIdForRemoteId(remoteId) : std::nullopt;
}

void LXManager::removeWhbRemoteId(const std::string& remoteId) {
  if (auto link = connection()) link->removeWhbRemoteId(remoteId);
}

bool LXManager::_sendThroughRelay(uint16_t msgId, const Value& args, bool& sent) {
  const Uuid* device = args[kLXMsgArgDeviceUUID].uuid();
  if (!device) return false;
  Ref<LXRelayConnection> cnx = getCnxInstanceForIdentifier(*device);
  if (!cnx) return false;
  const auto& log = LXLogComponent();
  if (log.enabled(platform::log::Level::Default))
    log.notice("LXManager fwdMsg %@ through WHB for peripheral %@ ", tolvane::maskSecretKeys(args), *device);
  auto link = connection();
  sent = link && link->forwardWhbMsg(msgId, args, cnx);
  return true;
}
