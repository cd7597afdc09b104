#pragma once
// LXPairingAgent: a manager's agent for pairing, made on first use by the manager
// (sharedPairingAgent) with the manager as its parent. It pairs and unpairs peers, answers the
// daemon's pairing requests, works with out-of-band data and installs a temporary long-term
// key. It holds no pairing state of its own beyond the OOB-mode flag: calls become messages its
// parent sends, and the daemon's pairing messages (18 to 20), routed to it by the parent,
// become peer updates and delegate calls on the parent's event queue.
//
// Every asynchronous send goes through the parent's gated send; a refusal is dropped without
// a report. Passkeys, OOB data and the temporary key are never logged by the agent (the link
// masks their keys).
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXPeer;
class LXPairingAgent;

// Pairing options and the keys of a response's data.
inline constexpr const char* LXPairingOptionsUseMITMAuthentication = "kLXMsgArgPairingOptionsUseMITMAuthentication";
inline constexpr const char* LXPairingOptionsDistributeIRK = "kLXMsgArgPairingOptionsDistributeIRK";
inline constexpr const char* LXMsgArgPairingOptionsDisableCTKD = "kLXMsgArgPairingOptionsDisableCTKD";
inline constexpr const char* LXUnpairOptionForceDisconnect = "kLXUnpairOptionForceDisconnect";
// Secret: the passkey and OOB data of a response (the same keys as kLXMsgArgPairingPasskey
// and kLXMsgArgPairingData, whose secret marks the link reads).
inline constexpr const char* LXPairingAgentPairingDataPasskeyKey = "kLXMsgArgPairingPasskey";
inline constexpr const char* LXPairingAgentPairingDataOOBTKKey = "kLXMsgArgPairingData";

// Pairing types (kLXMsgArgPairingType).
enum : int64_t {
  LXPairingTypeJustWorks = 0,
  LXPairingTypeDisplay = 1,
  LXPairingTypeEntry = 2,
  LXPairingTypeComparison = 4,
  LXPairingTypeOOB = 5,
  LXPairingTypeSSP = 6,
};
// The name descriptions print for a pairing type; "?" for 3 and values outside 0 to 6.
LX_EXPORT const char* LXPairingTypeName(int64_t type);

// Pairing states (LXPeer::pairingState): 0 not paired, any other value paired.
enum : int64_t {
  LXPairingStateNotPaired = 0,
  LXPairingStatePaired = 1,
  LXPairingStateCloudPaired = 2,
  LXPairingStateSuavelPaired = 3,
};

// Implemented by the managers: what the agent needs of its parent.
class LX_EXPORT LXPairingAgentParentDelegate {
 public:
  virtual ~LXPairingAgentParentDelegate() = default;
  // The peer the dictionary's kLXMsgArgDeviceUUID names, found or made; null when none.
  virtual platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) = 0;
  // The gated asynchronous send; false when the gate refused it.
  virtual bool sendMsg(uint16_t msgId, const platform::Value& args) = 0;
  // The synchronous send; the reply dictionary, or nil.
  virtual platform::Value sendSyncMsg(uint16_t msgId, const platform::Value& args) = 0;
};

// What the caller of the agent is told. Every member is optional; the agent holds the
// delegate weakly. Calls run on the parent manager's event queue, outside any lock.
struct LX_EXPORT LXPairingAgentDelegate {
  using Agent = platform::Ref<LXPairingAgent>;
  using Peer = platform::Ref<LXPeer>;

  std::function<void(const Agent&, const Peer&)> peerDidCompletePairing;
  std::function<void(const Agent&, const Peer&, const platform::Ref<platform::Error>&)> peerDidFailToCompletePairing;
  std::function<void(const Agent&, const Peer&)> peerDidUnpair;
  // The type and, for display and comparison, the passkey (none otherwise). A delegate that
  // sets this member pairs programmatically: the daemon sends it the prompts.
  std::function<void(const Agent&, const Peer&, int64_t type, const platform::Value& passkey)> peerDidRequestPairing;
};

class LX_EXPORT LXPairingAgent : public platform::Object {
 public:
  // Registers without a delegate (message 10) and applies the pairing states of the paired
  // peers the daemon lists (synchronous message 12).
  static platform::Ref<LXPairingAgent> initWithParentManager(platform::Weak<LXPairingAgentParentDelegate> parent);

  // Registers again (message 10) according to the current delegate, as after a daemon reset.
  void updateRegistration();
  // Pairing messages 18 to 20 routed by the parent; other ids are logged and ignored.
  void handlePairingMessage(uint16_t msgId, const platform::Value::Dictionary& args);

  platform::Ref<LXPairingAgentParentDelegate> parentManager() const { return parent_.lock(); }

  // ---- Delegate ----
  platform::Ref<LXPairingAgentDelegate> delegate() const { return delegate_.read().lock(); }
  // Keeps the delegate weakly and registers again (message 10), on every set.
  void setDelegate(const platform::Ref<LXPairingAgentDelegate>& delegate);

  // ---- Pairing state ----
  static bool isPeerPaired(const platform::Ref<LXPeer>& peer);
  static bool isPeerCloudPaired(const platform::Ref<LXPeer>& peer);
  static bool isPeerSuavelPaired(const platform::Ref<LXPeer>& peer);
  // The peers the daemon lists as paired (synchronous message 12); entries the parent gives
  // no peer for are skipped.
  std::vector<platform::Ref<LXPeer>> retrievePairedPeers();

  // ---- Pairing (13, 14, 15) ----
  void pairPeer(const platform::Ref<LXPeer>& peer);
  void pairPeerUseMITM(const platform::Ref<LXPeer>& peer, bool useMITM);
  void pairPeer(const platform::Ref<LXPeer>& peer, const platform::Value::Dictionary* options);
  void unpairPeer(const platform::Ref<LXPeer>& peer);
  // With no peer this sends 15 without a device identifier, on purpose; the daemon reads it
  // as naming no device.
  void unpairPeer(const platform::Ref<LXPeer>& peer, const platform::Value::Dictionary* options);
  void respondToPairingRequest(const platform::Ref<LXPeer>& peer, int64_t type, bool accept,
                               const platform::Value::Dictionary* data);

  // ---- Out of band (16, 17) ----
  bool useOOBMode() const { return useOOBMode_.read(); }
  // Sends 16 when the value differs from the last one the daemon accepted; the flag takes the
  // new value only when the send passed the gate, so a refused change is sent again later.
  void setUseOOBMode(bool useOOBMode);
  // Always sends 16; useOOBMode does not change.
  void setOOBPairingEnabled(bool enabled, const platform::Ref<LXPeer>& peer);
  // The OOB data the daemon gives for the peer (synchronous 17), or none.
  std::optional<platform::Data> retrieveOOBDataForPeer(const platform::Ref<LXPeer>& peer);

  // ---- Temporary long-term key (21, 22) ----
  void setGlobalTemporaryLTK(const platform::Data& ltk, uint32_t useCase);
  void removeGlobalTemporaryLTK();

  std::string className() const override { return "LXPairingAgent"; }

 private:
  explicit LXPairingAgent(platform::Weak<LXPairingAgentParentDelegate> parent) : parent_(std::move(parent)) {}
  bool send(uint16_t msgId, platform::Value::Dictionary args);
  // The peer a pairing message names; null (with a debug log) when the parent gives none.
  platform::Ref<LXPeer> peerOf(const platform::Value::Dictionary& args, uint16_t msgId);
  // Messages 18 to 20.
  void handlePairingRequested(const platform::Value::Dictionary& args);
  void handlePairingCompleted(const platform::Value::Dictionary& args);
  void handleUnpaired(const platform::Value::Dictionary& args);

  platform::Weak<LXPairingAgentParentDelegate> parent_;
  // Set on the caller's thread, read on the event queue.
  platform::Guarded<platform::Weak<LXPairingAgentDelegate>> delegate_;
  platform::Guarded<bool> useOOBMode_{false};
};
