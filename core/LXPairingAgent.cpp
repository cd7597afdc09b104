#include "core/LXPairingAgent.h"

#include "core/LXError.h"
#include "core/LXManagerProtocol.h"
#include "core/LXPeer.h"
#include "core/LXRouteTable.h"

using platform::Ref;
using platform::Value;

Ref<LXPairingAgent> LXPairingAgent::initWithParentManager(platform::Weak<LXPairingAgentParentDelegate> parent) {
  Ref<LXPairingAgent> agent(new LXPairingAgent(parent));
  auto strong = parent.lock();
  if (!strong) return agent;
  strong->sendMsg(kLXMsgIdPairingRegister, Value(Value::Dictionary{}));
  Value reply = strong->sendSyncMsg(kLXMsgIdPairedPeers, Value());
  if (const Value::Array* devices = reply[kLXMsgArgDevices].array()) {
    for (const Value& device : *devices) {
      const Value::Dictionary* info = device.dictionary();
      if (!info) continue;
      if (Ref<LXPeer> peer = strong->peerWithInfo(*info))
        peer->setPairingState(device[kLXMsgArgPairingState].asInt64().value_or(0));
    }
  }
  return agent;
}

void LXPairingAgent::updateRegistration() {
  // Without a delegate the registration carries no arguments of its own.
  if (auto parent = parent_.lock()) parent->sendMsg(kLXMsgIdPairingRegister, Value(Value::Dictionary{}));
}

void LXPairingAgent::handlePairingMessage(uint16_t msgId, const Value::Dictionary& args) {
  static constexpr auto kRoutes = LXMakeRouteTable<LXPairingAgent>({
      {kLXMsgIdPairingRequested, &LXPairingAgent::handlePairingRequested},
      {kLXMsgIdPairingCompleted, &LXPairingAgent::handlePairingCompleted},
      {kLXMsgIdUnpaired, &LXPairingAgent::handleUnpaired},
  });
  kRoutes.route(*this, msgId, args);
}

void LXPairingAgent::handlePairingRequested(const Value::Dictionary&) {}

void LXPairingAgent::handlePairingCompleted(const Value::Dictionary& args) {
  auto parent = parent_.lock();
  if (!parent) return;
  if (Ref<LXPeer> peer = parent->peerWithInfo(args)) {
    if (!LXError::errorWithInfo(args)) peer->setPairingState(LXArg(args, kLXMsgArgPairingState).asInt64().value_or(0));
  }
}

void LXPairingAgent::handleUnpaired(const Value::Dictionary& args) {
  auto parent = parent_.lock();
  if (!parent) return;
  if (Ref<LXPeer> peer = parent->peerWithInfo(args)) peer->setPairingState(0);
}
