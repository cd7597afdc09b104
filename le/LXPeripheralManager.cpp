#include <luxwire/le/LXPeripheralManager.h>

#include <time.h>

#include <algorithm>

#include "core/LXDelegateFlags.h"
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include "core/LXOfflineAdvertising.h"
#include "le/LXAttProtocol.h"
#include <luxwire/le/LXCentralManagerConstants.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

namespace {

bool isPoweredOn(LXManagerState state) {
  return state == LXManagerStatePoweredOn || state == LXManagerStateRestricted;
}

// The MTU a central falls back to when it has nothing to be updated with.
constexpr uint64_t kDefaultATTMTU = 23;

// Messages the peripheral role lets pass in state 4: the pairing agent's paired-peers and
// out-of-band-mode messages, advertising on and off, 49, and the database changes; and in
// every state: the agent's registration and unregistration and the multiple-advertising query.
constexpr LXMsgIdSet kAllowedWhenOff{kLXMsgIdPairedPeers,     kLXMsgIdOOBMode,       kLXMsgIdStartAdvertising,
                                     kLXMsgIdStopAdvertising, kLXMsgIdAddService,    kLXMsgIdRemoveService,
                                     kLXMsgIdRemoveAllServices, 49};
constexpr LXMsgIdSet kAllowedAlways{kLXMsgIdPairingRegister, kLXMsgIdPairingUnregister,
                                    kLXMsgIdMultipleAdvertisingSupport};

using D = LXPeripheralManagerDelegate;
// The capability flags, each beside the delegate member that turns it on.
constexpr LXDelegateFlagTable kDelegateFlags(
    LXPeripheralManagerDelegateFlagCount,
    LXFlagFor(LXPeripheralManagerDelegateFlagWillRestoreState, &D::willRestoreState),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidAddService, &D::didAddService),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidReceiveReadRequest, &D::didReceiveReadRequest),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidReceiveWriteRequests, &D::didReceiveWriteRequests),
    LXFlagFor(LXPeripheralManagerDelegateFlagCentralDidSubscribeToCharacteristic, &D::centralDidSubscribeToCharacteristic),
    LXFlagFor(LXPeripheralManagerDelegateFlagCentralDidUnsubscribeFromCharacteristic,
              &D::centralDidUnsubscribeFromCharacteristic),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidStartAdvertising, &D::peripheralManagerDidStartAdvertising),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidStartPeriodicAdvertising, &D::didStartPeriodicAdvertising),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidStopPeriodicAdvertising, &D::didStopPeriodicAdvertising),
    LXFlagFor(LXPeripheralManagerDelegateFlagIsReadyToUpdate, &D::peripheralManagerIsReadyToUpdateSubscribers),
    LXFlagFor(LXPeripheralManagerDelegateFlagCentralDidConnect, &D::centralDidConnectWithServiceUUIDs),
    LXFlagFor(LXPeripheralManagerDelegateFlagCentralDidUpdateConnectionParameters, &D::didUpdateConnectionParameters),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidPublishL2CAPChannel, &D::didPublishL2CAPChannel),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidUnpublishL2CAPChannel, &D::didUnpublishL2CAPChannel),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidOpenL2CAPChannel, &D::didOpenL2CAPChannel),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidStopAdvertisingWithError, &D::didStopAdvertisingWithError),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidUpdateTidingsAuthorization, &D::centralDidUpdateTidingsAuthorization),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidUpdateControllerBTClock, &D::didUpdateControllerBTClock),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidUpdateControllerBTClockDict, &D::didUpdateControllerBTClockDict),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidRequestOfflineAdvPayloadRequestedWithReason,
              &D::offlineAdvPayloadRequestedWithReason),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidChannelSoundingProcedureEvent, &D::didChannelSoundingProcedureEvent),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidCloseL2CAPChannel, &D::didCloseL2CAPChannel),
    LXFlagFor(LXPeripheralManagerDelegateFlagDidReceiveL2CAPData, &D::l2CapChannel));

// A daemon integer read as unsigned, whichever sign it came with.
std::optional<uint64_t> unsignedValue(const Value& v) {
  if (auto u = v.asUInt64()) return u;
  if (auto i = v.asInt64()) return static_cast<uint64_t>(*i);
  return std::nullopt;
}

bool failsPrecondition(bool holds, const char* condition) {
  return !LX_ASSERT_MSG(holds, "Invalid parameter not satisfying: %s", condition);
}

// The clock addIPCDelayTiming reads; tests may replace it.
platform::Guarded<LXPeripheralManager::BootClock>& bootClock() {
  static platform::Guarded<LXPeripheralManager::BootClock> clock;
  return clock;
}

int64_t bootClockNanoseconds() {
  if (LXPeripheralManager::BootClock replaced = bootClock().read()) return replaced();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr int64_t kIPCDelayTimingUseCase = 22;

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

Ref<LXPeripheralManager> LXPeripheralManager::init() { return initWithDelegate(nullptr, nullptr); }

Ref<LXPeripheralManager> LXPeripheralManager::initWithDelegate(const Ref<LXPeripheralManagerDelegate>& delegate,
                                                               Ref<platform::Queue> queue) {
  return initWithDelegate(delegate, std::move(queue),
                          Value::Dictionary{{LXPeripheralManagerOptionShowPowerAlertKey, Value(true)}});
}

Ref<LXPeripheralManager> LXPeripheralManager::initWithDelegate(const Ref<LXPeripheralManagerDelegate>& delegate,
                                                               Ref<platform::Queue> queue,
                                                               const Value::Dictionary& options) {
  Ref<LXPeripheralManager> manager(new LXPeripheralManager());
  platform::Weak<LXPeripheralManager> weak = manager;
  manager->stateObservation_ = manager->observe("state", [weak](const platform::ChangeNotice&) {
    if (auto self = weak.lock()) self->_stateDidChange();
  });
  manager->setDelegate(delegate);
  manager->setPrvComplete(false);

  const bool restoreIdentifier = !LXArg(options, LXPeripheralManagerOptionRestoreIdentifierKey).isNil();
  const bool willRestore = manager->delegateFlags() & LXPeripheralManagerDelegateFlagWillRestoreState;
  if (restoreIdentifier && !willRestore) {
    LX_ASSERT_MSG(false,
                  "%@ has provided a restore identifier but the delegate doesn't implement the "
                  "peripheralManager:willRestoreState: method",
                  manager);
  } else if (!restoreIdentifier && willRestore) {
    LXLogComponent().error(
        "WARNING: %@ has no restore identifier but the delegate implements the peripheralManager:willRestoreState: "
        "method. Restoring will not be supported",
        manager);
  }

  Value::Dictionary checkInOptions = options;
  checkInOptions.insert_or_assign(LXManagerPrivacySupported, Value(getLXPrivacySupported()));
  manager->startWithQueue(std::move(queue), checkInOptions, LXManagerSessionTypePeripheral);
  return manager;
}

LXPeripheralManager::~LXPeripheralManager() { stateObservation_.cancel(); }

// ---- Delegate -------------------------------------------------------------------------------

Ref<LXPeripheralManagerDelegate> LXPeripheralManager::delegate() const {
  return delegate_.read([](const auto& weak) { return weak.lock(); });
}

void LXPeripheralManager::setDelegate(const Ref<LXPeripheralManagerDelegate>& delegate) {
  const uint32_t flags = kDelegateFlags.flagsOf(delegate.get());
  delegate_.update([&](auto& weak) {
    weak = delegate;
    delegateFlags_.store(flags);
  });
}

Ref<LXPeripheralManagerDelegate> LXPeripheralManager::_delegateFor(uint32_t flag) const {
  if (!(delegateFlags() & flag)) return nullptr;
  return delegate();
}

// ---- Properties -----------------------------------------------------------------------------

bool LXPeripheralManager::readyForUpdates() const {
  platform::MutexLock lock(updateLock_);
  return readyForUpdates_;
}

bool LXPeripheralManager::waitingForReady() const {
  platform::MutexLock lock(updateLock_);
  return waitingForReady_;
}

LXPeripheralManager::IncomingConnectionRequestCompletion LXPeripheralManager::incomingConnectionRequestCompletion()
    const {
  return incomingConnectionRequestCompletion_.read();
}

void LXPeripheralManager::setIncomingConnectionRequestCompletion(IncomingConnectionRequestCompletion completion) {
  incomingConnectionRequestCompletion_.write(std::move(completion));
}

std::vector<Ref<LXMutableService>> LXPeripheralManager::services() const {
  platform::RecursiveMutexLock lock(databaseLock_);
  return services_;
}

std::map<uint64_t, Ref<LXMutableCharacteristic>> LXPeripheralManager::characteristicIDs() const {
  platform::RecursiveMutexLock lock(databaseLock_);
  return characteristicIDs_;
}

uint64_t LXPeripheralManager::attributeIDGenerator() const {
  platform::RecursiveMutexLock lock(databaseLock_);
  return attributeIDGenerator_;
}

// ---- Centrals -------------------------------------------------------------------------------

Ref<LXCentral> LXPeripheralManager::centralWithInfo(const Value::Dictionary& info) {
  const platform::Uuid* identifier = LXArg(info, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return nullptr;
  Ref<LXCentral> central =
      centrals_.findOrMake(*identifier, [&] { return LXCentral::initWithInfo(info, self<LXManager>()); });
  if (!central) return nullptr;
  if (auto mtu = unsignedValue(LXArg(info, kLXMsgArgATTMTU))) central->setMtuLength(*mtu);
  return central;
}

Ref<LXPeer> LXPeripheralManager::peerWithInfo(const Value::Dictionary& info) { return centralWithInfo(info); }

Ref<LXCentral> LXPeripheralManager::centralWithIdentifier(const platform::Uuid& identifier) const {
  return centrals_.find(identifier);
}

void LXPeripheralManager::forEachCentral(const CentralCallback& callback) {
  for (const Ref<LXCentral>& central : centrals_.live()) callback(central);
}

// ---- Class operations -----------------------------------------------------------------------

int64_t LXPeripheralManager::authorizationStatus() {
  LXLogComponent().error("WARNING: Use of deprecated method. Please use LXManagerAuthorization instead.");
  return LXManagerAuthorizationAllowedAlways;
}

bool LXPeripheralManager::supportsFeatures(uint64_t features) { return features == 0; }

// ---- State ----------------------------------------------------------------------------------

void LXPeripheralManager::_stateDidChange() {
  const LXManagerState s = state();
  if (isPoweredOn(s)) {
    platform::MutexLock lock(updateLock_);
    readyForUpdates_ = true;
    waitingForReady_ = false;
  } else {
    {
      platform::RecursiveMutexLock lock(databaseLock_);
      for (const auto& service : services_) service->handlePowerNotOn();
    }
    for (const auto& [identifier, weak] : centrals_.takeAll())
      if (auto central = weak.lock()) central->setMtuLength(kDefaultATTMTU);
    isAdvertising_.store(false);
    if (s == LXManagerStateResetting) {
      std::vector<Ref<LXMutableService>> forgotten;  // released after the lock
      platform::RecursiveMutexLock lock(databaseLock_);
      forgotten.swap(services_);
      characteristicIDs_.clear();
    }
  }
  if (Ref<LXPeripheralManagerDelegate> d = delegate())
    if (d->peripheralManagerDidUpdateState) d->peripheralManagerDidUpdateState(self<LXPeripheralManager>());
}

// ---- Local attribute database ---------------------------------------------------------------

void LXPeripheralManager::addService(const Ref<LXMutableService>& service) {
  if (failsPrecondition(service != nullptr, "service != nil")) return;
  const size_t uuidLength = service->UUID()->data().size();
  if (failsPrecondition(uuidLength == 2 || uuidLength == 16,
                        "service.UUID.data.length == 2 || service.UUID.data.length == 16"))
    return;

  platform::RecursiveMutexLock lock(databaseLock_);
  if (!LX_ASSERT_MSG(std::find(services_.begin(), services_.end(), service) == services_.end(),
                     "Services cannot be added more than once"))
    return;
  const uint64_t serviceID = attributeIDGenerator_++;
  service->setID(serviceID);

  Value::Array includedIDs;
  if (auto included = service->includedServices()) {
    for (const Ref<LXService>& inc : *included) {
      auto published = std::find_if(services_.begin(), services_.end(),
                                    [&](const Ref<LXMutableService>& s) { return s.get() == inc.get(); });
      if (!LX_ASSERT_MSG(inc && published != services_.end(),
                         "Included services must be published before the service(s) that reference them (%@)", inc))
        return;
      if (auto id = (*published)->ID()) includedIDs.emplace_back(*id);
    }
  }

  static const uint64_t kWritePermissions = LXAttributePermissionsWriteable | LXAttributePermissionsWriteEncryptionRequired;
  Value::Array characteristicList;
  std::vector<Ref<LXMutableCharacteristic>> added;
  if (auto characteristics = service->characteristics()) {
    for (const Ref<LXCharacteristic>& c : *characteristics) {
      auto characteristic = std::dynamic_pointer_cast<LXMutableCharacteristic>(c);
      if (failsPrecondition(characteristic != nullptr, "[characteristic isKindOfClass:LXMutableCharacteristic]")) return;
      const Value value = characteristic->value();
      if (!value.isNil() &&
          !LX_ASSERT_MSG(characteristic->properties() == LXCharacteristicPropertyRead &&
                             !(characteristic->permissions() & kWritePermissions),
                         "Characteristics with cached values must be read-only"))
        return;
      // Published before, or listed twice in this service: either would give one object two IDs.
      const bool published = std::any_of(characteristicIDs_.begin(), characteristicIDs_.end(),
                                         [&](const auto& entry) { return entry.second == characteristic; });
      const bool listedTwice = std::find(added.begin(), added.end(), characteristic) != added.end();
      if (!LX_ASSERT_MSG(!published && !listedTwice, "Characteristics cannot be added more than once")) return;
      const uint64_t id = attributeIDGenerator_++;
      characteristic->setID(id);

      Value::Array descriptorList;
      if (auto descriptors = characteristic->descriptors()) {
        for (const Ref<LXDescriptor>& d : *descriptors) {
          if (!d) continue;
          Value::Dictionary descriptor{{kLXMsgArgUUID, Value(d->UUID())}};
          Value descriptorValue = d->value();
          if (!descriptorValue.isNil()) descriptor.emplace(kLXMsgArgData, std::move(descriptorValue));
          descriptorList.emplace_back(std::move(descriptor));
        }
      }
      characteristicList.emplace_back(Value::Dictionary{
          {kLXMsgArgAttributeID, Value(id)},
          {kLXMsgArgUUID, Value(characteristic->UUID())},
          {kLXMsgArgCharacteristicProperties, Value(characteristic->properties())},
          {kLXMsgArgAttributePermissions, Value(characteristic->permissions())},
          {kLXMsgArgData, value.isNil() ? Value::null() : value},
          {kLXMsgArgDescriptors, Value(std::move(descriptorList))},
      });
      added.push_back(std::move(characteristic));
    }
  }

  Value::Dictionary form{
      {kLXMsgArgAttributeID, Value(serviceID)},
      {kLXMsgArgUUID, Value(service->UUID())},
      {kLXMsgArgType, Value(service->isPrimary())},
      {kLXMsgArgAttributeIDs, Value(std::move(includedIDs))},
      {kLXMsgArgCharacteristics, Value(std::move(characteristicList))},
  };
  // A descriptor value that cannot travel throws here ("Invalid Object"): the lock is released
  // as it unwinds, the IDs stay consumed and nothing is published.
  if (!sendMsg(kLXMsgIdAddService, Value(std::move(form)))) return;
  services_.push_back(service);
  for (const auto& characteristic : added)
    if (auto id = characteristic->ID()) characteristicIDs_[*id] = characteristic;
}

void LXPeripheralManager::_unpublish(const Ref<LXMutableService>& service) {
  for (const auto& characteristic : service->mutableCharacteristics())
    if (auto id = characteristic->ID()) {
      auto it = characteristicIDs_.find(*id);
      if (it != characteristicIDs_.end() && it->second == characteristic) characteristicIDs_.erase(it);
    }
  std::erase(services_, service);
}

void LXPeripheralManager::removeService(const Ref<LXMutableService>& service) {
  if (failsPrecondition(service != nullptr, "service != nil")) return;
  const std::optional<uint64_t> id = service->ID();
  if (!id) return;
  Ref<LXMutableService> found;  // released after the lock
  platform::RecursiveMutexLock lock(databaseLock_);
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const Ref<LXMutableService>& s) { return s->ID() == id; });
  if (it == services_.end()) return;
  found = *it;
  const bool stillIncluded = std::any_of(services_.begin(), services_.end(), [&](const Ref<LXMutableService>& s) {
    auto included = s->includedServices();
    if (!included) return false;
    return std::any_of(included->begin(), included->end(), [&](const Ref<LXService>& inc) {
      auto m = std::dynamic_pointer_cast<LXMutableService>(inc);
      return m && m->ID() == id;
    });
  });
  if (!LX_ASSERT_MSG(!stillIncluded, "Cannot remove a service that is still included by one or more published services"))
    return;
  if (!sendMsg(kLXMsgIdRemoveService, Value(Value::Dictionary{{kLXMsgArgAttributeID, Value(*id)}}))) return;
  _unpublish(found);
}

void LXPeripheralManager::removeAllServices() {
  std::vector<Ref<LXMutableService>> removed;  // released after the lock
  platform::RecursiveMutexLock lock(databaseLock_);
  if (!sendMsg(kLXMsgIdRemoveAllServices)) return;
  removed.swap(services_);
  characteristicIDs_.clear();
}

Ref<LXMutableCharacteristic> LXPeripheralManager::_characteristicForID(const Value& attributeID) const {
  auto id = unsignedValue(attributeID);
  if (!id) return nullptr;
  auto it = characteristicIDs_.find(*id);
  return it == characteristicIDs_.end() ? nullptr : it->second;
}

void LXPeripheralManager::handleServiceAdded(const Value::Dictionary& args) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  const auto id = unsignedValue(LXArg(args, kLXMsgArgAttributeID));
  platform::RecursiveMutexLock lock(databaseLock_);
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const Ref<LXMutableService>& s) { return id && s->ID() == id; });
  if (it == services_.end()) return;
  Ref<LXMutableService> service = *it;
  if (error) _unpublish(service);
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidAddService))
    if (d->didAddService) d->didAddService(self<LXPeripheralManager>(), service, error);
}

// ---- Requests from centrals -----------------------------------------------------------------

void LXPeripheralManager::respondToRequest(const Ref<LXATTRequest>& request, int64_t result) {
  if (failsPrecondition(request != nullptr, "request != nil")) return;
  if (request->ignoreResponse()) return;
  Value attributeID;
  if (auto characteristic = std::dynamic_pointer_cast<LXMutableCharacteristic>(request->characteristic()))
    if (auto id = characteristic->ID()) attributeID = Value(*id);
  respondToTransaction(request->transactionID(), request->value(), attributeID, result);
}

void LXPeripheralManager::respondToTransaction(const Value& transactionID, const Value& value,
                                               const Value& attributeID, int64_t result) {
  Value::Dictionary args{{kLXMsgArgData, value.isNil() ? Value::null() : value}, {kLXMsgArgResult, Value(result)}};
  if (!transactionID.isNil()) args.emplace(kLXMsgArgTransactionID, transactionID);
  if (!attributeID.isNil()) args.emplace(kLXMsgArgAttributeID, attributeID);
  sendMsg(kLXMsgIdRespondToRequest, Value(std::move(args)));
}

void LXPeripheralManager::handleReadRequest(const Value::Dictionary& args) {
  const Value& transactionID = LXArg(args, kLXMsgArgTransactionID);
  const Value& attributeID = LXArg(args, kLXMsgArgAttributeID);
  const uint64_t offset = unsignedValue(LXArg(args, kLXMsgArgOffset)).value_or(0);
  Ref<LXCentral> central = centralWithInfo(args);
  platform::RecursiveMutexLock lock(databaseLock_);
  Ref<LXMutableCharacteristic> characteristic = _characteristicForID(attributeID);
  Ref<LXATTRequest> request = LXATTRequest::initWithCentral(central, characteristic, offset, transactionID);
  if (!characteristic) {
    respondToTransaction(transactionID, Value(), attributeID, LXATTErrorAttributeNotFound);
    return;
  }
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidReceiveReadRequest)) {
    if (d->didReceiveReadRequest) {
      d->didReceiveReadRequest(self<LXPeripheralManager>(), request);
      return;
    }
  }
  respondToRequest(request, LXATTErrorRequestNotSupported);
}

void LXPeripheralManager::handleWriteRequests(const Value::Dictionary& args) {
  Ref<LXCentral> central = centralWithInfo(args);
  const Value& transactionID = LXArg(args, kLXMsgArgTransactionID);
  std::vector<Ref<LXATTRequest>> requests;
  Ref<LXATTRequest> current;
  platform::RecursiveMutexLock lock(databaseLock_);
  const bool delegateWrites = delegateFlags() & LXPeripheralManagerDelegateFlagDidReceiveWriteRequests;
  if (const Value::Array* writes = LXArg(args, kLXMsgArgATTWrites).array()) {
    for (const Value& write : *writes) {
      const Value& attributeID = write[kLXMsgArgAttributeID];
      Ref<LXMutableCharacteristic> characteristic = _characteristicForID(attributeID);
      const uint64_t offset = unsignedValue(write[kLXMsgArgOffset]).value_or(0);
      // Consecutive writes to one characteristic whose offsets continue each other join.
      const bool continues = current && characteristic && current->characteristic() == characteristic &&
                             offset == current->endOffset();
      if (!continues) {
        current = LXATTRequest::initWithCentral(central, characteristic, offset, transactionID);
        requests.push_back(current);
      }
      if (const platform::Data* bytes = write[kLXMsgArgData].data()) current->appendValueData(*bytes);
      current->setIgnoreResponse(write[kLXMsgArgIgnoreResponse].asBool().value_or(false));
      if (!current->characteristic()) {
        if (!current->ignoreResponse())
          respondToTransaction(transactionID, Value(), attributeID, LXATTErrorAttributeNotFound);
        return;
      }
      if (!delegateWrites) {
        respondToRequest(current, LXATTErrorRequestNotSupported);
        return;
      }
    }
  }
  if (!delegateWrites) return;
  if (auto d = delegate())
    if (d->didReceiveWriteRequests) d->didReceiveWriteRequests(self<LXPeripheralManager>(), requests);
}

void LXPeripheralManager::handleCentralSubscribed(const Value::Dictionary& args) {
  Ref<LXCentral> central = centralWithInfo(args);
  platform::RecursiveMutexLock lock(databaseLock_);
  Ref<LXMutableCharacteristic> characteristic = _characteristicForID(LXArg(args, kLXMsgArgAttributeID));
  if (!characteristic || !characteristic->handleCentralSubscribed(central)) return;
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagCentralDidSubscribeToCharacteristic))
    if (d->centralDidSubscribeToCharacteristic)
      d->centralDidSubscribeToCharacteristic(self<LXPeripheralManager>(), central, characteristic);
}

void LXPeripheralManager::handleCentralUnsubscribed(const Value::Dictionary& args) {
  Ref<LXCentral> central = centralWithInfo(args);
  platform::RecursiveMutexLock lock(databaseLock_);
  Ref<LXMutableCharacteristic> characteristic = _characteristicForID(LXArg(args, kLXMsgArgAttributeID));
  const bool removed = characteristic && characteristic->handleCentralUnsubscribed(central);
  if (central) {
    bool subscribedSomewhere = false;
    for (const auto& service : services_) {
      for (const auto& c : service->mutableCharacteristics()) {
        const auto subscribed = c->subscribedCentrals();
        if (std::find(subscribed.begin(), subscribed.end(), central) != subscribed.end()) {
          subscribedSomewhere = true;
          break;
        }
      }
      if (subscribedSomewhere) break;
    }
    if (!subscribedSomewhere) central->setMtuLength(kDefaultATTMTU);
  }
  if (!removed) return;
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagCentralDidUnsubscribeFromCharacteristic))
    if (d->centralDidUnsubscribeFromCharacteristic)
      d->centralDidUnsubscribeFromCharacteristic(self<LXPeripheralManager>(), central, characteristic);
}

// ---- Value updates --------------------------------------------------------------------------

bool LXPeripheralManager::updateValue(const Value& value, const Ref<LXMutableCharacteristic>& characteristic,
                                      const std::optional<std::vector<Ref<LXCentral>>>& centrals) {
  if (failsPrecondition(!value.isNil(), "value != nil")) return false;
  if (failsPrecondition(characteristic != nullptr, "characteristic != nil")) return false;
  {
    platform::MutexLock lock(updateLock_);
    if (!readyForUpdates_) {
      waitingForReady_ = true;
      return false;
    }
    readyForUpdates_ = false;
  }
  Value::Array identifiers;
  if (centrals) {
    identifiers.reserve(centrals->size());
    for (const auto& central : *centrals)
      if (central) identifiers.emplace_back(central->identifier());
  }
  Value::Dictionary args{{kLXMsgArgUUIDs, Value(std::move(identifiers))}, {kLXMsgArgData, value}};
  if (auto id = characteristic->ID()) args.emplace(kLXMsgArgAttributeID, Value(*id));
  // A refused send consumes the token too, until message 62 or the next power-on.
  sendMsg(kLXMsgIdUpdateValue, Value(std::move(args)));
  return true;
}

void LXPeripheralManager::handleReadyForUpdates(const Value::Dictionary&) {
  bool wasWaiting;
  {
    platform::MutexLock lock(updateLock_);
    readyForUpdates_ = true;
    wasWaiting = std::exchange(waitingForReady_, false);
  }
  if (!wasWaiting) return;
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagIsReadyToUpdate))
    if (d->peripheralManagerIsReadyToUpdateSubscribers)
      d->peripheralManagerIsReadyToUpdateSubscribers(self<LXPeripheralManager>());
}

// ---- Statistics and diagnostics -------------------------------------------------------------

void LXPeripheralManager::retrieveBluetoothUsageStatistics(const Value&, UsageStatisticsCompletion completion) {
  sendMsg(kLXMsgIdUsageStatistics, Value(Value::Dictionary{{kLXMsgArgState, Value(true)}}),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            if (!completion) return;
            Value::Dictionary statistics;
            for (const char* key : {kLXUsageStatsLePercent, kLXUsageStatsClPercent, kLXUsageStatsIsAudioStreaming,
                                    kLXUsageStatsTimeStampNsMonotonic}) {
              const Value& v = LXArg(reply, key);
              if (!v.isNil()) statistics.emplace(key, v);
            }
            completion(statistics, error);
          });
}

Value LXPeripheralManager::addIPCDelayTiming(const Value& args, const Value& label) {
  const Value::Dictionary* dict = args.dictionary();
  if (!dict) return args;
  const Value::Dictionary* tracking = LXArg(*dict, kLXMsgArgTimeIpcTimestampsTracking).dictionary();
  if (LXArg(*dict, kLXOptionUseCase).asInt64() != kIPCDelayTimingUseCase || !tracking) return args;
  Value::Dictionary updatedTracking = *tracking;
  const std::string* text = label.string();
  updatedTracking.insert_or_assign(text ? *text : std::string("Unknown Timestamp"),
                                   Value(bootClockNanoseconds() / 1'000'000));
  Value::Dictionary updated = *dict;
  updated.insert_or_assign(kLXMsgArgTimeIpcTimestampsTracking, Value(std::move(updatedTracking)));
  return Value(std::move(updated));
}

void LXPeripheralManager::setBootClock(BootClock clock) { bootClock().write(std::move(clock)); }

// ---- Events handled by the manager itself ---------------------------------------------------

void LXPeripheralManager::handleSupportedFeatures(const Value::Dictionary&) {}

void LXPeripheralManager::handleCentralConnectedWithServices(const Value::Dictionary& args) {
  Ref<LXCentral> central = centralWithInfo(args);
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagCentralDidConnect))
    if (d->centralDidConnectWithServiceUUIDs)
      d->centralDidConnectWithServiceUUIDs(self<LXPeripheralManager>(), central, LXArg(args, kLXMsgArgUUIDs));
}

void LXPeripheralManager::handleTidingsAuthorizationChanged(const Value::Dictionary& args) {
  const bool implemented = delegateFlags() & LXPeripheralManagerDelegateFlagDidUpdateTidingsAuthorization;
  Ref<LXCentral> central;
  if (const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid()) central = centralWithIdentifier(*identifier);
  if (!central) {
    // Device identifiers and peer keys are private.
    LXLogComponent().error("Unexpectedly could not find a central given args %{private}@ delegateImplemented %d", args,
                           implemented);
    central = centralWithInfo(args);
  }
  const bool authorized = LXArg(args, kLXMsgArgTidingsAuthorization).asBool().value_or(false);
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidUpdateTidingsAuthorization))
    if (d->centralDidUpdateTidingsAuthorization)
      d->centralDidUpdateTidingsAuthorization(self<LXPeripheralManager>(), central, authorized);
}

void LXPeripheralManager::handleIncomingCISRequest(const Value::Dictionary& args) {
  LXLogComponent().debug("Incoming CIS Connection Request Received");
  if (auto completion = incomingConnectionRequestCompletion())
    completion(LXArg(args, kLXLEAudioArgCigId), LXArg(args, kLXLEAudioArgCisId));
}

void LXPeripheralManager::handleConnectionParametersUpdated(const Value::Dictionary& args) {
  Ref<LXCentral> central = centralWithInfo(args);
  if (!central) return;
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagCentralDidUpdateConnectionParameters))
    if (d->didUpdateConnectionParameters)
      d->didUpdateConnectionParameters(self<LXPeripheralManager>(), central, LXArg(args, kLXMsgArgConnectionInterval),
                                       LXArg(args, kLXMsgArgConnectionLatency),
                                       LXArg(args, kLXMsgArgSupervisionTimeout));
}

void LXPeripheralManager::handleControllerBTClockUpdated(const Value::Dictionary& args) {
  Ref<LXPeripheralManager> me = self<LXPeripheralManager>();
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidUpdateControllerBTClock))
    if (d->didUpdateControllerBTClock)
      d->didUpdateControllerBTClock(me, LXArg(args, kLXGetControllerBTClockEventType),
                                    LXArg(args, kLXGetControllerBTClockSeconds),
                                    LXArg(args, kLXGetControllerBTClockMicroSeconds),
                                    LXArg(args, kLXGetControllerBTLocalClock), LXArg(args, kLXGetControllerBTRemoteClock));
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidUpdateControllerBTClockDict))
    if (d->didUpdateControllerBTClockDict) d->didUpdateControllerBTClockDict(me, args);
}

void LXPeripheralManager::handleCSProcedureEventMsg(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  log.notice("LXPeripheralManager: handleCSProcedureEventMsg for args %@", args);
  Ref<LXCentral> central;
  if (const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid()) central = centralWithIdentifier(*identifier);
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (!central) {
    log.notice("No peripheral found in handleCSProcedureEventMsg for args %@", args);
    return;
  }
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidChannelSoundingProcedureEvent))
    if (d->didChannelSoundingProcedureEvent)
      d->didChannelSoundingProcedureEvent(self<LXPeripheralManager>(), central, args, error);
}

// Channel publishing, advertising, addresses and restoration are routed here already; their
// handling comes with that support and drops the messages until then.
void LXPeripheralManager::handleL2CAPChannelPublished(const Value::Dictionary&) {}
void LXPeripheralManager::handleL2CAPChannelUnpublished(const Value::Dictionary&) {}
void LXPeripheralManager::handleL2CAPChannelOpened(const Value::Dictionary&) {}
void LXPeripheralManager::handleL2CAPChannelClosed(const Value::Dictionary&) {}
void LXPeripheralManager::handleL2CAPDataReceived(const Value::Dictionary&) {}
// ---- Advertising ----------------------------------------------------------------------------

namespace {

// How the library answers one advertisement key it advises against.
enum class AdvKeyCheck { Warn, WarnUnlessPrivileged, DebugNote };
struct AdvKeyRow {
  const char* key;
  const char* label;
  AdvKeyCheck check;
};
// The first row naming a key decides; every key not listed passes without a word.
constexpr AdvKeyRow kAdvKeyChecks[] = {
    {LXAdvertisementDataTxPowerLevelKey, "Tx Power Level", AdvKeyCheck::Warn},
    {LXAdvertisementDataManufacturerDataKey, "Manufacturer Data", AdvKeyCheck::Warn},
    {LXAdvertisementDataTDSData, "TDS Data", AdvKeyCheck::DebugNote},
    {LXAdvertisementDataIsContact, "Contact Data", AdvKeyCheck::DebugNote},
    {LXAdvertisementDataServiceDataKey, "Service Data", AdvKeyCheck::Warn},
    {LXAdvertisementDataIsConnectable, "Is Connectable", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementDataIsExtended, "Is Extended", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementDataIsExtendedConnectable, "Is Extended", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementDataIsTDS, "Is TDS", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementTDSTypeKey, "TDS", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementRawBytesData, "Raw Bytes", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementRawBytesDataAdvInd, "Raw Bytes", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementRawBytesDataScanRsp, "Raw Bytes", AdvKeyCheck::WarnUnlessPrivileged},
    {LXAdvertisementDataOverflowServiceUUIDsKey, "Overflow Service UUIDs", AdvKeyCheck::Warn},
};

void checkAdvertisementKeys(const Value::Dictionary& data) {
  const bool privileged = LXArg(data, LXManagerIsPrivilegedDaemonKey).asBool().value_or(false);
  for (const auto& [key, value] : data) {
    for (const AdvKeyRow& row : kAdvKeyChecks) {
      if (key != row.key) continue;
      if (row.check == AdvKeyCheck::DebugNote)
        LXLogComponent().debug("The advertisement key '%s' is a new option", row.label);
      else if (row.check == AdvKeyCheck::Warn || !privileged)
        LXLogComponent().error("WARNING: The advertisement key '%s' is not allowed", row.label);
      break;
    }
  }
}

// The parameter checks read as the caller's contract does.
constexpr std::nullptr_t nil = nullptr;

Value optionsOrEmpty(const Value::Dictionary* options) { return Value(options ? *options : Value::Dictionary{}); }

}  // namespace

void LXPeripheralManager::startAdvertising(const Value::Dictionary* advertisementData) {
  if (advertisementData) checkAdvertisementKeys(*advertisementData);
  sendMsg(kLXMsgIdStartAdvertising, optionsOrEmpty(advertisementData));
}

void LXPeripheralManager::startAdvertisingForUsecase(uint32_t useCase, const Value::Dictionary* options) {
  Value::Dictionary data{{kLXOptionUseCase, Value(useCase)}};
  if (options) data.emplace(kLXOptionUseCaseOptions, Value(*options));
  startAdvertising(&data);
}

void LXPeripheralManager::stopAdvertising() { sendMsg(kLXMsgIdStopAdvertising, Value()); }

void LXPeripheralManager::startPeriodicAdvertising(const Value::Dictionary* options) {
  sendMsg(kLXMsgIdStartPeriodicAdvertising, optionsOrEmpty(options));
}

void LXPeripheralManager::stopPeriodicAdvertising(const Value::Dictionary* options) {
  sendMsg(kLXMsgIdStopPeriodicAdvertising, optionsOrEmpty(options));
}

bool LXPeripheralManager::supportsMultipleAdvertising() {
  // The query runs under the cache's lock, so callers on two threads ask the daemon once.
  return multipleAdvertisingSupported_.update([this](std::optional<bool>& cached) {
    if (!cached) {
      const bool supported = sendSyncMsg(kLXMsgIdMultipleAdvertisingSupport, Value())[kLXMsgArgData].asBool().value_or(false);
      LXLogComponent().debug("Current device %s multiple advertising", supported ? "supports" : "does not support");
      cached = supported;
    }
    return *cached;
  });
}

void LXPeripheralManager::setOfflineAdvertisingParamsAndData(const Value& params) { LXOfflineAdvertisingSetParams(params); }

void LXPeripheralManager::setDesiredConnectionLatency(int64_t latency, const Ref<LXCentral>& central) {
  if (!LX_PARAM_ASSERT(central != nil)) return;
  sendMsg(kLXMsgIdSetDesiredConnectionLatency,
          Value({{kLXMsgArgDeviceUUID, Value(central->identifier())}, {kLXMsgArgConnectionLatency, Value(latency)}}));
}

void LXPeripheralManager::overrideLocalLeAddress(const std::string& address) {
  LXLogComponent().debug("Overriding local address with %@ ", address);
  constexpr const char* kBlanks = " \t\n\r\f\v";
  const size_t first = address.find_first_not_of(kBlanks);
  const std::string trimmed =
      first == std::string::npos ? std::string() : address.substr(first, address.find_last_not_of(kBlanks) - first + 1);
  sendMsg(kLXMsgIdOverrideLocalAddress, Value({{kLXMsgArgAddressString, Value(trimmed)}}));
}

void LXPeripheralManager::incomingAddress(const platform::Data& addressBytes) {
  sendMsg(kLXMsgIdIncomingAddress, Value({{kLXMsgArgAddressBytes, Value(addressBytes)}}));
}

void LXPeripheralManager::requestStableAddress(ErrorCompletion completion) {
  sendMsg(kLXMsgIdRequestStableAddress, Value(Value::Dictionary{}),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            if (completion) completion(error ? error : LXError::errorWithInfo(reply));
          });
}

void LXPeripheralManager::addressRotationState(RotationStateCompletion completion) {
  sendMsg(kLXMsgIdAddressRotationState, Value(Value::Dictionary{}),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            if (!completion) return;
            if (error) completion(error, Value());
            else completion(LXError::errorWithInfo(reply), Value(reply));
          });
}

void LXPeripheralManager::refreshNonConnectableIdentity() {
  sendMsg(kLXMsgIdRefreshNonConnectableIdentity, Value(Value::Dictionary{}));
}

std::optional<Value::Dictionary> LXPeripheralManager::getNonConnectableIdentity() {
  const Value reply = sendSyncMsg(kLXMsgIdGetNonConnectableIdentity, Value());
  const Value& irk = reply[kLXMsgArgIdentityIRK];
  const Value& address = reply[kLXMsgArgIdentityAddress];
  if (irk.isNil() || address.isNil()) return std::nullopt;
  return Value::Dictionary{{kLXMsgArgIdentityIRK, irk}, {kLXMsgArgIdentityAddress, address}};
}

void LXPeripheralManager::handleAdvertisingStarted(const Value::Dictionary& args) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  if (!error) isAdvertising_.store(true);
  const int64_t result = LXArg(args, kLXMsgArgResult).asInt64().value_or(0);
  if (result == 341)
    LXLogComponent().fault(
        "BundleID is NOT in the allowed LXPeripheralSession list for advertising. Please file a tallyo for Luxwire - "
        "Qorvane | All component.");
  else if (result == 348)
    LXLogComponent().fault(
        "LXUseCase is not provided in startAdvertising while it is required. Please file a tallyo for Luxwire - "
        "Qorvane | All component.");
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidStartAdvertising))
    d->peripheralManagerDidStartAdvertising(self<LXPeripheralManager>(), error);
}

void LXPeripheralManager::handleAdvertisingStopped(const Value::Dictionary& args) {
  Ref<platform::Error> error = LXError::errorWithInfo(args);
  isAdvertising_.store(false);
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidStopAdvertisingWithError))
    d->didStopAdvertisingWithError(self<LXPeripheralManager>(), error);
}

void LXPeripheralManager::handlePeriodicAdvertisingStarted(const Value::Dictionary& args) {
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidStartPeriodicAdvertising))
    d->didStartPeriodicAdvertising(self<LXPeripheralManager>(), LXError::errorWithInfo(args));
}

void LXPeripheralManager::handlePeriodicAdvertisingStopped(const Value::Dictionary& args) {
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidStopPeriodicAdvertising))
    d->didStopPeriodicAdvertising(self<LXPeripheralManager>(), LXError::errorWithInfo(args));
}
void LXPeripheralManager::handleRestoringState(const Value::Dictionary&) {}
void LXPeripheralManager::handleAdvertisingAddressChanged(const Value::Dictionary& args) {
  _handleAdvertisingAddressChanged(args);
}

void LXPeripheralManager::handleOfflineAdvPayloadRequested(const Value::Dictionary& args) {
  const auto reason = static_cast<int32_t>(LXArg(args, kLXMsgArgReason).asInt64().value_or(0));
  if (auto d = _delegateFor(LXPeripheralManagerDelegateFlagDidRequestOfflineAdvPayloadRequestedWithReason))
    d->offlineAdvPayloadRequestedWithReason(self<LXPeripheralManager>(), reason);
}

// ---- Routing --------------------------------------------------------------------------------

void LXPeripheralManager::routeToPeer(uint16_t msgId, const Value::Dictionary& args) {
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return;
  if (Ref<LXCentral> central = centralWithIdentifier(*identifier)) central->handleMsg(msgId, args);
}

void LXPeripheralManager::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using K = LXRouteKind;
  using P = LXPeripheralManager;
  // No power guard: the role handles every message in every state. 171 to 173 reach a cached
  // central only (none is made for them).
  static constexpr auto kRoutes = LXMakeRouteTable<P>({
      {kLXMsgIdPairingRequested, nullptr, K::PairingAgent},
      {kLXMsgIdPairingCompleted, nullptr, K::PairingAgent},
      {kLXMsgIdUnpaired, nullptr, K::PairingAgent},
      {kLXMsgIdPeerMTUChanged, nullptr, K::Peer},
      {kLXMsgIdPeerHostStateUpdated, nullptr, K::Peer},
      {kLXMsgIdPeerLinkEncryptionChanged, nullptr, K::Peer},
      {kLXMsgIdL2CAPChannelPublished, &P::handleL2CAPChannelPublished},
      {kLXMsgIdL2CAPChannelUnpublished, &P::handleL2CAPChannelUnpublished},
      {kLXMsgIdL2CAPChannelOpened, &P::handleL2CAPChannelOpened},
      {kLXMsgIdL2CAPChannelClosed, &P::handleL2CAPChannelClosed},
      {kLXMsgIdL2CAPDataReceived, &P::handleL2CAPDataReceived},
      {kLXMsgIdSupportedFeatures, &P::handleSupportedFeatures},
      {kLXMsgIdAdvertisingStarted, &P::handleAdvertisingStarted},
      {kLXMsgIdAdvertisingStopped, &P::handleAdvertisingStopped},
      {kLXMsgIdPeriodicAdvertisingStarted, &P::handlePeriodicAdvertisingStarted},
      {kLXMsgIdPeriodicAdvertisingStopped, &P::handlePeriodicAdvertisingStopped},
      {kLXMsgIdServiceAdded, &P::handleServiceAdded},
      {kLXMsgIdReadRequest, &P::handleReadRequest},
      {kLXMsgIdWriteRequests, &P::handleWriteRequests},
      {kLXMsgIdCentralSubscribed, &P::handleCentralSubscribed},
      {kLXMsgIdCentralUnsubscribed, &P::handleCentralUnsubscribed},
      {kLXMsgIdReadyForUpdates, &P::handleReadyForUpdates},
      {kLXMsgIdRestoreState, &P::handleRestoringState},
      {kLXMsgIdCentralConnectedWithServices, &P::handleCentralConnectedWithServices},
      {kLXMsgIdAdvertisingAddressChanged, &P::handleAdvertisingAddressChanged},
      {kLXMsgIdTidingsAuthorizationChanged, &P::handleTidingsAuthorizationChanged},
      {kLXMsgIdOfflineAdvPayloadRequested, &P::handleOfflineAdvPayloadRequested},
      {kLXMsgIdIncomingCISRequest, &P::handleIncomingCISRequest},
      {kLXMsgIdConnectionParametersUpdated, &P::handleConnectionParametersUpdated},
      {kLXMsgIdControllerBTClockUpdated, &P::handleControllerBTClockUpdated},
      {kLXMsgIdCSProcedureEvent, &P::handleCSProcedureEventMsg},
  });
  kRoutes.route(*this, msgId, args);
}

bool LXPeripheralManager::isMsgAllowedWhenOff(uint16_t msgId) { return kAllowedWhenOff.contains(msgId); }

bool LXPeripheralManager::isMsgAllowedAlways(uint16_t msgId) {
  return kAllowedAlways.contains(msgId) || LXManager::isMsgAllowedAlways(msgId);
}
