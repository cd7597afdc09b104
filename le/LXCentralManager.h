#pragma once
// LXCentralManager: the central (GATT client) role. It opens its daemon link with session
// type 0 on the LE attribute service, scans and turns advertisement reports into delegate
// calls, keeps the remote peripherals it has made in a cache that does not keep them alive,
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
#include <unordered_map>
#include <vector>

#include "core/LXManager.h"
#include "le/LXCentralManagerConstants.h"
#include "le/LXCentralManagerDelegate.h"
#include "le/LXPeripheral.h"
#include "platform/object/Error.h"
#include "platform/object/Uuid.h"
#include "platform/object/Value.h"
#include "platform/queue/Queue.h"
#include "platform/queue/Timer.h"
#include "platform/thread/Guarded.h"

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

class LXCentralManager : public LXManager {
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
  void _scanForPeripheralsWithServices(const platform::Value::Array& services, const platform::Value::Dictionary& options);
  // Message 80 for a peripheral that is being released; the bytes of cancelPeripheralConnection.
  void _cancelPeripheralConnectionWithIdentifier(const platform::Uuid& identifier);
  void _stateDidChange();
  // Clears the scanning flag and drops the undelivered batch.
  void _stopScanning();
  std::vector<platform::Ref<LXPeripheral>> _livePeripherals() const;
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
