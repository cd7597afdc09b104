#pragma once
// LXCentralManager: the central (GATT client) role. It opens its daemon link with session
// type 0 on the LE attribute service, scans and turns advertisement reports into delegate
// calls, connects, cancels and retrieves peripherals, reports the connection, controller and
// link events, keeps the remote peripherals it has made in a cache that does not keep them alive,
// routes the daemon's per-device messages to them, and reacts to manager-state changes
// (scanning stops and peripherals are disconnected outside PoweredOn and Restricted;
// peripherals are orphaned on a reset).
//
// Ownership: the caller keeps the manager, its delegate and the peripherals it uses; the
// manager holds its delegate and its cached peripherals weakly.
//
// Threads: daemon messages, state changes and every delegate call run on the link's event
// queue, which targets the caller's queue; requests run on the caller's thread. The cache,
// the batch list, the scan completion and the update timer are guarded by one mutex, never
// held while the delegate or a peripheral is called; the scanning flag and the delegate
// flags are atomic, and stopping a scan clears the flag and the batch together under the
// mutex, where a buffered report checks the flag again before it joins the batch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <luxwire/Export.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/le/LXCentralManagerConstants.h>
#include <luxwire/le/LXCentralManagerDelegate.h>
#include <luxwire/le/LXConnectionLatency.h>
#include <luxwire/le/LXPeripheral.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/platform/object/Uuid.h>
#include <luxwire/platform/object/Value.h>
#include <luxwire/platform/queue/Queue.h>
#include <luxwire/platform/queue/Timer.h>
#include <luxwire/platform/thread/Guarded.h>

// Bits of the central manager's delegate capability flags, in the order they are computed.
enum LXCentralManagerDelegateFlag : uint32_t {
  LXCentralManagerDelegateFlagWillRestoreState = 1u << 0,
  LXCentralManagerDelegateFlagDidDiscoverPeripheral = 1u << 1,
  LXCentralManagerDelegateFlagDidConnectPeripheral = 1u << 2,
  LXCentralManagerDelegateFlagDidFailToConnectPeripheral = 1u << 3,
  LXCentralManagerDelegateFlagDidDisconnectPeripheral = 1u << 4,
  LXCentralManagerDelegateFlagDidDisconnectPeripheralWithTimestamp = 1u << 5,
  LXCentralManagerDelegateFlagDidUpdatePeripheralConnectionState = 1u << 6,
  LXCentralManagerDelegateFlagDidFindPeripheral = 1u << 7,
  LXCentralManagerDelegateFlagDidLosePeripheral = 1u << 8,
  LXCentralManagerDelegateFlagDidLoseZone = 1u << 9,
  LXCentralManagerDelegateFlagDidUpdateConnectionParameters = 1u << 10,
  LXCentralManagerDelegateFlagConnectionEventDidOccur = 1u << 11,
  LXCentralManagerDelegateFlagDidSendBytesToPeripheralWithError = 1u << 12,
  LXCentralManagerDelegateFlagDidReceiveDataFromPeripheral = 1u << 13,
  LXCentralManagerDelegateFlagDidDiscoverMultiplePeripherals = 1u << 14,
  LXCentralManagerDelegateFlagDidUpdateTidingsAuthorizationForPeripheral = 1u << 15,
  LXCentralManagerDelegateFlagCanSendDataToPeripheral = 1u << 16,
  LXCentralManagerDelegateFlagDidFailToStartScanWithError = 1u << 17,
  LXCentralManagerDelegateFlagDidUpdateControllerBTClockForPeripheral = 1u << 18,
  LXCentralManagerDelegateFlagDidUpdateControllerBTClockDictForPeripheral = 1u << 19,
  LXCentralManagerDelegateFlagDidUpdateMTUForPeripheral = 1u << 20,
  LXCentralManagerDelegateFlagDidUpdateRSSIStatisticsDetectionForPeripheral = 1u << 21,
  LXCentralManagerDelegateFlagDidUpdateUsageStatisticEvent = 1u << 22,
  LXCentralManagerDelegateFlagDidUpdatePhyStatisticEvent = 1u << 23,
  LXCentralManagerDelegateFlagDidChannelSoundingProcedureEvent = 1u << 24,
  LXCentralManagerDelegateFlagDidUpdateScanParams = 1u << 25,
  LXCentralManagerDelegateFlagDidUpdateTrovaraPeripherals = 1u << 26,
  // Not a flag: how many there are (core/LXDelegateFlags.h checks the member list against it).
  LXCentralManagerDelegateFlagCount = 27,
};

class LX_EXPORT LXCentralManager : public LXManager {
 public:
  // Completion of a scan: an error and the scan's total receive time in milliseconds (nil
  // when the scan ended without an error).
  using ScanCompletion = std::function<void(const platform::Ref<platform::Error>& error, const platform::Value& value)>;
  using PeripheralCallback = std::function<void(const platform::Ref<LXPeripheral>&)>;

  // ---- Creation ----
  // No delegate, the main queue, {ShowPowerAlert: YES}.
  static platform::Ref<LXCentralManager> init();
  // {ShowPowerAlert: YES}. A null queue means the main queue.
  static platform::Ref<LXCentralManager> initWithDelegate(const platform::Ref<LXCentralManagerDelegate>& delegate,
                                                          platform::Ref<platform::Queue> queue);
  // The options are the creation options (LXCentralManagerOption...); the manager adds
  // kLXManagerPrivacySupported. A restore identifier needs a delegate that answers
  // willRestoreState.
  static platform::Ref<LXCentralManager> initWithDelegate(const platform::Ref<LXCentralManagerDelegate>& delegate,
                                                          platform::Ref<platform::Queue> queue,
                                                          const platform::Value::Dictionary& options);
  // Orphans the peripherals, then the base checks out. A held scan completion is not called.
  ~LXCentralManager() override;

  // ---- Delegate ----
  platform::Ref<LXCentralManagerDelegate> delegate() const;
  // Holds the delegate weakly and recomputes the 27 capability flags from it.
  void setDelegate(const platform::Ref<LXCentralManagerDelegate>& delegate);
  uint32_t delegateFlags() const { return delegateFlags_.load(); }

  // ---- Properties ----
  bool isScanning() const { return isScanning_.load(); }
  void setIsScanning(bool scanning) { isScanning_.store(scanning); }
  // The cached peripherals that are still alive, by identifier.
  std::map<platform::Uuid, platform::Ref<LXPeripheral>> peripherals() const;
  ScanCompletion scanCompletion() const;
  void setScanCompletion(ScanCompletion completion);
  // Stored only; the manager never creates or uses it.
  platform::Ref<platform::Timer> updateTimer() const;
  void setUpdateTimer(platform::Ref<platform::Timer> timer);
  // The batch of buffered advertisement reports not yet delivered.
  platform::Value::Array discoveredPeripherals() const;
  void setDiscoveredPeripherals(platform::Value::Array batch);

  // ---- Peripherals ----
  // The cached peripheral, or null; never asks the daemon.
  platform::Ref<LXPeripheral> peripheralWithIdentifier(const platform::Uuid& identifier) const;
  // The cached peripheral updated from the info dictionary, or a new one; null when the
  // dictionary has no kLXMsgArgDeviceUUID.
  platform::Ref<LXPeripheral> peripheralWithInfo(const platform::Value::Dictionary& info);
  // The peripheral to use for a relayed device (info: kLXMsgArgDeviceUUID,
  // kLXMsgArgWhbStableIdentifier, optionally kLXMsgArgWhbRemoteControllerId): the local one
  // when the daemon knows the stable identifier here (message 153), else the info's own with
  // its remote controller. Null without a stable identifier.
  platform::Ref<LXPeripheral> retrieveWhbLXPeripheralWithInfo(const platform::Value::Dictionary& info);
  platform::Ref<LXPeer> peerWithInfo(const platform::Value::Dictionary& info) override;
  void forEachPeripheral(const PeripheralCallback& callback);
  // Disconnects, orphans and forgets every cached peripheral.
  void orphanPeripherals();
  // The LXUUID of each element of byte data, in order. Elements that are not data of 2, 4 or
  // 16 bytes are left out (with a debug log).
  static platform::Value::Array dataArrayToUUIDArray(const platform::Value::Array& array);
  // Nothing happens here: this platform has no process notification centre to post to.
  void powerAssertionNearCompletion();
  // Only the empty feature mask is supported.
  static bool supportsFeatures(uint64_t features);

  // ---- Scanning ----
  // Sends message 77 {kLXMsgArgUUIDs: services (LXUUIDs), kLXMsgArgOptions: options +
  // kLXMsgArgHasCompletionBlock: NO} through the send gate; scanning when the gate accepts it.
  // Any held completion is released without being called.
  void scanForPeripheralsWithServices(const platform::Value::Array& services = {},
                                      const platform::Value::Dictionary& options = {});
  // The same with kLXMsgArgHasCompletionBlock: YES; `completion` replaces any held one and
  // runs once when the daemon reports the end of the scan.
  void scanForPeripheralsWithServices(const platform::Value::Array& services, const platform::Value::Dictionary& options,
                                      ScanCompletion completion);
  // Sends message 78 through the send gate; when accepted, scanning stops and the undelivered
  // batch is dropped. A held completion stays.
  void stopScan();

  // ---- Connecting ----
  // Message 79 {kLXMsgArgDeviceUUID, kLXMsgArgOptions} through the send gate; an accepted
  // request moves a peripheral in state 0 or 3 to 1. With LXConnectPeripheralOptionEnable-
  // AutoReconnect the delegate must answer the timestamped disconnection, else the request is
  // refused (didFailToConnectPeripheral with the invalid-parameters error, when answered).
  void connectPeripheral(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary& options = {});
  // Message 80 through the send gate; an accepted request moves state 1 or 2 to 3.
  void cancelPeripheralConnection(const platform::Ref<LXPeripheral>& peripheral,
                                  const platform::Value::Dictionary& options);
  // Force NO, DoNotAutoConnectBuiltInServices NO.
  void cancelPeripheralConnection(const platform::Ref<LXPeripheral>& peripheral);
  void cancelPeripheralConnectionForce(const platform::Ref<LXPeripheral>& peripheral, bool force);

  // ---- Retrieving ----
  // Lists hand the peripherals in the reply's order; retrieved peripherals enter the cache.
  // Sync forms block on the daemon (no send gate); completion forms pass the send gate, run
  // their completion on the event queue, and never run it when the gate refuses.
  using PeripheralList = std::vector<platform::Ref<LXPeripheral>>;
  using PeripheralsCompletion = std::function<void(const PeripheralList&)>;
  using PeripheralsErrorCompletion = std::function<void(const PeripheralList&, const platform::Ref<platform::Error>&)>;
  using ConnectionHandleCompletion = std::function<void(uint16_t handle, const platform::Ref<platform::Error>&)>;

  // The cached ones in the order given, then those the daemon makes for the rest (69).
  PeripheralList retrievePeripheralsWithIdentifiers(const std::vector<platform::Uuid>& identifiers);
  // The same with a reply; only the cached ones after a transport error. When every one is
  // cached the completion runs asynchronously on the manager's queue and nothing is sent.
  void retrievePeripheralsWithIdentifiers(const std::vector<platform::Uuid>& identifiers,
                                          PeripheralsCompletion completion);
  // Only for a delegate answering didRetrievePeripherals, which then gets the list.
  void retrievePeripherals(const std::vector<platform::Uuid>& identifiers);
  // 70: the handle, or 0 and an error (never 0 without one).
  void retrieveConnectionHandleWithIdentifier(const platform::Uuid& identifier, ConnectionHandleCompletion completion);
  // 71 / 72: `tags` / `properties` must not be nil; the transport error reaches the completion.
  void retrievePeripheralsWithTags(const platform::Value& tags, PeripheralsErrorCompletion completion);
  void retrievePeripheralsWithCustomProperties(const platform::Value& properties, PeripheralsErrorCompletion completion);
  // 73 sync; `serviceUUIDs` is nil or an array of LXUUID.
  PeripheralList retrieveConnectedPeripheralsWithServicesAllowAll(const platform::Value& serviceUUIDs, bool allowAll);
  // `serviceUUIDs` must not be nil; allowAll NO.
  PeripheralList retrieveConnectedPeripheralsWithServices(const platform::Value& serviceUUIDs);
  // 73 with a reply, allowAll YES.
  void retrieveConnectedPeripheralsWithServices(const platform::Value& serviceUUIDs, PeripheralsCompletion completion);
  // Only for a delegate answering didRetrieveConnectedPeripherals, which then gets the list.
  void retrieveConnectedPeripherals();
  PeripheralList retrieveConnectingPeripherals();
  // 75: strings, or nil.
  void retrievePeripheralsWithTrovaraSerialNumberStrings(const platform::Value& serialNumbers,
                                                         PeripheralsCompletion completion);
  // 75 from byte data, each element read as UTF-8 (an element that is not is left out).
  void retrievePeripheralsWithTrovaraSerialNumbers(const platform::Value& serialNumbers,
                                                   PeripheralsCompletion completion);
  // 76: platform UUIDs, or nil.
  void retrievePeripheralsWithTrovaraIds(const platform::Value& identifiers, PeripheralsCompletion completion);
  // 81 with the text trimmed of blanks and tabs; the peripheral keeps the untrimmed text as
  // its address. Null for an empty text (nothing sent) or when the daemon made none.
  platform::Ref<LXPeripheral> retrievePeripheralWithAddress(const std::string& address);
  // 82 sync.
  platform::Ref<LXPeripheral> createPeripheralWithAddress(const platform::Data& address,
                                                          const std::optional<platform::Uuid>& identifier);
  // 83 with a reply; null after a transport error or without kLXMsgArgDevices.
  void createPeripheralFromIdentifier(const platform::Uuid& identifier, PeripheralCallback completion);
  // 118 sync: the reply dictionary unchanged (nil without one). It holds key material.
  platform::Value retrievePairingInfoForPeripheral(const platform::Ref<LXPeripheral>& peripheral);
  // 224 sync: the reply's address string, or nil.
  platform::Value retrieveAddressForPeripheral(const platform::Ref<LXPeripheral>& peripheral);
  // 139 through the send gate; the identifier leaves the cache either way.
  void deleteDevice(const platform::Uuid& identifier);

  // ---- Controller commands (le/LXCentralManagerCommands.cpp) ----
  // Each sends one message. Gated commands pass the send gate (PoweredOn and Restricted;
  // stopTrackingPeripheral in every state) and return nothing; synchronous ones block for the
  // reply without the gate; completions of the ones with a reply run on the event queue and
  // never when the gate refused the message. A null options pointer sends an empty dictionary.
  // A null peripheral, map, identifier or required value is a parameter assertion and nothing
  // is sent (synchronous commands then return their empty form).
  using ErrorCompletion = std::function<void(const platform::Ref<platform::Error>& error)>;
  using ErrorDataCompletion = std::function<void(const platform::Ref<platform::Error>& error, const platform::Data& data)>;
  using DictionaryErrorCompletion =
      std::function<void(const platform::Value::Dictionary& reply, const platform::Ref<platform::Error>& error)>;

  // Debug message 215 with inner id 1, past the gate.
  void setHostState(bool state);
  void enablePrivateModeForPeripheral(const platform::Ref<LXPeripheral>& peripheral, uint16_t duration);
  void enablePrivateModeForSessionWithIdentifier(const platform::Value& identifier, uint16_t duration);
  // The reply dictionary (empty without one). `application` travels unchanged: the daemon
  // must scope its answer to the asking client, whatever value a caller names.
  platform::Value::Dictionary isApplicationConnectedToAnyPeripherals(const platform::Value& application);
  void createOfflineLEPairing(uint16_t count, bool synced, bool ignoreMaxLimit);
  void createOfflineLEDevices(uint16_t count);
  // The reply's count truncated to 16 bits (65537 gives 1), 0 without one.
  uint16_t retrieveMaxConnectionForUsecase(uint32_t useCase);
  void updatePeripheral(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void readLocalFastLeConnectionCachedControllerInfoWithcompletion(ErrorDataCompletion completion);
  void retrieveBTDeviceCacheInfo(const platform::Value::Dictionary* options, DictionaryErrorCompletion completion);
  void registerForConnectionEventsWithOptions(const platform::Value::Dictionary* options);
  void setConnectionEventOptions(const platform::Value::Dictionary* options);
  void pauseLeConnectionManager();
  void resumeLeConnectionManager();
  void pauseScans();
  void resumeScans();
  void randomizeAFHMapForPeripheral(const platform::Ref<LXPeripheral>& peripheral);
  void setLeAFHMap(const platform::Value& map);
  void wipeDuplicateFilterList(const platform::Value::Dictionary* options);
  void removeSingleEntryDuplicateFilter(const platform::Value::Dictionary* options);
  void removeMultipleEntriesDuplicateFilter(const platform::Value::Dictionary* options);
  void clearDuplicateFilterCache(const platform::Value::Dictionary* options);
  // Message 112 without an argument dictionary, and with an empty one.
  uint16_t getTotalSupportedAdvancedMatchingRules();
  uint16_t getRemainingAdvancedMatchingRule();
  void setEnhancedScanEnable(const platform::Value::Dictionary* options);
  void setEnhancedSetScanParamtersMultiCore(const platform::Value::Dictionary* options);
  void addAdvancedMatchingRule(const platform::Value::Dictionary* options);
  void removeAdvancedMatchingRule(const platform::Value::Dictionary* options);
  // A nil value sends an empty dictionary.
  void setMatchActionRules(const platform::Value& rules);
  void setDataLengthChange(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csReadLocalSupportedCapabilities();
  void csReadRemoteSupportedCapabilities(const platform::Ref<LXPeripheral>& peripheral);
  void csWriteCachedRemoteSupportedCapabilities(const platform::Ref<LXPeripheral>& peripheral,
                                                const platform::Value::Dictionary* options);
  void csSecurityEnable(const platform::Ref<LXPeripheral>& peripheral);
  void csTest(const platform::Ref<LXPeripheral>& peripheral);
  void csCreateConfig(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csRemoveConfig(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csProcedureEnable(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csSetProcedureParams(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csSetAfh(const platform::Value::Dictionary* options);
  void csSetDefaultSettings(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void csReadLocalFAETable();
  void csReadRemoteFAETable(const platform::Ref<LXPeripheral>& peripheral);
  void csWriteRemoteFAETable(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void setLESetPhy(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  // A nil address sends an empty array, a nil key an empty dictionary. The key is key
  // material: the link masks it in every log.
  void addIRKwithBTAddress(const platform::Value& address, const platform::Value& irk);
  void removeIRKwithBTAddress(const platform::Value& address);
  void sendData(const platform::Value& data, const platform::Ref<LXPeripheral>& peripheral);
  // The reply's translated error, none on success or without a reply.
  platform::Ref<platform::Error> startConnectionEventCounterForPeripheral(const platform::Ref<LXPeripheral>& peripheral);
  platform::Ref<platform::Error> stopConnectionEventCounterForPeripheral(const platform::Ref<LXPeripheral>& peripheral);
  void setRSSIStatisticsDetection(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void setBluetoothUsageNotifications(const platform::Ref<LXPeripheral>& peripheral,
                                      const platform::Value::Dictionary* options);
  void setBluetoothPhyStatisticsNotifications(const platform::Ref<LXPeripheral>& peripheral,
                                              const platform::Value::Dictionary* options);
  void setDesiredConnectionLatency(int64_t latency, const platform::Ref<LXPeripheral>& peripheral);
  // The transport error when there is one, else the reply's translated error.
  void setDesiredConnectionLatency(int64_t latency, const platform::Ref<LXPeripheral>& peripheral,
                                   ErrorCompletion completion);
  void startTrackingPeripheral(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  void stopTrackingPeripheral(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);
  // The reply's kLXMsgArgs entry (nil without one).
  platform::Value retrieveState();
  // Replaces `data` with the reply's kLXMsgArgLPEMData (empty when absent); the reply's error.
  platform::Ref<platform::Error> getLPEMData(platform::Data& data);
  // The reply dictionary and the transport error, as they came.
  void setLePowerControl(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options,
                         DictionaryErrorCompletion completion);
  void enableMrc(const platform::Ref<LXPeripheral>& peripheral, const platform::Value::Dictionary* options);

  // ---- Hooks of the base manager ----
  void handleMsg(uint16_t msgId, const platform::Value::Dictionary& args) override;
  bool isMsgAllowedWhenOff(uint16_t msgId) override;
  bool isMsgAllowedAlways(uint16_t msgId) override;

  std::string className() const override { return "LXCentralManager"; }

 private:
  friend class LXPeripheral;
  template <class, size_t>
  friend class ::LXRouteTable;

  LXCentralManager() = default;
  // The relay's route choice for a connect with LXConnectPeripheralOptionUseWHB: a caller-set
  // remote controller, else the daemon's route (message 152); runs `action` only for a route
  // that stays on this host, and otherwise activates a relay connection.
  void connectWhbLXPeripheral(const platform::Ref<LXPeripheral>& peripheral, const std::function<void()>& action);
  // Gets or makes the peripheral's relay connection from `info` (kLXMsgArgDeviceUUID,
  // kLXMsgArgWhbRemoteControllerId, optionally kLXMsgArgWhbRemoteDeviceUUID) and activates it.
  void activateWhbCnxForLXPeripheral(const platform::Ref<LXPeripheral>& peripheral,
                                     const platform::Value::Dictionary& info);
  // didFailToConnectPeripheral with `error` when `flags` (as noted earlier) asked for it.
  void _reportWhbConnectFailure(uint32_t flags, const platform::Ref<LXPeripheral>& peripheral,
                                const platform::Ref<platform::Error>& error);
  // The peripherals of a list of info dictionaries (the manager's createLXPeripheralsFromIDs:);
  // an element without a device identifier is left out with a debug log.
  PeripheralList createLXPeripheralsFromIDs(const platform::Value& list);
  // The peripheral of a reply's single info dictionary under kLXMsgArgDevices, or null.
  platform::Ref<LXPeripheral> _peripheralFromSingleInfo(const platform::Value& reply);
  void _sendRetrieval(uint16_t msgId, platform::Value::Dictionary args, PeripheralsCompletion completion);
  // Calls `member` of the delegate asynchronously on the manager's queue.
  void _deliverRetrieved(PeripheralList list, bool connected);
  // The statistics reports (221, 222, 223, 228): false when no peripheral is cached.
  using StatisticsMember = std::function<void(const platform::Ref<LXCentralManager>&, const platform::Ref<LXPeripheral>&,
                                              const platform::Value::Dictionary&, const platform::Ref<platform::Error>&)>
      LXCentralManagerDelegate::*;
  bool _statisticsReport(const platform::Value::Dictionary& args, uint32_t flag, StatisticsMember member);
  void _scanForPeripheralsWithServices(const platform::Value::Array& services, const platform::Value::Dictionary& options);
  // Message 80 for a peripheral that is being released; the bytes of cancelPeripheralConnection.
  void _cancelPeripheralConnectionWithIdentifier(const platform::Uuid& identifier);
  void _stateDidChange();
  // Clears the scanning flag and drops the undelivered batch.
  void _stopScanning();
  std::vector<platform::Ref<LXPeripheral>> _livePeripherals() const;
  // The delegate's advertisement dictionary of a report; takes the report's own when the
  // arguments are the routed message's (LXManager::takeMessageArg).
  platform::Value::Dictionary _convertAdvertisementData(const platform::Value::Dictionary& args) const;
  // Route-table hook: the cached peripheral named by kLXMsgArgDeviceUUID; dropped when none is cached.
  void routeToPeer(uint16_t msgId, const platform::Value::Dictionary& args);

  // Daemon messages.
  void handleSupportedFeatures(const platform::Value::Dictionary& args);
  void handleAdvertisingAddressChanged(const platform::Value::Dictionary& args);
  void handleRestoringState(const platform::Value::Dictionary& args);
  void handleTidingsAuthChanged(const platform::Value::Dictionary& args);
  void handleScanComplete(const platform::Value::Dictionary& args);
  void handleScanParamsUpdated(const platform::Value::Dictionary& args);
  void handleTrovaraDevicesUpdated(const platform::Value::Dictionary& args);
  void handlePeripheralDiscovered(const platform::Value::Dictionary& args);
  void handleScanFailedToStartWithError(const platform::Value::Dictionary& args);
  void handlePeripheralConnectionCompleted(const platform::Value::Dictionary& args);
  void handlePeripheralCLReady(const platform::Value::Dictionary& args);
  void handlePeripheralDisconnectionCompleted(const platform::Value::Dictionary& args);
  void handlePeripheralConnectionStateUpdated(const platform::Value::Dictionary& args);
  void handleReadyForUpdates(const platform::Value::Dictionary& args);
  void handlePeripheralTrackingUpdated(const platform::Value::Dictionary& args);
  void handleZoneLost(const platform::Value::Dictionary& args);
  void handleApplicationActivityEvent(const platform::Value::Dictionary& args);
  void handleApplicationConnectionEventDidOccur(const platform::Value::Dictionary& args);
  void handlePeripheralInvalidated(const platform::Value::Dictionary& args);
  void handleDidSendBytesToPeripheralwithError(const platform::Value::Dictionary& args);
  void handleDidReceiveDataFromPeripheral(const platform::Value::Dictionary& args);
  void handleConnectionParametersUpdated(const platform::Value::Dictionary& args);
  void HandleControllerBTClockUpdateMsg(const platform::Value::Dictionary& args);
  void handleUpdateUsageNotificationForPeripheral(const platform::Value::Dictionary& args);
  void HandleRssiDetectionUpdateMsg(const platform::Value::Dictionary& args);
  void HandleBluetoothUsageEventMsg(const platform::Value::Dictionary& args);
  void HandleBluetoothPhyStatisticEventMsg(const platform::Value::Dictionary& args);
  void handleCSProcedureEventMsg(const platform::Value::Dictionary& args);
  void handlePeerMTUChanged(const platform::Value::Dictionary& args);

  platform::Guarded<platform::Weak<LXCentralManagerDelegate>> delegate_;
  std::atomic<uint32_t> delegateFlags_{0};
  std::atomic<bool> isScanning_{false};
  platform::Observation stateObservation_;

  mutable platform::Mutex mutex_;  // never held while calling out
  std::unordered_map<platform::Uuid, platform::Weak<LXPeripheral>> peripherals_ LX_GUARDED_BY(mutex_);
  size_t sweepAt_ LX_GUARDED_BY(mutex_) = 64;  // cache size at which expired entries are swept next
  ScanCompletion scanCompletion_ LX_GUARDED_BY(mutex_);
  platform::Ref<platform::Timer> updateTimer_ LX_GUARDED_BY(mutex_);
  platform::Value::Array discoveredPeripherals_ LX_GUARDED_BY(mutex_);
};
