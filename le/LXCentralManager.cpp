/*
 * Runs the central role over a message session with the daemon: public calls become messages, and
 * incoming messages pass through the table in handleMsg to a handler here or to the peripheral
 * they name. Peripherals are found through a cache of weak references keyed by identifier, so an
 * object lives only as long as someone outside the cache holds it. The handlers bring the
 * peripheral up to date first and then call the delegate, after checking both its capability flag
 * and the member itself. The cache, the scan batch, the scan completion and the timer share
 * mutex_, which is released before delegate or completion code runs.
 */
#include <luxwire/le/LXCentralManager.h>

#include <set>

#include "core/LXDelegateFlags.h"
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include <luxwire/core/LXUUID.h>
#include "le/LXAttProtocol.h"
#include "le/LXAttributeMerge.h"
#include <luxwire/le/LXUUIDKeyedDictionary.h>
#include "platform/assert/Assert.h"
#include "core/LXIpcValueConversion.h"

using platform::Ref;
using platform::Value;
using lx_le_detail::isValidUUIDBytes;

namespace {

// Restricted counts as on, so entering it neither stops a scan nor disconnects peripherals in
// _stateDidChange.
bool isPoweredOn(LXManagerState state) {
  return state == LXManagerStatePoweredOn || state == LXManagerStateRestricted;
}

// Messages the central role lets pass in state 4 (both sent by the pairing agent), and in
// every state (the agent's registration and unregistration, and stopping tracking).
constexpr LXMsgIdSet kAllowedWhenOff{kLXMsgIdPairedPeers, kLXMsgIdOOBMode};
// This set adds to the base class's own list, which isMsgAllowedAlways asks as well;
// kAllowedWhenOff stands alone.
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
  // The power alert default exists only on this path. Options passed to the three-argument
  // overload are taken as given, and the key is not added to them.
  return initWithDelegate(delegate, std::move(queue), Value::Dictionary{{LXCentralManagerOptionShowPowerAlertKey, Value(true)}});
}

// Sets up everything a message handler relies on before the session starts: the state observer,
// the delegate with its flags, and the scan flag. Starting the queue earlier would let a state
// change or a restoration message arrive while the delegate is still unset, and it would be lost.
Ref<LXCentralManager> LXCentralManager::initWithDelegate(const Ref<LXCentralManagerDelegate>& delegate,
                                                         Ref<platform::Queue> queue, const Value::Dictionary& options) {
  Ref<LXCentralManager> manager(new LXCentralManager());
  // The manager owns the observation and the observation owns this closure, so a strong reference
  // here would form a cycle and the destructor would never run.
  platform::Weak<LXCentralManager> weak = manager;
  manager->stateObservation_ = manager->observe("state", [weak](const platform::ChangeNotice&) {
    if (auto self = weak.lock()) self->_stateDidChange();
  });
  // Must come before the restore checks below, because setDelegate computes the flags that
  // willRestore reads.
  manager->setDelegate(delegate);
  manager->setIsScanning(false);
  manager->setPrvComplete(false);

  // The restore identifier and the willRestoreState member belong together. An identifier without
  // the member trips the assertion; the member without an identifier is only logged, and start-up
  // goes on without restoration.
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

  // Works on a copy so the caller's dictionary stays as it was. insert_or_assign replaces a value
  // the caller may have put under the privacy key, whereas emplace would have kept it.
  Value::Dictionary checkInOptions = options;
  checkInOptions.insert_or_assign(LXManagerPrivacySupported, Value(getLXPrivacySupported()));
  manager->startWithQueue(std::move(queue), checkInOptions, LXManagerSessionTypeCentral);
  return manager;
}

// Peripherals that callers still hold outlive the manager, so they are disconnected and marked as
// orphans first. The observer's weak reference can no longer be locked at this point, so a late
// state change does nothing.
LXCentralManager::~LXCentralManager() {
  orphanPeripherals();
  stateObservation_.cancel();
  // Declared before the lock so that it is destroyed after it: whatever the completion captured is
  // released with mutex_ free. A pending completion is dropped here without being called.
  ScanCompletion dropped;
  platform::MutexLock lock(mutex_);
  dropped = std::move(scanCompletion_);
}

// ---- Delegate -------------------------------------------------------------------------------

Ref<LXCentralManagerDelegate> LXCentralManager::delegate() const {
  // Gives null once the delegate has been released, since the manager holds it weakly. Callers
  // keep the returned reference for the whole callback so the delegate cannot go away in the
  // middle of it.
  return delegate_.read([](const auto& weak) { return weak.lock(); });
}

// The flags are worked out from the members set at this moment. A member assigned to the delegate
// afterwards stays unnoticed by the flag-gated handlers until setDelegate is called again.
void LXCentralManager::setDelegate(const Ref<LXCentralManagerDelegate>& delegate) {
  const uint32_t flags = kDelegateFlags.flagsOf(delegate.get());
  // Pointer and flags are stored in one update so they belong to the same delegate. A handler
  // still reads them in two steps and may see the flags of one delegate and the pointer of the
  // next, which is why handlers test the member again before calling it.
  delegate_.update([&](auto& weak) {
    weak = delegate;
    delegateFlags_.store(flags);
  });
}

// ---- Properties -----------------------------------------------------------------------------

std::map<platform::Uuid, Ref<LXPeripheral>> LXCentralManager::peripherals() const {
  // Entries whose peripheral has been released are left out, so the result can be smaller than the
  // cache. The strong references in the copy keep its peripherals alive while the caller uses it.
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

// The swap leaves the old completion in the parameter, which is destroyed after the lock. Its
// captures may release objects whose destructors come back to this manager, so they must not be
// destroyed while mutex_ is held. The timer and batch setters follow the same pattern.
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

// Used both after a stop message was sent and when the state leaves powered on. The scan
// completion stays in place, so a later scan-complete message can still deliver it.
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
  // Null means either that the identifier was never seen or that its peripheral has been released;
  // nothing is created here. Handlers that must not invent a peripheral use this rather than
  // peripheralWithInfo.
  platform::MutexLock lock(mutex_);
  auto it = peripherals_.find(identifier);
  return it == peripherals_.end() ? nullptr : it->second.lock();
}

// Finds or creates the one live peripheral for the identifier in the dictionary. Null means the
// identifier is absent or not a UUID, or that the initializer refused the info. Pointer comparison
// between peripherals of one manager depends on creation going through here.
Ref<LXPeripheral> LXCentralManager::peripheralWithInfo(const Value::Dictionary& info) {
  const platform::Uuid* identifier = LXArg(info, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return nullptr;
  Ref<LXPeripheral> peripheral;
  {
    // Lookup and creation share one lock. If it were released between them, two threads handling
    // the same new identifier could each make an object, and callers would hold two peripherals
    // for one device.
    platform::MutexLock lock(mutex_);
    auto it = peripherals_.find(*identifier);
    if (it != peripherals_.end()) peripheral = it->second.lock();
    if (!peripheral) {
      // This initializer runs with mutex_ held, so code added to it should stay clear of the
      // manager's cache methods.
      peripheral = LXPeripheral::initWithCentralManager(self<LXCentralManager>(), info);
      if (!peripheral) return nullptr;
      if (it != peripherals_.end()) {
        // The entry exists but its peripheral has been released, so the slot is reused and the map
        // does not grow.
        it->second = peripheral;
      } else {
        // Entries of released peripherals are swept now and then, so the cache stays the size
        // of what is alive.
        if (peripherals_.size() >= sweepAt_) {
          std::erase_if(peripherals_, [](const auto& entry) { return entry.second.expired(); });
          // The next sweep waits until the map has doubled, which keeps the average cost of an
          // insertion constant. With 100 survivors it comes at 200 entries; with 10 survivors the
          // floor of 64 applies.
          sweepAt_ = std::max<size_t>(64, peripherals_.size() * 2);
        }
        peripherals_.emplace(*identifier, peripheral);
      }
      // A new peripheral has already read the info in its initializer, so it skips the update
      // below.
      return peripheral;
    }
  }
  // An already known peripheral takes in the report with the lock released, so the code this
  // update triggers is free to use the cache again.
  peripheral->updateFromReport(info);
  return peripheral;
}

Ref<LXPeer> LXCentralManager::peerWithInfo(const Value::Dictionary& info) { return peripheralWithInfo(info); }

// Takes strong references under the lock and returns them, so that callers can loop without
// holding mutex_. Peripherals created after the snapshot are missed, and those in it stay alive
// until the loop ends.
std::vector<Ref<LXPeripheral>> LXCentralManager::_livePeripherals() const {
  std::vector<Ref<LXPeripheral>> live;
  platform::MutexLock lock(mutex_);
  live.reserve(peripherals_.size());
  for (const auto& [identifier, weak] : peripherals_)
    if (auto peripheral = weak.lock()) live.push_back(std::move(peripheral));
  return live;
}

// The callback runs on the calling thread over a snapshot, so it may look up, create or delete
// peripherals without disturbing the loop.
void LXCentralManager::forEachPeripheral(const PeripheralCallback& callback) {
  for (const Ref<LXPeripheral>& peripheral : _livePeripherals()) callback(peripheral);
}

// Empties the cache in one swap and then works on the old entries outside the lock. From that
// moment a lookup finds nothing, so a later report for the same identifier builds a fresh object
// while the old one remains an orphan.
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
    // Disconnection is handled before the orphan mark, while the peripheral still counts as part
    // of this manager.
    peripheral->handleDisconnection();
    peripheral->setOrphan();
  }
}

// Turns raw UUID bytes into LXUUID objects, keeping their order. Elements that are not data of 2,
// 4 or 16 bytes are logged and left out: lengths 2, 3 and 16 give two UUIDs, so positions in the
// result need not match the input.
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

// Holds only for an empty request: 0 gives true, while a value with any bit set, such as 1, gives
// false.
bool LXCentralManager::supportsFeatures(uint64_t features) { return features == 0; }

// ---- State ----------------------------------------------------------------------------------

void LXCentralManager::_stateDidChange() {
  // Reads the state once, so the whole reaction is based on the same value even if the state
  // changes again meanwhile.
  const LXManagerState s = state();
  // The cleanup comes before the delegate call below, so a delegate that inspects the manager in
  // its callback already finds the scan stopped and the peripherals disconnected.
  if (!isPoweredOn(s)) {
    _stopScanning();
    for (const Ref<LXPeripheral>& peripheral : _livePeripherals()) peripheral->handleDisconnection();
    // Resetting goes further than the other off states: peripherals leave the cache for good, and
    // a caller must obtain new objects after the reset. In the other off states the same objects
    // can be connected again later.
    if (s == LXManagerStateResetting) orphanPeripherals();
  }
  if (Ref<LXCentralManagerDelegate> d = delegate())
    if (d->centralManagerDidUpdateState) d->centralManagerDidUpdateState(self<LXCentralManager>());
}

// ---- Scanning -------------------------------------------------------------------------------

void LXCentralManager::scanForPeripheralsWithServices(const Value::Array& services, const Value::Dictionary& options) {
  // Clears a completion left by an earlier scan, so that it is not called for the end of this one.
  setScanCompletion(nullptr);
  Value::Dictionary copy = options;
  // The flag is set from the overload in use and overrides whatever the caller put under this key,
  // so the daemon is told the truth about the completion.
  copy.insert_or_assign(kLXMsgArgHasCompletionBlock, Value(false));
  _scanForPeripheralsWithServices(services, copy);
}

void LXCentralManager::scanForPeripheralsWithServices(const Value::Array& services, const Value::Dictionary& options,
                                                      ScanCompletion completion) {
  // Stored before the start message goes out, because the scan can end on the event queue before
  // the send returns. A completion from an earlier scan is replaced and dropped without being
  // called.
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
  // If nothing was sent, the earlier value comes back rather than a plain false: a scan that was
  // already running is still running.
  if (!sendMsg(kLXMsgIdScanStart, args)) setIsScanning(wasScanning);
}

void LXCentralManager::stopScan() {
  // The local scan state is cleared only once the stop message has been accepted. After a failed
  // send the daemon may still be scanning, so the flag stays on and reports keep flowing.
  if (sendMsg(kLXMsgIdScanStop)) _stopScanning();
}

// Works from a bare identifier for callers without a peripheral object. It therefore changes no
// peripheral state, unlike cancelPeripheralConnection, which moves the peripheral to
// Disconnecting.
void LXCentralManager::_cancelPeripheralConnectionWithIdentifier(const platform::Uuid& identifier) {
  Value::Dictionary options{{LXCancelPeripheralConnectionOptionForce, Value(false)},
                            {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}};
  sendMsg(kLXMsgIdCancelPeripheralConnection,
          Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(identifier)}, {kLXMsgArgOptions, Value(std::move(options))}}));
}

// Builds the dictionary the delegate sees: UUID bytes become LXUUID objects and the flat service
// data list becomes a keyed dictionary. The advertisement entry may be moved out of args, so code
// that needs it from the message has to read it before this call.
Value::Dictionary LXCentralManager::_convertAdvertisementData(const Value::Dictionary& args) const {
  // Taken from the message rather than copied when the message is ours (the link's own).
  Value::Dictionary adv = takeMessageArg(args, kLXMsgArgAdvertisementData).takeDictionary();

  for (const char* key : {LXAdvertisementDataServiceUUIDsKey, LXAdvertisementDataSolicitedServiceUUIDsKey,
                          LXAdvertisementDataOverflowServiceUUIDsKey}) {
    // Each key is looked up afresh, so erasing one entry at the bottom of the loop cannot upset
    // the search for the next. Absent keys stay absent, and the delegate can tell them from an
    // empty list.
    auto it = adv.find(key);
    if (it == adv.end()) continue;
    if (const Value::Array* list = it->second.array()) {
      // A list whose elements were all invalid stays in the result as an empty list; only a value
      // that is no list at all is removed.
      it->second = Value(dataArrayToUUIDArray(*list));
    } else {
      // Logged before the erase, since the iterator and the value behind it are gone afterwards.
      LXLogComponent().debug("Skipping %s that is not a list: %@", key, it->second);
      adv.erase(it);
    }
  }

  if (const Value& filter = LXArg(args, LXCentralManagerScanOptionFilterIdentifier); filter.number())
    adv.insert_or_assign(LXCentralManagerScanOptionFilterIdentifier, Value(LXIntegerBits(filter)));
  if (const std::string* filter = LXArg(args, LXCentralManagerScanOptionFilterIdentifierString).string())
    adv.insert_or_assign(LXCentralManagerScanOptionFilterIdentifierString, Value(*filter));

  if (auto it = adv.find(LXAdvertisementDataServiceDataKey); it != adv.end()) {
    // Collected as a vector of pairs first, so the keyed dictionary is built in one go from the
    // entries that passed the UUID check.
    std::vector<LXUUIDKeyedDictionary::Entry> pairs;
    if (const Value::Array* flat = it->second.array()) {
      // Alternating UUID bytes and data; a trailing UUID without data is dropped.
      for (size_t i = 0; i + 1 < flat->size(); i += 2) {
        const Value& uuid = (*flat)[i];
        // Only this pair is skipped; the step of two keeps the following UUIDs lined up with their
        // data. For [u1, d1, bad, d2, u3] the result holds u1 with d1: the second pair is invalid
        // and u3 has no partner.
        if (!isValidUUIDBytes(uuid)) {
          LXLogComponent().debug("Skipping service data with invalid UUID %@", uuid);
          continue;
        }
        pairs.emplace_back(LXUUID::UUIDWithData(*uuid.data()), (*flat)[i + 1]);
      }
    } else {
      LXLogComponent().debug("Skipping service data that is not a list: %@", it->second);
    }
    // The key stays even when nothing usable was found, now holding an empty keyed dictionary, so
    // a reader never meets the raw list here.
    it->second = Value(LXUUIDKeyedDictionary::make(std::move(pairs)));
  }
  return adv;
}

// Handles one advertising report in one of two ways. A plain report goes straight to
// didDiscoverPeripheral. A buffered one is added to discoveredPeripherals_, and the run is handed
// over in a single didDiscoverMultiplePeripherals call when a report says no more are available.
void LXCentralManager::handlePeripheralDiscovered(const Value::Dictionary& args) {
  const uint32_t flags = delegateFlags();
  // Reports that arrive after a stop are dropped here. The flag of the single-report member is
  // required for buffered reports as well, even though they are delivered through the other
  // member.
  if (!isScanning() || !(flags & LXCentralManagerDelegateFlagDidDiscoverPeripheral)) return;
  Ref<LXPeripheral> peripheral = peripheralWithInfo(args);
  const bool moreAvailable = LXIntegerBits(LXArg(args, kLXMsgArgAdvertisingMoreAvailable)) != 0;
  const bool buffered = LXIntegerBits(LXArg(args, kLXMsgArgAdvertisingIsFromADVBuff)) != 0;
  const bool batches = flags & LXCentralManagerDelegateFlagDidDiscoverMultiplePeripherals;
  Ref<LXCentralManager> me = self<LXCentralManager>();

  // Takes the batch out under the lock and calls the delegate outside it, so reports arriving
  // during the callback start a new batch. An empty batch is passed as a nil value rather than as
  // an empty list.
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

  // Reached when the report has no usable identifier. After A and B with more available, such a
  // report with none available delivers a batch of two; a plain report of this kind is ignored.
  if (!peripheral) {
    // A report without a device ends a run of buffered reports.
    if (buffered && !moreAvailable && batches) deliverBatch();
    return;
  }

  // Done only after the checks above, so a dropped report costs no conversion. The signal strength
  // is read from args and passed on unchanged, nil when the message has none.
  Value::Dictionary adv = _convertAdvertisementData(args);
  const Value& rssi = LXArg(args, kLXMsgArgRssi);

  if (buffered) {
    // Without the batch member there is nowhere to deliver a buffered report, so it is not stored;
    // otherwise entries would pile up until the scan stopped.
    if (!batches) return;
    {
      // Scanning may have stopped on another thread since the check above: such a report
      // is dropped rather than kept for a later batch.
      platform::MutexLock lock(mutex_);
      if (!isScanning_.load()) return;
      // The entry holds a strong reference, so the peripheral stays alive until the batch is
      // delivered or dropped, even though the cache itself is weak.
      discoveredPeripherals_.emplace_back(Value::Dictionary{{kLXMsgArgAdvertisementPeripheral, Value(peripheral)},
                                                            {kLXMsgArgRssi, rssi},
                                                            {kLXMsgArgAdvertisementData, Value(std::move(adv))}});
    }
    // Runs after the block above has released mutex_, because deliverBatch locks it again. Reports
    // A and B with more available and C with none give one call with three entries.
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
    // Swapping the completion out makes it run at most once, and a second scan-complete message
    // finds nothing to call. Since the lock is released before the call, the completion may start
    // another scan and store a new completion.
    completion.swap(scanCompletion_);
  }
  if (!completion) return;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (error) completion(error, LXArg(args, kLXScanOptionTotalRXTimeMS));
  else completion(nullptr, Value());
}

void LXCentralManager::handleScanParamsUpdated(const Value::Dictionary& args) {
  // A delegate without this member costs one flag test. The arguments are handed over as they
  // came, with no conversion.
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidUpdateScanParams)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didUpdateScanParams) d->didUpdateScanParams(self<LXCentralManager>(), args);
}

void LXCentralManager::handleScanFailedToStartWithError(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  log.debug("handleScanFailedToStartWithError %@", args);
  // The two result codes singled out here only add a log line; the delegate is told about these
  // failures in the same way as about others.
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


// ---- State restoration (99) ------------------------------------------------------------------

namespace {

// Lets callers loop over an entry without testing it first: a missing key or a value that is not a
// list gives a shared empty array. The result is a reference into the dictionary, so it must not
// outlive it.
const Value::Array& arrayOf(const Value::Dictionary& dictionary, const char* key) {
  static const Value::Array empty;
  const Value::Array* array = LXArg(dictionary, key).array();
  return array ? *array : empty;
}

// Rebuilds one restored peripheral's attribute tree, registering every attribute under its
// handles as discovery would. An attribute whose UUID has a bad length is left out with its
// subtree; the rest is restored.
std::vector<Ref<LXService>> restoreServices(const Ref<LXPeripheral>& peripheral, const Value::Dictionary& device) {
  // Works top down but registers from the leaves: descriptors, then their characteristic, then the
  // service. Inclusions are only noted on the way and resolved at the end. The caller passes the
  // returned list to the peripheral; it is not set here.
  const auto& log = LXLogComponent();
  // A set of plain integers, so a subscription matches whatever numeric form the handle had in the
  // message. Entries that are not integers are ignored.
  std::set<uint64_t> subscribed;
  for (const Value& handle : arrayOf(device, kLXMsgArgSubscribedHandles))
    if (auto h = LXIntegerBitsIfAny(handle)) subscribed.insert(*h);

  std::vector<Ref<LXService>> services;
  // Gathered in the first pass and resolved after it, because a service may include one that
  // stands later in the list and does not exist yet. Each pair keeps its own copy of the info.
  std::vector<std::pair<Ref<LXService>, Value::Dictionary>> inclusions;
  for (const Value& serviceValue : arrayOf(device, kLXMsgArgServices)) {
    const Value::Dictionary* serviceInfo = serviceValue.dictionary();
    // A service entry that is no dictionary takes the same path as one with a bad UUID: both end
    // up null and are skipped below.
    Ref<LXService> service = serviceInfo ? LXService::initWithPeripheral(peripheral, *serviceInfo) : nullptr;
    if (!service) {
      log.debug("Skipping a restored service without a valid UUID: %@", serviceValue);
      continue;
    }
    // Runs after the null check on service, which also guarantees that serviceInfo can be
    // dereferenced.
    for (const Value& included : arrayOf(*serviceInfo, kLXMsgArgIncludedServices))
      if (const Value::Dictionary* includedInfo = included.dictionary()) inclusions.emplace_back(service, *includedInfo);
    std::vector<Ref<LXCharacteristic>> characteristics;
    for (const Value& characteristicValue : arrayOf(*serviceInfo, kLXMsgArgCharacteristics)) {
      const Value::Dictionary* characteristicInfo = characteristicValue.dictionary();
      Ref<LXCharacteristic> characteristic =
          characteristicInfo ? LXCharacteristic::initWithService(service, *characteristicInfo) : nullptr;
      if (!characteristic) {
        log.debug("Skipping a restored characteristic without a valid UUID: %@", characteristicValue);
        continue;
      }
      // The declaration handle, not the value handle, names a subscription.
      if (auto h = LXIntegerBitsIfAny(characteristic->handle()); h && subscribed.count(*h))
        characteristic->setIsNotifying(true);
      std::vector<Ref<LXDescriptor>> descriptors;
      for (const Value& descriptorValue : arrayOf(*characteristicInfo, kLXMsgArgDescriptors)) {
        const Value::Dictionary* descriptorInfo = descriptorValue.dictionary();
        Ref<LXDescriptor> descriptor =
            descriptorInfo ? LXDescriptor::initWithCharacteristic(characteristic, *descriptorInfo) : nullptr;
        if (!descriptor) {
          log.debug("Skipping a restored descriptor without a valid UUID: %@", descriptorValue);
          continue;
        }
        // Registered before the push below, which moves the reference away and leaves the variable
        // null.
        peripheral->setAttribute(descriptor, descriptor->handle());
        descriptors.push_back(std::move(descriptor));
      }
      // An empty list is not set, so a characteristic restored without descriptors keeps the value
      // it was created with instead of claiming an empty result. Characteristics and services are
      // treated the same way further down.
      if (!descriptors.empty()) characteristic->setDescriptors(std::move(descriptors));
      // Both handles lead to the same object, because messages may name a characteristic by its
      // declaration or by its value. This matches registrationHandles in the discovery merge; a
      // characteristic with handles 10 and 11 is found under either.
      peripheral->setAttribute(characteristic, characteristic->handle());
      peripheral->setAttribute(characteristic, characteristic->valueHandle());
      characteristics.push_back(std::move(characteristic));
    }
    if (!characteristics.empty()) service->setCharacteristics(std::move(characteristics));
    // A service is entered under its start handle alone; its end handle serves just for matching
    // inclusions. An inclusion that shares the range therefore refers to this same object.
    peripheral->setAttribute(service, service->startHandle());
    services.push_back(std::move(service));
  }

  // Included services resolve to the first restored top-level service of the same UUID and
  // handle range; one that matches none adds nothing.
  auto sameHandle = [](const Value& a, const Value& b) { return LXIntegerBitsIfAny(a) == LXIntegerBitsIfAny(b); };
  // Handles are compared as optional integers, so two that hold no integer count as equal, while
  // one with and one without never match.
  for (const auto& [including, includedInfo] : inclusions) {
    // The probe exists to parse the UUID and handles out of the info. It has no peripheral, is not
    // registered anywhere, and is released at the end of the round.
    Ref<LXService> probe = LXService::initWithPeripheral(nullptr, includedInfo);
    if (!probe) continue;
    for (const Ref<LXService>& candidate : services) {
      // UUID, start and end must agree together. With candidates of the same UUID at 1 to 5 and 6
      // to 9, an inclusion for 6 to 9 skips the first and takes the second.
      if (!candidate->UUID()->isEqual(*probe->UUID()) || !sameHandle(candidate->startHandle(), probe->startHandle()) ||
          !sameHandle(candidate->endHandle(), probe->endHandle()))
        continue;
      // Appends to what earlier inclusions of the same service stored, so several of them add up
      // in message order. Setting a list with just the candidate would lose the earlier ones.
      std::vector<Ref<LXService>> list = including->includedServices().value_or(std::vector<Ref<LXService>>{});
      list.push_back(candidate);
      including->setIncludedServices(std::move(list));
      break;
    }
  }
  return services;
}

}  // namespace

// Rebuilds what the manager knew before a relaunch and hands it to the delegate in one dictionary.
// Scan settings come first, then the peripherals with their attribute trees. Its row in handleMsg
// carries no PoweredOn guard, so it does not wait for the radio.
void LXCentralManager::handleRestoringState(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  // A daemon message must never abort the client: a delegate replaced by one without the
  // operation loses the restoration, loudly.
  if (!(delegateFlags() & LXCentralManagerDelegateFlagWillRestoreState)) {
    log.error("Registered delegate no longer supports restoring");
    return;
  }
  // Keys are added only when there is something to report, so the delegate can take an absent key
  // to mean that nothing of that kind was restored.
  Value::Dictionary state;

  if (const Value::Dictionary* scan = LXArg(args, kLXMsgArgOptions).dictionary()) {
    // The scan is already running on the daemon's side, so only the local flag is raised and no
    // start message is sent. Without it handlePeripheralDiscovered would drop the reports of that
    // scan.
    setIsScanning(true);
    Value::Array services = dataArrayToUUIDArray(arrayOf(*scan, kLXMsgArgUUIDs));
    if (!services.empty()) state.emplace(LXCentralManagerRestoredStateScanServicesKey, Value(std::move(services)));
    Value::Dictionary scanOptions;
    Value::Array solicited = dataArrayToUUIDArray(arrayOf(*scan, LXCentralManagerScanOptionSolicitedServiceUUIDsKey));
    if (!solicited.empty())
      scanOptions.emplace(LXCentralManagerScanOptionSolicitedServiceUUIDsKey, Value(std::move(solicited)));
    // Recorded only when true. A false or unreadable value leaves the key out, and with no
    // solicited services either the whole options entry is omitted.
    if (LXArg(*scan, LXCentralManagerScanOptionAllowDuplicatesKey).asBool().value_or(false))
      scanOptions.emplace(LXCentralManagerScanOptionAllowDuplicatesKey, Value(true));
    if (!scanOptions.empty()) state.emplace(LXCentralManagerRestoredStateScanOptionsKey, Value(std::move(scanOptions)));
  }

  Value::Array peripherals;
  for (const Value& deviceValue : arrayOf(args, kLXMsgArgDevices)) {
    const Value::Dictionary* device = deviceValue.dictionary();
    // Goes through the cache, so a peripheral that the application already holds is updated and
    // returned instead of being duplicated.
    Ref<LXPeripheral> peripheral = device ? peripheralWithInfo(*device) : nullptr;
    if (!peripheral) {
      log.debug("Skipping a restored device without an identifier: %@", deviceValue);
      continue;
    }
    // The state arrives as a yes or no: true means the link is up, while false or a missing value
    // means a connection attempt still pending, hence Connecting and not Disconnected.
    const bool connected = LXArg(*device, kLXMsgArgState).asBool().value_or(false);
    peripheral->setState(connected ? LXPeripheralStateConnected : LXPeripheralStateConnecting);
    // Write readiness follows the link: a peripheral that is still connecting must not accept
    // writes without response.
    peripheral->setCanSendWriteWithoutResponse(connected);
    // A peripheral that already holds a tree drops it first, so no old handle stays behind.
    if (peripheral->services()) peripheral->invalidateAllAttributes();
    // Runs after the old tree was dropped. In the reverse order the invalidation would wipe out
    // the handles registered here.
    std::vector<Ref<LXService>> services = restoreServices(peripheral, *device);
    if (!services.empty()) peripheral->setServices(std::move(services));
    peripherals.emplace_back(peripheral);
  }
  if (!peripherals.empty()) state.emplace(LXCentralManagerRestoredStatePeripheralsKey, Value(std::move(peripherals)));

  // Fetched again although the flag was checked at the top: the delegate may have been released or
  // replaced while the trees were being rebuilt.
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->willRestoreState) d->willRestoreState(self<LXCentralManager>(), state);
}

// ---- Connecting -----------------------------------------------------------------------------

void LXCentralManager::connectPeripheral(const Ref<LXPeripheral>& peripheral, const Value::Dictionary& options) {
  // Asks the daemon to connect and moves the peripheral to Connecting. Success or failure is
  // reported later by handlePeripheralConnectionCompleted, apart from the option check below,
  // which fails at once and sends nothing.
  const uint32_t flags = delegateFlags();
  // The presence of the key decides, whatever its value. A delegate without the timestamped member
  // has this request refused.
  if (options.count(LXConnectPeripheralOptionEnableAutoReconnect) &&
      !(flags & LXCentralManagerDelegateFlagDidDisconnectPeripheralWithTimestamp)) {
    // Reconnections are reported only through the timestamped disconnection.
    if (!(flags & LXCentralManagerDelegateFlagDidFailToConnectPeripheral)) return;
    // This failure is reported directly on the caller's thread, before connectPeripheral returns,
    // and not through the event queue.
    Ref<LXCentralManagerDelegate> d = delegate();
    if (d && d->didFailToConnectPeripheral)
      d->didFailToConnectPeripheral(self<LXCentralManager>(), peripheral,
                                    LXError::errorWithResult(kLXResultInvalidParameters));
    return;
  }
  if (!LX_ASSERT_MSG(peripheral != nullptr, "Invalid parameter not satisfying: %s", "peripheral != nil")) return;
  Ref<LXCentralManager> me = self<LXCentralManager>();
  // Captures the manager, the peripheral and the options by value, so the closure stays valid if
  // connectWhbLXPeripheral keeps it and runs it after this method has returned.
  auto action = [me, peripheral, options] {
    Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}, {kLXMsgArgOptions, Value(options)}};
    if (!me->sendMsg(kLXMsgIdConnectPeripheral, Value(std::move(args)))) return;
    // Read after the send, because the link may already have come up by then. A peripheral found
    // in Connected keeps that state and is not pushed back to Connecting.
    const LXPeripheralState s = peripheral->state();
    if (s == LXPeripheralStateDisconnected || s == LXPeripheralStateDisconnecting)
      peripheral->setState(LXPeripheralStateConnecting);
  };
  // Here too the presence of the key counts, not its value. With it, the connect message is left
  // to connectWhbLXPeripheral to trigger; without it, the message goes out immediately.
  if (options.count(LXConnectPeripheralOptionUseWHB)) connectWhbLXPeripheral(peripheral, action);
  else action();
}

void LXCentralManager::cancelPeripheralConnection(const Ref<LXPeripheral>& peripheral, const Value::Dictionary& options) {
  if (!LX_ASSERT_MSG(peripheral != nullptr, "Invalid parameter not satisfying: %s", "peripheral != nil")) return;
  Value::Dictionary args{{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}, {kLXMsgArgOptions, Value(options)}};
  if (!sendMsg(kLXMsgIdCancelPeripheralConnection, Value(std::move(args)))) return;
  // Only a connection that is up or being set up moves to Disconnecting. A peripheral already in
  // Disconnected stays there, since it has no link whose end would move it on again.
  const LXPeripheralState s = peripheral->state();
  if (s == LXPeripheralStateConnecting || s == LXPeripheralStateConnected)
    peripheral->setState(LXPeripheralStateDisconnecting);
}

void LXCentralManager::cancelPeripheralConnection(const Ref<LXPeripheral>& peripheral) {
  // Both options are spelled out as false, so the daemon receives the same two keys as from the
  // force variant.
  cancelPeripheralConnection(peripheral, {{LXCancelPeripheralConnectionOptionForce, Value(false)},
                                          {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}});
}

void LXCentralManager::cancelPeripheralConnectionForce(const Ref<LXPeripheral>& peripheral, bool force) {
  if (!LX_ASSERT_MSG(peripheral != nullptr, "Invalid parameter not satisfying: %s", "peripheral != nil")) return;
  cancelPeripheralConnection(peripheral, {{LXCancelPeripheralConnectionOptionForce, Value(force)},
                                          {LXCancelPeripheralConnectionOptionDoNotAutoConnectBuiltInServices, Value(false)}});
}

// ---- Retrieving -----------------------------------------------------------------------------

LXCentralManager::PeripheralList LXCentralManager::createLXPeripheralsFromIDs(const Value& list) {
  // Turns the device list of a reply into peripherals, in message order. Entries without an
  // identifier are logged and skipped, so the result may be shorter than the list, and a value
  // that is no list gives an empty result.
  PeripheralList peripherals;
  const Value::Array* infos = list.array();
  if (!infos) return peripherals;
  peripherals.reserve(infos->size());
  for (const Value& element : *infos) {
    const Value::Dictionary* info = element.dictionary();
    // Known devices come back as the objects already in the cache, updated from this info; the
    // others are created and cached.
    Ref<LXPeripheral> peripheral = info ? peripheralWithInfo(*info) : nullptr;
    if (!peripheral) {
      LXLogComponent().debug("Skipping a device without an identifier: %@", element);
      continue;
    }
    peripherals.push_back(std::move(peripheral));
  }
  return peripherals;
}

// For replies in which the devices entry is one dictionary and not a list. A nil reply, a missing
// entry or an entry of another type gives null.
Ref<LXPeripheral> LXCentralManager::_peripheralFromSingleInfo(const Value& reply) {
  const Value::Dictionary* dict = reply.dictionary();
  const Value::Dictionary* info = dict ? LXArg(*dict, kLXMsgArgDevices).dictionary() : nullptr;
  return info ? peripheralWithInfo(*info) : nullptr;
}

LXCentralManager::PeripheralList LXCentralManager::retrievePeripheralsWithIdentifiers(
    const std::vector<platform::Uuid>& identifiers) {
  // Answers from the cache where it can and asks the daemon for the rest, blocking until it
  // replies. Cached peripherals come first: for A cached, B unknown and C cached the order is A,
  // C, B. Identifiers the daemon does not return are simply missing from the result.
  PeripheralList found;
  Value::Array missing;
  for (const platform::Uuid& identifier : identifiers) {
    if (Ref<LXPeripheral> cached = peripheralWithIdentifier(identifier)) found.push_back(std::move(cached));
    else missing.emplace_back(identifier);
  }
  // With everything cached, or an empty request, no message is sent and the call does not block.
  if (missing.empty()) return found;
  Value reply = sendSyncMsg(kLXMsgIdRetrievePeripherals, Value(Value::Dictionary{{kLXMsgArgUUIDs, Value(std::move(missing))}}));
  const Value::Dictionary* dict = reply.dictionary();
  // A reply that is no dictionary, as after a failed exchange, adds nothing, and the cached part
  // is still returned.
  for (Ref<LXPeripheral>& p : createLXPeripheralsFromIDs(dict ? LXArg(*dict, kLXMsgArgDevices) : Value()))
    found.push_back(std::move(p));
  return found;
}

void LXCentralManager::retrievePeripheralsWithIdentifiers(const std::vector<platform::Uuid>& identifiers,
                                                          PeripheralsCompletion completion) {
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  // Split like the synchronous form, but the reply is handled later. The strong references in this
  // list keep the cached peripherals alive until then.
  PeripheralList cached;
  Value::Array missing;
  for (const platform::Uuid& identifier : identifiers) {
    if (Ref<LXPeripheral> p = peripheralWithIdentifier(identifier)) cached.push_back(std::move(p));
    else missing.emplace_back(identifier);
  }
  if (missing.empty()) {
    // Posted to the queue even though the answer is ready, so the completion does not run before
    // this method returns, just as when a message is needed.
    getCurrentQueue()->async([completion = std::move(completion), cached = std::move(cached)] { completion(cached); });
    return;
  }
  // Weak, so a waiting reply does not keep the manager alive. If it is gone, the completion still
  // runs, with the cached peripherals alone.
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(kLXMsgIdRetrievePeripherals, Value(Value::Dictionary{{kLXMsgArgUUIDs, Value(std::move(missing))}}),
          [weak, completion = std::move(completion), cached = std::move(cached)](
              const Value::Dictionary& reply, const Ref<platform::Error>& error) mutable {
            auto self = weak.lock();
            // An error is not passed on, as this completion has no parameter for it; the caller
            // just gets the peripherals found in the cache.
            if (self && !error)
              for (Ref<LXPeripheral>& p : self->createLXPeripheralsFromIDs(LXArg(reply, kLXMsgArgDevices)))
                cached.push_back(std::move(p));
            completion(cached);
          });
}

void LXCentralManager::_deliverRetrieved(PeripheralList list, bool connected) {
  Ref<LXCentralManager> me = self<LXCentralManager>();
  // The strong reference keeps the manager alive until the block has run. The delegate is looked
  // up inside the block, so one set in the meantime receives the result.
  getCurrentQueue()->async([me, list = std::move(list), connected] {
    Ref<LXCentralManagerDelegate> d = me->delegate();
    if (!d) return;
    // Both members have the same type, so the conditional yields a reference to the chosen one and
    // nothing is copied.
    auto& member = connected ? d->didRetrieveConnectedPeripherals : d->didRetrievePeripherals;
    if (member) member(me, list);
  });
}

void LXCentralManager::retrievePeripherals(const std::vector<platform::Uuid>& identifiers) {
  // Checked first because the retrieval may block on the daemon, which is wasted when nobody would
  // receive the list.
  Ref<LXCentralManagerDelegate> d = delegate();
  if (!d || !d->didRetrievePeripherals) return;
  _deliverRetrieved(retrievePeripheralsWithIdentifiers(identifiers), false);
}

void LXCentralManager::retrieveConnectionHandleWithIdentifier(const platform::Uuid& identifier,
                                                              ConnectionHandleCompletion completion) {
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  sendMsg(kLXMsgIdRetrieveConnectionHandle, Value(Value::Dictionary{{kLXMsgArgUUID, Value(identifier)}}),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            const Value& handle = LXArg(reply, kLXMsgArgConnectionHandle);
            if (!error && handle.number()) {
              // Keeps the low 16 bits, the width of a connection handle: 0x10040 becomes 0x0040.
              completion(static_cast<uint16_t>(LXIntegerBits(handle) & 0xFFFF), nullptr);
              return;
            }
            // No handle is never a success: the transport's error, else the reply's, else
            // the translation of the generic result.
            Ref<platform::Error> failure = error ? error : LXError::errorWithInfo(reply);
            if (!failure) failure = LXError::errorWithResult(kLXResultUnknown);
            completion(0, failure);
          });
}

void LXCentralManager::retrievePeripheralsWithTags(const Value& tags, PeripheralsErrorCompletion completion) {
  // Nil tags are refused before anything is sent, and in that case the completion is not called.
  if (!LX_ASSERT_MSG(!tags.isNil(), "Invalid parameter not satisfying: %s", "tags != nil")) return;
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(kLXMsgIdRetrievePeripheralsWithTags, Value(Value::Dictionary{{kLXMsgArgTags, tags}}),
          [weak, completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            auto self = weak.lock();
            // The error is passed on next to the list, and with an error the list is empty. A
            // manager released meanwhile also gives an empty list, but with a null error.
            completion(self && !error ? self->createLXPeripheralsFromIDs(LXArg(reply, kLXMsgArgDevices)) : PeripheralList{},
                       error);
          });
}

void LXCentralManager::retrievePeripheralsWithCustomProperties(const Value& properties,
                                                               PeripheralsErrorCompletion completion) {
  // The same contract as for tags: nil properties are refused without calling the completion, and
  // an error comes with an empty list.
  if (!LX_ASSERT_MSG(!properties.isNil(), "Invalid parameter not satisfying: %s", "properties != nil")) return;
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(kLXMsgIdRetrievePeripheralsWithCustomProperties,
          Value(Value::Dictionary{{kLXMsgArgCustomProperties, properties}}),
          [weak, completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            auto self = weak.lock();
            completion(self && !error ? self->createLXPeripheralsFromIDs(LXArg(reply, kLXMsgArgDevices)) : PeripheralList{},
                       error);
          });
}

namespace {
// A list argument: the array given, or an empty one for nil.
Value listOrEmpty(const Value& list) { return list.array() ? list : Value(Value::Array{}); }
}  // namespace

LXCentralManager::PeripheralList LXCentralManager::retrieveConnectedPeripheralsWithServicesAllowAll(
    const Value& serviceUUIDs, bool allowAll) {
  // Blocks until the daemon replies. The allowAll choice travels under the state key, and a nil
  // service list is sent as an empty one.
  Value reply = sendSyncMsg(kLXMsgIdRetrieveConnectedPeripherals,
                            Value(Value::Dictionary{{kLXMsgArgUUIDs, listOrEmpty(serviceUUIDs)},
                                                    {kLXMsgArgState, Value(allowAll)}}));
  const Value::Dictionary* dict = reply.dictionary();
  return createLXPeripheralsFromIDs(dict ? LXArg(*dict, kLXMsgArgDevices) : Value());
}

LXCentralManager::PeripheralList LXCentralManager::retrieveConnectedPeripheralsWithServices(const Value& serviceUUIDs) {
  // Nil is an error in this entry point, although the call below would accept it and send an empty
  // list.
  if (!LX_ASSERT_MSG(!serviceUUIDs.isNil(), "Invalid parameter not satisfying: %s", "serviceUUIDs != nil")) return {};
  return retrieveConnectedPeripheralsWithServicesAllowAll(serviceUUIDs, false);
}

// The common path of the retrievals whose completion takes only a list. A failed request looks the
// same to the caller as one that found nothing: both give an empty list.
void LXCentralManager::_sendRetrieval(uint16_t msgId, Value::Dictionary args, PeripheralsCompletion completion) {
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(msgId, Value(std::move(args)),
          [weak, completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>&) {
            auto self = weak.lock();
            // Called even when the manager has gone, so a caller waiting for the completion is not
            // left hanging.
            completion(self ? self->createLXPeripheralsFromIDs(LXArg(reply, kLXMsgArgDevices)) : PeripheralList{});
          });
}

void LXCentralManager::retrieveConnectedPeripheralsWithServices(const Value& serviceUUIDs,
                                                                PeripheralsCompletion completion) {
  // Differs from the synchronous form in two ways: nil is accepted as an empty list, and the state
  // key is sent as true where that form sends false.
  _sendRetrieval(kLXMsgIdRetrieveConnectedPeripherals,
                 {{kLXMsgArgUUIDs, listOrEmpty(serviceUUIDs)}, {kLXMsgArgState, Value(true)}}, std::move(completion));
}

void LXCentralManager::retrieveConnectedPeripherals() {
  // The delegate is needed just for the check here; _deliverRetrieved looks it up again when the
  // result is posted.
  Ref<LXCentralManagerDelegate> d = delegate();
  if (!d || !d->didRetrieveConnectedPeripherals) return;
  _deliverRetrieved(retrieveConnectedPeripheralsWithServicesAllowAll(Value(Value::Array{}), false), true);
}

LXCentralManager::PeripheralList LXCentralManager::retrieveConnectingPeripherals() {
  // The message needs no arguments. As in the other blocking retrievals, a reply that is no
  // dictionary gives an empty list.
  Value reply = sendSyncMsg(kLXMsgIdRetrieveConnectingPeripherals);
  const Value::Dictionary* dict = reply.dictionary();
  return createLXPeripheralsFromIDs(dict ? LXArg(*dict, kLXMsgArgDevices) : Value());
}

void LXCentralManager::retrievePeripheralsWithTrovaraSerialNumberStrings(const Value& serialNumbers,
                                                                         PeripheralsCompletion completion) {
  // Serial numbers are expected as strings here; the overload below converts byte data first and
  // then calls this one.
  _sendRetrieval(kLXMsgIdRetrievePeripheralsWithTrovaraSerialNumbers,
                 {{kLXMsgArgTrovaraSerialNumberString, listOrEmpty(serialNumbers)}}, std::move(completion));
}

void LXCentralManager::retrievePeripheralsWithTrovaraSerialNumbers(const Value& serialNumbers,
                                                                   PeripheralsCompletion completion) {
  // Converts each serial number from bytes to text and then joins the string version. A value that
  // is no list leads to an empty list being sent, not to an early return.
  Value::Array strings;
  if (const Value::Array* list = serialNumbers.array()) {
    for (const Value& element : *list) {
      const platform::Data* bytes = element.data();
      std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
      // Only valid UTF-8 may go out as a string. The bytes 0x41 0x42 pass as "AB", whereas a lone
      // 0xFF is logged and skipped, and the remaining numbers are still requested.
      if (!bytes || !LXIpcIsValidUTF8(text)) {
        LXLogComponent().debug("Skipping a serial number that is not UTF-8 text: %@", element);
        continue;
      }
      strings.emplace_back(std::move(text));
    }
  }
  retrievePeripheralsWithTrovaraSerialNumberStrings(Value(std::move(strings)), std::move(completion));
}

void LXCentralManager::retrievePeripheralsWithTrovaraIds(const Value& identifiers, PeripheralsCompletion completion) {
  _sendRetrieval(kLXMsgIdRetrievePeripheralsWithTrovaraIds, {{kLXMsgArgUUIDs, listOrEmpty(identifiers)}},
                 std::move(completion));
}

Ref<LXPeripheral> LXCentralManager::retrievePeripheralWithAddress(const std::string& address) {
  if (address.empty()) {
    LXLogComponent().error("WARNING: Invalid address specified, cannot create a LXPeripheral from an empty string");
    return nullptr;
  }
  // Strips spaces and tabs at both ends. For two spaces, "AB" and one space, first is 2 and last
  // is 3, giving a length of 2. A string of blanks alone has no first position, and substr would
  // throw for it, so the empty string is used instead.
  const size_t first = address.find_first_not_of(" \t");
  const size_t last = address.find_last_not_of(" \t");
  std::string trimmed = first == std::string::npos ? std::string() : address.substr(first, last - first + 1);
  Ref<LXPeripheral> peripheral = _peripheralFromSingleInfo(sendSyncMsg(
      kLXMsgIdRetrievePeripheralWithAddress, Value(Value::Dictionary{{kLXMsgArgAddressString, Value(std::move(trimmed))}})));
  if (peripheral) peripheral->setBDAddress(address);
  return peripheral;
}

Ref<LXPeripheral> LXCentralManager::createPeripheralWithAddress(const platform::Data& address,
                                                                const std::optional<platform::Uuid>& identifier) {
  Value::Dictionary args{{kLXAdvOptionInstanceRandomAddressBytes, Value(address)}};
  // The identifier key is present only when the caller chose one, so the daemon can tell a
  // requested identifier from none.
  if (identifier) args.emplace(kLXMsgArgDeviceUUID, Value(*identifier));
  return _peripheralFromSingleInfo(sendSyncMsg(kLXMsgIdCreatePeripheralWithAddress, Value(std::move(args))));
}

void LXCentralManager::createPeripheralFromIdentifier(const platform::Uuid& identifier, PeripheralCallback completion) {
  // Without a completion nothing could receive the new peripheral, so the request is not sent at
  // all.
  if (!LX_ASSERT_MSG(static_cast<bool>(completion), "Invalid parameter not satisfying: %s", "completion != nil")) return;
  platform::Weak<LXCentralManager> weak = weakSelf<LXCentralManager>();
  sendMsg(kLXMsgIdCreatePeripheralFromIdentifier, Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(identifier)}}),
          [weak, completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            auto self = weak.lock();
            // An error, a reply without a device and a manager that has gone all reach the
            // completion as null; the error itself is not passed on.
            completion(self && !error ? self->_peripheralFromSingleInfo(Value(reply)) : nullptr);
          });
}

Value LXCentralManager::retrievePairingInfoForPeripheral(const Ref<LXPeripheral>& peripheral) {
  if (!LX_ASSERT_MSG(peripheral != nullptr, "Invalid parameter not satisfying: %s", "peripheral != nil")) return Value();
  // The reply is returned as received, so the caller has to handle a nil value as well as a
  // dictionary.
  return sendSyncMsg(kLXMsgIdRetrievePairingInfo,
                     Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}}));
}

Value LXCentralManager::retrieveAddressForPeripheral(const Ref<LXPeripheral>& peripheral) {
  if (!LX_ASSERT_MSG(peripheral != nullptr, "Invalid parameter not satisfying: %s", "peripheral != nil")) return Value();
  Value reply = sendSyncMsg(kLXMsgIdRetrieveAddress,
                            Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peripheral->identifier())}}));
  const Value::Dictionary* dict = reply.dictionary();
  // Returns the address entry alone, or nil when the reply is no dictionary. Nothing is stored on
  // the peripheral.
  return dict ? LXArg(*dict, kLXMsgArgAddressString) : Value();
}

void LXCentralManager::deleteDevice(const platform::Uuid& identifier) {
  // Sent before the cache entry goes. The entry is dropped whether or not the send succeeded, so a
  // later report for this identifier creates a new object, while holders of the old one keep it.
  sendMsg(kLXMsgIdDeleteDevice, Value(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(identifier)}}));
  platform::Weak<LXPeripheral> dropped;  // released after the lock
  platform::MutexLock lock(mutex_);
  if (auto it = peripherals_.find(identifier); it != peripherals_.end()) {
    dropped = std::move(it->second);
    peripherals_.erase(it);
  }
}

// ---- Connection events ----------------------------------------------------------------------

void LXCentralManager::handlePeripheralConnectionCompleted(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  // Looked up and not created: a connection result for a peripheral nobody holds any more has no
  // one to go to, so it is logged and dropped.
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral) {
    log.notice("No peripheral found for args %@", args);
    return;
  }
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  // Taken once for both outcomes below. Each branch tests the flag, the pointer and the member
  // before it calls.
  Ref<LXCentralManagerDelegate> d = delegate();
  const uint32_t flags = delegateFlags();
  if (error) {
    // The peripheral learns of the failure first, so the delegate sees its settled state and may
    // call connectPeripheral again from the callback.
    peripheral->handleFailedConnection();
    const auto result = LXArg(args, kLXMsgArgResult).asInt64();
    if (result == 341)
      log.fault("BundleID is NOT in the allowed LXCentralSession list for connection. Please file a tallyo for "
                "Luxwire - Qorvane | All component.");
    else if (result == 348)
      log.fault("LXUseCase is not provided in connectPeripheral while it is required. Please file a tallyo for "
                "Luxwire - Qorvane | All component.");
    if ((flags & LXCentralManagerDelegateFlagDidFailToConnectPeripheral) && d && d->didFailToConnectPeripheral)
      d->didFailToConnectPeripheral(self<LXCentralManager>(), peripheral, error);
    return;
  }
  // Passes the whole message, from which the peripheral reads the details of the link, before the
  // delegate is told. Code in didConnectPeripheral can thus rely on a connected peripheral.
  peripheral->handleSuccessfulConnection(args);
  if ((flags & LXCentralManagerDelegateFlagDidConnectPeripheral) && d && d->didConnectPeripheral)
    d->didConnectPeripheral(self<LXCentralManager>(), peripheral);
}

void LXCentralManager::handlePeripheralCLReady(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  // A message that carries an error means the channel is not ready; it is dropped here without
  // reaching the delegate.
  if (!peripheral || LXError::errorWithInfo(args)) return;
  if (!(delegateFlags() & LXCentralManagerDelegateFlagCanSendDataToPeripheral)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->canSendDataToPeripheral) d->canSendDataToPeripheral(self<LXCentralManager>(), peripheral);
}

void LXCentralManager::handlePeripheralDisconnectionCompleted(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral) return;
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  const Value& stamp = LXArg(args, kLXDisconnectInfoTimestamp);
  // A missing or non-numeric timestamp becomes 0.0, so the delegate gets a number in either case.
  const double timestamp = stamp.number() ? stamp.asDouble().value_or(0.0) : 0.0;
  const bool reconnecting = LXArg(args, kLXDisconnectInfoIsReconnecting).asBool().value_or(false);
  peripheral->handleDisconnection();
  // Comes after handleDisconnection so that Connecting is the state that remains. The daemon is
  // already trying to bring the link back, and the delegate below should find the peripheral in
  // that state.
  if (reconnecting) peripheral->setState(LXPeripheralStateConnecting);
  // A peripheral reached through a relay has bookkeeping of its own. The remote identifier is read
  // from the relay before the connection instance is removed, and this is done even if there is no
  // delegate.
  if (Ref<LXRelayConnection> relay = getCnxInstanceForIdentifier(*identifier)) {
    LXLogComponent().notice("WHB device %@ disconnected", *identifier);
    if (std::optional<std::string> remoteId = relay->peerDeviceIdentifier()) removeWhbRemoteId(*remoteId);
    _removeCnxInstance(*identifier, relay);
  }
  const uint32_t flags = delegateFlags();
  Ref<LXCentralManagerDelegate> d = delegate();
  if (!d) return;
  // At most one of the two members is called, and the plain one takes precedence. A delegate that
  // implements both gets no timestamp and no reconnecting flag.
  if (flags & LXCentralManagerDelegateFlagDidDisconnectPeripheral) {
    if (d->didDisconnectPeripheral) d->didDisconnectPeripheral(self<LXCentralManager>(), peripheral, error);
  } else if (flags & LXCentralManagerDelegateFlagDidDisconnectPeripheralWithTimestamp) {
    if (d->didDisconnectPeripheralTimestampIsReconnecting)
      d->didDisconnectPeripheralTimestampIsReconnecting(self<LXCentralManager>(), peripheral, timestamp, reconnecting,
                                                        error);
  }
}

void LXCentralManager::handlePeripheralConnectionStateUpdated(const Value::Dictionary& args) {
  // Uses the creating lookup, since this message can concern a device that this manager has not
  // met before.
  Ref<LXPeripheral> peripheral = peripheralWithInfo(args);
  if (!peripheral) return;
  // The peripheral is updated before the flag test, so its state is right even when the delegate
  // does not ask for this event.
  peripheral->handleConnectionStateUpdated(LXArg(args, kLXMsgArgConnectionState).asBool().value_or(false));
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidUpdatePeripheralConnectionState)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didUpdatePeripheralConnectionState) d->didUpdatePeripheralConnectionState(self<LXCentralManager>(), peripheral);
}

// ---- Other central events -------------------------------------------------------------------

void LXCentralManager::handleReadyForUpdates(const Value::Dictionary&) {
  // The message names no peripheral, so each live one is told that there is room to send again.
  for (const Ref<LXPeripheral>& peripheral : _livePeripherals()) peripheral->isReadyForUpdates();
}

void LXCentralManager::handlePeripheralTrackingUpdated(const Value::Dictionary& args) {
  Ref<LXPeripheral> peripheral = peripheralWithInfo(args);
  const Value& type = LXArg(args, kLXTrackingOptionType);
  const Value& state = LXArg(args, kLXTrackingOptionState);
  // Both tracking entries must be present; otherwise found and lost could not be told apart.
  if (!peripheral || type.isNil() || state.isNil()) return;
  const uint32_t flags = delegateFlags();
  Ref<LXCentralManagerDelegate> d = delegate();
  if (!d) return;
  // State 2 reports a lost peripheral, and other values count as found. The type is passed along
  // so the delegate can tell which kind of tracking the event belongs to.
  if (state.asInt64() == 2) {
    if ((flags & LXCentralManagerDelegateFlagDidLosePeripheral) && d->didLosePeripheral)
      d->didLosePeripheral(self<LXCentralManager>(), peripheral, type);
  } else if ((flags & LXCentralManagerDelegateFlagDidFindPeripheral) && d->didFindPeripheral) {
    d->didFindPeripheral(self<LXCentralManager>(), peripheral, type);
  }
}

void LXCentralManager::handleZoneLost(const Value::Dictionary& args) {
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidLoseZone)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  // The zone and its mask go out as received and are nil when the message lacks them.
  if (d && d->didLoseZone)
    d->didLoseZone(self<LXCentralManager>(), LXArg(args, kLXMsgArgLeZone), LXArg(args, kLXMsgArgLeZoneMask));
}

void LXCentralManager::handleApplicationActivityEvent(const Value::Dictionary& args) {
  const std::string* name = LXArg(args, kLXMsgArgName).string();
  if (!name) return;
  // This member has no entry in the flag table, so the test on the member itself is the only gate.
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->application)
    d->application(self<LXCentralManager>(), *name, LXArg(args, kLXMsgArgState).asBool().value_or(false));
}

void LXCentralManager::handleApplicationConnectionEventDidOccur(const Value::Dictionary& args) {
  Ref<LXPeripheral> peripheral = peripheralWithInfo(args);
  // Takes the low 32 bits and reads them as signed, so 0xFFFFFFFF becomes -1. A missing event
  // reads as zero bits and so counts as a disconnection below.
  const auto event = static_cast<int32_t>(LXIntegerBits(LXArg(args, kLXMsgArgConnectionEvent)) & 0xFFFFFFFFu);
  LXLogComponent().debug("ConnectionEventDidOccur %@", args);
  if (!peripheral || !(delegateFlags() & LXCentralManagerDelegateFlagConnectionEventDidOccur)) return;
  peripheral->handleConnectionStateUpdated(event != 0);
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->connectionEventDidOccur) d->connectionEventDidOccur(self<LXCentralManager>(), event, peripheral);
}

void LXCentralManager::handleTrovaraDevicesUpdated(const Value::Dictionary& args) {
  // Tested before the list is converted, because the conversion would create and update
  // peripherals that nobody asked for.
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidUpdateTrovaraPeripherals)) return;
  PeripheralList list = createLXPeripheralsFromIDs(LXArg(args, kLXMsgArgDevices));
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didUpdateTrovaraPeripherals) d->didUpdateTrovaraPeripherals(self<LXCentralManager>(), list);
}

// Only forgets the cache entry. The object itself is not told, and a holder can go on using it,
// but messages for this identifier no longer reach it.
void LXCentralManager::handlePeripheralInvalidated(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return;
  platform::Weak<LXPeripheral> dropped;  // released after the lock
  platform::MutexLock lock(mutex_);
  if (auto it = peripherals_.find(*identifier); it != peripherals_.end()) {
    dropped = std::move(it->second);
    peripherals_.erase(it);
  }
}

void LXCentralManager::handleDidSendBytesToPeripheralwithError(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  // The lookup does not create: a send result can only concern a peripheral this side already
  // holds.
  if (!peripheral || !(delegateFlags() & LXCentralManagerDelegateFlagDidSendBytesToPeripheralWithError)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didSendBytes)
    d->didSendBytes(self<LXCentralManager>(), LXArg(args, kLXMsgArgBytesSent), peripheral, LXError::errorWithInfo(args));
}

void LXCentralManager::handleDidReceiveDataFromPeripheral(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return;
  Ref<LXPeripheral> peripheral = peripheralWithIdentifier(*identifier);
  if (!peripheral) {
    // May block the event queue on message 69; the link reads elsewhere meanwhile.
    PeripheralList retrieved = retrievePeripheralsWithIdentifiers({*identifier});
    // The cache keeps just a weak reference, so this local one is what holds a freshly retrieved
    // peripheral alive until the delegate has been called.
    if (!retrieved.empty()) peripheral = retrieved.front();
  }
  if (!peripheral) return;
  if (!(delegateFlags() & LXCentralManagerDelegateFlagDidReceiveDataFromPeripheral)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  if (d && d->didReceiveData)
    d->didReceiveData(self<LXCentralManager>(), LXArg(args, kLXMsgArgObjectDiscoveryData), peripheral);
}

void LXCentralManager::handleConnectionParametersUpdated(const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral || !(delegateFlags() & LXCentralManagerDelegateFlagDidUpdateConnectionParameters)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  // Interval, latency and timeout are passed through in the daemon's units, and an absent one
  // arrives as nil.
  if (d && d->didUpdateConnectionParameters)
    d->didUpdateConnectionParameters(self<LXCentralManager>(), peripheral, LXArg(args, kLXMsgArgConnectionInterval),
                                     LXArg(args, kLXMsgArgConnectionLatency), LXArg(args, kLXMsgArgSupervisionTimeout));
}

void LXCentralManager::HandleControllerBTClockUpdateMsg(const Value::Dictionary& args) {
  // These are references into args and stay valid for the duration of the call. Entries that are
  // absent are nil and are passed on as such.
  const Value& seconds = LXArg(args, LXCentralManagerControllerBTCLockSeconds);
  const Value& microseconds = LXArg(args, LXCentralManagerControllerBTClockMicroSeconds);
  const Value& eventType = LXArg(args, LXCentralManagerControllerBTClockEventType);
  const Value& localClock = LXArg(args, LXCentralManagerControllerBTLocalClock);
  const Value& remoteClock = LXArg(args, LXCentralManagerControllerBTRemoteClock);
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral) return;
  const uint32_t flags = delegateFlags();
  Ref<LXCentralManagerDelegate> d = delegate();
  if (!d) return;
  Ref<LXCentralManager> me = self<LXCentralManager>();
  if ((flags & LXCentralManagerDelegateFlagDidUpdateControllerBTClockForPeripheral) &&
      d->didUpdateControllerBTClockForPeripheral)
    d->didUpdateControllerBTClockForPeripheral(me, peripheral, eventType, seconds, microseconds, localClock, remoteClock);
  // Independent of the call above: a delegate with both members gets both, first the separate
  // values and then the whole message.
  if ((flags & LXCentralManagerDelegateFlagDidUpdateControllerBTClockDictForPeripheral) &&
      d->didUpdateControllerBTClockDictForPeripheral)
    d->didUpdateControllerBTClockDictForPeripheral(me, peripheral, args);
}

void LXCentralManager::handleUpdateUsageNotificationForPeripheral(const Value::Dictionary&) {}

// Shared by the four statistics messages. The caller names the flag and, through a pointer to
// member, the delegate function to call. False means just one thing, that the peripheral is
// unknown, and the callers use it to decide on a log line.
bool LXCentralManager::_statisticsReport(const Value::Dictionary& args, uint32_t flag, StatisticsMember member) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral) return false;
  // Returns true because the peripheral was found; a delegate without interest is no reason for
  // the caller to log a missing one.
  if (!(delegateFlags() & flag)) return true;
  Ref<LXCentralManagerDelegate> d = delegate();
  // The first part tests that the chosen member is set, the second calls it with the message and
  // the error, which is null when the report succeeded.
  if (d && ((*d).*member)) ((*d).*member)(self<LXCentralManager>(), peripheral, args, error);
  return true;
}

void LXCentralManager::HandleRssiDetectionUpdateMsg(const Value::Dictionary& args) {
  if (!_statisticsReport(args, LXCentralManagerDelegateFlagDidUpdateRSSIStatisticsDetectionForPeripheral,
                         &LXCentralManagerDelegate::didUpdateRSSIStatisticsDetectionForPeripheral))
    LXLogComponent().notice("No peripheral found in HandleRssiDetectionUpdateMsg for args %@", args);
}

void LXCentralManager::HandleBluetoothUsageEventMsg(const Value::Dictionary& args) {
  if (!_statisticsReport(args, LXCentralManagerDelegateFlagDidUpdateUsageStatisticEvent,
                         &LXCentralManagerDelegate::didUpdateUsageStatisticEvent))
    LXLogComponent().notice("No peripheral found in HandleBluetoothUsageEventMsg for args %@", args);
}

void LXCentralManager::HandleBluetoothPhyStatisticEventMsg(const Value::Dictionary& args) {
  // The result is ignored on purpose of this path staying quiet: a report for an unknown
  // peripheral is dropped without a log line.
  _statisticsReport(args, LXCentralManagerDelegateFlagDidUpdatePhyStatisticEvent,
                    &LXCentralManagerDelegate::didUpdatePhyStatisticEvent);
}

void LXCentralManager::handleCSProcedureEventMsg(const Value::Dictionary& args) {
  if (!_statisticsReport(args, LXCentralManagerDelegateFlagDidChannelSoundingProcedureEvent,
                         &LXCentralManagerDelegate::didChannelSoundingProcedureEvent))
    LXLogComponent().notice("No peripheral found in handleCSProcedureEventMsg for args %@", args);
}

void LXCentralManager::handlePeerMTUChanged(const Value::Dictionary& args) {
  LXLogComponent().debug("handlePeerMTUChanged %@", args);
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXPeripheral> peripheral = identifier ? peripheralWithIdentifier(*identifier) : nullptr;
  if (!peripheral || !(delegateFlags() & LXCentralManagerDelegateFlagDidUpdateMTUForPeripheral)) return;
  Ref<LXCentralManagerDelegate> d = delegate();
  // The delegate gets the peripheral without a value; the new MTU reaches the peripheral itself
  // through the Peer part of this message's route.
  if (d && d->didUpdateMTUForPeripheral) d->didUpdateMTUForPeripheral(self<LXCentralManager>(), peripheral);
}

// ---- Routing --------------------------------------------------------------------------------

void LXCentralManager::routeToPeer(uint16_t msgId, const Value::Dictionary& args) {
  // Messages for unknown or released peripherals are dropped here, and none is created for them.
  // The strong reference keeps the peripheral alive while it handles the message.
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return;
  if (Ref<LXPeripheral> peripheral = peripheralWithIdentifier(*identifier)) peripheral->handleMsg(msgId, args);
}

// The one entry point for messages from the daemon. Handler rows name a method of this class, Peer
// rows go to routeToPeer, and PairingAgent rows belong to the agent. The PoweredOn guard keeps
// late reports from touching peripherals that _stateDidChange has already disconnected; rows
// without it must cope with every state. A new message needs a row here and, if it should pass
// while the radio is off, an entry in the sets at the top.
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
      {kLXMsgIdL2CAPDataReceived, nullptr, K::Peer},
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
      {kLXMsgIdControllerBTClockUpdated, &C::HandleControllerBTClockUpdateMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdUsageNotificationForPeripheral, &C::handleUpdateUsageNotificationForPeripheral,
       K::Handler, G::PoweredOn},
      {kLXMsgIdRssiDetectionUpdate, &C::HandleRssiDetectionUpdateMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdBluetoothUsageEvent, &C::HandleBluetoothUsageEventMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdBluetoothPhyStatisticEvent, &C::HandleBluetoothPhyStatisticEventMsg, K::Handler, G::PoweredOn},
      {kLXMsgIdCSProcedureEvent, &C::handleCSProcedureEventMsg, K::Handler, G::PoweredOn},
  });
  // The table is a compile-time constant shared by all managers, so the instance to call the
  // methods on is passed in with each message.
  kRoutes.route(*this, msgId, args);
}

bool LXCentralManager::isMsgAllowedWhenOff(uint16_t msgId) { return kAllowedWhenOff.contains(msgId); }

bool LXCentralManager::isMsgAllowedAlways(uint16_t msgId) {
  // Extends the base class's answer instead of replacing it. Without the second test, messages
  // that the base class lets through in every state would be held back for this role.
  return kAllowedAlways.contains(msgId) || LXManager::isMsgAllowedAlways(msgId);
}
