#pragma once
// LXPairingAgent: a manager's agent for pairing requests and events, made on first use by the
// manager (sharedPairingAgent) with the manager as its parent. It turns calls into messages its
// parent sends and the daemon's pairing messages (18 to 20), routed to it by the parent, into
// peer updates.
//
// This is the part the managers rely on: creation (registration and the paired peers' states),
// registration again after a daemon reset, and the entry point for incoming pairing messages.
#include <cstdint>

#include "platform/object/Object.h"
#include "platform/object/Value.h"

class LXPeer;

// Implemented by the managers: what the agent needs of its parent.
class LXPairingAgentParentDelegate {
 public:
  virtual ~LXPairingAgentParentDelegate() = default;
  // The peer the dictionary's kLXMsgArgDeviceUUID names, found or made; null when none.
  virtual platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) = 0;
  // The gated asynchronous send; false when the gate refused it.
  virtual bool sendMsg(uint16_t msgId, const platform::Value& args) = 0;
  // The synchronous send; the reply dictionary, or nil.
  virtual platform::Value sendSyncMsg(uint16_t msgId, const platform::Value& args) = 0;
};

class LXPairingAgent : public platform::Object {
 public:
  // Registers without a delegate (message 10) and applies the pairing states of the paired
  // peers the daemon lists (synchronous message 12).
  static platform::Ref<LXPairingAgent> initWithParentManager(platform::Weak<LXPairingAgentParentDelegate> parent);

  // Registers again (message 10), as after a reset of the daemon connection.
  void updateRegistration();
  // Pairing messages 18 to 20 routed by the parent; other ids are logged and ignored.
  void handlePairingMessage(uint16_t msgId, const platform::Value::Dictionary& args);

  platform::Ref<LXPairingAgentParentDelegate> parentManager() const { return parent_.lock(); }

  std::string className() const override { return "LXPairingAgent"; }

 private:
  explicit LXPairingAgent(platform::Weak<LXPairingAgentParentDelegate> parent) : parent_(std::move(parent)) {}
  // Messages 18 to 20. A pairing request has nothing to reach until the agent has a delegate.
  void handlePairingRequested(const platform::Value::Dictionary& args);
  void handlePairingCompleted(const platform::Value::Dictionary& args);
  void handleUnpaired(const platform::Value::Dictionary& args);

  platform::Weak<LXPairingAgentParentDelegate> parent_;
};
