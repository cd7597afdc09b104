/*
 * Publishes an L2CAP channel through a peripheral manager, turns each usable channel a peer opens
 * into an LXConnection, and lets the owner's accept handler keep or refuse it. Activation stores
 * its completion and asks for the publication once Bluetooth is powered on; the first publication
 * answer then completes it. The manager's delegate calls, the pairing agent's calls and the queued
 * activation and invalidation run on dispatchQueue(), which is what protects connections_ and the
 * state flags. Pairing calls are routed to the connection whose peer has the same identifier.
 * Invalidation undoes the steps while the manager still exists, then ends the connections and
 * calls the invalidation handler last.
 */
#include <luxwire/services/LXServer.h>

#include <algorithm>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXUseCase.h>
#include <luxwire/tolvane/TolvaneError.h>
#include "core/LXPairingTypeNames.h"
#include "platform/assert/Assert.h"
#include "platform/prefs/Preferences.h"
#include "services/LXConnectionErrors.h"
#include "services/LXPairingDelegateForwarding.h"
#include "tolvane/Printers.h"

using platform::Ref;
using platform::Value;
using tolvane::kLogLevelChatty;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using lxconnection_detail::statusError;

namespace {

std::string peerText(const Ref<LXPeer>& peer) { return peer ? peer->identifier().string() : std::string("(null)"); }

// A null channel and a channel without a peer both print "(null)", so log lines can be built
// before either has been checked.
std::string channelPeerText(const Ref<LXL2CAPChannel>& channel) {
  return channel ? peerText(channel->peer()) : std::string("(null)");
}

unsigned channelPSM(const Ref<LXL2CAPChannel>& channel) { return channel ? unsigned{channel->PSM()} : 0u; }

// The manager state names, "?" for numbers without one.
const char* managerStateName(LXManagerState state) { return LXManagerStateToString(state); }

}  // namespace

// The values are matched to the fields by position and the names beside them are only comments, so
// the order here has to follow the declaration of LXSessionTraits.
const LXSessionTraits LXServer::kTraits{
    tolvane::kLogCategoryServer, /*activateType=*/{}, /*updateType=*/{},
    /*mockAllowed=*/false, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/true,
    /*logsMockActivation=*/false, /*keepsStateWhenAbsent=*/false, /*serviceName=*/nullptr,
    /*takesClientID=*/false,
};

Ref<LXServer> LXServer::init() { return Ref<LXServer>(new LXServer()); }

LXServer::LXServer() : LXSessionBase(kTraits) {}

LXServer::~LXServer() = default;

std::string LXServer::description() const {
  // Both PSMs are read under one hold of the lock. A server asked for 0x80 that has no publication
  // yet prints "LXServer: BLE PSM 0x80/0x0".
  platform::MutexLock guard(sessionLock_);
  return platform::format("LXServer: BLE PSM 0x%X/0x%X", unsigned{bleListenPSM_}, unsigned{bleListeningPSM_});
}

// Callers return at once on false, before they touch state that belongs to the queue.
bool LXServer::_onDispatchQueue(const char* operation) const {
  return LX_ASSERT_MSG(dispatchQueue()->isCurrent(), "%s called off the server's dispatch queue", operation);
}

// Replacing the handlers with null also releases what their closures captured, which may include
// the owner. _invalidateServer copies the invalidation handler before it comes here.
void LXServer::_clearHandlers() {
  LXSessionBase::_clearHandlers();
  acceptHandler_.write(nullptr);
  configChangedHandler_.write(nullptr);
}

// ---- Activation ----

void LXServer::activateWithCompletion(LXSessionCompletion completion) {
  LX_PARAM_ASSERT(completion != nullptr);  // required; the activation still runs
  Ref<LXServer> self = this->self<LXServer>();
  // The closure holds the server until the activation has run, even if the caller drops its
  // reference right away. It is mutable because the completion is moved out of it.
  dispatchQueue()->async([self, completion = std::move(completion)]() mutable { self->_activate(std::move(completion)); });
}

// Refusals found here go through fail, which logs and completes immediately. On the other path the
// completion is kept until the manager answers the publication, or until invalidation.
void LXServer::_activate(LXSessionCompletion completion) {
  auto fail = [&](const Ref<platform::Error>& error) {
    _log().ulog(kLogLevelError, "### Activate failed: %@", error);
    if (completion) completion(error);
  };
  // The order decides which error a caller sees: activating, invalidating and activating again
  // reports "already called", while activating for the first time after invalidate reports
  // "activate after invalidate".
  if (activateCalled_) return fail(statusError(tolvane::kTolvaneAlreadyErr, "activate already called"));
  if (serverInvalidateCalled_) return fail(statusError(tolvane::kTolvaneInvalidatedErr, "activate after invalidate"));
  activateCalled_ = true;

  // The server owns the delegate and the delegate's closures lead back to the server, so strong
  // captures would form a cycle and the server would not be released.
  platform::Weak<LXServer> weak = self<LXServer>();
  managerDelegate_ = std::make_shared<LXPeripheralManagerDelegate>();
  using M = const Ref<LXPeripheralManager>&;
  using E = const Ref<platform::Error>&;
  managerDelegate_->peripheralManagerDidUpdateState = [weak](M m) {
    if (auto s = weak.lock()) s->peripheralManagerDidUpdateState(m);
  };
  managerDelegate_->didPublishL2CAPChannel = [weak](M m, uint16_t psm, E e) {
    if (auto s = weak.lock()) s->peripheralManagerDidPublishL2CAPChannel(m, psm, e);
  };
  managerDelegate_->didUnpublishL2CAPChannel = [weak](M m, uint16_t psm, E e) {
    if (auto s = weak.lock()) s->peripheralManagerDidUnpublishL2CAPChannel(m, psm, e);
  };
  managerDelegate_->didOpenL2CAPChannel = [weak](M m, const Ref<LXL2CAPChannel>& c, E e) {
    if (auto s = weak.lock()) s->peripheralManagerDidOpenL2CAPChannel(m, c, e);
  };
  // The manager gets the server's own queue, which the delegate methods below check for with
  // _onDispatchQueue.
  peripheralManager_ = LXPeripheralManager::initWithDelegate(managerDelegate_, dispatchQueue());
  if (!peripheralManager_) {
    // Only the delegate is taken back; activateCalled_ stays set, so another attempt on this
    // object is refused as already activated.
    managerDelegate_.reset();
    return fail(statusError(tolvane::kTolvaneUnknownErr, "Create LXPeripheralManager failed"));
  }
  // The agent's calls about the accepted connections' peers come here (when it has no delegate).
  _pairingAgent();
  _log().ulog(kLogLevelInfo, "Activate, PSM 0x%X", unsigned{bleListenPSM()});
  // Stored before _startIfNeeded, so a publication answer finds it. If Bluetooth is not powered on
  // yet, _startIfNeeded returns without publishing and the completion waits for a later PoweredOn
  // update.
  activateCompletion_ = std::move(completion);
  _startIfNeeded();
}

bool LXServer::_tempLTKApplies() const {
  // The preference is looked up only when the PSM is the software update one and a key has been
  // set. The answer can change between calls, which is why the installation is remembered
  // separately in tempLTKInstalled_.
  return bleListenPSM() == LXAssignedL2CAPPSMForSoftwareUpdate && tempLTK().has_value() &&
         platform::prefs::isFeatureEnabled("BluetoothFeatures", "Duvuruz");
}

// Returns null before activation has created the manager and after invalidation has dropped it;
// the out-of-band operations report that as "No pairing agent".
Ref<LXPairingAgent> LXServer::_pairingAgent() {
  Ref<LXPairingAgent> agent = peripheralManager_ ? peripheralManager_->sharedPairingAgent() : nullptr;
  // A delegate that is already set is left in place, so the agent's calls then go to that delegate
  // and not to this server.
  if (!agent || agent->delegate()) return agent;
  // Kept in a member because the agent's reference is weak; a local delegate would be gone when
  // this method returns.
  if (!pairingDelegate_)
    pairingDelegate_ = lxservices_detail::makeForwardingPairingDelegate(weakSelf<LXServer>());
  agent->setDelegate(pairingDelegate_);
  return agent;
}

void LXServer::_startIfNeeded() {
  _log().ulog(kLogLevelChatty, "StartIfNeeded");
  // Called by the activation and by each PoweredOn update, so it has to do nothing while a
  // publication is held. A nonzero listening PSM is the sign of that.
  if (bleListeningPSM() != 0 || !peripheralManager_) return;
  if (peripheralManager_->state() != LXManagerStatePoweredOn) return;
  // The key goes in before the publication because tempLTKInstalled_ decides whether the channel
  // requires encryption. The flag also tells invalidation that there is a key to remove.
  if (_tempLTKApplies()) {
    if (Ref<LXPairingAgent> agent = _pairingAgent()) {
      agent->setGlobalTemporaryLTK(*tempLTK(), LXUseCaseControllerAuthorization);
      tempLTKInstalled_ = true;
    }
  }
  // With the temporary key installed only a central holding it may open the channel.
  peripheralManager_->publishL2CAPChannel(bleListenPSM(), /*requiresEncryption=*/tempLTKInstalled_);
}

// ---- Peripheral manager delegate ----

void LXServer::peripheralManagerDidUpdateState(const Ref<LXPeripheralManager>& manager) {
  if (!_onDispatchQueue("peripheralManagerDidUpdateState") || serverInvalidateCalled_) return;
  // A null manager counts as the unknown state, which is logged and otherwise ignored.
  const LXManagerState state = manager ? manager->state() : LXManagerStateUnknown;
  _log().ulog(kLogLevelInfo, "Bluetooth state changed: %s", managerStateName(state));
  if (state == LXManagerStateResetting) {
    // Forgetting the PSM lets the next PoweredOn publish again, since _startIfNeeded returns early
    // while it is nonzero. The other states leave it as it is.
    store(&LXServer::bleListeningPSM_, uint16_t{0});
  } else if (state == LXManagerStatePoweredOn) {
    _startIfNeeded();
  }
}

void LXServer::peripheralManagerDidPublishL2CAPChannel(const Ref<LXPeripheralManager>&, uint16_t psm,
                                                       const Ref<platform::Error>& error) {
  if (!_onDispatchQueue("peripheralManagerDidPublishL2CAPChannel") || serverInvalidateCalled_) return;
  if (error) {
    _log().ulog(kLogLevelError, "### Publish L2CAP channel failed: %@", error);
  } else {
    _log().ulog(kLogLevelInfo, "Published L2CAP channel, PSM 0x%X", unsigned{psm});
    // Only a held publication counts as listening: nothing unpublishes a PSM the server never got.
    store(&LXServer::bleListeningPSM_, psm);
  }
  // The first answer, success or failure, belongs to the activation and does not call the config
  // handler. Later answers reach the second branch, which compares with the requested PSM, not the
  // previous one: with 0 requested and 0x83 published after a reset the handler runs, with 0x80
  // requested and published it does not.
  if (LXSessionCompletion completion = std::exchange(activateCompletion_, nullptr)) {
    completion(error);
  } else if (!error && psm != bleListenPSM()) {
    if (LXSessionHandler handler = configChangedHandler()) handler();
  }
}

void LXServer::peripheralManagerDidUnpublishL2CAPChannel(const Ref<LXPeripheralManager>&, uint16_t psm,
                                                         const Ref<platform::Error>& error) {
  // Only logs. The listening PSM is cleared where the publication is given up or lost, in
  // _invalidateServer and on Resetting.
  if (!_onDispatchQueue("peripheralManagerDidUnpublishL2CAPChannel")) return;
  _log().ulog(kLogLevelInfo, "Unpublished L2CAP channel with PSM 0x%X: %@", unsigned{psm}, error);
}

void LXServer::peripheralManagerDidOpenL2CAPChannel(const Ref<LXPeripheralManager>&,
                                                    const Ref<LXL2CAPChannel>& channel,
                                                    const Ref<platform::Error>& error) {
  // A channel passes through fixed steps: wrap it, activate the connection, add it to
  // connections_, then ask the accept handler. A failure before the third step leaves the set
  // untouched.
  if (!_onDispatchQueue("peripheralManagerDidOpenL2CAPChannel") || serverInvalidateCalled_) return;
  if (error) {
    _log().ulog(kLogLevelError, "### L2CAP open channel failed: %@", error);
    return;
  }
  if (!channel) {
    _log().ulog(kLogLevelError, "### L2CAP open channel null");
    return;
  }
  _log().ulog(kLogLevelInfo, "L2CAP channel opened: Peer %s, PSM 0x%X: %@", channelPeerText(channel),
              channelPSM(channel), error);
  Ref<LXConnection> connection = LXConnection::init();
  // Sharing the queue keeps the connection's work in order with the server's changes to
  // connections_.
  connection->setDispatchQueue(dispatchQueue());
  connection->setL2capChannel(channel);
  connection->setServer(self<LXServer>());
  if (std::string l = label(); !l.empty()) connection->setLabel(l);
  // Holds the server and the connection until the connection has finished invalidating (so a
  // rejected connection nobody else holds still ends); the connection drops the handler once it
  // has called it.
  Ref<LXServer> server = self<LXServer>();
  connection->setServerInvalidationHandler([server, connection] { server->_handleConnectionInvalidated(connection); });
  // The invalidation handler is already set at this point, so a connection that fails to activate
  // still ends through _handleConnectionInvalidated, where erasing an entry that was not added
  // does nothing.
  Ref<platform::Error> activateError;
  if (!connection->activateDirectAndReturnError(&activateError)) {
    _log().ulog(kLogLevelError, "### Activate accepted connection failed: %@", activateError);
    connection->invalidate();
    return;
  }
  // Added before the owner decides, so that pairing calls arriving in the meantime find the
  // connection and a rejection has an entry to remove.
  connections_.push_back(connection);

  AcceptHandler handler = acceptHandler();
  if (!handler) {
    // Nobody approved the channel: refused as a responder rejection would be.
    _log().ulog(kLogLevelInfo, "Connection rejected: PSM 0x%X, peer %s (no accept handler)", channelPSM(channel),
                channelPeerText(channel));
    std::erase(connections_, connection);
    connection->invalidate();
    return;
  }
  Ref<LXServer> self = this->self<LXServer>();
  // The responder keeps the server, the channel and the connection alive for as long as the caller
  // holds it. A null error accepts, any other rejects.
  Responder responder = [self, channel, connection](const Ref<platform::Error>& rejectError) {
    // The caller may answer from any thread; the connection set belongs to dispatchQueue.
    self->dispatchQueue()->async([self, channel, connection, rejectError] {
      // Accepting needs no more than a log line, because the connection is already active and in
      // the set.
      if (rejectError) {
        self->_log().ulog(kLogLevelInfo, "Connection rejected: PSM 0x%X, peer %s", channelPSM(channel),
                          channelPeerText(channel));
        std::erase(self->connections_, connection);
        connection->invalidate();
      } else {
        self->_log().ulog(kLogLevelInfo, "Connection accepted: PSM 0x%X, peer %s", channelPSM(channel),
                          channelPeerText(channel));
      }
    });
  };
  // An answer given inside the handler is still queued, so connections_ is not changed during this
  // call.
  handler(connection, std::move(responder));
}

void LXServer::_handleConnectionInvalidated(const Ref<LXConnection>& connection) {
  // The entry may already be gone, because rejection and server invalidation remove it first;
  // erase then finds nothing.
  Ref<LXL2CAPChannel> channel = connection->l2capChannel();
  _log().ulog(kLogLevelInfo, "Connection ended: PSM 0x%X, peer %s", channelPSM(channel), channelPeerText(channel));
  std::erase(connections_, connection);
}

// ---- Pairing routing ----

Ref<LXConnection> LXServer::_connectionForPeer(const Ref<LXPeer>& peer) const {
  if (!peer) return nullptr;
  // Peers are compared by identifier, so the agent may pass a different object for the same peer.
  // Connections without a channel or peer are skipped, and with two connections to one peer the
  // earlier accepted one gets the call.
  for (const Ref<LXConnection>& c : connections_) {
    Ref<LXL2CAPChannel> channel = c->l2capChannel();
    if (channel && channel->peer() && channel->peer()->identifier() == peer->identifier()) return c;
  }
  return nullptr;
}

void LXServer::pairingAgentPeerDidRequestPairing(const Ref<LXPairingAgent>& agent, const Ref<LXPeer>& peer,
                                                 int64_t type, const Value& passkey) {
  if (!_onDispatchQueue("pairingAgentPeerDidRequestPairing")) return;
  if (Ref<LXConnection> c = _connectionForPeer(peer)) return c->pairingAgentPeerDidRequestPairing(agent, peer, type, passkey);
  // The passkey is masked before it reaches the log, while a missing one is written as "nil" so
  // the two cases can be told apart.
  const std::string masked = passkey.isNil() ? std::string("nil") : tolvane::printMasked(passkey);
  _log().ulog(kLogLevelError, "### PeerDidRequestPairing failed: peer not found: peer %s, type %s, passKey %s",
              peerText(peer), LXPairingTypeToString(type), masked);
}

void LXServer::pairingAgentPeerDidCompletePairing(const Ref<LXPairingAgent>& agent, const Ref<LXPeer>& peer) {
  if (!_onDispatchQueue("pairingAgentPeerDidCompletePairing")) return;
  if (Ref<LXConnection> c = _connectionForPeer(peer)) return c->pairingAgentPeerDidCompletePairing(agent, peer);
  _log().ulog(kLogLevelError, "### PeerDidCompletePairing failed: peer not found: peer %s", peerText(peer));
}

void LXServer::pairingAgentPeerDidFailToCompletePairing(const Ref<LXPairingAgent>& agent, const Ref<LXPeer>& peer,
                                                        const Ref<platform::Error>& error) {
  if (!_onDispatchQueue("pairingAgentPeerDidFailToCompletePairing")) return;
  if (Ref<LXConnection> c = _connectionForPeer(peer))
    return c->pairingAgentPeerDidFailToCompletePairing(agent, peer, error);
  _log().ulog(kLogLevelError, "### PeerDidFailToCompletePairing failed: peer not found: peer %s, %@", peerText(peer),
              error);
}

void LXServer::pairingAgentPeerDidUnpair(const Ref<LXPairingAgent>& agent, const Ref<LXPeer>& peer) {
  if (!_onDispatchQueue("pairingAgentPeerDidUnpair")) return;
  if (Ref<LXConnection> c = _connectionForPeer(peer)) return c->pairingAgentPeerDidUnpair(agent, peer);
  _log().ulog(kLogLevelError, "### PeerDidUnpair failed: peer not found: peer %s", peerText(peer));
}

// ---- Out-of-band operations ----

void LXServer::pairingGenerateOOBDataForPeer(const Ref<LXPeer>& peer, LXConnection::OOBDataCompletion completion) {
  // A call off the queue returns here without running the completion; the later failures do run
  // it, before this method returns.
  if (!_onDispatchQueue("pairingGenerateOOBDataForPeer")) return;
  auto fail = [&](const Ref<platform::Error>& error) {
    _log().ulog(kLogLevelError, "### PairingGenerateOOBData failed: peer %s, %@", peerText(peer), error);
    if (completion) completion(std::nullopt, error);
  };
  // Checked before the agent is fetched: invalidation drops the manager, so the next check would
  // otherwise report a missing agent and hide the real cause.
  if (serverInvalidateCalled_) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
  Ref<LXPairingAgent> agent = _pairingAgent();
  if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
  std::optional<platform::Data> data = agent->retrieveOOBDataForPeer(peer);
  if (!data) return fail(LXErrorF(tolvane::kTolvaneUnknownErr, "Generate OOB data failed"));
  // Only the log gets the masked form; the completion receives the full data.
  _log().ulog(kLogLevelInfo, "PairingGenerateOOBData: peer %s, OOBData <%s...>", peerText(peer),
              tolvane::printMasked(*data));
  if (completion) completion(data, nullptr);
}

void LXServer::pairingSetOOBEnabled(bool enabled, const Ref<LXPeer>& peer, LXConnection::PairingCompletion completion) {
  if (!_onDispatchQueue("pairingSetOOBEnabled")) return;
  auto fail = [&](const Ref<platform::Error>& error) {
    _log().ulog(kLogLevelError, "### PairingSetOOBEnabled failed: %s, peer %s, %@", enabled ? "yes" : "no",
                peerText(peer), error);
    if (completion) completion(error);
  };
  if (serverInvalidateCalled_) return fail(LXErrorF(tolvane::kTolvaneInvalidatedErr, "Use after invalidate"));
  Ref<LXPairingAgent> agent = _pairingAgent();
  if (!agent) return fail(LXErrorF(tolvane::kTolvaneParamErr, "No pairing agent"));
  // The agent returns no result here, so a null error to the completion means the setting was
  // handed over, not that a pairing took place.
  agent->setOOBPairingEnabled(enabled, peer);
  _log().ulog(kLogLevelInfo, "PairingSetOOBEnabled: %s, peer %s", enabled ? "yes" : "no", peerText(peer));
  if (completion) completion(nullptr);
}

// ---- Invalidation ----

void LXServer::invalidate() {
  Ref<LXServer> self = this->self<LXServer>();
  // Queued behind an activation requested earlier, which therefore runs first and is then ended by
  // this call.
  dispatchQueue()->async([self] { self->_invalidateServer(); });
}

void LXServer::_invalidateServer() {
  if (serverInvalidateCalled_) return;
  // Set before any callback runs, so a completion that calls invalidate again, or a late manager
  // event, finds the server already ended.
  serverInvalidateCalled_ = true;
  _log().ulog(kLogLevelInfo, "Invalidate");
  // An activation still waiting for its publication is completed with an error here, ahead of the
  // invalidation handler.
  if (LXSessionCompletion completion = std::exchange(activateCompletion_, nullptr))
    completion(statusError(tolvane::kTolvaneConnectionInvalidErr, "Invalidated"));
  // Removed exactly when this server installed it, whatever the settings read by now.
  if (tempLTKInstalled_ && peripheralManager_) {
    // Asks the manager for the agent directly, because _pairingAgent could install this server as
    // the agent's delegate again.
    if (Ref<LXPairingAgent> agent = peripheralManager_->sharedPairingAgent()) agent->removeGlobalTemporaryLTK();
    tempLTKInstalled_ = false;
  }
  // Unpublishing needs the manager, so it comes before the manager is released below.
  if (uint16_t psm = bleListeningPSM(); psm != 0 && peripheralManager_) {
    peripheralManager_->unpublishL2CAPChannel(psm);
    store(&LXServer::bleListeningPSM_, uint16_t{0});
  }
  if (peripheralManager_) {
    // Others may still hold the manager, so it is detached from the delegate and not just
    // released.
    peripheralManager_->setDelegate(nullptr);
    peripheralManager_.reset();
  }
  // The loop runs over a detached copy: a connection that ends calls _handleConnectionInvalidated,
  // which erases from connections_ and would disturb a loop over the member.
  std::vector<Ref<LXConnection>> connections = std::exchange(connections_, {});
  for (const Ref<LXConnection>& c : connections) c->invalidate();
  // Copied before the handlers are cleared and called afterwards, so it runs once and sees a
  // server that holds no connections, manager or handlers.
  LXSessionHandler handler = invalidationHandler();
  _clearHandlers();
  setInvalidationHandler(nullptr);
  if (handler) handler();
  _log().ulog(kLogLevelInfo, "Invalidated");
}
