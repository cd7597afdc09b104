// The daemon link's relay half: translation of manager messages to and from relay form, the
// reply handler of the receiving host and the remote-to-local identifier pairs.
#include <luxwire/core/LXIpcConnection.h>

#include <type_traits>

#include "core/LXWhbMsgIdMap.h"
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/tolvane/SecretKeys.h>

using platform::IpcValue;
using platform::Ref;
using platform::Uuid;
using platform::Value;

namespace {

Value maskedForLog(const Value& value) { return tolvane::maskSecretKeys(value); }

template <class T>
std::string printable(const std::optional<T>& value) {
  if (!value) return "(null)";
  if constexpr (std::is_same_v<T, std::string>)
    return *value;
  else
    return value->string();
}

// The device a message's identifier value names: a UUID, or text that parses as one.
std::optional<Uuid> namedDevice(const Value& value) {
  if (const Uuid* uuid = value.uuid()) return *uuid;
  if (const std::string* text = value.string()) return Uuid::parse(*text);
  return std::nullopt;
}

// True when `args` names no device or names `peer`. Identifiers are compared as UUIDs, so two
// spellings of one identifier are the same device.
bool namesOnly(const Value::Dictionary& args, const Uuid& peer) {
  auto it = args.find(kLXMsgArgDeviceUUID);
  if (it == args.end()) return true;
  std::optional<Uuid> named = namedDevice(it->second);
  return named && *named == peer;
}

}  // namespace

// ---- Receiving host ---------------------------------------------------------------------

void LXIpcConnection::setWhbReplyHandler(WhbReplyHandler handler, const Uuid& peer) {
  std::shared_ptr<const WhbReplyHandler> wrapper;
  if (handler) {
    // The wrapper holds the link weakly (the link holds the wrapper) and the callback strongly.
    platform::Weak<LXIpcConnection> weak = weakSelf<LXIpcConnection>();
    wrapper =
        std::make_shared<const WhbReplyHandler>([weak, handler = std::move(handler), peer](const IpcValue& message) {
          if (!weak.lock()) return;
          const auto& log = LXLogComponent();
          const uint16_t msgId = LXManagerFrame::msgId(message);
          if (LXWhbIsFrameControlId(msgId)) {
            // This link's own check-in, consent and state stay on this host.
            log.debug("WHB reply %u belongs to this host's link. Not relayed", msgId);
            return;
          }
          const uint16_t whbId = convertToWhbMsgId(msgId);
          if (whbId == 0) {
            log.error("Invalid WHBMsgId %d. Ignoring reply", static_cast<int>(msgId));
            return;
          }
          IpcValue relayed;
          if (LXManagerFrame::ipcArgs(message)) {
            Value::Dictionary args = LXManagerFrame::argsDictionary(message);
            if (!namesOnly(args, peer)) {
              log.error("WHB reply %u names a device other than the relay's peer %@. Ignoring reply", msgId, peer);
              return;
            }
            auto it = args.find(kLXMsgArgDeviceUUID);
            if (it != args.end())
              if (const Uuid* uuid = it->second.uuid()) it->second = Value(uuid->string());
            if (log.enabled(platform::log::Level::Debug))
              log.debug("WhbReplyHandler w/ msgId %u args %@", whbId, maskedForLog(Value(args)));
            relayed = LXManagerFrame::make(whbId, Value(std::move(args)));
          } else {
            relayed = LXManagerFrame::make(whbId);
          }
          handler(relayed);
        });
  }
  platform::MutexLock lock(mutex_);
  whbReplyHandler_ = std::move(wrapper);
  hasWhbReplyHandler_.store(whbReplyHandler_ != nullptr);
}

void LXIpcConnection::didReceiveForwardedMessage(const IpcValue& message, const Uuid& peer) {
  const auto& log = LXLogComponent();
  const uint16_t whbId = LXManagerFrame::msgId(message);
  const uint16_t msgId = convertToLXMsgId(whbId);
  if (msgId == 0 || LXWhbIsFrameControlId(msgId)) {
    // A far host may not check this link in or out, nor set its consent or state.
    log.error("Invalid LXMsgId %d. Ignoring receive forwarding", static_cast<int>(whbId));
    return;
  }
  Value args;
  if (LXManagerFrame::ipcArgs(message)) {
    Value::Dictionary dict = LXManagerFrame::argsDictionary(message);
    auto it = dict.find(kLXMsgArgDeviceUUID);
    if (it != dict.end())
      if (const std::string* text = it->second.string()) {
        if (std::optional<Uuid> uuid = Uuid::parse(*text))
          it->second = Value(*uuid);
        else
          dict.erase(it);
      }
    if (!namesOnly(dict, peer)) {
      log.error("WHB forwarded msg %u names a device other than the relay's peer %@. Ignoring receive forwarding",
                msgId, peer);
      return;
    }
    args = Value(std::move(dict));
  }
  if (log.enabled(platform::log::Level::Debug))
    log.debug("WHB forwarded (Initiator->Receiver luxwired) msg %u, args %@", msgId, maskedForLog(args));
  sendMsg(msgId, args);
}

// ---- Initiating host --------------------------------------------------------------------

bool LXIpcConnection::forwardWhbMsg(uint16_t msgId, const Value& args, const Ref<LXRelayConnection>& cnx) {
  const auto& log = LXLogComponent();
  const uint16_t whbId = convertToWhbMsgId(msgId);
  if (whbId == 0 || LXWhbIsFrameControlId(msgId) || !cnx) {
    log.error("Invalid WHMsgId %d. Ignoring forwarding", static_cast<int>(msgId));
    return false;
  }
  IpcValue message;
  if (const Value::Dictionary* given = args.dictionary()) {
    Value::Dictionary copy = *given;
    if (std::optional<std::string> remote = cnx->peerDeviceIdentifier())
      copy[kLXMsgArgDeviceUUID] = Value(*remote);
    else
      copy.erase(kLXMsgArgDeviceUUID);
    message = LXManagerFrame::make(whbId, Value(std::move(copy)));
  } else {
    message = LXManagerFrame::make(whbId);
  }
  if (log.enabled(platform::log::Level::Default))
    log.notice("Forwarding WHB IPC message %u: %@", whbId, maskedForLog(args));
  cnx->ipcForwardMessage(message);
  return true;
}

void LXIpcConnection::didReceiveForwardedDelegateCallbackMessage(const IpcValue& message,
                                                                 const Ref<LXRelayConnection>& cnx) {
  const auto& log = LXLogComponent();
  const uint16_t whbId = LXManagerFrame::msgId(message);
  const uint16_t msgId = convertToLXMsgId(whbId);
  if (msgId == kLXMsgIdFinalized) {
    // The far host ended this relay: the relay ends as if interrupted, this host's own daemon
    // connection stays up.
    log.notice("WHB relay for peer %@ ended by the far host",
               printable(cnx ? cnx->peerDeviceIdentifier() : std::nullopt));
    if (cnx)
      if (LXRelayConnection::Handler interrupted = cnx->interruptionHandler()) interrupted();
    return;
  }
  if (msgId == 0 || LXWhbIsFrameControlId(msgId) || !cnx) {
    // 1-4 and 6 would check this link in or out or set its consent or state.
    log.error("Invalid LXMsgId %d. Ignoring IPC msg", static_cast<int>(whbId));
    return;
  }
  Value args;
  if (LXManagerFrame::ipcArgs(message)) {
    Value::Dictionary dict = LXManagerFrame::argsDictionary(message);
    auto it = dict.find(kLXMsgArgDeviceUUID);
    if (it != dict.end()) {
      const std::optional<std::string> peerText = cnx->peerDeviceIdentifier();
      const std::optional<Uuid> peer = peerText ? Uuid::parse(*peerText) : std::nullopt;
      const std::optional<Uuid> named = namedDevice(it->second);
      const std::string* namedText = it->second.string();
      // Compared as UUIDs when both are; a peer named by other text must match it exactly.
      const bool isPeer = (peer && named) ? *peer == *named : (peerText && namedText && *peerText == *namedText);
      if (!isPeer) {
        log.error("WHB reply %u names a device other than the relay's peer %@. Ignoring IPC msg", msgId,
                  printable(peerText));
        return;
      }
      if (std::optional<Uuid> local = getWhbLocalIdForRemoteId(*peerText))
        it->second = Value(*local);
      else
        dict.erase(it);
    }
    args = Value(std::move(dict));
    if (log.enabled(platform::log::Level::Debug))
      log.debug("WHB reply (Receiver->Initiator) msg %u %@", msgId, maskedForLog(args));
  }
  _handleMsg(LXManagerFrame::make(msgId, args));
}

// ---- Identifier pairs -------------------------------------------------------------------

void LXIpcConnection::setWhbLocalId(const std::optional<Uuid>& localId, const std::string& remoteId) {
  LXLogComponent().notice("Started tracking Whb localId %@ with remoteId %@", printable(localId), remoteId);
  platform::MutexLock lock(mutex_);
  if (localId)
    whbRemoteToLocalUuidMap_.insert_or_assign(remoteId, *localId);
  else
    whbRemoteToLocalUuidMap_.erase(remoteId);
}

std::optional<Uuid> LXIpcConnection::getWhbLocalIdForRemoteId(const std::string& remoteId) const {
  platform::MutexLock lock(mutex_);
  auto it = whbRemoteToLocalUuidMap_.find(remoteId);
  return it == whbRemoteToLocalUuidMap_.end() ? std::nullopt : std::optional<Uuid>(it->second);
}

void LXIpcConnection::removeWhbRemoteId(const std::string& remoteId) {
  LXLogComponent().notice("Removing tracking of remoteId %@", remoteId);
  platform::MutexLock lock(mutex_);
  whbRemoteToLocalUuidMap_.erase(remoteId);
}
