/*
 * Runs one connection session, either in this process over Bluetooth LE or through the daemon over
 * IPC. In-process activation takes an existing L2CAP channel straight to stream setup, or checks
 * the peer's identifier and starts connecting. For IPC the session's fields go into a dictionary
 * through a field table, and disconnect and forward requests add their message type to it. Both
 * requests are queued with _submit, and sessionLock_ guards the fields they encode. Invalidation
 * tears down the Bluetooth objects first; the final step, held back while sources or requests
 * remain, tells the server and closes an owned socket.
 */
#include <luxwire/services/LXConnection.h>
#include <luxwire/services/LXServer.h>

#include <unistd.h>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXHelpers.h>
#include <luxwire/core/LXManagerFrame.h>
#include <luxwire/le/LXConnectionLatency.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/platform/object/Error.h>
#include <luxwire/records/LXFlagNames.h>
#include <luxwire/records/LXUseCase.h>
#include "services/LXConnectionErrors.h"
#include "services/LXConnectionRelay.h"
#include <luxwire/sessions/LXSessionEvents.h>
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

using lxconnection_detail::statusError;

namespace {

// The number in each row is a bit position, not a mask: "ForceBLE" at 8 stands for 0x100 in the
// flags word.
constexpr LXFlagName kLXConnectionFlagsRows[] = {
    {0, "DontAutoRoute"},
    {1, "WaitConnectedServices"},
    {2, "AudioRouteHidden"},
    {3, "Tipi"},
    {4, "UserInitiated"},
    {5, "CreateDeviceIfNeeded"},
    {6, "DoNotDisconnectOnEncryptionFailure"},
    {7, "AutoAcceptJustWorks"},
    {8, "ForceBLE"},
    {9, "AutoAcceptPasskeyDisplay"},
    {10, "NoFastConnectRetries"},
    {11, "DisableLeGATT"},
};
// The limit of 32 matches the 32-bit printer used below.
static_assert(lx_flag_names_detail::valid(kLXConnectionFlagsRows, 32));


}  // namespace

std::string LXConnectionFlagsToString(LXConnectionFlags flags) {
  return tolvane::printFlags32(flags, LXPackedFlagNames<kLXConnectionFlagsRows>.data());
}

const LXSessionTraits LXConnection::kTraits{
    tolvane::kLogCategoryConnection, kLXConnectionMsgActivate, /*updateType=*/{},
    /*mockAllowed=*/false, /*callsInvalidationFirst=*/false, /*failsSecondActivation=*/true,
};

// ---- IPC form ----

const tolvane::IpcFieldTable<LXConnection>& LXConnection::ipcFields() {
  using namespace tolvane;
  using R = LXConnection;
  using Base = LXSessionBaseFields<R>;
  // The analysis cannot follow the table's function pointers: decoding fills a fresh
  // connection no other thread sees yet, and encoding runs under the lock
  // encodeWithIPCObject takes.
  static constexpr IpcField<R> kFields[] = {
      Base::clientID(),
      ipcField<&R::connectionFlags_>("CnFl"),
      ipcField<&R::connectTimeoutSeconds_>("cnTO"),
      Base::internalFlags(),
      ipcField<&R::peerDevice_>("prDv"),
      ipcField<&R::blePSM_>("psm"),
      ipcField<&R::serviceFlags_>("svFl"),
      ipcField<&R::remoteDevice_>("rmtD"),
      ipcField<&R::socketFD_>("sFD"),
      ipcField<&R::useCase_>("ucas"),
      ipcField<&R::useCaseClientIDs_>("ucid"),
  };
  // blePeerUUID_, serviceUUIDs_ and connectionLatency_ have no row, so a decoded connection does
  // not receive them; the peer's identity crosses inside peerDevice_.
  static constexpr IpcFieldTable<R> kTable = makeIpcFieldTable(kFields);
  return kTable;
}

LXConnection::LXConnection() : LXSessionBase(kTraits) {}

LXConnection::~LXConnection() {
  // The sources stop watching before the channel, released after this body, closes the socket.
  if (readSource_) readSource_->cancel();
  if (writeSource_) writeSource_->cancel();
  readSource_.reset();
  writeSource_.reset();
  // A session that was activated but never reached _afterInvalidationHandler, which sets ended_,
  // is reported here. _logIdentity takes sessionLock_ itself, so this has to come before the guard
  // below.
  if (mode() != LXSessionMode::None && !ended_)
    _log().ulog(kLogLevelError, "### Activate without invalidate: %s", _logIdentity());
  // The central may outlive this object and must not keep it as its delegate.
  if (central_) central_->setDelegate(nullptr);
  // Only the launch event's duplicate is ours; a decoded "sFD" belongs to another process.
  platform::MutexLock guard(sessionLock_);
  // _afterInvalidationHandler clears ownsSocketFD_ when it closes the descriptor, so this close is
  // for a connection that never got that far.
  if (ownsSocketFD_ && socketFD_ >= 0) ::close(socketFD_);
}

Ref<LXConnection> LXConnection::init() { return Ref<LXConnection>(new LXConnection()); }

Ref<LXConnection> LXConnection::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  Ref<LXConnection> connection = init();
  // On a decoding error the half-filled connection is dropped and the caller gets null.
  if (!ipcFields().decode(*connection, value, error)) return nullptr;
  return connection;
}

// Builds a connection from a launch event, which uses its own keys rather than the field table.
// Each key may be missing. Past the dictionary check, only a "deviceID" string that does not parse
// as a UUID fails the call; a "socketFD" without a descriptor is logged and skipped, and a "psm"
// that is 0 or no integer leaves blePSM_ alone.
Ref<LXConnection> LXConnection::initWithIPCEventRepresentation(const IpcValue& value, Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  Ref<LXConnection> connection = init();
  if (const std::string* text = value["deviceID"].asString()) {
    std::optional<platform::Uuid> uuid = platform::Uuid::parse(*text);
    if (!uuid) {
      if (error) *error = LXErrorF(tolvane::kTolvaneParamErr, "Bad peer ID: %s", *text);
      return nullptr;
    }
    platform::MutexLock guard(connection->sessionLock_);
    connection->blePeerUUID_ = *uuid;
  }
  if (std::optional<int64_t> psm = value["psm"].integerAsInt64(); psm && *psm != 0) {
    platform::MutexLock guard(connection->sessionLock_);
    connection->blePSM_ = static_cast<uint16_t>(*psm);
  }
  if (const IpcValue* fd = value.get("socketFD")) {
    if (fd->fd() >= 0) {
      // The duplicate gives this connection a descriptor of its own to close, independent of the
      // event's. If duplication yields a negative number, ownsSocketFD_ is false and nothing is
      // closed later.
      int copy = fd->duplicateFd();
      platform::MutexLock guard(connection->sessionLock_);
      connection->socketFD_ = copy;
      connection->ownsSocketFD_ = copy >= 0;
    } else {
      connection->_log().ulog(kLogLevelError, "Invalid type %@", fd->description());
    }
  }
  return connection;
}

void LXConnection::encodeWithIPCObject(IpcValue& dict) const {
  // Holding the lock for the whole walk makes the dictionary one consistent snapshot of the
  // fields.
  platform::MutexLock guard(sessionLock_);
  ipcFields().encode(*this, dict);
}

// Replaces the service UUID list and returns true only if it changed. Elements that are not
// strings or do not parse are skipped. If none remains the list becomes absent, not empty, so a
// dictionary without "serviceUUIDs" clears an earlier list.
bool LXConnection::updateWithIPCSubscriberInfo(const IpcValue& info) {
  if (!info.isDictionary()) return false;
  std::optional<std::vector<Ref<LXUUID>>> uuids;
  if (const IpcValue::Elements* elements = info["serviceUUIDs"].asArray()) {
    for (const IpcValue& element : *elements) {
      const std::string* text = element.asString();
      if (!text) continue;
      if (Ref<LXUUID> uuid = LXUUID::initWithString(*text, /*safe=*/true)) {
        if (!uuids) uuids.emplace();
        uuids->push_back(uuid);
      }
    }
  }
  // Parsing is finished by now, so the lock covers just the comparison and the swap.
  platform::MutexLock guard(sessionLock_);
  // Order counts: [A, B] and [B, A] differ and would cause an update. Two absent lists are equal;
  // an absent and a present one are not.
  auto equal = [](const auto& a, const auto& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i)
      if (!(*a)[i]->isEqual(*(*b)[i])) return false;
    return true;
  };
  if (equal(serviceUUIDs_, uuids)) return false;
  serviceUUIDs_ = std::move(uuids);
  return true;
}

// ---- Description ----

std::string LXConnection::_peerText() const {
  // The first identity found wins: the parsed UUID, then the channel's peer, then the device
  // record's text. This takes no lock; description and activateDirectAndReturnError call it with
  // sessionLock_ held.
  if (blePeerUUID_) return blePeerUUID_->string();
  if (l2capChannel_ && l2capChannel_->peer()) return l2capChannel_->peer()->identifier().string();
  if (peerDevice_ && peerDevice_->identifier()) return *peerDevice_->identifier();
  return "(null)";
}

std::string LXConnection::description() const {
  // Fetched before the guard so that dispatchQueue() runs outside sessionLock_.
  Ref<platform::Queue> queue = dispatchQueue();
  platform::MutexLock guard(sessionLock_);
  std::string out = "LXConnection: Peer " + _peerText();
  if (blePSM_) out += platform::format(", PSM 0x%X", unsigned{blePSM_});
  if (connectionFlags_) out += ", CF " + LXConnectionFlagsToString(connectionFlags_);
  if (connectionLatency_ != kLXConnectionLatencyNotSet)
    out += platform::format(", CL %s", LXCentralManagerConnectionLatencyToString(connectionLatency_));
  if (serviceFlags_) out += ", SF " + LXServiceFlagsToString(serviceFlags_);
  if (remoteDevice_) out += ", Remote " + remoteDevice_->description();
  if (connectTimeoutSeconds_ != 0) out += platform::format(", CnTO %.3f secs", connectTimeoutSeconds_);
  if (serviceUUIDs_) {
    std::string list;
    for (const Ref<LXUUID>& uuid : *serviceUUIDs_) list += (list.empty() ? "" : ", ") + uuid->description();
    out += ", SrvU [" + list + "]";
  }
  if (socketFD_ != 0) out += platform::format(", Socket %d", socketFD_);
  if (useCase_) out += platform::format(", ucas %s", LXUseCaseToString(useCase_));
  if (!useCaseClientIDs_.empty()) {
    // Client identifiers are the callers' data: printed masked.
    std::string list;
    for (const std::string& id : useCaseClientIDs_) list += (list.empty() ? "" : ", ") + tolvane::printMasked(std::string_view(id));
    out += ", ucid [" + list + "]";
  }
  if (queue) out += platform::format(", DspQ %s", queue->label());
  return out;
}

std::string LXConnection::_logIdentity() const {
  platform::MutexLock guard(sessionLock_);
  return platform::format("CID 0x%X, %s", clientID(),
                          peerDevice_ ? peerDevice_->description() : std::string("(null)"));
}

// ---- Activation ----

Ref<platform::Error> LXConnection::_activateAfterInvalidateError() const {
  return statusError(tolvane::kTolvaneInvalidatedErr, "activate after invalidate");
}

Ref<platform::Error> LXConnection::_secondActivationError() const {
  Ref<platform::Error> error = statusError(tolvane::kTolvaneAlreadyErr, "activate already called");
  _log().ulog(kLogLevelError, "### Activate failed: %@", error);
  return error;
}

bool LXConnection::_choosesInProcess() {
  // Bit 0x1 is set by the base; the pairing bit travels to the daemon as well.
  if (pairingCompletedHandler() || pairingPromptHandler())
    setInternalFlags(internalFlags() | kLXConnectionInternalPairingHandlers);
  platform::MutexLock guard(sessionLock_);
  // A remote device rules out the in-process route. Without one, ForceBLE or an empty set of
  // service flags selects it: service flags 0x1 alone go to the daemon, but 0x1 with ForceBLE
  // stays here.
  return !remoteDevice_ && ((connectionFlags_ & LXConnectionFlagsForceBLE) || serviceFlags_ == 0);
}

void LXConnection::_activateInProcess() {
  Ref<platform::Error> error;
  // Only failure is completed here. On success an incoming channel has already run the completion,
  // and an outgoing connection is still under way.
  if (!activateDirectAndReturnError(&error)) {
    if (LXSessionCompletion completion = _takeActivateCompletion()) completion(error);
  }
}

// Decides under the lock whether the connection is incoming or outgoing, then acts with the lock
// released. True means that the stream is ready for an incoming channel, but only that connecting
// has started for an outgoing one. On failure the error is logged and, if the caller passed a
// place for it, stored there.
bool LXConnection::activateDirectAndReturnError(Ref<platform::Error>* error) {
  Ref<platform::Error> failure;
  bool incoming = false;
  {
    platform::MutexLock guard(sessionLock_);
    // An existing channel takes precedence over peerDevice_: PSM and, where the channel has a
    // peer, the UUID are taken from it and replace earlier values.
    if (l2capChannel_) {
      incoming = true;
      if (l2capChannel_->peer()) blePeerUUID_ = l2capChannel_->peer()->identifier();
      blePSM_ = l2capChannel_->PSM();
      // Encoding and _logIdentity read peerDevice_, so an incoming connection without one gets a
      // record holding the channel peer's identifier.
      if (!peerDevice_ && blePeerUUID_) {
        peerDevice_ = LXDevice::init();
        peerDevice_->setIdentifier(blePeerUUID_->string());
      }
      _log().ulog(kLogLevelInfo, "Activate incoming, peer %s, PSM 0x%X", _peerText(), unsigned{blePSM_});
    } else if (!peerDevice_) {
      // Each test in this chain depends on the one before: the identifier is read only when there
      // is a device, and parsed only when it is present.
      failure = statusError(tolvane::kTolvaneParamErr, "No peer device");
    } else if (!peerDevice_->identifier()) {
      failure = statusError(tolvane::kTolvaneParamErr, "No peer ID");
    } else if (std::optional<platform::Uuid> uuid = platform::Uuid::parse(*peerDevice_->identifier()); !uuid) {
      failure = statusError(tolvane::kTolvaneParamErr, "Bad peer ID: %s", *peerDevice_->identifier());
    } else {
      blePeerUUID_ = *uuid;
      _log().ulog(kLogLevelInfo, "Activate outgoing, peer %s, PSM 0x%X", _peerText(), unsigned{blePSM_});
    }
  }
  if (!failure && incoming) {
    if (_setupStream(&failure)) {
      // The state is set before the completion runs, so a caller that issues requests from it
      // finds the connection ready.
      requestQueuesCreated_ = true;
      state_ = LXConnectionStateReady;
      if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
      return true;
    }
  } else if (!failure) {
    // Requests made from here on wait for the stream; the machine may run far at once.
    requestQueuesCreated_ = true;
    if (_startConnectingAndReturnError(&failure)) return true;
    // Connecting did not start, so no stream will come for waiting requests; the flag is taken
    // back before the failure is reported.
    requestQueuesCreated_ = false;
  }
  _log().ulog(kLogLevelError, "### Activate failed: %@", failure);
  if (error) *error = failure;
  return false;
}

// ---- Disconnect ----

void LXConnection::disconnectWithCompletion(Completion completion) {
  // The reference captured below keeps the connection alive until the queued work has run.
  Ref<LXConnection> self = this->self<LXConnection>();
  _submit([self, completion = std::move(completion)] {
    IpcValue message = IpcValue::makeDictionary();
    self->encodeWithIPCObject(message);
    // The type joins the encoded fields, so the daemon receives the session's full description
    // with the request.
    message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXConnectionMsgDisconnect)));
    // After invalidate the request goes on a one-shot connection: nothing reopens ours.
    self->_sendSessionRequest(std::move(message), LXAfterInvalidate::StillSent,
                              [completion](const IpcValue&, const Ref<platform::Error>& error) {
                                if (completion) completion(error);
                              });
  });
}

// ---- Events ----

constexpr LXSessionEvent<LXConnection> LXConnection::kEventRows[] = {
    {kLXConnectionMsgForward, &LXConnection::_ipcReceivedForwarded},
    {kLXConnectionMsgPairingCompleted, &LXConnection::_ipcReceivedPairingCompleted},
    {kLXConnectionMsgPairingPrompt, &LXConnection::_ipcReceivedPairingPrompt},
};

bool LXConnection::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  // Built once at compile time from kEventRows; handling another event type takes a new row there.
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

// ---- Forwarded manager messages ("CnxF") ----

namespace {
constexpr const char* kForwardedMessageKey = "fwdM";

// The signed form is tried first, then the unsigned one for ids above the int64_t maximum, which
// wrap in the cast. A missing id gives -1, and so does 0xFFFFFFFFFFFFFFFF; the result is used only
// in log lines.
int64_t innerMessageId(const IpcValue& inner) {
  if (std::optional<int64_t> id = inner[kLXMsgId].integerAsInt64()) return *id;
  if (std::optional<uint64_t> id = inner[kLXMsgId].integerAsUInt64()) return static_cast<int64_t>(*id);
  return -1;
}
}  // namespace

void LXConnection::ipcForwardMessage(const IpcValue& message) {
  Ref<LXConnection> self = this->self<LXConnection>();
  // The message is captured by copy because the caller's reference may be gone when the work runs.
  _submit([self, message] { self->_ipcForwardMessage(message); });
}

void LXConnection::_ipcForwardMessage(const IpcValue& message) {
  // After invalidate nothing may reopen the connection or keep it alive.
  if (_invalidateCalled()) {
    _log().ulog(kLogLevelError, "### IPC forward message after invalidate: %lld",
                static_cast<long long>(innerMessageId(message)));
    return;
  }
  _log().ulog(tolvane::kLogLevelVerbose, "IPC forward message send: %lld", static_cast<long long>(innerMessageId(message)));
  IpcValue dict = IpcValue::makeDictionary();
  encodeWithIPCObject(dict);
  dict.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXConnectionMsgForward)));
  // Nesting the message under its own key keeps its entries from colliding with the session fields
  // beside it.
  dict.set(kForwardedMessageKey, message);
  // A send handler replaces the IPC connection altogether: when one is set, this call does not
  // start IPC. The handler is read once into a local, so the one tested is the one called.
  if (IpcMessageHandler handler = ipcSendEventHandler()) handler(dict);
  else _ensureIPCStarted()->send(dict);
}

void LXConnection::_ipcReceivedForwarded(const IpcValue& message) {
  const IpcValue* inner = message.get(kForwardedMessageKey);
  if (!inner) {
    _log().ulog(kLogLevelError, "### IPC forward message with no message");
    return;
  }
  const long long id = innerMessageId(*inner);
  _log().ulog(tolvane::kLogLevelVerbose, "IPC forward message received: %lld", id);
  // The handler gets only the inner message, without the session fields that were wrapped around
  // it.
  if (IpcMessageHandler handler = ipcForwardMessageReceiveHandler()) handler(*inner);
  else _log().ulog(kLogLevelError, "### IPC forward message with no handler: %lld", id);
}

// ---- Invalidation ----

void LXConnection::_clearHandlers() {
  // The server learns of the end after the caller's invalidation handler.
  pendingServerInvalidation_ = serverInvalidationHandler();
  // The server's handler had to be saved first, because the writes below wipe it. The base clears
  // the shared handlers and the rest clear those added here, which also releases whatever they
  // captured, possibly this connection itself.
  LXSessionBase::_clearHandlers();
  pairingCompletedHandler_.write(nullptr);
  pairingPromptHandler_.write(nullptr);
  serverInvalidationHandler_.write(nullptr);
  ipcForwardMessageReceiveHandler_.write(nullptr);
  ipcSendEventHandler_.write(nullptr);
}

void LXConnection::_invalidateExtra() {
  _log().ulog(kLogLevelInfo, "Invalidating");
  if (connectTimer_) {
    connectTimer_->cancel();
    connectTimer_.reset();
  }
  // connected_ goes false before the cancel, so code that reacts to the disconnect no longer sees
  // a live link. The cancel needs both objects and therefore comes before either is released.
  if (peripheral_) {
    connected_ = false;
    if (central_) central_->cancelPeripheralConnection(peripheral_);
  }
  if (central_) {
    // The delegate is detached before the reference is dropped, so a central that someone else
    // still holds cannot call back into this session.
    central_->setDelegate(nullptr);
    central_.reset();
  }
  // Cleared ahead of _reportError, so the "Invalidated (I)" error finds no error handler set.
  setErrorHandler(nullptr);
  if (peripheral_) {
    peripheral_->setDelegate(nullptr);
    peripheral_.reset();
  }
  _reportError(statusError(tolvane::kTolvaneInvalidatedErr, "Invalidated (I)"));
  _cancelSources();
}

// Holds back the final step while a source or a request, current or queued, remains. All six have
// to be empty before invalidation can finish.
bool LXConnection::_finalStepWaits() const {
  return readSource_ || writeSource_ || currentRead_ || !readQueue_.empty() || currentWrite_ || !writeQueue_.empty();
}

void LXConnection::_afterInvalidationHandler() {
  // Marks the session as properly ended, which keeps the destructor from logging a missing
  // invalidate.
  ended_ = true;
  // The exchange empties the member before the call, so the handler runs at most once, and it runs
  // without sessionLock_ held.
  if (LXSessionHandler handler = std::exchange(pendingServerInvalidation_, nullptr)) handler();
  // The accepting server was held until now; declared before the lock, it is released after it.
  Ref<LXServer> server;
  platform::MutexLock guard(sessionLock_);
  server = std::exchange(server_, nullptr);
  if (ownsSocketFD_ && socketFD_ >= 0) ::close(socketFD_);
  // Ownership and number are reset together with the close. Otherwise the destructor would close
  // the same number again, which the system may by then have given to another file.
  ownsSocketFD_ = false;
  socketFD_ = -1;
}

// The manager family reaches relay connections through the factory; installing it here puts it
// in every program that holds the connection.
[[maybe_unused]] static const bool kRelayFactoryInstalled = LXInstallConnectionRelayFactory();
