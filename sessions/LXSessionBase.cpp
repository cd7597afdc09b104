#include <luxwire/sessions/LXSessionBase.h>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXHelpers.h>
#include <luxwire/core/LXManager.h>
#include <luxwire/platform/format/Format.h>
#include <luxwire/records/LXDevice.h>
#include "sessions/LXSessionOneShot.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include <luxwire/tolvane/IpcCodec.h>
#include <luxwire/tolvane/IpcValueConversion.h>
#include <luxwire/tolvane/SecretKeys.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcConnection;
using platform::IpcValue;
using platform::Ref;

namespace {

using tolvane::kLogLevelChatty;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;
using tolvane::kLogLevelVerbose;

// The event as a log line shows it: every key marked secret masked, at any depth.
std::string maskedDescription(const IpcValue& value) {
  return tolvane::printOneLine(tolvane::maskSecretKeys(tolvane::ipcToValue(value)));
}

// A signed 64-bit reading of either integer kind; 0 when absent or of another kind.
int64_t int64Entry(const IpcValue& dict, std::string_view key) {
  const IpcValue* v = dict.get(key);
  if (!v) return 0;
  if (auto s = v->integerAsInt64()) return *s;
  if (auto u = v->integerAsUInt64()) return static_cast<int64_t>(*u);
  return 0;
}

}  // namespace

LXSessionBase::LXSessionBase(const LXSessionTraits& traits)
    : traits_(traits),
      clientID_(traits.takesClientID ? LXIPCGetNextClientID() : 0),
      log_(&tolvane::logCategory(traits.logCategory)),
      dispatchQueue_(platform::Queue::main()) {}

// The mock registry lets go of released sessions itself (the registry holds them weakly);
// labelled log categories live for the process.
LXSessionBase::~LXSessionBase() = default;

// ---- Properties ----

Ref<platform::Queue> LXSessionBase::dispatchQueue() const {
  platform::MutexLock guard(sessionLock_);
  return dispatchQueue_;
}

void LXSessionBase::setDispatchQueue(Ref<platform::Queue> queue) {
  platform::MutexLock guard(sessionLock_);
  dispatchQueue_ = queue ? std::move(queue) : platform::Queue::main();
}

std::string LXSessionBase::label() const {
  platform::MutexLock guard(sessionLock_);
  return label_;
}

void LXSessionBase::setLabel(std::string label) {
  const auto& base = tolvane::logCategory(traits_.logCategory);
  platform::MutexLock guard(sessionLock_);
  label_ = std::move(label);
  log_.store(&tolvane::logCategoryWithLabel(base, label_));
}

std::string LXSessionBase::mockID() const {
  platform::MutexLock guard(sessionLock_);
  return mockID_;
}

void LXSessionBase::setMockID(std::string mockID) {
  platform::MutexLock guard(sessionLock_);
  mockID_ = std::move(mockID);
}

Ref<platform::IpcEndpoint> LXSessionBase::testListenerEndpoint() const {
  platform::MutexLock guard(sessionLock_);
  return testListenerEndpoint_;
}

void LXSessionBase::setTestListenerEndpoint(Ref<platform::IpcEndpoint> endpoint) {
  platform::MutexLock guard(sessionLock_);
  testListenerEndpoint_ = std::move(endpoint);
}

// ---- Default variation points ----

std::string LXSessionBase::_logIdentity() const { return platform::format("CID 0x%X", clientID()); }

void LXSessionBase::_logStep(LXSessionLogStep step, const char* mode, const Ref<platform::Error>& error) const {
  const auto& log = _log();
  switch (step) {
    case LXSessionLogStep::Activate:
      log.ulog(kLogLevelInfo, "Activate: %s, IPC", _logIdentity());
      break;
    case LXSessionLogStep::Reactivate:
      log.ulog(kLogLevelInfo, "Re-activate: %s, IPC", _logIdentity());
      break;
    case LXSessionLogStep::ActivateDirect:
      log.ulog(kLogLevelInfo, "Activate: %s, direct", _logIdentity());
      break;
    case LXSessionLogStep::Activated:
    case LXSessionLogStep::Reactivated:
      log.ulog(kLogLevelInfo, "Activated: %s, IPC, ST %s%s", _logIdentity(), LXManagerStateToString(bluetoothState()),
               _activatedLogDetail());
      break;
    case LXSessionLogStep::ActivatedDirect:
      log.ulog(kLogLevelInfo, "Activated: %s, direct", _logIdentity());
      break;
    case LXSessionLogStep::ActivateFailed:
      log.ulog(kLogLevelError, "### Activate failed: %s, %s, %@", _logIdentity(), mode, error);
      break;
    case LXSessionLogStep::UpdateUnchanged:
      log.ulog(kLogLevelVerbose, "Update: unchanged");
      break;
    case LXSessionLogStep::Invalidate:
      if (std::string identity = _logIdentity(); identity.empty()) log.ulog(kLogLevelInfo, "Invalidate");
      else log.ulog(kLogLevelInfo, "Invalidate %s", identity);
      break;
    case LXSessionLogStep::Invalidated:
      log.ulog(kLogLevelInfo, "Invalidated");
      break;
    case LXSessionLogStep::Interrupted:
      log.ulog(kLogLevelError, "### Interrupted");
      break;
    case LXSessionLogStep::InvalidatedUnexpectedly: log.ulog(kLogLevelError, "### Invalidated unexpectedly"); break;
    case LXSessionLogStep::Released: log.ulog(kLogLevelInfo, "Invalidate %s", _logIdentity()); break;
  }
}

Ref<platform::Error> LXSessionBase::_readActivationReply(const IpcValue&) { return nullptr; }

Ref<platform::Error> LXSessionBase::_activationReplyError(const IpcValue& reply) {
  return tolvane::decodeReplyError(reply);
}

void LXSessionBase::_secondActivationFailed(const LXSessionCompletion& completion) {
  Ref<platform::Error> error = _secondActivationError();
  if (traits_.statusDomainActivationErrors) _logStep(LXSessionLogStep::ActivateFailed, "", error);
  completion(error);
}

void LXSessionBase::_ipcReceivedError(const IpcValue& message) {
  Ref<platform::Error> error = message.isError() ? tolvane::decodeReplyError(message) : nullptr;
  if (!error) error = LXErrorF(tolvane::kTolvaneUnknownErr, "IPC event error");
  _log().ulog(kLogLevelError, "### IPC error: %@, %@", error, message.description());
  if (LXSessionErrorHandler handler = errorHandler()) handler(error);
}

bool LXSessionBase::_dispatchSessionEvent(std::string_view, const IpcValue&) { return false; }

bool LXSessionBase::_directChosen() const { return testListenerEndpoint() == nullptr; }

void LXSessionBase::_directActivate(LXDaemonServer&, LXDaemonServer::Completion completion) {
  completion(LXErrorF(tolvane::kTolvaneUnsupportedErr, "unsupported"));
}

void LXSessionBase::_directInvalidate(LXDaemonServer&, std::function<void()> completion) { completion(); }

void LXSessionBase::_clearHandlers() {
  bluetoothStateChangedHandler_.write(nullptr);
  errorHandler_.write(nullptr);
  interruptionHandler_.write(nullptr);
  invalidationHandler_.write(nullptr);
}

Ref<platform::Error> LXSessionBase::_activateAfterInvalidateError() const {
  if (traits_.statusDomainActivationErrors)
    return tolvane::errorInDomainF(platform::kStatusCodeErrorDomain, tolvane::kTolvaneInvalidatedErr,
                                   "Activate after invalidate");
  return LXErrorF(tolvane::kTolvaneInvalidatedErr, "Activate after invalidate");
}

Ref<platform::Error> LXSessionBase::_secondActivationError() const {
  if (traits_.statusDomainActivationErrors)
    return tolvane::errorInDomainF(platform::kStatusCodeErrorDomain, tolvane::kTolvaneAlreadyErr,
                                   "Activate already called");
  return LXErrorF(tolvane::kTolvaneAlreadyErr, "Activate already called");
}

// ---- Services ----

void LXSessionBase::_submit(std::function<void()> work) {
  Ref<LXSessionBase> self = this->self<LXSessionBase>();
  dispatchQueue()->async([self, work = std::move(work)] { work(); });
}

bool LXSessionBase::_isCurrentConnection(const IpcConnection* connection) const {
  platform::MutexLock guard(sessionLock_);
  return ipcCnx_.get() == connection;
}

Ref<IpcConnection> LXSessionBase::_makeConnection(const Ref<platform::IpcEndpoint>& endpoint,
                                                  const Ref<platform::Queue>& queue) {
  if (endpoint) {
    Ref<IpcConnection> connection = IpcConnection::makeWithEndpoint(endpoint);
    connection->setTargetQueue(queue);
    return connection;
  }
  return IpcConnection::makeForService(traits_.serviceName ? traits_.serviceName : kLXSessionServiceName, queue);
}

Ref<IpcConnection> LXSessionBase::_ensureIPCStarted() {
  Ref<platform::IpcEndpoint> endpoint;
  Ref<platform::Queue> queue;
  {
    platform::MutexLock guard(sessionLock_);
    if (ipcCnx_) return ipcCnx_;
    endpoint = testListenerEndpoint_;
    queue = dispatchQueue_;
  }
  // Made outside the lock: a class's maker may report a failure to the caller's handlers.
  Ref<IpcConnection> connection = _makeConnection(endpoint, queue);
  if (!connection) return nullptr;
  {
    platform::MutexLock guard(sessionLock_);
    if (ipcCnx_) return ipcCnx_;  // another thread made one meanwhile: ours was never started
    ipcCnx_ = connection;
  }
  const IpcConnection* raw = connection.get();
  if (traits_.connectionHoldsSession) {
    // The handler holds the session until the connection has delivered its last event.
    Ref<LXSessionBase> self = this->self<LXSessionBase>();
    connection->setEventHandler([self, raw](const IpcValue& event) {
      if (self->_isCurrentConnection(raw)) self->ipcReceivedMessage(event);
    });
  } else {
    platform::Weak<LXSessionBase> weak = this->self<LXSessionBase>();
    connection->setEventHandler([weak, raw](const IpcValue& event) {
      Ref<LXSessionBase> self = weak.lock();
      if (self && self->_isCurrentConnection(raw)) self->ipcReceivedMessage(event);
    });
  }
  connection->activate();  // sends made meanwhile wait for it
  return connection;
}

void LXSessionBase::_updateIfNeededWithBlock(const std::function<bool()>& compareAndSet) {
  bool schedule = false;
  {
    platform::MutexLock guard(sessionLock_);
    if (compareAndSet() && activateCalled_ && !changesPending_) {
      changesPending_ = true;
      schedule = true;
    }
  }
  if (schedule) _submit([this] { _update(); });
}

void LXSessionBase::_sendSessionRequest(IpcValue message, LXAfterInvalidate afterInvalidate, ReplyHandler reply) {
  auto answer = [reply](const IpcValue& value) {
    if (reply) reply(value, tolvane::decodeReplyError(value));
  };
  if (!_invalidateCalled()) {
    _ensureIPCStarted()->sendWithReply(message, dispatchQueue(), [self = this->self<LXSessionBase>(), answer](
                                                                     const IpcValue& value) { answer(value); });
    return;
  }
  if (afterInvalidate == LXAfterInvalidate::StillSent) {
    // Nothing here holds the session: the reply handler holds only what the caller gave it.
    LXSessionOneShot::send(message, testListenerEndpoint(), dispatchQueue(), answer);
    return;
  }
  Ref<platform::Error> error = LXErrorF(tolvane::kTolvaneInvalidatedErr, "Request after invalidate");
  dispatchQueue()->async([reply, error] {
    if (reply) reply(IpcValue(), error);
  });
}

IpcValue LXSessionBase::_sendSessionRequestSync(const IpcValue& message) {
  if (!_invalidateCalled()) return _ensureIPCStarted()->sendWithReplySync(message);
  return LXSessionOneShot::sendSync(message, testListenerEndpoint(), std::string(traits_.logCategory) + "-OneShot");
}

Ref<LXDevice> LXSessionBase::_decodeDeviceEvent(const IpcValue& message, const char* what) const {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC device %s non-dict", what);
    return nullptr;
  }
  Ref<platform::Error> error;
  Ref<LXDevice> device = LXDevice::initWithIPCObject(message, &error);
  if (!device) _log().ulog(kLogLevelError, "### IPC device %s decode failed: %@", what, error);
  return device;
}

// ---- Activation ----

void LXSessionBase::activateWithCompletion(LXSessionCompletion completion) {
  bool first = false;
  {
    platform::MutexLock guard(sessionLock_);
    if (!activateCalled_) {
      activateCalled_ = true;
      activateCompletion_ = std::move(completion);
      first = true;
    }
  }
  if (first) {
    _submit([this] { _activate(); });
  } else if (traits_.failsSecondActivation && completion) {
    _submit([this, completion] { _secondActivationFailed(completion); });
  }
}

LXSessionCompletion LXSessionBase::_takeActivateCompletion() {
  platform::MutexLock guard(sessionLock_);
  return std::exchange(activateCompletion_, nullptr);
}

void LXSessionBase::_reportActivationFailure(const char* mode, const Ref<platform::Error>& error) {
  _logStep(LXSessionLogStep::ActivateFailed, mode, error);
  _deliverActivationError(error);
}

void LXSessionBase::_deliverActivationError(const Ref<platform::Error>& error) {
  if (LXSessionCompletion completion = _takeActivateCompletion()) {
    completion(error);
  } else if (traits_.activationFailureToCompletionOnly) {
    return;
  } else if (LXSessionErrorHandler handler = errorHandler()) {
    handler(error);
  }
}

void LXSessionBase::_activate() {
  if (traits_.mockAllowed && !mockID().empty()) {
    mode_.store(LXSessionMode::Mock);
    if (traits_.logsMockActivation) _log().ulog(kLogLevelInfo, "Activate: %s, mock", _logIdentity());
    _mockRegister();
    if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
    return;
  }
  if (bluetoothStateChangedHandler()) internalFlags_.fetch_or(1);
  internalFlags_.fetch_or(_activationInternalFlags());
  const bool direct = gLXDaemonServer.load() != nullptr && _directChosen();
  if (_invalidateCalled()) {
    _reportActivationFailure(direct ? "direct" : "IPC", _activateAfterInvalidateError());
    return;
  }
  if (!direct && _choosesInProcess()) {
    mode_.store(LXSessionMode::InProcess);
    _activateInProcess();
    return;
  }
  mode_.store(direct ? LXSessionMode::Direct : LXSessionMode::IPC);
  if (direct) {
    direct_.store(true);
    _activateDirectStart();
  } else {
    _activateIPCStart(false);
  }
}

void LXSessionBase::_activateDirectStart() {
  _logStep(LXSessionLogStep::ActivateDirect, "direct", nullptr);
  LXDaemonServer* server = gLXDaemonServer.load();
  Ref<LXSessionBase> self = this->self<LXSessionBase>();
  auto completion = [self](const Ref<platform::Error>& error) {
    self->_submit([self, error] { self->_activateDirectCompleted(error); });
  };
  if (!server) {
    completion(LXErrorF(tolvane::kTolvaneUnsupportedErr, "No daemon server"));
    return;
  }
  _directActivate(*server, completion);
}

void LXSessionBase::_activateDirectCompleted(const Ref<platform::Error>& error) {
  // The server may confirm after invalidate: the session then reports that instead.
  if (_invalidateCalled()) {
    _reportActivationFailure("direct", _activateAfterInvalidateError());
    return;
  }
  if (error) {
    _reportActivationFailure("direct", error);
    return;
  }
  _logStep(LXSessionLogStep::ActivatedDirect, "direct", nullptr);
  _directActivated();
  if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
  _didActivate();
}

void LXSessionBase::_activateIPCStart(bool reactivate) {
  _logStep(reactivate ? LXSessionLogStep::Reactivate : LXSessionLogStep::Activate, "IPC", nullptr);
  if (!traits_.activationSendsMessage) {
    // The connection in place (made now, or earlier by a request) is the activation.
    if (!_ensureIPCStarted()) return;
    if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
    if (!reactivate) _didActivate();
    return;
  }
  IpcValue message = IpcValue::makeDictionary();
  _encodeSession(message);
  // A class whose activation message has no type sends its encoded state alone.
  if (!traits_.activateType.empty())
    message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(traits_.activateType)));
  Ref<LXSessionBase> self = this->self<LXSessionBase>();
  _ensureIPCStarted()->sendWithReply(message, dispatchQueue(), [self, reactivate](const IpcValue& reply) {
    self->_activateIPCCompleted(reply, reactivate);
  });
}

void LXSessionBase::_activateIPCCompleted(const IpcValue& reply, bool reactivate) {
  Ref<platform::Error> error = _activationReplyError(reply);
  if (!error) {
    if (traits_.hasBluetoothState) _readPowerState(reply);
    error = _readActivationReply(reply);
  }
  if (error) {
    _reportActivationFailure("IPC", error);
    return;
  }
  _logStep(reactivate ? LXSessionLogStep::Reactivated : LXSessionLogStep::Activated, "IPC", nullptr);
  if (LXSessionCompletion completion = _takeActivateCompletion()) completion(nullptr);
  _didActivate();
}

// ---- Events ----

void LXSessionBase::ipcReceivedMessage(const IpcValue& message) {
  const auto& log = _log();
  if (log.numericEnabled(kLogLevelChatty)) log.ulog(kLogLevelChatty, "IPC event: %@", maskedDescription(message));
  if (message.isDictionary()) {
    if (traits_.typedEvents) _ipcReceivedMessage(message);
    else _ipcReceivedUntypedEvent(message);
  } else if (message.isInterrupted()) {
    _interrupted();
  } else if (message.isInvalid()) {
    if (!_invalidateCalled()) _logStep(LXSessionLogStep::InvalidatedUnexpectedly, nullptr, nullptr);
    if (_endsWhenConnectionLost()) endRequested_.store(true);
    Ref<IpcConnection> gone;
    {
      platform::MutexLock guard(sessionLock_);
      gone = std::move(ipcCnx_);
    }
    _invalidated();
  } else {
    _ipcReceivedError(message);
  }
}

void LXSessionBase::_ipcReceivedMessage(const IpcValue& message) {
  const std::string* type = message[kLXSessionKeyMessageType].asString();
  if (!type) {
    _log().ulog(kLogLevelError, "### IPC no message type");
    return;
  }
  if (*type == kLXSessionMsgPowerChanged) {
    _ipcReceivedPowerStateChanged(message);
  } else if (!_dispatchSessionEvent(*type, message)) {
    _log().ulog(kLogLevelError, "### IPC unknown message type: '%s'", *type);
  }
}

void LXSessionBase::_readPowerState(const IpcValue& dict) {
  if (!traits_.keepsStateWhenAbsent) {
    bluetoothState_.store(int64Entry(dict, kLXSessionKeyPowerState));
    return;
  }
  int64_t state = 0;
  if (tolvane::decodeSInt(dict, kLXSessionKeyPowerState, state, nullptr) == tolvane::DecodeStatus::Stored)
    bluetoothState_.store(state);
}

void LXSessionBase::_ipcReceivedPowerStateChanged(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC power state changed bad type");
    return;
  }
  _readPowerState(message);
  if (LXSessionHandler handler = bluetoothStateChangedHandler()) handler();
}

// ---- Updates ----

void LXSessionBase::_update() {
  if (_invalidateCalled()) return;
  bool pending;
  {
    platform::MutexLock guard(sessionLock_);
    pending = std::exchange(changesPending_, false);
  }
  const auto& log = _log();
  if (!pending) {
    _logStep(LXSessionLogStep::UpdateUnchanged, nullptr, nullptr);
    return;
  }
  if (log.numericEnabled(kLogLevelInfo)) log.ulog(kLogLevelInfo, "Update: %@", description());
  if (direct_.load() && !_sendsUpdatesWhileDirect()) return;
  IpcValue message = IpcValue::makeDictionary();
  _encodeSession(message);
  message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(traits_.updateType)));
  _ensureIPCStarted()->send(message);
}

// ---- Interruption ----

void LXSessionBase::_interrupted() {
  if (_invalidateCalled()) return;
  _logStep(LXSessionLogStep::Interrupted, nullptr, nullptr);
  _interruptedExtra();
  if (LXSessionHandler handler = interruptionHandler()) handler();
  if (traits_.hasBluetoothState) {
    bluetoothState_.store(LXManagerStateResetting);
    if (LXSessionHandler handler = bluetoothStateChangedHandler()) handler();
  }
  // The mode is fixed: only a session activated over IPC activates again. A mock or direct
  // session's side connection carries no activation.
  if (mode_.load() == LXSessionMode::IPC && _reactivatesAfterInterruption()) _activateIPCStart(true);
  _interruptedAfterReactivate();
}

// ---- Invalidation ----

void LXSessionBase::invalidate() {
  _submit([this] { _invalidate(); });
}

void LXSessionBase::_invalidate() {
  if (invalidateCalled_.exchange(true)) return;
  _logStep(LXSessionLogStep::Invalidate, nullptr, nullptr);
  _invalidateExtra();
  if (traits_.mockAllowed && !mockID().empty()) _mockUnregister();
  if (direct_.load()) _invalidateDirect();
  Ref<IpcConnection> connection;
  {
    platform::MutexLock guard(sessionLock_);
    // The field stays set until the connection reports its invalidation, unless the class
    // lets it go at once.
    if (traits_.invalidationWaitsForConnection)
      connection = ipcCnx_;
    else
      connection = std::move(ipcCnx_);
  }
  if (connection) connection->cancel();
  _invalidated();
}

void LXSessionBase::_endAtRelease() {
  // A connection in place goes in any case (one a request opened after invalidate too).
  Ref<IpcConnection> connection;
  {
    platform::MutexLock guard(sessionLock_);
    connection = std::move(ipcCnx_);
  }
  if (connection) connection->cancel();
  if (invalidateCalled_.exchange(true)) return;
  _logStep(LXSessionLogStep::Released, nullptr, nullptr);
  LXSessionHandler invalidation = invalidationHandler();
  _clearHandlers();
  if (invalidation) invalidation();
}

void LXSessionBase::_invalidateDirect() {
  LXDaemonServer* server = gLXDaemonServer.load();
  Ref<LXSessionBase> self = this->self<LXSessionBase>();
  auto completion = [self] {
    self->_submit([self] {
      self->direct_.store(false);
      self->_invalidated();
    });
  };
  if (server) _directInvalidate(*server, completion);
  else completion();
}

void LXSessionBase::_invalidated() {
  if (!(invalidateCalled_.load() || endRequested_.load()) || invalidateDone_.load() || direct_.load()) return;
  {
    platform::MutexLock guard(sessionLock_);
    if (ipcCnx_) return;
  }
  if (_finalStepWaits()) return;
  // Only one caller gets past this point.
  if (invalidateDone_.exchange(true)) return;
  LXSessionHandler invalidation = invalidationHandler();
  if (traits_.callsInvalidationFirst) {
    if (invalidation) invalidation();
    _clearHandlers();
  } else {
    _clearHandlers();
    if (invalidation) invalidation();
  }
  _afterInvalidationHandler();
  _logStep(LXSessionLogStep::Invalidated, nullptr, nullptr);
}
