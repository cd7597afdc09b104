#include <luxwire/classic/LXClassicManager.h>

#include <algorithm>
#include <cctype>

#include <luxwire/classic/LXClassicPeer.h>
#include <luxwire/classic/LXClassicProtocol.h>
#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManagerProtocol.h>
#include <luxwire/core/LXMsgIdSet.h>
#include "platform/assert/Assert.h"

using platform::Ref;
using platform::Value;

namespace {

bool isPoweredOn(LXManagerState state) {
  return state == LXManagerStatePoweredOn || state == LXManagerStateRestricted;
}

// Power on and stop inquiry pass while powered off; the pairing agent's registration and
// unregistration and secure mode pass always (beside the base manager's list).
constexpr LXMsgIdSet kAllowedWhenOff{kLXMsgIdClassicSetPowerState, kLXMsgIdClassicStopInquiry};
constexpr LXMsgIdSet kAllowedAlways{kLXMsgIdPairingRegister, kLXMsgIdPairingUnregister, kLXMsgIdClassicSecureBluetooth};

// Reports a failed precondition with the condition's text; false when it failed.
bool precondition(bool holds, const char* condition) {
  return holds || LX_ASSERT_MSG(false, "Invalid parameter not satisfying: %s", condition);
}

bool validServiceUUID(const Ref<LXUUID>& uuid) {
  if (!precondition(uuid != nullptr, "serviceUUID != nil")) return false;
  const size_t length = uuid->data().size();
  return precondition(length == 2 || length == 4 || length == 16,
                      "serviceUUID.data.length == 2 || serviceUUID.data.length == 4 || serviceUUID.data.length == 16");
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- Creation and release -------------------------------------------------------------------

Ref<LXClassicManager> LXClassicManager::initWithQueue(Ref<platform::Queue> queue, const Value::Dictionary& options) {
  Ref<LXClassicManager> manager(new LXClassicManager());
  platform::Weak<LXClassicManager> weak = manager;
  manager->stateObservation_ = manager->observe("state", [weak](const platform::ChangeNotice&) {
    if (auto self = weak.lock()) self->_stateDidChange();
  });
  const bool shim = LXArg(options, LXManagerIsPortwireShim).asBool().value_or(false);
  if (shim) {
    static std::once_flag logged;
    std::call_once(logged, [] {
      LXLogComponent().notice(
          "kLXManagerIsPortwireShim: the caller claims privacy consent; the library's consent gate is skipped");
    });
  }
  manager->setPrvApproved(shim);
  manager->startWithQueue(std::move(queue), options, LXManagerSessionTypeClassic);
  return manager;
}

LXClassicManager::~LXClassicManager() {
  orphanClassicPeers();
  stateObservation_.cancel();
}

// ---- Local controller -----------------------------------------------------------------------

bool LXClassicManager::setBTPowerState(bool on) {
  const bool isOn = powerState() == LXClassicPowerStateOn;
  if (on == isOn) return false;
  return sendMsg(kLXMsgIdClassicSetPowerState, Value(Value::Dictionary{{kLXMsgArgBTPowerState, Value(on)}}));
}

void LXClassicManager::setBTConnectable(bool connectable) {
  if (connectable == this->connectable()) return;
  sendMsg(kLXMsgIdClassicSetConnectable, Value(Value::Dictionary{{kLXMsgArgConnectableState, Value(connectable)}}));
}

void LXClassicManager::setBTDiscoverable(bool discoverable) {
  if (discoverable == this->discoverable()) return;
  sendMsg(kLXMsgIdClassicSetDiscoverable, Value(Value::Dictionary{{kLXMsgArgDiscoverableState, Value(discoverable)}}));
}

void LXClassicManager::setTestMode(bool testMode) {
  if (testMode == this->testMode()) return;
  if (sendMsg(kLXMsgIdClassicSetTestMode, Value(Value::Dictionary{{kLXMsgArgState, Value(testMode)}})))
    announceChange("testMode", [&] { testMode_.store(testMode); });
}

void LXClassicManager::addKAPSELClient(uint16_t, KAPSELClientAdded) {}

void LXClassicManager::removeKAPSELClient(uint16_t) {}

void LXClassicManager::handleLocalDeviceStateUpdatedMsg(const Value::Dictionary& args) {
  if (const Value& v = LXArg(args, kLXMsgArgInquiryState); !v.isNil()) {
    const bool on = v.asBool().value_or(false);
    announceChange("inquiryState", [&] { inquiryState_.store(on); });
  }
  if (const Value& v = LXArg(args, kLXMsgArgConnectableState); !v.isNil()) {
    const bool on = v.asBool().value_or(false);
    if (on != connectable()) announceChange("connectable", [&] { connectable_.store(on); });
  }
  if (const Value& v = LXArg(args, kLXMsgArgDiscoverableState); !v.isNil()) {
    const bool on = v.asBool().value_or(false);
    if (on != discoverable()) announceChange("discoverable", [&] { discoverable_.store(on); });
  }
  if (const Value& v = LXArg(args, kLXMsgArgBTPowerState); !v.isNil()) {
    const int64_t reported = v.asInt64().value_or(0);
    const LXClassicPowerState power = reported == 1   ? LXClassicPowerStateOn
                                      : reported == 2 ? LXClassicPowerStateOff
                                                      : LXClassicPowerStateUnknown;
    announceChange("powerState", [&] { powerState_.store(power); });
  }
}

void LXClassicManager::_stateDidChange() {
  const LXManagerState s = state();
  if (isPoweredOn(s)) return;
  forEachClassicPeer([](const Ref<LXClassicPeer>& peer) { peer->handleDisconnection(); });
  if (s == LXManagerStateResetting) orphanClassicPeers();
}

// ---- Peers ----------------------------------------------------------------------------------

std::vector<Ref<LXClassicPeer>> LXClassicManager::_livePeersLocked() const {
  std::vector<Ref<LXClassicPeer>> live;
  live.reserve(peers_.size());
  for (const auto& [identifier, weak] : peers_)
    if (auto peer = weak.lock()) live.push_back(std::move(peer));
  return live;
}

std::map<platform::Uuid, Ref<LXClassicPeer>> LXClassicManager::peers() const {
  std::map<platform::Uuid, Ref<LXClassicPeer>> live;
  platform::RecursiveMutexLock lock(peersMutex_);
  for (const auto& [identifier, weak] : peers_)
    if (auto peer = weak.lock()) live.emplace(identifier, std::move(peer));
  return live;
}

Ref<LXClassicPeer> LXClassicManager::peerWithIdentifier(const platform::Uuid& identifier) const {
  if (!prvApproved()) return nullptr;
  platform::RecursiveMutexLock lock(peersMutex_);
  auto it = peers_.find(identifier);
  return it == peers_.end() ? nullptr : it->second.lock();
}

Ref<LXClassicPeer> LXClassicManager::classicPeerWithInfo(const Value::Dictionary& info) {
  if (!prvApproved()) return nullptr;
  const platform::Uuid* identifier = LXArg(info, kLXMsgArgDeviceUUID).uuid();
  if (!identifier) return nullptr;
  // Held from the lookup to the store: one device gets one peer, and its first message 47 is
  // answered before anyone else sees the table.
  platform::RecursiveMutexLock lock(peersMutex_);
  auto it = peers_.find(*identifier);
  if (it != peers_.end())
    if (Ref<LXClassicPeer> cached = it->second.lock()) return cached;
  Ref<LXClassicPeer> peer = LXClassicPeer::initWithInfo(info, self<LXClassicManager>());
  if (!peer) return nullptr;
  Value reply = sendSyncMsg(kLXMsgIdClassicGetPeerState, Value(info));
  const Value::Dictionary* replyDict = reply.dictionary();
  peer->handleMsg(kLXMsgIdClassicGetPeerState, replyDict ? *replyDict : Value::Dictionary{});
  if (it != peers_.end()) {
    it->second = peer;
  } else {
    // Entries of released peers are swept now and then, so the table stays the size of what
    // is alive.
    if (peers_.size() >= sweepAt_) {
      std::erase_if(peers_, [](const auto& entry) { return entry.second.expired(); });
      sweepAt_ = std::max<size_t>(64, peers_.size() * 2);
    }
    peers_.emplace(*identifier, peer);
  }
  return peer;
}

Ref<LXPeer> LXClassicManager::peerWithInfo(const Value::Dictionary& info) { return classicPeerWithInfo(info); }

void LXClassicManager::forEachClassicPeer(const PeerCallback& callback) {
  if (!prvApproved()) return;
  platform::RecursiveMutexLock lock(peersMutex_);
  // A snapshot of the live peers: a callback that makes or looks up peers, or a peer released
  // during the walk, leaves the walk itself alone.
  for (const Ref<LXClassicPeer>& peer : _livePeersLocked()) callback(peer);
}

void LXClassicManager::orphanClassicPeers() {
  if (!prvApproved()) return;
  platform::RecursiveMutexLock lock(peersMutex_);
  std::vector<Ref<LXClassicPeer>> walked = _livePeersLocked();
  for (const Ref<LXClassicPeer>& peer : walked) {
    LXLogComponent().debug("Orphaning %@", peer);
    peer->handleDisconnection();
    peer->setOrphan();
  }
  // The peers walked leave the table, and entries of released peers with them; a peer made
  // by an observer during the walk stays.
  std::erase_if(peers_, [&](const auto& entry) {
    Ref<LXClassicPeer> peer = entry.second.lock();
    return !peer || std::find(walked.begin(), walked.end(), peer) != walked.end();
  });
}

// ---- Inquiry and SDP records ----------------------------------------------------------------

void LXClassicManager::startInquiryWithOptions(const Value::Dictionary& options,
                                               ClassicPeerDiscovered classicPeerDiscovered) {
  const auto& log = LXLogComponent();
  log.debug("startInquiryWithOptions state: %s options: %@", LXManagerStateToString(state()), Value(options));
  setClassicPeerDiscovered(std::move(classicPeerDiscovered));
  if (state() != LXManagerStatePoweredOn) return;
  static constexpr std::pair<const char*, const char*> kOptionKeys[] = {
      {LXInquiryLengthKey, kLXMsgArgInquiryLength},
      {LXInquiryInfiniteKey, kLXMsgArgInquiryInfinite},
      {LXInquiryServicesKey, kLXMsgArgServiceUUIDs},
      {LXInquiryRSSIThresholdKey, kLXMsgArgRssi},
      {LXInquiryReportDuplicates, kLXMsgArgInquiryReportDuplicates},
  };
  Value::Dictionary args{{kLXMsgArgInquiryState, Value(true)}};
  for (const auto& [option, requestKey] : kOptionKeys) {
    const Value& v = LXArg(options, option);
    if (!v.isNil()) args.insert_or_assign(requestKey, v);
  }
  if (const Value& duplicates = LXArg(options, LXInquiryReportDuplicates); !duplicates.isNil())
    log.notice("%s reportDuplicates set to %@", "startInquiryWithOptions:classicPeerDiscovered:", duplicates);
  if (sendMsg(kLXMsgIdClassicStartInquiry, Value(std::move(args)))) isInquiryRunning_.store(true);
}

void LXClassicManager::stopInquiry() {
  setClassicPeerDiscovered(nullptr);
  if (!isInquiryRunning()) return;
  sendMsg(kLXMsgIdClassicStopInquiry);
  // Cleared whatever the gate answered: the inquiry is over for this manager.
  isInquiryRunning_.store(false);
}

void LXClassicManager::addService(const Ref<LXUUID>& serviceUUID) {
  if (!prvApproved()) return;
  if (!validServiceUUID(serviceUUID)) return;
  LXLogComponent().debug("%s %@, len: %lu", "addService:", serviceUUID,
                         static_cast<unsigned long>(serviceUUID->data().size()));
  sendMsg(kLXMsgIdClassicAddService, Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(serviceUUID)}}));
}

void LXClassicManager::addService(const Ref<LXUUID>& serviceUUID, const Value& sdpRecord,
                                  ServiceResultHandler sdpRecordAddedHandler) {
  if (!prvApproved()) return;
  if (!precondition(serviceUUID || !sdpRecord.isNil(), "serviceUUID != nil || sdpRecord != nil")) return;
  LXLogComponent().debug("%s %@ sdp: %@", "addService:sdpRecord:sdpRecordAddedHandler:",
                         serviceUUID ? Value(serviceUUID) : Value(), sdpRecord);
  setSdpRecordAddedHandler(std::move(sdpRecordAddedHandler));
  Value::Dictionary args;
  if (serviceUUID) args.emplace(kLXMsgArgUUID, Value(serviceUUID));
  if (!sdpRecord.isNil()) args.emplace(kLXMsgArgOptions, sdpRecord);
  sendMsg(kLXMsgIdClassicAddService, Value(std::move(args)));
}

uint32_t LXClassicManager::addServiceWithData(const platform::Data& serviceData) {
  if (!prvApproved()) return 0;
  Value reply = sendSyncMsg(kLXMsgIdClassicAddService, Value(Value::Dictionary{{kLXMsgArgSDPRecordData, Value(serviceData)}}));
  return static_cast<uint32_t>(LXIntegerBits(reply[kLXMsgArgServiceHandle]) & 0xFFFFFFFFu);
}

void LXClassicManager::removeService(const Ref<LXUUID>& serviceUUID) {
  if (!prvApproved()) return;
  if (!precondition(serviceUUID != nullptr, "serviceUUID != nil")) return;
  if (!sendMsg(kLXMsgIdClassicRemoveService, Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(serviceUUID)}})))
    LXLogComponent().error("Error removing service: %@", serviceUUID);
}

void LXClassicManager::removeServiceHandle(uint32_t serviceHandle) {
  if (!prvApproved()) return;
  if (!precondition(serviceHandle != 0, "serviceHandle != 0")) return;
  LXLogComponent().debug("%s %X", "removeServiceHandle:", serviceHandle);
  if (!sendMsg(kLXMsgIdClassicRemoveService, Value(Value::Dictionary{{kLXMsgArgServiceHandle, Value(serviceHandle)}})))
    LXLogComponent().error("Error removing service handle: %X", serviceHandle);
}

void LXClassicManager::removeAllServices() {
  if (!prvApproved()) return;
  if (!sendMsg(kLXMsgIdClassicRemoveAllServices)) LXLogComponent().error("Error removing all service");
}

Value LXClassicManager::getLocalSDPDatabase() {
  if (!prvApproved()) return Value();
  Value reply = sendSyncMsg(kLXMsgIdClassicGetLocalSDPDatabase, Value(Value::Dictionary{}));
  const Value& data = reply[kLXMsgArgSDPRecordData];
  return data.data() ? data : Value();
}

void LXClassicManager::addServiceToInquiryList(const Ref<LXUUID>& serviceUUID) {
  if (!prvApproved()) return;
  if (!validServiceUUID(serviceUUID)) return;
  if (!sendMsg(kLXMsgIdClassicInquiryListAdd, Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(serviceUUID)}})))
    LXLogComponent().error("Failed to add services to inquiry list");
}

void LXClassicManager::removeServiceFromInquiryList(const Ref<LXUUID>& serviceUUID) {
  if (!prvApproved()) return;
  if (!precondition(serviceUUID != nullptr, "serviceUUID != nil")) return;
  if (!sendMsg(kLXMsgIdClassicInquiryListRemove, Value(Value::Dictionary{{kLXMsgArgServiceUUID, Value(serviceUUID)}})))
    LXLogComponent().error("Failed to remove service from inquiry list %@", serviceUUID);
}

void LXClassicManager::removeAllServicesFromInquiryList() {
  if (!sendMsg(kLXMsgIdClassicInquiryListRemoveAll))
    LXLogComponent().error("Failed to remove all services from inquiry list");
}

bool LXClassicManager::secureBluetooth(bool mode, const platform::Data& authData) {
  // The authentication data goes to the daemon as given; the link's logs mask it.
  sendMsg(kLXMsgIdClassicSecureBluetooth, Value(Value::Dictionary{{kLXMsgArgSecureBluetoothMode, Value(mode)},
                                                                   {kLXMsgArgSecureBluetoothData, Value(authData)}}));
  return true;
}

void LXClassicManager::alertUserNotificationIsReady(const Value::Dictionary& notification) {
  sendMsg(kLXMsgIdClassicAlertUserNotificationIsReady, Value(notification));
}

// ---- Connections and retrieval --------------------------------------------------------------

void LXClassicManager::connectPeer(const Ref<LXClassicPeer>& peer, const Value& options) {
  if (!prvApproved()) return;
  if (!precondition(peer != nullptr, "peer != nil")) return;
  const Value::Dictionary* given = options.dictionary();
  LXLogComponent().notice("%s %@ uuids: %@", "connectPeer:options:", Value(peer->name().value_or("")),
                          options[LXClassicManagerOptionServicesKey]);
  Value args(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peer->identifier())},
                               {kLXMsgArgOptions, Value(given ? *given : Value::Dictionary{})}});
  if (!sendMsg(kLXMsgIdClassicConnectPeer, args)) return;
  const int64_t s = peer->state();
  if (s == 0 || s == 3) peer->setState(1);
}

void LXClassicManager::cancelPeerConnection(const Ref<LXClassicPeer>& peer) { cancelPeerConnectionForce(peer, false); }

void LXClassicManager::cancelPeerConnectionForce(const Ref<LXClassicPeer>& peer, bool force) {
  cancelPeerConnection(peer, Value(Value::Dictionary{{kLXCancelConnectOptionForce, Value(force)}}));
}

void LXClassicManager::cancelPeerConnection(const Ref<LXClassicPeer>& peer, const Value& options) {
  if (!prvApproved()) return;
  if (!precondition(peer != nullptr, "peer != nil")) return;
  const Value::Dictionary* given = options.dictionary();
  Value args(Value::Dictionary{{kLXMsgArgDeviceUUID, Value(peer->identifier())},
                               {kLXMsgArgOptions, Value(given ? *given : Value::Dictionary{})}});
  if (!sendMsg(kLXMsgIdClassicCancelPeerConnection, args)) return;
  const int64_t s = peer->state();
  if (s == 1 || s == 2) peer->setState(3);
}

std::optional<std::vector<Ref<LXClassicPeer>>> LXClassicManager::retrievePairedPeersWithOptions(
    const Value::Dictionary& options) {
  if (!prvApproved()) return std::nullopt;
  const auto& log = LXLogComponent();
  log.debug("retrievePairedPeersWithOptions: %@", Value(options));
  Value::Dictionary request;
  if (const Value& connected = LXArg(options, LXClassicManagerOptionConnectedKey); !connected.isNil())
    request.emplace(kLXMsgArgConnectionState, connected);
  if (const Value& services = LXArg(options, LXClassicManagerOptionServicesKey); services.count() > 0)
    request.emplace(kLXMsgArgServiceUUIDs, services);
  if (const Value& identifiers = LXArg(options, LXClassicManagerOptionIdentifiersKey); identifiers.count() > 0)
    request.emplace(kLXMsgArgUUIDs, identifiers);
  log.debug("retrievePairedPeersWithOptions request: %@", Value(request));
  Value reply = sendSyncMsg(kLXMsgIdClassicRetrievePeers, Value(std::move(request)));
  std::vector<Ref<LXClassicPeer>> peers;
  if (const Value::Array* devices = reply[kLXMsgArgDevices].array()) {
    for (const Value& device : *devices) {
      const Value::Dictionary* info = device.dictionary();
      if (!info) continue;
      if (Ref<LXClassicPeer> peer = classicPeerWithInfo(*info)) peers.push_back(std::move(peer));
    }
  }
  return peers;
}

Ref<LXClassicPeer> LXClassicManager::retrievePeerWithAddress(std::string_view address) {
  if (!prvApproved()) return nullptr;
  // Blank text counts as empty: nothing worth asking the daemon about.
  const std::string_view text = trimmed(address);
  if (text.empty()) {
    LXLogComponent().error("WARNING: Invalid address specified, cannot create a LXClassicPeer from an empty string");
    return nullptr;
  }
  Value reply = sendSyncMsg(kLXMsgIdClassicRetrievePeerByAddress,
                            Value(Value::Dictionary{{kLXMsgArgAddressString, Value(std::string(text))}}));
  const Value::Dictionary* info = reply[kLXMsgArgDevices].dictionary();
  if (!info) return nullptr;
  Ref<LXClassicPeer> peer = classicPeerWithInfo(*info);
  // The trimmed text: the peer's hash follows its address, which should not depend on blanks.
  if (peer) peer->setAddressString(std::string(text));
  return peer;
}

// ---- Handlers -------------------------------------------------------------------------------

// A handler is copied out to be called; the one it replaces is released after the unlock.
#define LX_CLASSIC_HANDLER(Type, getter, setter, member)                                      \
  LXClassicManager::Type LXClassicManager::getter() const {                                   \
    return handlers_.read([](const Handlers& h) { return h.member; });                        \
  }                                                                                           \
  void LXClassicManager::setter(Type handler) {                                               \
    Type previous = handlers_.update([&](Handlers& h) { return std::exchange(h.member, std::move(handler)); }); \
  }
LX_CLASSIC_HANDLER(ClassicPeerDiscovered, classicPeerDiscovered, setClassicPeerDiscovered, classicPeerDiscovered)
LX_CLASSIC_HANDLER(PeerResultHandler, pairingStatusHandler, setPairingStatusHandler, pairingStatus)
LX_CLASSIC_HANDLER(PeerResultHandler, connectionStatusHandler, setConnectionStatusHandler, connectionStatus)
LX_CLASSIC_HANDLER(PeerResultHandler, connectCallback, setConnectCallback, connect)
LX_CLASSIC_HANDLER(PeerResultHandler, disconnectCallback, setDisconnectCallback, disconnect)
LX_CLASSIC_HANDLER(ServiceResultHandler, serviceAddedHandler, setServiceAddedHandler, serviceAdded)
LX_CLASSIC_HANDLER(ServiceResultHandler, sdpRecordAddedHandler, setSdpRecordAddedHandler, sdpRecordAdded)
LX_CLASSIC_HANDLER(ServiceResultHandler, inquiryServiceAddedHandler, setInquiryServiceAddedHandler,
                   inquiryServiceAdded)
#undef LX_CLASSIC_HANDLER

// ---- Daemon messages ------------------------------------------------------------------------

void LXClassicManager::_handlePairingStatus(uint16_t msgId, const Value::Dictionary& args) {
  if (PeerResultHandler handler = pairingStatusHandler()) {
    if (Ref<LXClassicPeer> peer = classicPeerWithInfo(args)) {
      handler(peer, LXError::resultCodeWithInfo(args));
    } else {
      LXLogComponent().debug("No peer for pairing status message %u: %@", msgId, Value(args));
    }
  }
  routeToPairingAgent(msgId, args);
}

void LXClassicManager::handlePairingCompleted(const Value::Dictionary& args) {
  _handlePairingStatus(kLXMsgIdPairingCompleted, args);
}

void LXClassicManager::handleUnpaired(const Value::Dictionary& args) { _handlePairingStatus(kLXMsgIdUnpaired, args); }

void LXClassicManager::handleInquiryResult(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  if (!isInquiryRunning()) {
    log.error("Inquiry not running");
    return;
  }
  Ref<LXClassicPeer> peer = classicPeerWithInfo(args);
  if (!peer) {
    log.error("Discovered null peer");
    return;
  }
  log.notice("%s %@ - %@", "handleInquiryResult:", Value(peer->name().value_or("")), Value(args));
  if (ClassicPeerDiscovered callback = classicPeerDiscovered()) callback(self<LXClassicManager>(), peer, args);
}

void LXClassicManager::handleServiceAdded(const Value::Dictionary& args) {
  LXLogComponent().debug("Service added: %@", Value(args));
  if (ServiceResultHandler handler = serviceAddedHandler())
    handler(LXArg(args, kLXMsgArgServiceUUID), LXError::resultCodeWithInfo(args));
}

void LXClassicManager::handleSDPRecordAdded(const Value::Dictionary& args) {
  LXLogComponent().debug("SDP record added: %@", Value(args));
  if (ServiceResultHandler handler = sdpRecordAddedHandler())
    handler(LXArg(args, kLXMsgArgServiceUUID), LXError::resultCodeWithInfo(args));
}

void LXClassicManager::handleInquiryServiceAdded(const Value::Dictionary& args) {
  LXLogComponent().debug("Inquiry list service added: %@", Value(args));
  if (ServiceResultHandler handler = inquiryServiceAddedHandler())
    handler(LXArg(args, kLXMsgArgServiceUUID), LXError::resultCodeWithInfo(args));
}

void LXClassicManager::handlePeerConnectionCompleted(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXClassicPeer> peer = identifier ? peerWithIdentifier(*identifier) : nullptr;
  if (!peer) {
    log.error("%s %@ not found", "handlePeerConnectionCompleted:", LXArg(args, kLXMsgArgDeviceUUID));
    return;
  }
  log.notice("%s %@ %@", "handlePeerConnectionCompleted:", peer, Value(args));
  peer->handleInternalStateUpdated(args);
  if (LXError::errorWithInfo(args)) peer->handleFailedConnection();
  else peer->handleSuccessfulConnection(args);
  if (PeerResultHandler callback = connectCallback()) callback(peer, LXError::resultCodeWithInfo(args));
}

void LXClassicManager::handlePeerDisconnectionCompleted(const Value::Dictionary& args) {
  const auto& log = LXLogComponent();
  const platform::Uuid* identifier = LXArg(args, kLXMsgArgDeviceUUID).uuid();
  Ref<LXClassicPeer> peer = identifier ? peerWithIdentifier(*identifier) : nullptr;
  if (!peer) {
    log.error("handlePeerDisconnectionCompleted: %@ not found", LXArg(args, kLXMsgArgDeviceUUID));
    return;
  }
  log.notice("%s %@ %@", "handlePeerDisconnectionCompleted:", peer, Value(args));
  peer->handleInternalStateUpdated(args);
  peer->handleDisconnection();
  if (PeerResultHandler callback = disconnectCallback()) callback(peer, LXError::resultCodeWithInfo(args));
}

void LXClassicManager::handlePeerConnectionStateUpdated(const Value::Dictionary& args) {
  LXLogComponent().debug("Connection state update: %@", Value(args));
  Ref<LXClassicPeer> peer = classicPeerWithInfo(args);
  if (!peer) {
    // Without consent, or without a device identifier, there is no peer to report.
    LXLogComponent().debug("No peer for connection state update: %@", LXArg(args, kLXMsgArgDeviceUUID));
    return;
  }
  peer->handlePeerUpdated(args);
  const int64_t s = peer->state();
  if (s == 1 || s == 3) return;
  if (PeerResultHandler handler = connectionStatusHandler()) handler(peer, LXError::resultCodeWithInfo(args));
}

// ---- Routing --------------------------------------------------------------------------------

void LXClassicManager::routeToPeer(uint16_t msgId, const Value::Dictionary& args) {
  if (Ref<LXClassicPeer> peer = classicPeerWithInfo(args)) peer->handleMsg(msgId, args);
}

bool LXClassicManager::routeGuardHolds(LXRouteGuard guard, uint16_t msgId) {
  if (guard != LXRouteGuard::PoweredOn || isPoweredOn(state())) return true;
  LXLogComponent().error("%@ is not powered on, ignoring message: %u", this, msgId);
  return false;
}

void LXClassicManager::handleMsg(uint16_t msgId, const Value::Dictionary& args) {
  using K = LXRouteKind;
  using G = LXRouteGuard;
  using C = LXClassicManager;
  static constexpr auto kRoutes = LXMakeRouteTable<C>({
      {kLXMsgIdPairingRequested, nullptr, K::PairingAgent},
      // The status handler first, then the agent.
      {kLXMsgIdPairingCompleted, &C::handlePairingCompleted},
      {kLXMsgIdUnpaired, &C::handleUnpaired},
      {kLXMsgIdL2CAPChannelOpened, nullptr, K::Peer},
      {kLXMsgIdL2CAPChannelClosed, nullptr, K::Peer},
      {kLXMsgIdClassicPeerUpdated, nullptr, K::Peer},
      {kLXMsgIdClassicRFCOMMChannelOpened, nullptr, K::Peer},
      {kLXMsgIdClassicRFCOMMChannelClosed, nullptr, K::Peer},
      {kLXMsgIdClassicInquiryResult, &C::handleInquiryResult, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicServiceAdded, &C::handleServiceAdded, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicSDPRecordAdded, &C::handleSDPRecordAdded, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicInquiryServiceAdded, &C::handleInquiryServiceAdded, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicConnectionCompleted, &C::handlePeerConnectionCompleted, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicDisconnectionCompleted, &C::handlePeerDisconnectionCompleted, K::Handler, G::PoweredOn},
      {kLXMsgIdClassicConnectionStateUpdated, &C::handlePeerConnectionStateUpdated},
  });
  kRoutes.route(*this, msgId, args);
}

bool LXClassicManager::isMsgAllowedWhenOff(uint16_t msgId) { return kAllowedWhenOff.contains(msgId); }

bool LXClassicManager::isMsgAllowedAlways(uint16_t msgId) {
  return kAllowedAlways.contains(msgId) || LXManager::isMsgAllowedAlways(msgId);
}
