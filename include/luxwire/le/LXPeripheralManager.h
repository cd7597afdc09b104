#pragma once
// LXPeripheralManager: the peripheral (GATT server) role. It opens its daemon link with session
// type 1 on the LE attribute service, publishes the caller's local attribute database service
// by service (the daemon confirms or refuses each), turns the reads, writes and subscription
// changes of remote centrals into LXATTRequest objects and delegate calls (answering itself
// where the delegate cannot), and pushes value updates to subscribed centrals, one in flight
// at a time. Remote centrals are LXCentral objects, cached weakly by identifier.
//
// Ownership: the caller keeps the manager, its delegate and the services it publishes; the
// manager holds its delegate and its cached centrals weakly and its published services
// strongly.
//
// Threads: daemon messages, state changes and every delegate call run on the link's event
// queue, which targets the caller's queue; requests run on the caller's thread. Three locks:
// - the database lock, a recursive mutex guarding `services`, `characteristicIDs` and the ID
//   generator, held across the sends of addService/removeService/removeAllServices and across
//   the delegate calls of messages 57 to 61, so the delegate may answer, publish or remove on
//   the same thread (see docs/ARCHITECTURE.md for the deadlock this allows);
// - `updateLock`, guarding the update token, never held while calling out;
// - the central cache's own lock (LXPeerCache), never held while calling out.
// Delegate flags, the advertising flag and the other cross-thread fields are atomic or locked.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/core/LXPeerCache.h>
#include <luxwire/core/LXRouteTable.h>
#include <luxwire/le/LXATTRequest.h>
#include <luxwire/le/LXCentral.h>
#include <luxwire/le/LXMutableCharacteristic.h>
#include <luxwire/le/LXMutableDescriptor.h>
#include <luxwire/le/LXMutableService.h>
#include <luxwire/le/LXPeripheralManagerDelegate.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/thread/Guarded.h>
#include <luxwire/platform/thread/Mutex.h>

// Bits of the peripheral manager's delegate capability flags, in the order they are computed.
enum LXPeripheralManagerDelegateFlag : uint32_t {
  LXPeripheralManagerDelegateFlagWillRestoreState = 1u << 0,
  LXPeripheralManagerDelegateFlagDidAddService = 1u << 1,
  LXPeripheralManagerDelegateFlagDidReceiveReadRequest = 1u << 2,
  LXPeripheralManagerDelegateFlagDidReceiveWriteRequests = 1u << 3,
  LXPeripheralManagerDelegateFlagCentralDidSubscribeToCharacteristic = 1u << 4,
  LXPeripheralManagerDelegateFlagCentralDidUnsubscribeFromCharacteristic = 1u << 5,
  LXPeripheralManagerDelegateFlagDidStartAdvertising = 1u << 6,
  LXPeripheralManagerDelegateFlagDidStartPeriodicAdvertising = 1u << 7,
  LXPeripheralManagerDelegateFlagDidStopPeriodicAdvertising = 1u << 8,
  LXPeripheralManagerDelegateFlagIsReadyToUpdate = 1u << 9,
  LXPeripheralManagerDelegateFlagCentralDidConnect = 1u << 10,
  LXPeripheralManagerDelegateFlagCentralDidUpdateConnectionParameters = 1u << 11,
  LXPeripheralManagerDelegateFlagDidPublishL2CAPChannel = 1u << 12,
  LXPeripheralManagerDelegateFlagDidUnpublishL2CAPChannel = 1u << 13,
  LXPeripheralManagerDelegateFlagDidOpenL2CAPChannel = 1u << 14,
  LXPeripheralManagerDelegateFlagDidStopAdvertisingWithError = 1u << 15,
  LXPeripheralManagerDelegateFlagDidUpdateTidingsAuthorization = 1u << 16,
  LXPeripheralManagerDelegateFlagDidUpdateControllerBTClock = 1u << 17,
  LXPeripheralManagerDelegateFlagDidUpdateControllerBTClockDict = 1u << 18,
  LXPeripheralManagerDelegateFlagDidRequestOfflineAdvPayloadRequestedWithReason = 1u << 19,
  LXPeripheralManagerDelegateFlagDidChannelSoundingProcedureEvent = 1u << 20,
  LXPeripheralManagerDelegateFlagDidCloseL2CAPChannel = 1u << 21,
  LXPeripheralManagerDelegateFlagDidReceiveL2CAPData = 1u << 22,
  LXPeripheralManagerDelegateFlagCount = 23,
};

// Creation options and restoration keys.
inline constexpr const char* LXPeripheralManagerOptionShowPowerAlertKey = "kLXInitOptionShowPowerAlert";
inline constexpr const char* LXPeripheralManagerOptionRestoreIdentifierKey = "kLXInitOptionRestoreIdentifier";
inline constexpr const char* LXPeripheralManagerRestoredStateServicesKey = "kLXRestoredServices";
inline constexpr const char* LXPeripheralManagerRestoredStateAdvertisementDataKey = "kLXRestoredAdvertisement";

// Advertising options forwarded to the daemon unchanged; the library never reads them.
inline constexpr const char* LXPeripheralManagerAdvertisingInterval = "kLXAdvOptionAdvertisingInterval";
inline constexpr const char* LXPeripheralManagerAdvertisingWithPowerAssertion = "kLXAdvOptionHoldPowerAssertion";
inline constexpr const char* LXPeripheralManagerOfflineAdvertisingData = "kLXMsgArgOfflineAdvertisingData";
inline constexpr const char* LXPeripheralManagerOfflineAdvertisingRotationInterval =
    "kLXMsgArgOfflineAdvertisingRotationInterval";
inline constexpr const char* LXPeripheralManagerReceivesOfflineADVPayloadRequests =
    "kLXPeripheralManagerReceivesOfflineADVPayloadRequests";
// Set to YES in an advertisement dictionary, it only silences the library's advisory key
// warnings and travels to the daemon unchanged. It is a request, not a credential: the daemon
// decides privilege from the connecting peer's own credentials and never from this key.
inline constexpr const char* LXManagerIsPrivilegedDaemonKey = "kLXMsgArgIsPrivilegedDaemon";

// ATT error codes the library answers with itself.
inline constexpr int64_t LXATTErrorSuccess = 0;
inline constexpr int64_t LXATTErrorRequestNotSupported = 6;
inline constexpr int64_t LXATTErrorAttributeNotFound = 10;

class LX_EXPORT LXPeripheralManager : public LXManager {
 public:
  using CentralCallback = std::function<void(const platform::Ref<LXCentral>&)>;
  // Called for an incoming CIS request with the CIG and CIS ids as the daemon sent them.
  using IncomingConnectionRequestCompletion = std::function<void(const platform::Value& cigId, const platform::Value& cisId)>;
  using UsageStatisticsCompletion =
      std::function<void(const platform::Value::Dictionary& statistics, const platform::Ref<platform::Error>& error)>;
  // Nanoseconds of the monotonic clock including time asleep.
  using BootClock = std::function<int64_t()>;

  // ---- Creation ----
  // No delegate, the main queue, {ShowPowerAlert: YES}.
  static platform::Ref<LXPeripheralManager> init();
  // {ShowPowerAlert: YES}. A null queue means the main queue.
  static platform::Ref<LXPeripheralManager> initWithDelegate(const platform::Ref<LXPeripheralManagerDelegate>& delegate,
                                                             platform::Ref<platform::Queue> queue);
  // The options travel to the daemon with kLXManagerPrivacySupported added. A restore
  // identifier needs a delegate that answers willRestoreState.
  static platform::Ref<LXPeripheralManager> initWithDelegate(const platform::Ref<LXPeripheralManagerDelegate>& delegate,
                                                             platform::Ref<platform::Queue> queue,
                                                             const platform::Value::Dictionary& options);
  ~LXPeripheralManager() override;

  // ---- Delegate ----
  platform::Ref<LXPeripheralManagerDelegate> delegate() const;
  // Holds the delegate weakly and recomputes the 23 capability flags from it.
  void setDelegate(const platform::Ref<LXPeripheralManagerDelegate>& delegate);
  uint32_t delegateFlags() const { return delegateFlags_.load(); }

  // ---- Properties ----
  bool isAdvertising() const { return isAdvertising_.load(); }
  bool readyForUpdates() const;
  bool waitingForReady() const;
  platform::Mutex& updateLock() const LX_RETURN_CAPABILITY(updateLock_) { return updateLock_; }
  IncomingConnectionRequestCompletion incomingConnectionRequestCompletion() const;
  void setIncomingConnectionRequestCompletion(IncomingConnectionRequestCompletion completion);
  // Snapshots of the published database.
  std::vector<platform::Ref<LXMutableService>> services() const;
  std::map<uint64_t, platform::Ref<LXMutableCharacteristic>> characteristicIDs() const;
  // The next attribute ID to assign (from 1).
  uint64_t attributeIDGenerator() const;

  // ---- Centrals ----
  // The cached central for kLXMsgArgDeviceUUID, or a new one, cached; its MTU follows
  // kLXMsgArgATTMTU when present. Null without a device identifier.
  platform::Ref<LXCentral> centralWithInfo(const platform::Value::Dictionary& info);
  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override;
  // The cached central, or null; never makes one.
  platform::Ref<LXCentral> centralWithIdentifier(const platform::Uuid& identifier) const;
  void forEachCentral(const CentralCallback& callback);

  // ---- Class operations ----
  // Deprecated: logs a warning and answers 3 (authorized).
  static int64_t authorizationStatus();
  // Only the empty feature mask is supported.
  static bool supportsFeatures(uint64_t features);

  // ---- Local attribute database ----
  // Gives the service and its characteristics their IDs and sends message 42 through the send
  // gate; published when the gate lets it pass. The daemon confirms with message 57.
  void addService(const platform::Ref<LXMutableService>& service);
  // Sends message 43 for the published service with the same ID; unpublished when it passes.
  void removeService(const platform::Ref<LXMutableService>& service);
  // Sends message 44; the database is emptied when it passes.
  void removeAllServices();

  // ---- Requests from centrals ----
  // Answers the request's transaction with its value and its characteristic's ID; nothing is
  // sent for a write without response. Any thread.
  void respondToRequest(const platform::Ref<LXATTRequest>& request, int64_t result);
  // Message 45 through the send gate; a nil value travels as the IPC null value.
  void respondToTransaction(const platform::Value& transactionID, const platform::Value& value,
                            const platform::Value& attributeID, int64_t result);

  // ---- Value updates ----
  // YES when the update took the token and went to the send gate (even when the gate refused
  // it), NO when an update is in flight: the delegate then hears
  // peripheralManagerIsReadyToUpdateSubscribers once the token is back. The message names the
  // given centrals (an empty list when none are given). Any thread.
  bool updateValue(const platform::Value& value, const platform::Ref<LXMutableCharacteristic>& characteristic,
                   const std::optional<std::vector<platform::Ref<LXCentral>>>& centrals = std::nullopt);

  // ---- Advertising ----
  using ErrorCompletion = std::function<void(const platform::Ref<platform::Error>& error)>;
  using RotationStateCompletion =
      std::function<void(const platform::Ref<platform::Error>& error, const platform::Value& reply)>;
  // Logs a warning (or debug note) for each key the library advises against, the first matching
  // row of its key table deciding, and sends message 38 with the dictionary unchanged (an empty
  // one when none is given). The daemon answers with message 53.
  void startAdvertising(const platform::Value::Dictionary* advertisementData);
  // startAdvertising with {kLXOptionUseCase: useCase, kLXOptionUseCaseOptions: options}; the
  // second key only when options are given.
  void startAdvertisingForUsecase(uint32_t useCase, const platform::Value::Dictionary* options);
  // Message 39; isAdvertising changes only on the daemon's report (54).
  void stopAdvertising();
  void startPeriodicAdvertising(const platform::Value::Dictionary* options);
  void stopPeriodicAdvertising(const platform::Value::Dictionary* options);
  // Asks the daemon once (synchronous message 47, no gate) and answers from the cache after.
  bool supportsMultipleAdvertising();
  bool isSupportingMultipleAdvertising() { return supportsMultipleAdvertising(); }
  // Hands the parameters to the offline-advertising hook (core/LXOfflineAdvertising.h); no message.
  void setOfflineAdvertisingParamsAndData(const platform::Value& params);
  // Message 170; a null central is an assertion failure.
  void setDesiredConnectionLatency(int64_t latency, const platform::Ref<LXCentral>& central);
  // Message 66 with the address text trimmed of white space at both ends.
  void overrideLocalLeAddress(const std::string& address);
  // Message 50.
  void incomingAddress(const platform::Data& addressBytes);
  // Message 51 with reply: the link error, else the reply's translated result. Never called
  // when the gate refuses the message.
  void requestStableAddress(ErrorCompletion completion);
  // Message 52 with reply: (link error, none) or (translated result, reply dictionary).
  void addressRotationState(RotationStateCompletion completion);
  // Message 168.
  void refreshNonConnectableIdentity();
  // Synchronous message 169: {kLXMsgArgIdentityIRK, kLXMsgArgIdentityAddress} when the reply
  // holds both, else none. The identity key goes to the caller only and is never logged.
  std::optional<platform::Value::Dictionary> getNonConnectableIdentity();

  // ---- Statistics and diagnostics ----
  // Message 225 with reply; the completion gets the four usage keys the reply holds. Never
  // called when the send gate refuses the message.
  void retrieveBluetoothUsageStatistics(const platform::Value& unused, UsageStatisticsCompletion completion);
  // For use case 22 with a tracking dictionary: a copy of `args` whose tracking dictionary has
  // `label` (or "Unknown Timestamp") mapped to the boot clock in milliseconds; else `args`.
  platform::Value addIPCDelayTiming(const platform::Value& args, const platform::Value& label);
  // Replaces the clock addIPCDelayTiming reads (null restores CLOCK_BOOTTIME); for tests.
  static void setBootClock(BootClock clock);

  // ---- Hooks of the base manager ----
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;
  bool isMsgAllowedWhenOff(uint16_t msgId) override;
  bool isMsgAllowedAlways(uint16_t msgId) override;

  std::string className() const override { return "LXPeripheralManager"; }

 private:
  template <class, size_t>
  friend class ::LXRouteTable;

  LXPeripheralManager() = default;
  void _stateDidChange();
  // Route-table hook: the cached central named by kLXMsgArgDeviceUUID; dropped when none is cached.
  void routeToPeer(uint16_t msgId, const platform::Value::Dictionary& args);
  // The published characteristic with this ID, or null.
  platform::Ref<LXMutableCharacteristic> _characteristicForID(const platform::Value& attributeID) const
      LX_REQUIRES(databaseLock_);
  // Removes a published service and its characteristics' IDs.
  void _unpublish(const platform::Ref<LXMutableService>& service) LX_REQUIRES(databaseLock_);
  platform::Ref<LXPeripheralManagerDelegate> _delegateFor(uint32_t flag) const;

  // Daemon messages of this role.
  void handleSupportedFeatures(const platform::Value::Dictionary& args);
  void handleServiceAdded(const platform::Value::Dictionary& args);
  void handleReadRequest(const platform::Value::Dictionary& args);
  void handleWriteRequests(const platform::Value::Dictionary& args);
  void handleCentralSubscribed(const platform::Value::Dictionary& args);
  void handleCentralUnsubscribed(const platform::Value::Dictionary& args);
  void handleReadyForUpdates(const platform::Value::Dictionary& args);
  void handleCentralConnectedWithServices(const platform::Value::Dictionary& args);
  void handleTidingsAuthorizationChanged(const platform::Value::Dictionary& args);
  void handleIncomingCISRequest(const platform::Value::Dictionary& args);
  void handleConnectionParametersUpdated(const platform::Value::Dictionary& args);
  void handleControllerBTClockUpdated(const platform::Value::Dictionary& args);
  void handleCSProcedureEventMsg(const platform::Value::Dictionary& args);
  // Routed already; handled by the advertising, channel and restoration support, and dropped
  // until it exists.
  void handleL2CAPChannelPublished(const platform::Value::Dictionary& args);
  void handleL2CAPChannelUnpublished(const platform::Value::Dictionary& args);
  void handleL2CAPChannelOpened(const platform::Value::Dictionary& args);
  void handleL2CAPChannelClosed(const platform::Value::Dictionary& args);
  void handleL2CAPDataReceived(const platform::Value::Dictionary& args);
  void handleAdvertisingStarted(const platform::Value::Dictionary& args);
  void handleAdvertisingStopped(const platform::Value::Dictionary& args);
  void handlePeriodicAdvertisingStarted(const platform::Value::Dictionary& args);
  void handlePeriodicAdvertisingStopped(const platform::Value::Dictionary& args);
  void handleRestoringState(const platform::Value::Dictionary& args);
  void handleAdvertisingAddressChanged(const platform::Value::Dictionary& args);
  void handleOfflineAdvPayloadRequested(const platform::Value::Dictionary& args);

  platform::Guarded<platform::Weak<LXPeripheralManagerDelegate>> delegate_;
  std::atomic<uint32_t> delegateFlags_{0};
  std::atomic<bool> isAdvertising_{false};
  // The cached answer of message 47; none until the first query.
  platform::Guarded<std::optional<bool>> multipleAdvertisingSupported_;
  platform::Observation stateObservation_;

  // The database lock (re-entrant: delegate calls made under it may publish or remove).
  mutable platform::RecursiveMutex databaseLock_;
  std::vector<platform::Ref<LXMutableService>> services_ LX_GUARDED_BY(databaseLock_);
  std::map<uint64_t, platform::Ref<LXMutableCharacteristic>> characteristicIDs_ LX_GUARDED_BY(databaseLock_);
  uint64_t attributeIDGenerator_ LX_GUARDED_BY(databaseLock_) = 1;

  mutable platform::Mutex updateLock_;  // the update token
  bool readyForUpdates_ LX_GUARDED_BY(updateLock_) = true;
  bool waitingForReady_ LX_GUARDED_BY(updateLock_) = false;

  LXPeerCache<LXCentral> centrals_;

  platform::Guarded<IncomingConnectionRequestCompletion> incomingConnectionRequestCompletion_;
};
