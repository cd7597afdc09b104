#pragma once
// LXClassicManager: the classic (BR/EDR) role. It opens its daemon link with session type 3
// on the classic service, tracks the local controller's power, connectable, discoverable and
// inquiry state, inquires for classic peers, publishes SDP services and the inquiry list,
// retrieves, connects and disconnects peers, and routes the daemon's per-device messages to
// the peers it has made. It has no delegate: results reach eight handler properties as
// integer result codes (0 for success).
//
// Privacy consent gates the peer table and the peer and SDP-service operations: until the
// consent flow approves (or the creation option LXManagerIsPortwireShim claims it), they
// return nothing and send nothing.
//
// Ownership: the caller keeps the manager and the peers it uses; the peer table holds peers
// weakly. A peer holds its manager weakly.
//
// Threads: daemon messages, the state reaction and every handler call run on the link's
// event queue, which targets the caller's queue; requests run on the caller's thread. The
// peer table has a re-entrant lock held from lookup to store, so one device gets one peer,
// and a first sight sends the synchronous message 47 under it. Handlers are set and read
// under a mutex and copied out before they are called.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/classic/LXClassicManagerConstants.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXUUID.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/platform/thread/Mutex.h>

class LXClassicPeer;

class LX_EXPORT LXClassicManager : public LXManager {
 public:
  using ClassicPeerDiscovered = std::function<void(const platform::Ref<LXClassicManager>& manager,
                                                   const platform::Ref<LXClassicPeer>& peer,
                                                   const platform::Value::Dictionary& info)>;
  // A peer (null when there is none) and a result code.
  using PeerResultHandler = std::function<void(const platform::Ref<LXClassicPeer>& peer, int64_t result)>;
  // The message's kLXMsgArgServiceUUID as it arrived (bytes, not an LXUUID) and a result code.
  using ServiceResultHandler = std::function<void(const platform::Value& serviceUUID, int64_t result)>;
  using PeerCallback = std::function<void(const platform::Ref<LXClassicPeer>& peer)>;
  using KAPSELClientAdded = std::function<void(uint16_t client, int64_t result)>;

  // ---- Creation ----
  // A null queue means the main queue. The options go to the check-in unchanged.
  static platform::Ref<LXClassicManager> initWithQueue(platform::Ref<platform::Queue> queue,
                                                       const platform::Value::Dictionary& options = {});
  // Orphans the peers (consent-gated), then the base checks out.
  ~LXClassicManager() override;

  // ---- Local controller (observable keys "powerState", "connectable", "discoverable",
  // "inquiryState") ----
  LXClassicPowerState powerState() const { return powerState_.load(); }
  bool connectable() const { return connectable_.load(); }
  bool discoverable() const { return discoverable_.load(); }
  bool inquiryState() const { return inquiryState_.load(); }
  bool isInquiryRunning() const { return isInquiryRunning_.load(); }
  bool testMode() const { return testMode_.load(); }

  // True when message 33 was sent and passed the gate; false when the controller already is
  // in the asked state (on while on, off while not on).
  bool setBTPowerState(bool on);
  // Messages 34 and 35, sent only when the value differs; the property changes when the
  // daemon reports it.
  void setBTConnectable(bool connectable);
  void setBTDiscoverable(bool discoverable);
  // Message 49 when the value differs; testMode takes it when the gate passes the message.
  void setTestMode(bool testMode);
  // Do nothing; the callback is never called.
  void addKAPSELClient(uint16_t client, KAPSELClientAdded kapselClientAdded);
  void removeKAPSELClient(uint16_t client);

  // ---- Peers (consent-gated) ----
  // The live peers of the table, by identifier.
  std::map<platform::Uuid, platform::Ref<LXClassicPeer>> peers() const;
  // The cached peer; never creates one.
  platform::Ref<LXClassicPeer> peerWithIdentifier(const platform::Uuid& identifier) const;
  // The cached peer for kLXMsgArgDeviceUUID, or a new one completed with message 47.
  platform::Ref<LXClassicPeer> classicPeerWithInfo(const platform::Value::Dictionary& info);
  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override;
  // Calls `callback` for each live peer under the table lock. The walk is over a snapshot,
  // so a callback that looks up or makes peers cannot disturb it.
  void forEachClassicPeer(const PeerCallback& callback);
  // Disconnects and orphans every live peer and removes them from the table.
  void orphanClassicPeers();

  // ---- Inquiry and SDP records ----
  // Stores the callback in every state; sends message 36 only in state 5.
  void startInquiryWithOptions(const platform::Value::Dictionary& options, ClassicPeerDiscovered classicPeerDiscovered);
  void stopInquiry();
  void addService(const platform::Ref<LXUUID>& serviceUUID);
  // `serviceUUID` or `sdpRecord` (a record object) may be missing, not both.
  void addService(const platform::Ref<LXUUID>& serviceUUID, const platform::Value& sdpRecord,
                  ServiceResultHandler sdpRecordAddedHandler);
  // The record handle of the synchronous message 37; 0 when none.
  uint32_t addServiceWithData(const platform::Data& serviceData);
  void removeService(const platform::Ref<LXUUID>& serviceUUID);
  void removeServiceHandle(uint32_t serviceHandle);
  void removeAllServices();
  // The local SDP database bytes, or nil.
  platform::Value getLocalSDPDatabase();
  void addServiceToInquiryList(const platform::Ref<LXUUID>& serviceUUID);
  void removeServiceFromInquiryList(const platform::Ref<LXUUID>& serviceUUID);
  void removeAllServicesFromInquiryList();
  bool secureBluetooth(bool mode, const platform::Data& authData);
  // Message 67 with the dictionary unchanged.
  void alertUserNotificationIsReady(const platform::Value::Dictionary& notification);

  // ---- Connections and retrieval ----
  // `options` nil or a dictionary (sent as an empty one when nil).
  void connectPeer(const platform::Ref<LXClassicPeer>& peer, const platform::Value& options = platform::Value());
  void cancelPeerConnection(const platform::Ref<LXClassicPeer>& peer);
  void cancelPeerConnectionForce(const platform::Ref<LXClassicPeer>& peer, bool force);
  void cancelPeerConnection(const platform::Ref<LXClassicPeer>& peer, const platform::Value& options);
  // None without consent.
  std::optional<std::vector<platform::Ref<LXClassicPeer>>> retrievePairedPeersWithOptions(
      const platform::Value::Dictionary& options);
  platform::Ref<LXClassicPeer> retrievePeerWithAddress(std::string_view address);

  // ---- Handlers ----
  ClassicPeerDiscovered classicPeerDiscovered() const;
  void setClassicPeerDiscovered(ClassicPeerDiscovered handler);
  PeerResultHandler pairingStatusHandler() const;
  void setPairingStatusHandler(PeerResultHandler handler);
  PeerResultHandler connectionStatusHandler() const;
  void setConnectionStatusHandler(PeerResultHandler handler);
  PeerResultHandler connectCallback() const;
  void setConnectCallback(PeerResultHandler handler);
  PeerResultHandler disconnectCallback() const;
  void setDisconnectCallback(PeerResultHandler handler);
  ServiceResultHandler serviceAddedHandler() const;
  void setServiceAddedHandler(ServiceResultHandler handler);
  ServiceResultHandler sdpRecordAddedHandler() const;
  void setSdpRecordAddedHandler(ServiceResultHandler handler);
  ServiceResultHandler inquiryServiceAddedHandler() const;
  void setInquiryServiceAddedHandler(ServiceResultHandler handler);

  // ---- Hooks of the base manager ----
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;
  bool isMsgAllowedWhenOff(uint16_t msgId) override;
  bool isMsgAllowedAlways(uint16_t msgId) override;
  void handleLocalDeviceStateUpdatedMsg(const platform::Value::Dictionary& args) override;

  std::string className() const override { return "LXClassicManager"; }

 private:
  template <class, size_t>
  friend class ::LXRouteTable;

  LXClassicManager() = default;
  void _stateDidChange();
  std::vector<platform::Ref<LXClassicPeer>> _livePeersLocked() const LX_REQUIRES(peersMutex_);

  // Route-table hooks: a per-device message goes to the peer classicPeerWithInfo gives
  // (made when new; none without consent); the power guard holds in states 5 and 10.
  void routeToPeer(uint16_t msgId, const platform::Value::Dictionary& args);
  bool routeGuardHolds(LXRouteGuard guard, uint16_t msgId);

  // Daemon messages.
  void handlePairingCompleted(const platform::Value::Dictionary& args);
  void handleUnpaired(const platform::Value::Dictionary& args);
  void handleInquiryResult(const platform::Value::Dictionary& args);
  void handleServiceAdded(const platform::Value::Dictionary& args);
  void handleSDPRecordAdded(const platform::Value::Dictionary& args);
  void handleInquiryServiceAdded(const platform::Value::Dictionary& args);
  void handlePeerConnectionCompleted(const platform::Value::Dictionary& args);
  void handlePeerDisconnectionCompleted(const platform::Value::Dictionary& args);
  void handlePeerConnectionStateUpdated(const platform::Value::Dictionary& args);
  void _handlePairingStatus(uint16_t msgId, const platform::Value::Dictionary& args);

  std::atomic<LXClassicPowerState> powerState_{LXClassicPowerStateOff};
  std::atomic<bool> connectable_{false};
  std::atomic<bool> discoverable_{false};
  std::atomic<bool> inquiryState_{false};
  std::atomic<bool> isInquiryRunning_{false};
  std::atomic<bool> testMode_{false};
  platform::Observation stateObservation_;

  // The peer table: re-entrant, since a first sight's message 47 and a walk's callback may
  // come back into the table on the same thread.
  mutable platform::RecursiveMutex peersMutex_;
  std::unordered_map<platform::Uuid, platform::Weak<LXClassicPeer>> peers_ LX_GUARDED_BY(peersMutex_);
  size_t sweepAt_ LX_GUARDED_BY(peersMutex_) = 64;

  struct Handlers {
    ClassicPeerDiscovered classicPeerDiscovered;
    PeerResultHandler pairingStatus;
    PeerResultHandler connectionStatus;
    PeerResultHandler connect;
    PeerResultHandler disconnect;
    ServiceResultHandler serviceAdded;
    ServiceResultHandler sdpRecordAdded;
    ServiceResultHandler inquiryServiceAdded;
  };
  platform::Guarded<Handlers> handlers_;
};
