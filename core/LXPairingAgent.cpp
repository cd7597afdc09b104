#include <luxwire/core/LXPairingAgent.h>

#include <luxwire/core/LXError.h>
#include <luxwire/platform/log/LogHandles.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXPeer.h>
#include <luxwire/core/LXRouteTable.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

const char* LXPairingTypeName(int64_t type) {
  static constexpr const char* kNames[] = {"JustWorks", "Display", "Entry", "?", "Comparison", "OOB", "SSP"};
  return type >= 0 && type < static_cast<int64_t>(std::size(kNames)) ? kNames[type] : "?";
}

namespace {

// A pairing state the dictionary carries; none when the key is absent, so the peer keeps the
// state it had.
void applyPairingState(LXPeer& peer, const Value::Dictionary& info) {
  if (auto state = LXArg(info, kLXMsgArgPairingState).asInt64()) peer.setPairingState(*state);
}

// Asks the daemon for the paired peers (synchronous 12) and calls `f` with each entry's peer and
// dictionary; entries the parent gives no peer for are skipped.
template <class F>
void forEachPairedPeer(LXPairingAgentParentDelegate& parent, F&& f) {
  Value reply = parent.sendSyncMsg(kLXMsgIdPairedPeers, Value());
  const Value::Array* devices = reply[kLXMsgArgDevices].array();
  if (!devices) return;
  for (const Value& device : *devices) {
    const Value::Dictionary* info = device.dictionary();
    if (!info) continue;
    if (Ref<LXPeer> peer = parent.peerWithInfo(*info)) f(std::move(peer), *info);
  }
}

Value::Dictionary copyOf(const Value::Dictionary* options) { return options ? *options : Value::Dictionary{}; }

}  // namespace

Ref<LXPairingAgent> LXPairingAgent::initWithParentManager(platform::Weak<LXPairingAgentParentDelegate> parent) {
  Ref<LXPairingAgent> agent(new LXPairingAgent(parent));
  auto strong = parent.lock();
  if (!strong) return agent;
  strong->sendMsg(kLXMsgIdPairingRegister, Value(Value::Dictionary{}));
  forEachPairedPeer(*strong, [](const Ref<LXPeer>& peer, const Value::Dictionary& info) { applyPairingState(*peer, info); });
  return agent;
}

bool LXPairingAgent::send(uint16_t msgId, Value::Dictionary args) {
  auto parent = parent_.lock();
  return parent && parent->sendMsg(msgId, Value(std::move(args)));
}

void LXPairingAgent::updateRegistration() {
  // Without a delegate the registration carries no arguments of its own.
  Value::Dictionary args;
  if (auto delegate = this->delegate())
    args.emplace(kLXMsgArgProgrammaticPairing, Value(static_cast<bool>(delegate->peerDidRequestPairing)));
  send(kLXMsgIdPairingRegister, std::move(args));
}

void LXPairingAgent::setDelegate(const Ref<LXPairingAgentDelegate>& delegate) {
  delegate_.write(delegate);
  updateRegistration();
}

bool LXPairingAgent::isPeerPaired(const Ref<LXPeer>& peer) {
  return peer && peer->pairingState() != LXPairingStateNotPaired;
}
bool LXPairingAgent::isPeerCloudPaired(const Ref<LXPeer>& peer) {
  return peer && peer->pairingState() == LXPairingStateCloudPaired;
}
bool LXPairingAgent::isPeerSuavelPaired(const Ref<LXPeer>& peer) {
  return peer && peer->pairingState() == LXPairingStateSuavelPaired;
}

std::vector<Ref<LXPeer>> LXPairingAgent::retrievePairedPeers() {
  std::vector<Ref<LXPeer>> peers;
  auto parent = parent_.lock();
  if (!parent) return peers;
  forEachPairedPeer(*parent, [&](Ref<LXPeer> peer, const Value::Dictionary&) { peers.push_back(std::move(peer)); });
  return peers;
}

void LXPairingAgent::pairPeer(const Ref<LXPeer>& peer) { pairPeerUseMITM(peer, true); }

void LXPairingAgent::pairPeerUseMITM(const Ref<LXPeer>& peer, bool useMITM) {
  if (!LX_PARAM_ASSERT(peer)) return;
  const Value::Dictionary options{{LXPairingOptionsUseMITMAuthentication, Value(useMITM)},
                                  {LXPairingOptionsDistributeIRK, Value(true)}};
  pairPeer(peer, &options);
}

void LXPairingAgent::pairPeer(const Ref<LXPeer>& peer, const Value::Dictionary* options) {
  if (!LX_PARAM_ASSERT(peer)) return;
  Value::Dictionary args = copyOf(options);
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(peer->identifier()));
  send(kLXMsgIdPairPeer, std::move(args));
}

void LXPairingAgent::unpairPeer(const Ref<LXPeer>& peer) {
  if (!LX_PARAM_ASSERT(peer)) return;
  const Value::Dictionary none;
  unpairPeer(peer, &none);
}

void LXPairingAgent::unpairPeer(const Ref<LXPeer>& peer, const Value::Dictionary* options) {
  Value::Dictionary args = copyOf(options);
  if (peer) args.insert_or_assign(kLXMsgArgDeviceUUID, Value(peer->identifier()));
  send(kLXMsgIdUnpairPeer, std::move(args));
}

void LXPairingAgent::respondToPairingRequest(const Ref<LXPeer>& peer, int64_t type, bool accept,
                                             const Value::Dictionary* data) {
  if (!LX_PARAM_ASSERT(peer)) return;
  Value::Dictionary args = copyOf(data);
  args.insert_or_assign(kLXMsgArgDeviceUUID, Value(peer->identifier()));
  args.insert_or_assign(kLXMsgArgPairingType, Value(type));
  args.insert_or_assign(kLXMsgArgPairingAccept, Value(accept));
  send(kLXMsgIdPairingResponse, std::move(args));
}

void LXPairingAgent::setUseOOBMode(bool useOOBMode) {
  // Read, send and store under the flag's lock, so two callers cannot both skip or both send.
  useOOBMode_.update([&](bool& current) {
    if (current == useOOBMode) return;
    if (send(kLXMsgIdOOBMode, {{kLXMsgArgUseOOBPairing, Value(useOOBMode)}})) current = useOOBMode;
  });
}

void LXPairingAgent::setOOBPairingEnabled(bool enabled, const Ref<LXPeer>& peer) {
  Value::Dictionary args{{kLXMsgArgUseOOBPairing, Value(enabled)}};
  if (peer) args.emplace(kLXMsgArgDeviceUUID, Value(peer->identifier()));
  send(kLXMsgIdOOBMode, std::move(args));
}

std::optional<platform::Data> LXPairingAgent::retrieveOOBDataForPeer(const Ref<LXPeer>& peer) {
  auto parent = parent_.lock();
  if (!parent) return std::nullopt;
  Value::Dictionary args;
  if (peer) args.emplace(kLXMsgArgDeviceUUID, Value(peer->identifier()));
  Value reply = parent->sendSyncMsg(kLXMsgIdOOBData, Value(std::move(args)));
  if (const platform::Data* data = reply[kLXMsgArgPairingData].data()) return *data;
  return std::nullopt;
}

void LXPairingAgent::setGlobalTemporaryLTK(const platform::Data& ltk, uint32_t useCase) {
  send(kLXMsgIdSetTemporaryLTK, {{kLXGlobalTemporaryLTK, Value(ltk)}, {kLXOptionUseCase, Value(useCase)}});
}

void LXPairingAgent::removeGlobalTemporaryLTK() { send(kLXMsgIdRemoveTemporaryLTK, {}); }

void LXPairingAgent::handlePairingMessage(uint16_t msgId, const Value::Dictionary& args) {
  static constexpr auto kRoutes = LXMakeRouteTable<LXPairingAgent>({
      {kLXMsgIdPairingRequested, &LXPairingAgent::handlePairingRequested},
      {kLXMsgIdPairingCompleted, &LXPairingAgent::handlePairingCompleted},
      {kLXMsgIdUnpaired, &LXPairingAgent::handleUnpaired},
  });
  kRoutes.route(*this, msgId, args);
}

Ref<LXPeer> LXPairingAgent::peerOf(const Value::Dictionary& args, uint16_t msgId) {
  auto parent = parent_.lock();
  Ref<LXPeer> peer = parent ? parent->peerWithInfo(args) : nullptr;
  if (!peer) LXLogComponent().debug("Pairing message %u names no known peer; dropped", msgId);
  return peer;
}

void LXPairingAgent::handlePairingRequested(const Value::Dictionary& args) {
  Ref<LXPeer> peer = peerOf(args, kLXMsgIdPairingRequested);
  if (!peer) return;
  auto delegate = this->delegate();
  if (!delegate || !delegate->peerDidRequestPairing) return;
  const int64_t type = LXArg(args, kLXMsgArgPairingType).asInt64().value_or(0);
  delegate->peerDidRequestPairing(self<LXPairingAgent>(), peer, type, LXArg(args, kLXMsgArgPairingPasskey));
}

void LXPairingAgent::handlePairingCompleted(const Value::Dictionary& args) {
  Ref<LXPeer> peer = peerOf(args, kLXMsgIdPairingCompleted);
  if (!peer) return;
  auto delegate = this->delegate();
  if (Ref<platform::Error> error = LXError::errorWithInfo(args)) {
    if (delegate && delegate->peerDidFailToCompletePairing)
      delegate->peerDidFailToCompletePairing(self<LXPairingAgent>(), peer, error);
    return;
  }
  applyPairingState(*peer, args);
  if (delegate && delegate->peerDidCompletePairing) delegate->peerDidCompletePairing(self<LXPairingAgent>(), peer);
}

void LXPairingAgent::handleUnpaired(const Value::Dictionary& args) {
  Ref<LXPeer> peer = peerOf(args, kLXMsgIdUnpaired);
  if (!peer) return;
  peer->setPairingState(LXPairingStateNotPaired);
  if (auto delegate = this->delegate(); delegate && delegate->peerDidUnpair)
    delegate->peerDidUnpair(self<LXPairingAgent>(), peer);
}
