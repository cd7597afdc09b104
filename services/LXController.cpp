/*
 * Implements a controller session that either calls a server object in the same process or
 * exchanges IPC dictionaries with the daemon. The session base drives activation, interruption and
 * invalidation and calls the underscore hooks here, which choose the route, read the reply and
 * clear the handlers. Replies and later events both write the two state atomics, which the string
 * helpers and the activation log read back. The remote device and app ID are guarded by the
 * session lock instead. An assertion reuses the activation message, and after an interruption it
 * is sent again from the stored flags.
 */
#include <luxwire/services/LXController.h>

#include <luxwire/core/LXError.h>
#include <luxwire/core/LXManager.h>
#include "services/LXControllerServer.h"
#include <luxwire/sessions/LXSessionProtocol.h>
#include "tolvane/Printers.h"
#include <luxwire/tolvane/TolvaneError.h>

using platform::IpcValue;
using platform::Ref;
using tolvane::DecodeStatus;
using tolvane::kLogLevelError;
using tolvane::kLogLevelInfo;

namespace {


// The cast yields null when the server object has no controller support; the direct paths below
// answer that as unsupported, as already finished, or by falling back to IPC.
LXControllerServer* controllerServer(LXDaemonServer& server) { return dynamic_cast<LXControllerServer*>(&server); }

// Looks the server up on each call, so the answer follows the global pointer. Null means no
// server, a server without controller support, or a server without a stack controller.
LXStackController* daemonStackController() {
  LXDaemonServer* server = gLXDaemonServer.load();
  LXControllerServer* controller = server ? controllerServer(*server) : nullptr;
  return controller ? controller->stackController() : nullptr;
}

// The stack controller of the daemon's server object feeds the offline-advertising hook.
const bool kStackControllerSourceInstalled = [] {
  // Stores the lookup function and not a controller, because this runs during static
  // initialization, when a server object need not exist yet.
  gLXStackControllerSource.store(&daemonStackController);
  return true;
}();

// Reads a signed 32-bit state only when present and valid.
void readState(const IpcValue& dict, std::string_view key, std::atomic<int32_t>& field) {
  // An absent, mistyped or out-of-range value leaves the field as it was. The null error argument
  // drops the reason, so a reply that carries only the inquiry state updates that one and is no
  // failure.
  int32_t value = 0;
  if (tolvane::decodeSInt(dict, key, INT32_MIN, INT32_MAX, value, nullptr) == DecodeStatus::Stored) field.store(value);
}

}  // namespace

// "Unknown" is a real state of the enumeration, while "?" marks a number outside it, so a log
// tells the two apart.
const char* LXControllerClassicStateToString(int32_t state) {
  switch (state) {
    case LXControllerClassicStateUnknown: return "Unknown";
    case LXControllerClassicStateOff: return "Off";
    case LXControllerClassicStateOn: return "On";
    default: return "?";
  }
}

// The activation message named here is the one _activateAssertionWithFlagsIPC sends as well, so
// both requests reach the receiver under the same type.
const LXSessionTraits LXController::kTraits{
    tolvane::kLogCategoryController, kLXControllerMsgActivate, /*updateType=*/"",
    /*mockAllowed=*/false,           /*callsInvalidationFirst=*/false,
    /*failsSecondActivation=*/false, /*logsMockActivation=*/true,
    /*keepsStateWhenAbsent=*/true,
};

// Binds each event's message type to the member that handles it. _dispatchSessionEvent builds its
// lookup from these rows at compile time, so a new event needs a row here and a handler with the
// same signature.
constexpr LXSessionEvent<LXController> LXController::kEventRows[] = {
    {kLXControllerMsgDiscoverableChanged, &LXController::_ipcReceivedDiscoverableStateChanged},
    {kLXControllerMsgInquiryChanged, &LXController::_ipcReceivedInquiryStateChanged},
    {kLXControllerMsgRelayMessage, &LXController::_ipcReceivedRelayMessage},
    {kLXControllerMsgTipiChanged, &LXController::_ipcReceivedTipiChanged},
};

// createdDirect_ is settled once, from whether a server object existed at construction. A server
// that appears later does not turn this controller's assertions into direct calls.
LXController::LXController() : LXSessionBase(kTraits), createdDirect_(gLXDaemonServer.load() != nullptr) {
  (void)kStackControllerSourceInstalled;
}

Ref<LXController> LXController::init() { return Ref<LXController>(new LXController()); }

// ---- IPC form ----

void LXController::encodeWithIPCObject(IpcValue& dict) const { _encodeSession(dict); }

// Writes the part of the state that initWithIPCObject reads back. Zero numbers are left out and
// the reader treats a missing key as "keep the initial value", so flags of 0 add no key. The
// device is fetched through its locked getter and encoded after the lock is released.
void LXController::_encodeSession(IpcValue& dict) const {
  tolvane::encodeUIntNonZero(dict, kLXControllerKeyAssertionFlags, assertionFlags());
  tolvane::encodeUIntNonZero(dict, kLXSessionKeyClientID, clientID());
  tolvane::encodeUIntNonZero(dict, kLXSessionKeyInternalFlags, internalFlags());
  if (Ref<LXDevice> device = remoteDevice()) {
    IpcValue remote = IpcValue::makeDictionary();
    device->encodeWithIPCObject(remote);
    dict.set(kLXControllerKeyRemoteDevice, std::move(remote));
  }
}

// Rebuilds a controller from the form _encodeSession writes. A missing key is accepted, but one
// malformed field rejects the whole object, and the half-filled controller is released with its
// reference.
Ref<LXController> LXController::initWithIPCObject(const IpcValue& value, Ref<platform::Error>* error) {
  if (!value.isDictionary()) {
    if (error) *error = LXErrorF(tolvane::kTolvaneTypeErr, "IPC non-dict");
    return nullptr;
  }
  Ref<LXController> controller = init();
  // Shared by the three decodes below; it is read only after Stored, so a value left from an
  // earlier field cannot leak into the next one.
  uint32_t number = 0;
  DecodeStatus status = tolvane::decodeUInt(value, kLXControllerKeyAssertionFlags, number, error);
  if (status == DecodeStatus::Failed) return nullptr;
  if (status == DecodeStatus::Stored) controller->setAssertionFlags(number);
  status = tolvane::decodeUInt(value, kLXSessionKeyClientID, number, error);
  if (status == DecodeStatus::Failed) return nullptr;
  if (status == DecodeStatus::Stored) controller->setClientID(number);
  status = tolvane::decodeUInt(value, kLXSessionKeyInternalFlags, number, error);
  if (status == DecodeStatus::Failed) return nullptr;
  if (status == DecodeStatus::Stored) controller->setInternalFlags(number);
  // No device key means no remote device. A key whose value does not decode fails the call, with
  // the error filled in by the device's own decoder.
  if (const IpcValue* remote = value.get(kLXControllerKeyRemoteDevice)) {
    Ref<LXDevice> device = LXDevice::initWithIPCObject(*remote, error);
    if (!device) return nullptr;
    controller->setRemoteDevice(std::move(device));
  }
  return controller;
}

// The level is ignored. Client ID 26 with no flags and no device gives "LXController, CID 0x1A";
// flags and device are appended only when set.
std::string LXController::descriptionWithLevel(int) const {
  std::string text = platform::format("LXController, CID 0x%X", clientID());
  if (uint32_t flags = assertionFlags())
    tolvane::appendF(text, ", AsrF %@", tolvane::printFlags32(flags, kLXControllerAssertionFlagsNames.data()));
  if (Ref<LXDevice> device = remoteDevice()) tolvane::appendF(text, ", Remote %@", device);
  return text;
}

// ---- Properties ----

Ref<LXDevice> LXController::remoteDevice() const {
  // The lock covers the copy of the reference. The caller then holds its own, so a concurrent
  // setRemoteDevice cannot take the device away while it is in use.
  platform::MutexLock guard(sessionLock_);
  return remoteDevice_;
}
void LXController::setRemoteDevice(Ref<LXDevice> device) {
  platform::MutexLock guard(sessionLock_);
  remoteDevice_ = std::move(device);
}
std::string LXController::appID() const {
  platform::MutexLock guard(sessionLock_);
  return appID_;
}
void LXController::setAppID(std::string appID) {
  platform::MutexLock guard(sessionLock_);
  appID_ = std::move(appID);
}

// ---- Activation ----

uint32_t LXController::_activationInternalFlags() const {
  // Tells the receiver which optional events this client handles. With a relay handler and no Tipi
  // handler only the relay bit is set. The handlers are sampled at the moment of the call, so one
  // installed later is not reflected in a value already computed.
  uint32_t flags = 0;
  if (relayMessageHandler()) flags |= kLXControllerInternalFlagRelayMessages;
  if (tipiChangedHandler()) flags |= kLXControllerInternalFlagTipiChanges;
  return flags;
}

// Returning null accepts the reply even if both states are missing; they then keep their earlier
// values. _activatedLogDetail reads these same fields, so it shows the new states only when it
// runs after this.
Ref<platform::Error> LXController::_readActivationReply(const IpcValue& reply) {
  readState(reply, kLXControllerKeyDiscoverableState, discoverableState_);
  readState(reply, kLXControllerKeyInquiryState, inquiryState_);
  return nullptr;
}

std::string LXController::_activatedLogDetail() const {
  return platform::format(", Discoverable %s, Inquiry %s", LXControllerClassicStateToString(discoverableState()),
                          LXControllerClassicStateToString(inquiryState()));
}

// The completion is called here only when the server cannot handle controllers, and then before
// this method returns. Otherwise it is handed over and the server is responsible for calling it.
void LXController::_directActivate(LXDaemonServer& server, LXDaemonServer::Completion completion) {
  LXControllerServer* controller = controllerServer(server);
  if (!controller) {
    completion(LXErrorF(tolvane::kTolvaneUnsupportedErr, "unsupported"));
    return;
  }
  controller->activateLXController(self<LXController>(), std::move(completion));
}

// With no controller server there is nothing to tear down, so the completion runs at once; without
// that call the invalidation would be left waiting.
void LXController::_directInvalidate(LXDaemonServer& server, std::function<void()> completion) {
  LXControllerServer* controller = controllerServer(server);
  if (!controller) {
    completion();
    return;
  }
  controller->invalidateLXController(self<LXController>(), std::move(completion));
}

// ---- Assertions ----

void LXController::activateAssertionWithFlags(uint32_t flags, LXSessionCompletion completion) {
  // The block holds a strong reference, so the controller outlives the caller's own reference
  // until the block has run.
  Ref<LXController> self = this->self<LXController>();
  _submit([self, flags, completion = std::move(completion)]() mutable {
    self->activateAssertionCalled_.store(true);
    // The flags must be stored before _activateAssertion, since the session encoder reads them
    // from here. They replace the earlier set: 0x1 followed by 0x4 leaves 0x4, not 0x5.
    self->assertionFlags_.store(flags);
    self->_activateAssertion(std::move(completion));
  });
}

// Direct calls need both a controller created beside a server and a server that still exists and
// supports controllers. If either fails, the assertion goes over IPC.
void LXController::_activateAssertion(LXSessionCompletion completion) {
  LXDaemonServer* server = createdDirect_ ? gLXDaemonServer.load() : nullptr;
  LXControllerServer* controller = server ? controllerServer(*server) : nullptr;
  if (!controller) {
    _activateAssertionWithFlagsIPC(std::move(completion));
    return;
  }
  Ref<LXController> self = this->self<LXController>();
  // The server may answer on a thread of its own, so the result is submitted back to the session
  // before the client's completion runs.
  controller->activateLXController(self, [self, completion](const Ref<platform::Error>& error) {
    self->_submit([self, completion, error] { self->_reportAssertionResult(completion, error); });
  });
}

// Sends the session form under the activation type, with the assertion flags currently stored. The
// reply is handled on dispatchQueue, so no extra submit is needed as in the direct case.
void LXController::_activateAssertionWithFlagsIPC(LXSessionCompletion completion) {
  IpcValue message = IpcValue::makeDictionary();
  _encodeSession(message);
  message.set(kLXSessionKeyMessageType, IpcValue::string(std::string(kLXControllerMsgActivate)));
  Ref<LXController> self = this->self<LXController>();
  _ensureIPCStarted()->sendWithReply(message, dispatchQueue(), [self, completion](const IpcValue& reply) {
    self->_reportAssertionResult(completion, tolvane::decodeReplyError(reply));
  });
}

// A failure reaches one receiver: the completion if there is one, otherwise the session's error
// handler. Success without a completion is silent.
void LXController::_reportAssertionResult(const LXSessionCompletion& completion, const Ref<platform::Error>& error) {
  if (error) _log().ulog(kLogLevelError, "### Activate assertion failed: %s, %@", _logIdentity(), error);
  if (completion) {
    completion(error);
  } else if (error) {
    if (LXSessionErrorHandler handler = errorHandler()) handler(error);
  }
}

// Only a controller that is not direct re-sends: a direct controller's activation and
// assertion went to the server, not over the connection that was interrupted.
void LXController::_interruptedAfterReactivate() {
  // The null completion routes a failed re-send to the error handler, because the original
  // completion belonged to the first request.
  if (activateAssertionCalled_.load() && mode() != LXSessionMode::Direct && !createdDirect_)
    _activateAssertionWithFlagsIPC(nullptr);
}

// ---- Events ----

bool LXController::_dispatchSessionEvent(std::string_view type, const IpcValue& message) {
  static constexpr auto kEvents = makeLXSessionEventTable(kEventRows);
  return kEvents.dispatch(*this, type, message);
}

// The handler takes no argument and the client reads the property instead, so the new state has to
// be stored first. A dictionary without a valid state still calls the handler, with the old value
// in place.
void LXController::_ipcReceivedDiscoverableStateChanged(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC discoverable state changed bad type");
    return;
  }
  readState(message, kLXControllerKeyDiscoverableState, discoverableState_);
  if (LXSessionHandler handler = discoverableStateChangedHandler()) handler();
}

void LXController::_ipcReceivedInquiryStateChanged(const IpcValue& message) {
  if (!message.isDictionary()) {
    _log().ulog(kLogLevelError, "### IPC inquiry state changed bad type");
    return;
  }
  // Stored before the handler is called, for the same reason as the discoverable state.
  readState(message, kLXControllerKeyInquiryState, inquiryState_);
  if (LXSessionHandler handler = inquiryStateChangedHandler()) handler();
}

namespace {

// A device under `key`, or null with the text of the failure.
Ref<LXDevice> decodeDevice(const IpcValue& message, std::string_view key, const char* what, std::string& failure) {
  // The decoder fills this error only for a value that is present but bad. If it is still null
  // after a failure, the "missing" text is used, so an absent key and a malformed device read
  // differently in the log.
  Ref<platform::Error> error;
  const IpcValue* value = message.get(key);
  Ref<LXDevice> device = value ? LXDevice::initWithIPCObject(*value, &error) : nullptr;
  if (!device) {
    if (!error) error = LXErrorF(tolvane::kTolvaneParamErr, "missing '%s'", std::string(key));
    failure = platform::format("bad %s: %@", what, error);
  }
  return device;
}

}  // namespace

// Nothing is decoded without a handler. Otherwise the steps run in order and stop at the first
// failure, whose text ends up in one log line.
void LXController::_ipcReceivedRelayMessage(const IpcValue& message) {
  RelayMessageHandler handler = relayMessageHandler();
  if (!handler) return;
  std::string failure;
  Ref<LXDevice> conduit, source;
  uint8_t type = 0;
  // Doubles as the success mark: it is set only after both devices, the type and the data have
  // been accepted, so every failing branch leaves it null.
  const platform::Data* data = nullptr;
  // The two branches with empty bodies do their work in the condition: they assign the device, and
  // on null decodeDevice has already written the failure text.
  if (!message.isDictionary()) {
    failure = "non-dict message";
  } else if (!(conduit = decodeDevice(message, kLXControllerKeyConduitDevice, "conduit device", failure))) {
  } else if (!(source = decodeDevice(message, kLXControllerKeySourceDevice, "source device", failure))) {
  } else {
    Ref<platform::Error> error;
    // Only Failed is an error. An absent type stays 0, which matches encoders that leave zero
    // values out.
    if (tolvane::decodeUInt(message, kLXControllerKeyRelayMessageType, type, &error) == DecodeStatus::Failed) {
      failure = platform::format("bad message type: %@", error);
    } else if (const IpcValue* value = message.get(kLXControllerKeyRelayMessageData); !value || !value->asData()) {
      // A value of another type gives the type error, no value at all the parameter error.
      const std::string key(kLXControllerKeyRelayMessageData);
      failure = platform::format("bad message data: %@", value ? LXErrorF(tolvane::kTolvaneTypeErr, "'%s' not data", key)
                                                               : LXErrorF(tolvane::kTolvaneParamErr, "missing '%s'", key));
    } else {
      data = value->asData();
    }
  }
  if (!data) {
    _log().ulog(kLogLevelError, "### IPC received relay message failed: %@", failure);
    return;
  }
  // The level is tested first so that the devices and the hex dump are not formatted for a line
  // that would not be logged.
  if (_log().numericEnabled(kLogLevelInfo))
    _log().ulog(kLogLevelInfo, "Relay message received: conduit %@, source %@, type %s, data <%@>", conduit, source,
                type == LXRelayMessageTypeAudioArbitration ? "AudioArbitration" : "?", tolvane::printHex(*data, 50));
  handler(conduit, source, type, *data);
}

void LXController::_ipcReceivedTipiChanged(const IpcValue& message) {
  TipiChangedHandler handler = tipiChangedHandler();
  if (!handler) return;
  std::string failure;
  // Stays null both for a message that is no dictionary and for a bad device, so the single test
  // below covers the two, each with its own text.
  Ref<LXDevice> device;
  if (!message.isDictionary()) failure = "non-dict message";
  else device = decodeDevice(message, kLXControllerKeyDevice, "Tipi device", failure);
  if (!device) {
    _log().ulog(kLogLevelError, "### IPC received Tipi changed failed: %@", failure);
    return;
  }
  _log().ulog(kLogLevelInfo, "Tipi changed: %@", device);
  handler(device);
}

// ---- Invalidation ----

void LXController::_clearHandlers() {
  // Dropping the handlers releases what they captured; one that holds a strong reference to the
  // controller would otherwise keep it alive. The base then clears the handlers it owns.
  discoverableStateChangedHandler_.write(nullptr);
  inquiryStateChangedHandler_.write(nullptr);
  relayMessageHandler_.write(nullptr);
  tipiChangedHandler_.write(nullptr);
  LXSessionBase::_clearHandlers();
}

// ---- Class operations ----

void LXController::setOfflineAdvertisingParams(const platform::Value& params) { LXOfflineAdvertisingSetParams(params); }
