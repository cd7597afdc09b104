#include <luxwire/core/LXManager.h>

#include <mutex>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include <luxwire/core/LXPeer.h>
#include "platform/assert/Assert.h"
#include <luxwire/platform/object/Exception.h>

using platform::Ref;
using platform::Value;

namespace {

// Managers alive in the process.
platform::Mutex gSessionCountMutex;
uint16_t gSessionCount LX_GUARDED_BY(gSessionCountMutex) = 0;

// Messages every manager lets pass in any state: consent done, 8, 9 and the bundle session count.
constexpr LXMsgIdSet kAllowedAlways{kLXMsgIdConsentDone, 8, 9, kLXMsgIdBundleSessionCount};

[[noreturn]] void unrecognized(const LXManager& manager, const char* operation) {
  throw platform::Exception("Unrecognized Operation",
                            platform::format("%s does not recognise %s", manager.className(), operation));
}

// Reports a failed precondition with the condition's text; false when it failed.
bool precondition(bool holds, const char* condition) {
  return holds || LX_ASSERT_MSG(false, "Invalid parameter not satisfying: %s", condition);
}

}  // namespace

const char* LXManagerStateToString(LXManagerState state) {
  switch (state) {
    case LXManagerStateUnknown: return "Unknown";
    case LXManagerStateResetting: return "Resetting";
    case LXManagerStateUnsupported: return "Unsupported";
    case LXManagerStateUnauthorized: return "Unauthorized";
    case LXManagerStatePoweredOff: return "PoweredOff";
    case LXManagerStatePoweredOn: return "PoweredOn";
    case LXManagerStateRestricted: return "Restricted";
    default: return "?";
  }
}

LXManager::LXManager() {
  platform::MutexLock lock(gSessionCountMutex);
  ++gSessionCount;
}

LXManager::~LXManager() {
  {
    platform::MutexLock lock(gSessionCountMutex);
    --gSessionCount;
  }
  _invalidateRelays();
  Ref<LXIpcConnection> link;
  {
    platform::MutexLock lock(mutex_);
    link = connection_;
  }
  if (link) link->disconnect();
}

void LXManager::startWithQueue(Ref<platform::Queue> queue, const Value::Dictionary& options,
                               LXManagerSessionType sessionType) {
  Ref<platform::Queue> kept = queue ? queue : platform::Queue::main();
  platform::Weak<LXIpcConnectionDelegate> delegate = weakSelf<LXManager>();
  Ref<LXIpcConnection> link = LXIpcConnection::initWithDelegate(delegate, kept, options, sessionType);
  {
    platform::MutexLock lock(mutex_);
    queue_ = kept;
    connection_ = link;
  }
  link->connect();
  if (sessionType == LXManagerSessionTypeClassic) {
    Value reply = link->sendSyncMsg(kLXMsgIdLocalStateQuery);
    const Value::Dictionary* dict = reply.dictionary();
    extractLocalDeviceStatesDictionary(dict ? *dict : Value::Dictionary{});
  }
}

Ref<LXIpcConnection> LXManager::connection() const {
  platform::MutexLock lock(mutex_);
  return connection_;
}

// ---- Sending ----------------------------------------------------------------------------

bool LXManager::passesSendGate(uint16_t msgId) {
  const LXManagerState s = state();
  if (s == LXManagerStatePoweredOn || s == LXManagerStateRestricted) return true;
  if (s == LXManagerStatePoweredOff && isMsgAllowedWhenOff(msgId)) return true;
  if (isMsgAllowedAlways(msgId)) return true;
  LXLogComponent().error("API MISUSE: %@ can only accept this command while in the powered on state", this);
  return false;
}

bool LXManager::sendMsg(uint16_t msgId, const Value& args) {
  bool sent = false;
  if (_sendThroughRelay(msgId, args, sent)) return sent;
  if (!passesSendGate(msgId)) return false;
  if (auto link = connection()) link->sendMsg(msgId, args);
  return true;
}

bool LXManager::sendMsg(uint16_t msgId, const Value& args, ReplyBlock reply) {
  if (!passesSendGate(msgId)) return false;
  if (auto link = connection()) link->sendMsgWithReply(msgId, args, std::move(reply));
  return true;
}

Value LXManager::sendSyncMsg(uint16_t msgId, const Value& args) {
  auto link = connection();
  return link ? link->sendSyncMsg(msgId, args) : Value();
}

bool LXManager::sendDebugMsg(uint16_t msgId, const Value& args) {
  if (auto link = connection()) link->sendMsg(kLXMsgIdDebug, Value(LXManagerFrame::wrapped(msgId, args)));
  return true;
}

Value LXManager::sendDebugSyncMsg(uint16_t msgId, const Value& args) {
  auto link = connection();
  return link ? link->sendSyncMsg(kLXMsgIdDebug, Value(LXManagerFrame::wrapped(msgId, args))) : Value();
}

bool LXManager::sendRawCommand(uint16_t, const platform::Data&, RawCommandCompletion) { return false; }

// ---- Queries and commands ---------------------------------------------------------------

void LXManager::closeL2CAPChannelForPeerUUID(const platform::Uuid& peerUUID, uint16_t psm) {
  LXLogComponent().debug("Close L2CAP channel for peerUUID %@ with psm :%u", peerUUID, psm);
  sendMsg(kLXMsgIdL2CAPClose, Value::Dictionary{{kLXMsgArgPSM, Value(psm)}, {kLXMsgArgDeviceUUID, Value(peerUUID)}});
}

void LXManager::triggerBTErrorReport(int64_t reason) {
  LXLogComponent().debug("Reporting a BT Problem");
  sendMsg(kLXMsgIdErrorReport, Value::Dictionary{{kLXMsgArgReasonEnum, Value(reason)}});
}

void LXManager::retrieveSupportedResources(const Value& key, const Value& subKey,
                                           SupportedResourcesCompletion completion) {
  const std::string* keyText = key.string();
  bool ok = precondition(keyText != nullptr, "key != nil");
  ok = precondition(keyText && !keyText->empty(), "[key length] > 0") && ok;
  ok = precondition(static_cast<bool>(completion), "completion != nil") && ok;
  if (!ok) {
    if (!completion) return;
    auto link = connection();
    Ref<platform::Queue> queue = link ? link->getEventQueue() : getCurrentQueue();
    Ref<platform::Error> error = LXError::errorWithInfo(Value::Dictionary{{kLXMsgArgResult, Value(3)}});
    queue->async([completion = std::move(completion), error] { completion(Value(), Value(), error); });
    return;
  }
  const std::string* subKeyText = subKey.string();
  Value::Dictionary args{{kLXMsgArgResourceKey, Value(*keyText)},
                         {kLXMsgArgResourceSubKey, Value(subKeyText ? *subKeyText : std::string())}};
  sendMsg(kLXMsgIdSupportedResources, Value(std::move(args)),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            completion(LXArg(reply, kLXMsgArgResourceTotalCount), LXArg(reply, kLXMsgArgResourceRemainingCount), error);
          });
}

void LXManager::retrieveBundle(const Value& applicationID, SessionCountCompletion completion) {
  if (!precondition(static_cast<bool>(completion), "completion != nil")) return;
  Value::Dictionary args;
  if (!applicationID.isNil()) args.emplace(kLXMsgArgApplicationID, applicationID);
  sendMsg(kLXMsgIdBundleSessionCount, Value(std::move(args)),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            if (error) {
              LXLogComponent().error("retrieveBundle:LXSessionCountWithCompletion failed %@", error);
              completion(0);
              return;
            }
            const Value& count = LXArg(reply, kLXMsgArgCount);
            uint64_t n = count.asUInt64().value_or(static_cast<uint64_t>(count.asInt64().value_or(0)));
            completion(static_cast<uint16_t>(n & 0xFFFF));
          });
}

void LXManager::queryBluetoothStatus(const Value& options, BluetoothStatusCompletion completion) {
  if (!precondition(static_cast<bool>(completion), "completion != nil")) return;
  const Value::Dictionary* given = options.dictionary();
  Value::Dictionary args{{kLXMsgArgOptions, Value(given ? *given : Value::Dictionary{})}};
  sendMsg(kLXMsgIdBluetoothStatus, Value(std::move(args)),
          [completion = std::move(completion)](const Value::Dictionary& reply, const Ref<platform::Error>& error) {
            completion(Value::Dictionary(reply), error);
          });
}

uint16_t LXManager::retrieveCurrentProcessSessionCount() {
  platform::MutexLock lock(gSessionCountMutex);
  return gSessionCount;
}

Ref<platform::Queue> LXManager::getCurrentQueue() const {
  platform::MutexLock lock(mutex_);
  return queue_ ? queue_ : platform::Queue::main();
}

void LXManager::setConnectionTargetQueue(Ref<platform::Queue> queue) {
  if (auto link = connection()) link->setTargetQueue(std::move(queue));
}

// ---- Privacy consent and authorization --------------------------------------------------

bool LXManager::prvAvailable() { return platform::consent::service() != nullptr; }

platform::consent::Preflight LXManager::preflightCheckForPRV() {
  auto service = platform::consent::service();
  return service ? service->preflight(platform::consent::kServiceBluetooth)
                 : platform::consent::Preflight::NotDetermined;
}

LXManagerAuthorization LXManager::authorization() {
  auto service = platform::consent::service();
  if (!service) return LXManagerAuthorizationNotDetermined;
  const auto& log = LXLogComponent();
  switch (service->preflight(platform::consent::kServiceBluetooth)) {
    case platform::consent::Preflight::Granted:
      log.debug("authStatus: LXManagerAuthorizationAllowedAlways");
      return LXManagerAuthorizationAllowedAlways;
    case platform::consent::Preflight::Denied:
      log.debug("authStatus: LXManagerAuthorizationDenied");
      return service->isRestricted(platform::consent::kServiceBluetooth) ? LXManagerAuthorizationRestricted
                                                                          : LXManagerAuthorizationDenied;
    case platform::consent::Preflight::NotDetermined:
      log.debug("authStatus: LXManagerAuthorizationNotDetermined");
      return service->isRestricted(platform::consent::kServiceBluetooth) ? LXManagerAuthorizationRestricted
                                                                          : LXManagerAuthorizationNotDetermined;
  }
  return LXManagerAuthorizationNotDetermined;
}

// Every program here is built for a current platform release.
bool LXManager::getLXPrivacySupported() { return true; }

void LXManager::checkBTPRVAuth() {
  const auto& log = LXLogComponent();
  const bool available = prvAvailable();
  if (!available) {
    log.debug("PRV not available, calling doneWithPRV without setting prvComplete.");
    doneWithPRV();
    return;
  }
  log.debug("PRV available %d, req %d complete %d", available, prvRequired(), prvComplete());
  if (prvComplete()) {
    doneWithPRV();
  } else if (prvRequired()) {
    checkForPRV();
  } else {
    setPrvApproved(true);
    doneWithPRV();
  }
}

void LXManager::checkForPRV() {
  auto service = platform::consent::service();
  if (!service) {
    doneWithPRV();
    return;
  }
  // The answer comes on the service's own thread; a manager released meanwhile is not kept
  // alive for it.
  platform::Weak<LXManager> weak = weakSelf<LXManager>();
  service->requestAccess(platform::consent::kServiceBluetooth, [weak](bool granted) {
    auto self = weak.lock();
    if (!self) return;
    self->setPrvComplete(true);
    self->setPrvApproved(granted);
    self->doneWithPRV();
  });
}

void LXManager::doneWithPRV() {
  setPrvComplete(true);
  sendMsg(kLXMsgIdConsentDone, Value(Value::Dictionary{}));
}

// ---- State ------------------------------------------------------------------------------

void LXManager::setState(LXManagerState state) {
  announceChange("state", [&] { state_.store(state); });
}

std::string LXManager::localAddressString() const { return localAddressString_.read(); }

std::string LXManager::localName() const { return localName_.read(); }

Value LXManager::advertisingAddress() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.address; });
}
void LXManager::setAdvertisingAddress(const Value& address) {
  advertising_.update([&](AdvertisingAddresses& a) { a.address = address; });
}
int64_t LXManager::advertisingAddressType() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.addressType; });
}
Value LXManager::nonConnectableAdvertisingAddress() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.nonConnectable; });
}
void LXManager::setNonConnectableAdvertisingAddress(const Value& address) {
  advertising_.update([&](AdvertisingAddresses& a) { a.nonConnectable = address; });
}
int64_t LXManager::nonConnectableAdvertisingAddressType() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.nonConnectableType; });
}
Value LXManager::nonConnectableSecondaryAdvertisingAddress() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.nonConnectableSecondary; });
}
void LXManager::setNonConnectableSecondaryAdvertisingAddress(const Value& address) {
  advertising_.update([&](AdvertisingAddresses& a) { a.nonConnectableSecondary = address; });
}
int64_t LXManager::nonConnectableSecondaryAdvertisingAddressType() const {
  return advertising_.read([](const AdvertisingAddresses& a) { return a.nonConnectableSecondaryType; });
}

void LXManager::_handleAdvertisingAddressChanged(const Value::Dictionary& args) {
  auto address = [&](const char* key) {
    const Value& v = LXArg(args, key);
    return v.isNil() ? Value() : v;
  };
  auto type = [&](const char* key) { return LXArg(args, key).asInt64().value_or(0); };
  AdvertisingAddresses next;
  next.address = address(kLXConnectableAdvertisingAddress);
  next.addressType = type(kLXConnectableAdvertisingAddressType);
  next.nonConnectable = address(kLXNonConnectableAdvertisingAddress);
  next.nonConnectableType = type(kLXNonConnectableAdvertisingAddressType);
  next.nonConnectableSecondary = address(kLXNonConnectableSecondaryAdvertisingAddress);
  next.nonConnectableSecondaryType = type(kLXNonConnectableSecondaryAdvertisingAddressType);
  announceChange("advertisingAddress", [&] { advertising_.write(std::move(next)); });
}

// ---- Hooks ------------------------------------------------------------------------------

void LXManager::handleMsg(uint16_t, const Value::Dictionary&) { unrecognized(*this, "handleMsg:args:"); }

Ref<LXPeer> LXManager::peerWithInfo(const Value::Dictionary&) { unrecognized(*this, "peerWithInfo:"); }

bool LXManager::isMsgAllowedWhenOff(uint16_t) { return false; }

bool LXManager::isMsgAllowedAlways(uint16_t msgId) { return kAllowedAlways.contains(msgId); }

void LXManager::handleLocalDeviceStateUpdatedMsg(const Value::Dictionary&) {}

Ref<LXPairingAgent> LXManager::sharedPairingAgent() {
  platform::MutexLock creation(agentCreation_);
  if (auto agent = pairingAgent()) return agent;
  platform::Weak<LXPairingAgentParentDelegate> parent = weakSelf<LXManager>();
  Ref<LXPairingAgent> agent = LXPairingAgent::initWithParentManager(parent);
  pairingAgent_.write(agent);
  return agent;
}

Ref<LXPairingAgent> LXManager::pairingAgent() const {
  return pairingAgent_.read();
}

// ---- Link delegate ----------------------------------------------------------------------

void LXManager::ipcConnectionDidReset() {
  setState(LXManagerStateResetting);
  if (auto agent = pairingAgent()) agent->updateRegistration();
}

void LXManager::ipcConnectionIsInvalid() { setState(LXManagerStateUnsupported); }

namespace {
// The arguments of the owned message this thread routes now, if any.
thread_local Value::Dictionary* tOwnedArgs = nullptr;
}  // namespace

void LXManager::ipcConnectionDidReceiveOwnedMsg(uint16_t msgId, Value&& args) {
  if (!args.dictionary()) {
    ipcConnectionDidReceiveMsg(msgId, args);
    return;
  }
  Value::Dictionary owned = std::move(args).takeDictionary();
  Value::Dictionary* const outer = std::exchange(tOwnedArgs, &owned);
  struct Restore {
    Value::Dictionary* previous;
    ~Restore() { tOwnedArgs = previous; }
  } restore{outer};
  routeMsg(msgId, owned);
}

Value LXManager::takeMessageArg(const Value::Dictionary& args, std::string_view key) {
  if (&args != tOwnedArgs) return LXArg(args, key);
  auto it = tOwnedArgs->find(key);
  return it == tOwnedArgs->end() ? Value() : std::exchange(it->second, Value());
}

void LXManager::ipcConnectionDidReceiveMsg(uint16_t msgId, const Value& args) {
  static const Value::Dictionary kEmpty;
  const Value::Dictionary* dict = args.dictionary();
  routeMsg(msgId, dict ? *dict : kEmpty);
}

void LXManager::routeMsg(uint16_t msgId, const Value::Dictionary& args) {
  // Consent and state are the base's own; every other message is the role's.
  static constexpr auto kRoutes = LXMakeRouteTable<LXManager>({
      {kLXMsgIdConsentRequired, &LXManager::handleConsentRequiredMsg},
      {kLXMsgIdStateUpdated, &LXManager::handleStateUpdatedMsg},
  });
  if (!kRoutes.dispatch(*this, msgId, args)) handleMsg(msgId, args);
}

void LXManager::handleConsentRequiredMsg(const Value::Dictionary& args) {
  setPrvRequired(LXArg(args, kLXMsgArgRequiresPRV).asBool().value_or(false));
  checkBTPRVAuth();
}

void LXManager::handleStateUpdatedMsg(const Value::Dictionary& args) { extractLocalDeviceStatesDictionary(args); }

void LXManager::routeToPairingAgent(uint16_t msgId, const Value::Dictionary& args) {
  if (Ref<LXPairingAgent> agent = sharedPairingAgent()) agent->handlePairingMessage(msgId, args);
}

bool LXManager::routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
  // A manager has no connection of its own: only the power guard applies to it.
  if (guard != LXRouteGuard::PoweredOn) return true;
  const LXManagerState s = state();
  if (s == LXManagerStatePoweredOn || s == LXManagerStateRestricted) return true;
  LXLogComponent().debug("%@ is not powered on, ignoring message: %u", this, msgId);
  return false;
}

void LXManager::extractLocalDeviceStatesDictionary(const Value::Dictionary& args) {
  if (const std::string* address = LXArg(args, kLXMsgArgAddressString).string()) {
    localAddressString_.write(*address);
  }
  if (const std::string* name = LXArg(args, kLXMsgArgName).string()) {
    announceChange("localName", [&] { localName_.write(*name); });
  }
  const LXManagerAuthorization auth = authorization();
  if (auth == LXManagerAuthorizationNotDetermined) LXLogComponent().debug("Authorization state is %ld", auth);
  // Only an integer is a state: a bool, or a double even when integral, is ignored.
  const Value& state = LXArg(args, kLXMsgArgState);
  const auto kind = state.numberKind();
  if (kind == Value::NumberKind::Signed || kind == Value::NumberKind::Unsigned)
    if (auto value = state.asInt64()) setState(*value);
  handleLocalDeviceStateUpdatedMsg(args);
}

void LXManager::handlePairingAgentMsg(uint16_t msgId, const Value::Dictionary& args) {
  if (auto agent = pairingAgent()) agent->handlePairingMessage(msgId, args);
}
