#pragma once
// LXManager: base of the role managers (central, peripheral, classic, scalable pipe).
//
// It owns the manager's daemon link, tracks the manager state the daemon reports (observable
// key "state"), settles privacy consent with the daemon, passes or refuses asynchronous
// commands by the send gate, hands incoming messages to the role through overridable hooks,
// keeps the local address and name (observable key "localName") and three advertising
// addresses, counts the managers of the process, and makes the pairing agent on first use.
//
// A role is made by its own factory: construct (the base constructor does the common
// initialisation), hold it in a Ref, then call startWithQueue() once its options are ready.
// Roles route their messages by overriding handleMsg() with one route table each
// (core/LXRouteTable.h), and shape the send gate with isMsgAllowedWhenOff() /
// isMsgAllowedAlways() over LXMsgIdSet lists, consulting the base for ids they do not list.
// sendMsg has two overloads (without and with a reply block): a role that overrides one
// brings the other back with `using LXManager::sendMsg;`.
//
// Threads: daemon messages, consent, state changes, reset and invalidation run on the link's
// event queue (which targets the caller's queue); callers' operations on their own threads.
// The consent service answers on a thread of its own. Fields written on one thread and read
// on another are atomic or locked.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <luxwire/Export.h>
#include <luxwire/core/LXIpcConnection.h>
#include <luxwire/core/LXPairingAgent.h>
#include <luxwire/core/LXRelayConnection.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/platform/consent/Consent.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Object.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>

class LXPeer;

// The manager state. The daemon's values are stored as they come; these have meaning.
using LXManagerState = int64_t;
inline constexpr LXManagerState LXManagerStateUnknown = 0;
inline constexpr LXManagerState LXManagerStateResetting = 1;
inline constexpr LXManagerState LXManagerStateUnsupported = 2;
inline constexpr LXManagerState LXManagerStateUnauthorized = 3;
inline constexpr LXManagerState LXManagerStatePoweredOff = 4;
inline constexpr LXManagerState LXManagerStatePoweredOn = 5;
inline constexpr LXManagerState LXManagerStateRestricted = 10;
// "Unknown", "Resetting", "Unsupported", "Unauthorized", "PoweredOff", "PoweredOn",
// "Restricted"; "?" for any other value.
LX_EXPORT const char* LXManagerStateToString(LXManagerState state);

using LXManagerAuthorization = int64_t;
inline constexpr LXManagerAuthorization LXManagerAuthorizationNotDetermined = 0;
inline constexpr LXManagerAuthorization LXManagerAuthorizationRestricted = 1;
inline constexpr LXManagerAuthorization LXManagerAuthorizationDenied = 2;
inline constexpr LXManagerAuthorization LXManagerAuthorizationAllowedAlways = 3;

class LX_EXPORT LXManager : public platform::Object, public LXIpcConnectionDelegate, public LXPairingAgentParentDelegate {
 public:
  using ReplyBlock = LXIpcConnection::ReplyBlock;
  using SupportedResourcesCompletion = std::function<void(const platform::Value& totalCount,
                                                          const platform::Value& remainingCount,
                                                          const platform::Ref<platform::Error>& error)>;
  using SessionCountCompletion = std::function<void(uint16_t count)>;
  using BluetoothStatusCompletion =
      std::function<void(const platform::Value::Dictionary& status, const platform::Ref<platform::Error>& error)>;
  using RawCommandCompletion = std::function<void(const platform::Value& result, const platform::Ref<platform::Error>& error)>;

  ~LXManager() override;

  // ---- Sending. `args` is nil (no arguments) or a dictionary. ----

  // Relay branch first, then the send gate. True when the message went to the link or to a
  // relay connection, false when the gate refused it.
  virtual bool sendMsg(uint16_t msgId, const platform::Value& args = platform::Value()) override;
  // The same gate, no relay branch. `reply` runs once on the event queue when the message
  // passes, never when the gate refuses it.
  virtual bool sendMsg(uint16_t msgId, const platform::Value& args, ReplyBlock reply);
  // Straight to the link's synchronous send: no gate, no relay. Nil when there is no reply.
  virtual platform::Value sendSyncMsg(uint16_t msgId, const platform::Value& args = platform::Value()) override;
  // Wraps the message in message 215 and sends it past the gate.
  bool sendDebugMsg(uint16_t msgId, const platform::Value& args = platform::Value());
  platform::Value sendDebugSyncMsg(uint16_t msgId, const platform::Value& args = platform::Value());
  // Not offered by the manager family: sends nothing and answers false.
  bool sendRawCommand(uint16_t command, const platform::Data& data, RawCommandCompletion completionHandler);

  // ---- Queries and commands. ----

  void closeL2CAPChannelForPeerUUID(const platform::Uuid& peerUUID, uint16_t psm);
  void triggerBTErrorReport(int64_t reason);
  // `key` must be a non-empty string; `subKey` a string or nil (sent as "").
  void retrieveSupportedResources(const platform::Value& key, const platform::Value& subKey,
                                  SupportedResourcesCompletion completion);
  void retrieveBundle(const platform::Value& applicationID, SessionCountCompletion completion);
  void queryBluetoothStatus(const platform::Value& options, BluetoothStatusCompletion completion);
  // Managers alive in the process.
  static uint16_t retrieveCurrentProcessSessionCount();
  platform::Ref<platform::Queue> getCurrentQueue() const;
  void setConnectionTargetQueue(platform::Ref<platform::Queue> queue);

  // ---- Privacy consent and authorization. ----

  static bool prvAvailable();
  static platform::consent::Preflight preflightCheckForPRV();
  static LXManagerAuthorization authorization();
  static bool getLXPrivacySupported();
  void checkBTPRVAuth();
  void checkForPRV();
  void doneWithPRV();
  void performPRVCheck() {}

  bool prvComplete() const { return prvComplete_.load(); }
  void setPrvComplete(bool v) { prvComplete_.store(v); }
  bool prvApproved() const { return prvApproved_.load(); }
  void setPrvApproved(bool v) { prvApproved_.store(v); }
  bool prvRequired() const { return prvRequired_.load(); }
  void setPrvRequired(bool v) { prvRequired_.store(v); }

  // ---- State and local controller. ----

  LXManagerState state() const { return state_.load(); }
  // Announces the change of "state" to observers, before and after.
  void setState(LXManagerState state);
  std::string localAddressString() const;
  std::string localName() const;

  platform::Value advertisingAddress() const;  // data or nil
  void setAdvertisingAddress(const platform::Value& address);
  int64_t advertisingAddressType() const;
  platform::Value nonConnectableAdvertisingAddress() const;
  void setNonConnectableAdvertisingAddress(const platform::Value& address);
  int64_t nonConnectableAdvertisingAddressType() const;
  platform::Value nonConnectableSecondaryAdvertisingAddress() const;
  void setNonConnectableSecondaryAdvertisingAddress(const platform::Value& address);
  int64_t nonConnectableSecondaryAdvertisingAddressType() const;

  // ---- Hooks of the roles. ----

  // Messages other than 3 and 6, on the event queue. The base has none: a role that does not
  // override it is a programming error (throws "Unrecognized Operation").
  virtual void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args);
  // The peer an info dictionary names (for the pairing agent). The base throws as above.
  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override;
  // Messages allowed in state 4 (PoweredOff): none in the base.
  virtual bool isMsgAllowedWhenOff(uint16_t msgId);
  // Messages allowed in every state: 4, 8, 9 and 37 in the base.
  virtual bool isMsgAllowedAlways(uint16_t msgId);
  // Every state message (6, and the reply of 7) after the base has applied it.
  virtual void handleLocalDeviceStateUpdatedMsg(const platform::Value::Dictionary& args);
  // The agent, made on first use with this manager as its parent.
  virtual platform::Ref<LXPairingAgent> sharedPairingAgent();
  // The agent if one has been made.
  platform::Ref<LXPairingAgent> pairingAgent() const;

  // ---- Link delegate and entry points. ----

  void ipcConnectionDidReset() override;
  void ipcConnectionIsInvalid() override;
  void ipcConnectionDidReceiveMsg(uint16_t msgId, const platform::Value& args) override;
  // Routes as above; while the message is routed on this thread its arguments are the
  // manager's own, and a handler may take parts of them (takeMessageArg).
  void ipcConnectionDidReceiveOwnedMsg(uint16_t msgId, platform::Value&& args) override;
  // The value at `key` of `args`. When `args` are the arguments of the owned message this
  // thread routes now, the value is moved out and the key reads as absent afterwards;
  // otherwise it is copied.
  static platform::Value takeMessageArg(const platform::Value::Dictionary& args, std::string_view key);
  void handleStateUpdatedMsg(const platform::Value::Dictionary& args);
  void extractLocalDeviceStatesDictionary(const platform::Value::Dictionary& args);
  void handlePairingAgentMsg(uint16_t msgId, const platform::Value::Dictionary& args);

  // ---- Relay (both hosts). ----

  // Receiving host, bound to the relay's peer (the device it reaches here): the reply handler
  // gets every daemon message this manager's link delivers, in relay form; a forwarded message
  // goes to this host's daemon. Messages naming another device pass neither way.
  void setWHBMsgReplyHandler(LXIpcConnection::WhbReplyHandler handler, const platform::Uuid& peer);
  void didReceiveForwardedMessageForLXManager(const platform::IpcValue& message, const platform::Uuid& peer);

  // Initiating host: relay connections by local device identifier. `info` holds the device's
  // platform UUID under kLXMsgArgDeviceUUID and optionally kLXMsgArgWhbRemoteDeviceUUID and
  // kLXMsgArgWhbRemoteControllerId (texts). Returns the cached connection, else a new one
  // (not activated) from the relay connection factory; null without a device UUID or factory.
  platform::Ref<LXRelayConnection> createCnxWithInfo(const platform::Value::Dictionary& info);
  platform::Ref<LXRelayConnection> getCnxInstanceForIdentifier(const platform::Uuid& identifier) const;
  // Invalidates and forgets the device's connection; nothing for a device without one.
  void removeCnxInstanceForIdentifier(const platform::Uuid& identifier);
  // The link's remote-to-local identifier pairs.
  void setWhbLocalId(const std::optional<platform::Uuid>& localId, const std::string& remoteId);
  std::optional<platform::Uuid> getWhbLocalIdForRemoteId(const std::string& remoteId) const;
  void removeWhbRemoteId(const std::string& remoteId);

  platform::Ref<LXIpcConnection> connection() const;

  std::string className() const override { return "LXManager"; }

 protected:
  // Route-table hooks every role shares (core/LXRouteTable.h): pairing messages go to the
  // shared pairing agent; the power guard holds in states 5 (PoweredOn) and 10 (Restricted),
  // and a message it stops is logged at debug level. A role whose rules differ hides these
  // with its own.
  void routeToPairingAgent(uint16_t msgId, const platform::Value::Dictionary& args);
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);

  // The common initialisation every role runs first: state 0, no local address or name,
  // counted in the process's session counter.
  LXManager();

  // Called once by the role when its options are ready: keeps the queue (the main queue when
  // null), makes the link, checks in, and for the classic session type applies the reply of
  // the synchronous state query (message 7).
  void startWithQueue(platform::Ref<platform::Queue> queue, const platform::Value::Dictionary& options,
                      LXManagerSessionType sessionType);

  // removeCnxInstanceForIdentifier when `cnx` is still the device's connection: a handler of a
  // connection already replaced leaves the new one alone. True when it removed `cnx`.
  bool _removeCnxInstance(const platform::Uuid& identifier, const platform::Ref<LXRelayConnection>& cnx);

  // Replaces the six advertising address fields from a daemon dictionary, announcing the
  // change of "advertisingAddress".
  void _handleAdvertisingAddressChanged(const platform::Value::Dictionary& args);

 private:
  // Message 3: whether the daemon requires a consent check, then the consent flow.
  void handleConsentRequiredMsg(const platform::Value::Dictionary& args);
  // The base's routes, then the role's handleMsg.
  void routeMsg(uint16_t msgId, const platform::Value::Dictionary& args);
  bool passesSendGate(uint16_t msgId);
  // True when the arguments name a device with a relay connection; `sent` then says whether
  // the relay took the message.
  bool _sendThroughRelay(uint16_t msgId, const platform::Value& args, bool& sent);
  // The manager's release: its relay connections are invalidated and their pairs forgotten.
  void _invalidateRelays();

  // The six advertising address fields, replaced together.
  struct AdvertisingAddresses {
    platform::Value address;
    int64_t addressType = 0;
    platform::Value nonConnectable;
    int64_t nonConnectableType = 0;
    platform::Value nonConnectableSecondary;
    int64_t nonConnectableSecondaryType = 0;
  };

  mutable platform::Mutex mutex_;  // the link and its queue are set together
  platform::Ref<LXIpcConnection> connection_ LX_GUARDED_BY(mutex_);
  platform::Ref<platform::Queue> queue_ LX_GUARDED_BY(mutex_);
  std::map<platform::Uuid, platform::Ref<LXRelayConnection>> cnxDict_ LX_GUARDED_BY(mutex_);
  platform::Guarded<platform::Ref<LXPairingAgent>> pairingAgent_;
  platform::Guarded<std::string> localAddressString_;
  platform::Guarded<std::string> localName_;
  platform::Guarded<AdvertisingAddresses> advertising_;

  platform::Mutex agentCreation_;  // one agent even when two threads ask at once
  std::atomic<bool> prvComplete_{false};
  std::atomic<bool> prvApproved_{false};
  std::atomic<bool> prvRequired_{false};
  std::atomic<LXManagerState> state_{LXManagerStateUnknown};
};
