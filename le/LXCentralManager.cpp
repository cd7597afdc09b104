#include "le/LXCentralManager.h"

#include "core/LXDelegateFlags.h"
#include "core/LXError.h"
#include "core/LXManagerProtocol.h"
#include "core/LXMsgIdSet.h"
#include "core/LXUUID.h"
#include "le/LXAttProtocol.h"
#include "le/LXAttributeMerge.h"
#include "le/LXUUIDKeyedDictionary.h"
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;
using lx_le_detail::integerBits;
using lx_le_detail::isValidUUIDBytes;

namespace {

bool isPoweredOn(LXManagerState state) {
  return state == LXManagerStatePoweredOn || state == LXManagerStateRestricted;
}

// Messages the central role lets pass in state 4 (both sent by the pairing agent), and in
// every state (the agent's registration and unregistration, and stopping tracking).
constexpr LXMsgIdSet kAllowedWhenOff{kLXMsgIdPairedPeers, kLXMsgIdOOBMode};
constexpr LXMsgIdSet kAllowedAlways{kLXMsgIdPairingRegister, kLXMsgIdPairingUnregister, kLXMsgIdStopTracking};

}  // namespace

namespace {

using D = LXCentralManagerDelegate;
// The capability flags, each beside the delegate member that turns it on.
constexpr LXDelegateFlagTable kDelegateFlags(
    LXCentralManagerDelegateFlagCount,
    LXFlagFor(LXCentralManagerDelegateFlagWillRestoreState, &D::willRestoreState),
    LXFlagFor(LXCentralManagerDelegateFlagDidDiscoverPeripheral, &D::didDiscoverPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidConnectPeripheral, &D::didConnectPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidFailToConnectPeripheral, &D::didFailToConnectPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidDisconnectPeripheral, &D::didDisconnectPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidDisconnectPeripheralWithTimestamp,
              &D::didDisconnectPeripheralTimestampIsReconnecting),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdatePeripheralConnectionState, &D::didUpdatePeripheralConnectionState),
    LXFlagFor(LXCentralManagerDelegateFlagDidFindPeripheral, &D::didFindPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidLosePeripheral, &D::didLosePeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidLoseZone, &D::didLoseZone),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateConnectionParameters, &D::didUpdateConnectionParameters),
    LXFlagFor(LXCentralManagerDelegateFlagConnectionEventDidOccur, &D::connectionEventDidOccur),
    LXFlagFor(LXCentralManagerDelegateFlagDidSendBytesToPeripheralWithError, &D::didSendBytes),
    LXFlagFor(LXCentralManagerDelegateFlagDidReceiveDataFromPeripheral, &D::didReceiveData),
    LXFlagFor(LXCentralManagerDelegateFlagDidDiscoverMultiplePeripherals, &D::didDiscoverMultiplePeripherals),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateTidingsAuthorizationForPeripheral,
              &D::didUpdateTidingsAuthorizationForPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagCanSendDataToPeripheral, &D::canSendDataToPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidFailToStartScanWithError, &D::didFailToScanWithError),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateControllerBTClockForPeripheral,
              &D::didUpdateControllerBTClockForPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateControllerBTClockDictForPeripheral,
              &D::didUpdateControllerBTClockDictForPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateMTUForPeripheral, &D::didUpdateMTUForPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateRSSIStatisticsDetectionForPeripheral,
              &D::didUpdateRSSIStatisticsDetectionForPeripheral),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateUsageStatisticEvent, &D::didUpdateUsageStatisticEvent),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdatePhyStatisticEvent, &D::didUpdatePhyStatisticEvent),
    LXFlagFor(LXCentralManagerDelegateFlagDidChannelSoundingProcedureEvent, &D::didChannelSoundingProcedureEvent),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateScanParams, &D::didUpdateScanParams),
    LXFlagFor(LXCentralManagerDelegateFlagDidUpdateTrovaraPeripherals, &D::didUpdateTrovaraPeripherals));

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

Ref<LXCentralManager> LXCentralManager::init() { return initWithDelegate(nullptr, nullptr); }

Ref<LXCentralManager> LXCentralManager::initWithDelegate(const Ref<LXCentralManagerDelegate>& delegate,
                                                         Ref<platform::Queue> queue) {
  return initWithDelegate(delegate, std::move(queue), Value::Dictionary{{LXCentralManagerOptionShowPowerAlertKey, Value(true)}});
}

Ref<LXCentralManager> LXCentralManager::initWithDelegate(const Ref<LXCentralManagerDelegate>& delegate,
                                                         Ref<platform::Queue> queue, const Value::Dictionary& options) {
  Ref<LXCentralManager> manager(new LXCentralManager());
  platform::Weak<LXCentralManager> weak = manager;
  manager->stateObservation_ = manager->observe("state", [weak](const platform::ChangeNotice&) {
    if (auto self = weak.lock()) self->_stateDidChange();
  });
  manager->setDelegate(delegate);
  manager->setIsScanning(false);
  manager->setPrvComplete(false);

  const bool restoreIdentifier = !LXArg(options, LXCentralManagerOptionRestoreIdentifierKey).isNil();
  const bool willRestore = manager->delegateFlags() & LXCentralManagerDelegateFlagWillRestoreState;
  if (restoreIdentifier && !willRestore) {
    LX_ASSERT_MSG(false,
                  "%@ has provided a restore identifier but the delegate doesn't implement the "
                  "centralManager:willRestoreState: method",
                  manager);
  } else if (!restoreIdentifier && willRestore) {
    LXLogComponent().error(
        "API MISUSE: %@ has no restore identifier but the delegate implements the centralManager:willRestoreState: "
        "method. Restoring will not be supported",
        manager);
  }

  Value::Dictionary checkInOptions = options;
  checkInOptions.insert_or_assign(LXManagerPrivacySupported, Value(getLXPrivacySupported()));
  manager->startWithQueue(std::move(queue), checkInOptions, LXManagerSessionTypeCentral);
  return manager;
}

LXCentralManager::~LXCentralManager() {
  orphanPeripherals();
  stateObservation_.cancel();
  ScanCompletion dropped;
  platform::MutexLock lock(mutex_);
  dropped = std::move(scanCompletion_);
}

// ---- Delegate -------------------------------------------------------------------------------

Ref<LXCentralManagerDelegate> LXCentralManager::delegate() const {
  return delegate_.read([](const auto& weak) { return weak.lock(); });
}

void LXCentralManager::setDelegate(const Ref<LXCentralManagerDelegate>& delegate) {
  const uint32_t flags = kDelegateFlags.flagsOf(delegate.get());
  delegate_.update([&](auto& weak) {
    weak = delegate;
    delegateFlags_.store(flags);
  });
}

// ---- Properties -----------------------------------------------------------------------------

std::map<platform::Uuid, Ref<LXPeripheral>> LXCentralManager::peripherals() const {
  std::map<platform::Uuid, Ref<LXPeripheral>> live;
  platform::MutexLock lock(mutex_);
  for (const auto& [identifier, weak] : peripherals_)
    if (auto peripheral = weak.lock()) live.emplace(identifier, std::move(peripheral));
  return live;
}

LXCentralManager::ScanCompletion LXCentralManager::scanCompletion() const {
  platform::MutexLock lock(mutex_);
  return scanCompletion_;
}

void LXCentralManager::setScanCompletion(ScanCompletion completion) {
  platform::MutexLock lock(mutex_);
  scanCompletion_.swap(completion);
}

Ref<platform::Timer> LXCentralManager::updateTimer() const {
  platform::MutexLock lock(mutex_);
  return updateTimer_;
}

void LXCentralManager::setUpdateTimer(Ref<platform::Timer> timer) {
  platform::MutexLock lock(mutex_);
  updateTimer_.swap(timer);
}

Value::Array LXCentralManager::discoveredPeripherals() const {
  platform::MutexLock lock(mutex_);
  return discoveredPeripherals_;
}

void LXCentralManager::setDiscoveredPeripherals(Value::Array batch) {
  platform::MutexLock lock(mutex_);
  discoveredPeripherals_.swap(batch);
}

void LXCentralManager::_stopScanning() {
  // The flag and the batch change together under the lock, so a report being collected on
  // the event queue meanwhile cannot leave an entry behind for the next scan's batch.
  Value::Array dropped;  // the peripherals it holds are released after the lock
  platform::MutexLock lock(mutex_);
  isScanning_.store(false);
  dropped.swap(discoveredPeripherals_);
}

// ---- Peripherals ----------------------------------------------------------------------------

Ref<LXPeripheral> LXCentralManager::peripheralWithIdentifier(const platform::Uuid& identifier) const {
  platform::MutexLock lock(mutex_);
  auto it = peripherals_.find(identifier);
  return it == peripherals_.end() ? nullptr : it->second.lock();
}

Ref<LXPeripheral> LXCentralManager::peripheralWithInfo(const Value::Dictionary& info) {
  const platform::Uuid* identifier = LXArg(info, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return nullptr;
  Ref<LXPeripheral> peripheral;
  {
    platform::MutexLock lock(mutex_);
    auto it = peripherals_.find(*identifier);
    if (it != peripherals_.end()) peripheral = it->second.lock();
    if (!peripheral) {
      peripheral = LXPeripheral::initWithCentralManager(self<LXCentralManager>(), info);
      if (!peripheral) return nullptr;
      if (it != peripherals_.end()) {
        it->second = peripheral;
      } else {
        // Entries of released peripherals are swept now and then, so the cache stays the size
        // of what is alive.
        if (peripherals_.size() >= sweepAt_) {
          std::erase_if(peripherals_, [](const auto& entry) { return entry.second.expired(); });
          sweepAt_ = std::max<size_t>(64, peripherals_.size() * 2);
        }
        peripherals_.emplace(*identifier, peripheral);
      }
      return peripheral;
    }
  }
  if (const std::string* name = LXArg(info, kLXMsgArgName).string()) {
    if (peripheral->name() != *name) peripheral->setName(*name);
  }
  peripheral->updateTrovaraInfo(info);
  const Value& visible = LXArg(info, kLXMsgArgVisibleInSettings);
  peripheral->setVisibleInSettings(visible.isNil() ? true : visible.asBool().value_or(false));
  return peripheral;
}

Ref<LXPeer> LXCentralManager::peerWithInfo(const Value::Dictionary& info) { return peripheralWithInfo(info); }

std::vector<Ref<LXPeripheral>> LXCentralManager::_livePeripherals() const {
  std::vector<Ref<LXPeripheral>> live;
  platform::MutexLock lock(mutex_);
  live.reserve(peripherals_.size());
  for (const auto& [identifier, weak] : peripherals_)
    if (auto peripheral = weak.lock()) live.push_back(std::move(peripheral));
  return live;
}

void LXCentralManager::forEachPeripheral(const PeripheralCallback& callback) {
  for (const Ref<LXPeripheral>& peripheral : _livePeripherals()) callback(peripheral);
}

void LXCentralManager::orphanPeripherals() {
  std::unordered_map<platform::Uuid, platform::Weak<LXPeripheral>> cached;
  {
    platform::MutexLock lock(mutex_);
    cached.swap(peripherals_);
  }
  for (const auto& [identifier, weak] : cached) {
    Ref<LXPeripheral> peripheral = weak.lock();
    if (!peripheral) continue;
    LXLogComponent().debug("Orphaning %@", peripheral);
    peripheral->handleDisconnection();
    peripheral->setOrphan();
  }
}

Value::Array LXCentralManager::dataArrayToUUIDArray(const Value::Array& array) {
  Value::Array uuids;
  uuids.reserve(array.size());
  for (const Value& element : array) {
    if (!isValidUUIDBytes(element)) {
      LXLogComponent().debug("Skipping invalid UUID data %@", element);
      continue;
    }
    uuids.emplace_back(LXUUID::UUIDWithData(*element.data()));
  }
  return uuids;
}

void LXCentralManager::powerAssertionNearCompletion() {}

bool LXCentralManager::supportsFeatures(uint64_t features) { return features == 0; }

// ---- State ----------------------------------------------------------------------------------

void LXCentralManager::_stateDidChange() {
  const LXManagerState s = state();
  if (!isPoweredOn(s)) {
    _stopScanning();
    for (const Ref<LXPeripheral>& peripheral : _livePeripherals()) peripheral->handleDisconnection();
    if (s == LXManagerStateResetting) orphanPeripherals();
  }
  if (Ref<LXCentralManagerDelegate> d = delegate())
    if (d->centralManagerDidUpdateState) d->centralManagerDidUpdateState(self<LXCentralManager>());
}

// ---- Scanning -------------------------------------------------------------------------------

void LXCentralManager::scanForPeripheralsWithServices(const Value::Array& services, const Value::Dictionary& options) {
  setScanCompletion(nullptr);
  Value::Dictionary copy = options;
  copy.insert_or_assign(kLXMsgArgHasCompletionBlock, Value(false));
  _scanForPeripheralsWithServices(services, copy);
}

void LXCentralManager::scanForPeripheralsWithServices(const Value::Array& services, const Value::Dictionary& options,
                                                      ScanCompletion completion) {
  setScanCompletion(std::move(completion));
  Value::Dictionary copy = options;
  copy.insert_or_assign(kLXMsgArgHasCompletionBlock, Value(true));
  _scanForPeripheralsWithServices(services, copy);
}

void LXCentralManager::_scanForPeripheralsWithServices(const Value::Array& services, const Value::Dictionary& options) {
  Value args(Value::Dictionary{{kLXMsgArgUUIDs, Value(services)}, {kLXMsgArgOptions, Value(options)}});
  // Marked before the message goes out: a report of the new scan may be handled on the
  // caller's queue before sendMsg returns, and would be dropped otherwise.
  const bool wasScanning = isScanning();
  setIsScanning(true);
  if (!sendMsg(kLXMsgIdScanStart, args)) setIsScanning(wasScanning);
}

void LXCentralManager::stopScan() {
  if (sendMsg(kLXMsgIdScanStop)) _stopScanning();
}

void LXCentralManager::_cancelPeripheralConnectionWithIdentifier(const platform::Uuid& identifier) {
  Value::Dictionary options{{LXCancelPeripheralConnectionOptionForce, Value(false)},
                            {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}};
  sendMsg(kLXMsgIdCancelPeripheralConnection,
          Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(identifier)}, {kLXMsgArgOptions, Value(std::move(options))}}));
}

Value::Dictionary LXCentralManager::_convertAdvertisementData(const Value::Dictionary& args) const {
  const Value::Dictionary* given = LXArg(args, kLXMsgArgAdvertisementData).dictionary();
  Value::Dictionary adv = given ? *given : Value::Dictionary{};

  for (const char* key : {LXAdvertisementDataServiceUUIDsKey, LXAdvertisementDataSolicitedServiceUUIDsKey,
                          LXAdvertisementDataOverflowServiceUUIDsKey}) {
    auto it = adv.find(key);
    if (it == adv.end()) continue;
    if (const Value::Array* list = it->second.array()) {
      it->second = Value(dataArrayToUUIDArray(*list));
    } else {
      LXLogComponent().debug("Skipping %s that is not a list: %@", key, it->second);
      adv.erase(it);
    }
  }

  if (const Value& filter = LXArg(args, LXCentralManagerScanOptionFilterIdentifier); filter.number())
    adv.insert_or_assign(LXCentralManagerScanOptionFilterIdentifier, Value(integerBits(filter)));
  if (const std::string* filter = LXArg(args, LXCentralManagerScanOptionFilterIdentifierString).string())
    adv.insert_or_assign(LXCentralManagerScanOptionFilterIdentifierString, Value(*filter));

  if (auto it = adv.find(LXAdvertisementDataServiceDataKey); it != adv.end()) {
    std::vector<LXUUIDKeyedDictionary::Entry> pairs;
    if (const Value::Array* flat = it->second.array()) {
      // Alternating UUID bytes and data; a trailing UUID without data is dropped.
      for (size_t i = 0; i + 1 < flat->size(); i += 2) {
        const Value& uuid = (*flat)[i];
        if (!isValidUUIDBytes(uuid)) {
          LXLogComponent().debug("Skipping service data with invalid UUID %@", uuid);
          continue;
        }
        pairs.emplace_back(LXUUID::UUIDWithData(*uuid.data()), (*flat)[i + 1]);
      }
    } else {
      LXLogComponent().debug("Skipping service data that is not a list: %@", it->second);
    }
    it->second = Value(LXUUIDKeyedDictionary::make(std::move(pairs)));
  }
  return adv;
}

void LXCentralManager::handlePeripheralDiscovered(const Value::Dictionary& args) {
  const uint32_t flags = delegateFlags();
  if (!isScanning() || !(flags & LXCentralManagerDelegateFlagDidDiscoverPeripheral)) return;
  Ref<LXPeripheral> peripheral = peripheralWithInfo(args);
  const bool moreAvailable = integerBits(LXArg(args, kLXMsgArgAdvertisingMoreAvailable)) != 0;
  const bool buffered = integerBits(LXArg(args, kLXMsgArgAdvertisingIsFromADVBuff)) != 0;
  const bool batches = flags & LXCentralManagerDelegateFlagDidDiscoverMultiplePeripherals;
  Ref<LXCentralManager> me = self<LXCentralManager>();

  auto deliverBatch = [&] {
    Value::Array batch;
    {
      platform::MutexLock lock(mutex_);
      batch.swap(discoveredPeripherals_);
    }
    Ref<LXCentralManagerDelegate> d = delegate();
    if (d && d->didDiscoverMultiplePeripherals)
      d->didDiscoverMultiplePeripherals(me, batch.empty() ? Value() : Value(std::move(batch)));
  };

  if (!peripheral) {
    // A report without a device ends a run of buffered reports.
    if (buffered && !moreAvailable && batches) deliverBatch();
    return;
  }

  Value::Dictionary adv = _convertAdvertisementData(args);
  const Value& rssi = LXArg(args, kLXMsgArgRssi);

  if (buffered) {
    if (!batches) return;
    {
      // Scanning may have stopped on another thread since the check above: such a report
      // is dropped rather than kept for a later batch.
      platform::MutexLock lock(mutex_);
      if (!isScanning_.load()) return;
      discoveredPeripherals_.emplace_back(Value::Dictionary{{kLXMsgArgAdvertisementPeripheral, Value(peripheral)},
                                                            {kLXMsgArgRssi, rssi},
                                                            {kLXMsgArgAdvertisementData, Value(std::move(adv))}});
    }
    if (!moreAvailable) deliverBatch();
    return;
  }

  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didDiscoverPeripheral) d->didDiscoverPeripheral(me, peripheral, adv, rssi);
}

void LXCentralManager::handleScanComplete(const Value::Dictionary& args) {
  ScanCompletion completion;
  {
    platform::MutexLock lock(mutex_);
    completion.swap(scanCompletion_);
  }
  if (!completion) return;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (error) completion(error, LXArg(args, kLXScanOptionTotalRXTimeMS));
  else completion(nullptr, Value());
}

void LXCentralManager::handleScanParamsUpdated(const Value::Dictionary& args) {
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidUpdateScanParams)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didUpdateScanParams) d->didUpdateScanParams(self<LXCentralManager>(), args);
}

void LXCentralManager::handleScanFailedToStartWithError(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  log.debug("handleScanFailedToStartWithError %@", args);
  const auto result = LXArg(args, kLXMsgArgResult).asInt64();
  if (result == 341)
    log.fault("BundleID is NOT in the allowed LXCentralSession list for scanning. Please file a tallyo for Luxwire - "
              "Qorvane | All component.");
  else if (result == 348)
    log.fault("LXUseCase is not provided in scanForPeripheralsWithServices while it is required. Please file a "
              "tallyo for Luxwire - Qorvane | All component.");
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidFailToStartScanWithError)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didFailToScanWithError) d->didFailToScanWithError(self<LXCentralManager>(), LXError::errorWithInfo(args));
}

// ---- Other daemon messages ------------------------------------------------------------------

void LXCentralManager::handleSupportedFeatures(const Value::Dictionary&) {}

void LXCentralManager::handleAdvertisingAddressChanged(const Value::Dictionary& args) {
  _handleAdvertisingAddressChanged(args);
}

void LXCentralManager::handleTidingsAuthChanged(const Value::Dictionary&) {}

// Restoration, connections, tracking, statistics and the other controller events are routed
// here already; their handling comes with the connection support and drops them until then.
void LXCentralManager::handleRestoringState(const Value::Dictionary&) {}
void LXCentralManager::handleTrovaraDevicesUpdated(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralConnectionCompleted(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralCLReady(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralDisconnectionCompleted(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralConnectionStateUpdated(const Value::Dictionary&) {}
void LXCentralManager::handleReadyForUpdates(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralTrackingUpdated(const Value::Dictionary&) {}
void LXCentralManager::handleZoneLost(const Value::Dictionary&) {}
void LXCentralManager::handleApplicationActivityEvent(const Value::Dictionary&) {}
void LXCentralManager::handleApplicationConnectionEventDidOccur(const Value::Dictionary&) {}
void LXCentralManager::handlePeripheralInvalidated(const Value::Dictionary&) {}
void LXCentralManager::handleDidSendBytesToPeripheralwithError(const Value::Dictionary&) {}
void LXCentralManager::handleDidReceiveDataFromPeripheral(const Value::Dictionary&) {}
void LXCentralManager::handleConnectionParametersUpdated(const Value::Dictionary&) {}
void LXCentralManager::HandleControllerBTClockUpdateMsg(const Value::Dictionary&) {}
void LXCentralManager::handleUpdateUsageNotificationForPeripheral(const Value::Dictionary&) {}
void LXCentralManager::HandleRssiDetectionUpdateMsg(const Value::Dictionary&) {}
void LXCentralManager::HandleBluetoothUsageEventMsg(const Value::Dictionary&) {}
void LXCentralManager::HandleBluetoothPhyStatisticEventMsg(const Value::Dictionary&) {}
void LXCentralManager::handleCSProcedureEventMsg(const Value::Dictionary&) {}
void LXCentralManager::handlePeerMTUChanged(const Value::Dictionary&) {}

// ---- Routing --------------------------------------------------------------------------------

void LXCentralManager::routeToPeer(uint16_t msgId, const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return;
  if (Ref<LXPeripheral> peripheral = peripheralWithIdentifier(*identifier)) peripheral->handleMsg(msgId, args);
}

void LXCentralManager::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using K = LXRouteKind;
  using G = LXRouteGuard;
  using C = LXCentralManager;
  // Message 171 goes to the peripheral in any state, and to handlePeerMTUChanged only while
  // powered on.
  static constexpr auto kRoutes = LXMakeRouteTable<C>({
      {kLXMsgIdPeripheralDiscovered, &C::handlePeripheralDiscovered, K::Handler, G::PoweredOn},
      {kLXMsgIdPairingRequested, nullptr, K::PairingAgent},
      {kLXMsgIdPairingCompleted, nullptr, K::PairingAgent},
      {kLXMsgIdUnpaired, nullptr, K::PairingAgent},
      {kLXMsgIdL2CAPChannelOpened, nullptr, K::Peer},
      {kLXMsgIdL2CAPChannelClosed, nullptr, K::Peer},
      {kLXMsgIdL2CAPChannelDataReceived, nullptr, K::Peer},
      {kLXMsgIdPeerHostStateUpdated, nullptr, K::Peer},
      {kLXMsgIdPeerLinkEncryptionChanged, nullptr, K::Peer},
      {kLXMsgIdPeripheralNameUpdated, nullptr, K::Peer},
      {kLXMsgIdPeripheralServicesChanged, nullptr, K::Peer},
      {kLXMsgIdPeripheralRSSIUpdated, nullptr, K::Peer},
      {kLXMsgIdPeripheralServicesDiscovered, nullptr, K::Peer},
      {kLXMsgIdPeripheralTimeSyncResponse, nullptr, K::Peer},
      {kLXMsgIdPeripheralVisibilityChanged, nullptr, K::Peer},
      {kLXMsgIdIncludedServicesDiscovered, nullptr, K::Peer},
      {kLXMsgIdCharacteristicsDiscovered, nullptr, K::Peer},
      {kLXMsgIdCharacteristicValueUpdated, nullptr, K::Peer},
      {kLXMsgIdCharacteristicValueWritten, nullptr, K::Peer},
      {kLXMsgIdCharacteristicValueBroadcasted, nullptr, K::Peer},
      {kLXMsgIdCharacteristicValueNotifying, nullptr, K::Peer},
      {kLXMsgIdDescriptorsDiscovered, nullptr, K::Peer},
      {kLXMsgIdDescriptorValueUpdated, nullptr, K::Peer},
      {kLXMsgIdDescriptorValueWritten, nullptr, K::Peer},
      {kLXMsgIdPeerMTUChanged, &C::handlePeerMTUChanged, K::Peer, G::PoweredOn},
      {kLXMsgIdSupportedFeatures, &C::handleSupportedFeatures},
      {kLXMsgIdAdvertisingAddressChanged, &C::handleAdvertisingAddressChanged},
      {kLXMsgIdRestoringState, &C::handleRestoringState},
      {kLXMsgIdTidingsAuthChanged, &C::handleTidingsAuthChanged},
      {kLXMsgIdScanComplete, &C::handleScanComplete},
      {kLXMsgIdScanParamsUpdated, &C::handleScanParamsUpdated},
      {kLXMsgIdTrovaraDevicesUpdated, &C::handleTrovaraDevicesUpdated},
      {kLXMsgIdScanFailedToStart, &C::handleScanFailedToStartWithError, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralConnectionCompleted, &C::handlePeripheralConnectionCompleted, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralCLReady, &C::handlePeripheralCLReady, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralDisconnectionCompleted, &C::handlePeripheralDisconnectionCompleted, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralConnectionStateUpdated, &C::handlePeripheralConnectionStateUpdated, K::Handler, G::PoweredOn},
      {kLXMsgIdReadyForUpdates, &C::handleReadyForUpdates, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralTrackingUpdated, &C::handlePeripheralTrackingUpdated, K::Handler, G::PoweredOn},
      {kLXMsgIdZoneLost, &C::handleZoneLost, K::Handler, G::PoweredOn},
      {kLXMsgIdApplicationActivityEvent, &C::handleApplicationActivityEvent, K::Handler, G::PoweredOn},
      {kLXMsgIdApplicationConnectionEvent, &C::handleApplicationConnectionEventDidOccur, K::Handler, G::PoweredOn},
      {kLXMsgIdPeripheralInvalidated, &C::handlePeripheralInvalidated, K::Handler, G::PoweredOn},
      {kLXMsgIdDidSendBytesToPeripheral, &C::handleDidSendBytesToPeripheralwithError, K::Handler, G::PoweredOn},
      {kLXMsgIdDidReceiveDataFromPeripheral, &C::handleDidReceiveDataFromPeripheral, K::Handler, G::PoweredOn},
      {kLXMsgIdConnectionParametersUpdated, &C::handleConnectionParametersUpdated, K::Handler, G::PoweredOn},
      {kLXMsgIdControllerBTClockUpdate, &C::HandleControllerBTClockUpdateMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdUsageNotificationForPeripheral, &C::handleUpdateUsageNotificationForPeripheral,
       K::Handler, G::PoweredOn},
      {kLXMsgIdRssiDetectionUpdate, &C::HandleRssiDetectionUpdateMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdBluetoothUsageEvent, &C::HandleBluetoothUsageEventMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdBluetoothPhyStatisticEvent, &C::HandleBluetoothPhyStatisticEventMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdCSProcedureEvent, &C::handleCSProcedureEventMsg, K::Handler, G::PoweredOn},
  });
  kRoutes.route(*this, msgId, args);
}

bool LXCentralManager::isMsgAllowedWhenOff(uint16_t msgId) { return kAllowedWhenOff.contains(msgId); }

bool LXCentralManager::isMsgAllowedAlways(uint16_t msgId) {
  return kAllowedAlways.contains(msgId) || LXManager::isMsgAllowedAlways(msgId);
}
