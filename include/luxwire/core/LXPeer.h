#pragma once
// LXPeer: base of the remote devices of the manager family (the LE peripheral and central,
// the classic peer, the peer a pipe holds). It keeps the daemon's identifier of the device,
// the ATT MTU, pairing and host state, link encryption, connection role and transport, and a
// weak reference to the manager that made it. It handles the per-peer messages 171 to 173,
// offers tags and custom properties kept by the daemon (175 to 181), and sends for its
// subclasses with the device identifier added.
//
// A peer is made by its manager and cached there weakly; the caller keeps the peers it uses.
// Its copy is itself; equality is identity, the hash that of the identifier. Fields are
// written on the manager's event queue and may be read from any thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/thread/Guarded.h>

class LXManager;

class LX_EXPORT LXPeer : public platform::Object {
 public:
  // A peer from a daemon info dictionary; null unless kLXMsgArgDeviceUUID holds a platform UUID.
  static platform::Ref<LXPeer> initWithInfo(const platform::Value::Dictionary& info,
                                            const platform::Ref<LXManager>& manager);
  ~LXPeer() override;

  // Per-peer daemon messages (171 MTU, 172 host state, 173 link encryption); subclasses pass
  // the ids they do not handle here. Other ids are logged and ignored.
  virtual void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args);

  // Adds kLXMsgArgDeviceUUID and sends through the manager's gated send (dropped when the
  // manager is gone).
  void sendInternalMsg(uint16_t msgId, platform::Value::Dictionary args = {});
  // Adds kLXMsgArgDeviceUUID and sends synchronously; nil when the manager is gone.
  platform::Value sendInternalSyncMsg(uint16_t msgId, platform::Value::Dictionary args = {});

  // Tags and custom properties kept by the daemon. A nil argument ends the argument list
  // there, as a missing value does.
  void tag(const platform::Value& tag);
  void untag(const platform::Value& tag);
  bool hasTag(const platform::Value& tag);
  platform::Value getTags();
  void setCustomProperty(const platform::Value& name, const platform::Value& value);
  platform::Value customProperty(const platform::Value& name);
  platform::Value customPropertyNames();

  // "disconnected", "connecting", "connected", "disconnecting", else "unknown".
  static const char* peerStateToString(int64_t state);

  const platform::Uuid& identifier() const { return identifier_; }
  // The identifier in the platform's raw UUID form, made from its text.
  const platform::Uuid::Bytes& UUID() const { return rawUUID_; }

  bool isLinkEncrypted() const { return isLinkEncrypted_.load(); }
  void setIsLinkEncrypted(bool v) { isLinkEncrypted_.store(v); }
  uint8_t connectedTransport() const { return connectedTransport_.load(); }
  void setConnectedTransport(uint8_t v) { connectedTransport_.store(v); }
  uint64_t mtuLength() const { return mtuLength_.load(); }
  void setMtuLength(uint64_t v) { mtuLength_.store(v); }
  int64_t pairingState() const { return pairingState_.load(); }
  void setPairingState(int64_t v) { pairingState_.store(v); }
  int64_t hostState() const { return hostState_.load(); }
  void setHostState(int64_t v) { hostState_.store(v); }
  int64_t role() const { return role_.load(); }
  void setRole(int64_t v) { role_.store(v); }

  platform::Ref<LXManager> manager() const;
  // Null orphans the peer: its sends are dropped and its queries answer nil from then on.
  void setManager(const platform::Ref<LXManager>& manager);

  std::string className() const override { return "LXPeer"; }
  size_t hash() const override;

 protected:
  // The initialiser subclasses call, with the identifier they took from `info`
  // (identifierFromInfo).
  LXPeer(const platform::Uuid& identifier, const platform::Value::Dictionary& info,
         const platform::Ref<LXManager>& manager);
  // The platform UUID under kLXMsgArgDeviceUUID, if there is one.
  static std::optional<platform::Uuid> identifierFromInfo(const platform::Value::Dictionary& info);

 private:
  // Messages 171 to 173.
  void handleMTUChanged(const platform::Value::Dictionary& args);
  void handleHostStateUpdated(const platform::Value::Dictionary& args);
  void handleLinkEncryptionChanged(const platform::Value::Dictionary& args);

  std::atomic<bool> isLinkEncrypted_{false};
  std::atomic<uint8_t> connectedTransport_{0};
  const platform::Uuid identifier_;
  std::atomic<uint64_t> mtuLength_{0};
  std::atomic<int64_t> pairingState_{0};
  std::atomic<int64_t> hostState_{0};
  std::atomic<int64_t> role_{-1};
  platform::Guarded<platform::Weak<LXManager>> manager_;
  platform::Uuid::Bytes rawUUID_{};
};
